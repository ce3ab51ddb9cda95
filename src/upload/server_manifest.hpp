#pragma once
// The firmware manifest the distribution server publishes, and its strict reader.
#include <string>
#include <string_view>

#include "shell/json.hpp"

namespace qm {

struct ServerManifest {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;

  bool operator==(const ServerManifest&) const = default;
};

// {"version":…,"notes":…,"pub_date":…,"url":…}; the members keep one order, so the page gets the same
// text for the same manifest.
shell::json to_json(const ServerManifest& manifest);

// Reads one JSON value nested at most 128 levels, followed by nothing but white space: an object whose
// four members are all present, strings and not repeated (other members are skipped), or an array of
// exactly those four strings in that order. Throws ManifestParseError naming the fault and its line and
// column.
ServerManifest parse_server_manifest(std::string_view text);

class ManifestParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace qm
