#pragma once
// The update endpoint's answer: one JSON object describing the newest release.
//
//   {
//     "version":   "0.6.0",                       semantic version, required
//     "date":      "2026-07-22T10:00:00Z",        publication date (RFC 3339), optional
//     "body":      "## Changes\n- ...",           release notes in Markdown, optional
//     "url":       "https://host/dist/.../prog",  the new program file, required, https only
//     "signature": "untrusted comment: ...\n..."  the text of the program file's .minisig, required
//   }
//
// Other members are kept (the page receives the whole answer) but ignored.
#include <optional>
#include <stdexcept>
#include <string>

#include "shell/json.hpp"

namespace shell {

struct Release {
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  std::string url;
  std::string signature;
  json raw;
};

// Throws std::invalid_argument naming the member that is missing or malformed.
Release parse_release(const json& answer);

}  // namespace shell
