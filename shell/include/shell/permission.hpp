#pragma once
// The runtime authority: which shell and plug-in commands ("plugin:<group>|<command>") a page may call,
// and the scopes that limit the values (URLs, paths) such a command may touch.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.hpp"

namespace shell {

// The allowed and denied scope values that apply to one call: the command scopes of its applying
// grants plus the plug-in's global scope.
struct ResolvedScopes {
  std::vector<json> allow;
  std::vector<json> deny;

  // A value is admitted when it matches an allowed pattern and no denied pattern. In a pattern "*"
  // stands for any remainder; `field` names the member compared ("url", "path").
  bool admits(std::string_view field, std::string_view value) const;
};

class Authority {
 public:
  // Builds the authority from the capability document (grants, command scopes, global scopes).
  // Throws std::invalid_argument naming the fault when the document is malformed.
  explicit Authority(const json& capabilities);

  // The scopes for a call, or nullopt when no grant applies to the window and origin.
  std::optional<ResolvedScopes> resolve(std::string_view command, std::string_view window_label, bool own_origin) const;

 private:
  struct Grant {
    std::vector<std::string> windows;  // label patterns
    std::optional<std::size_t> scope;  // index into scopes_
  };
  std::vector<std::pair<std::string, std::vector<Grant>>> grants_;  // sorted by command
  std::vector<ResolvedScopes> scopes_;
  std::vector<std::pair<std::string, ResolvedScopes>> global_scopes_;  // by plug-in
};

// "Command <name> not allowed by ACL"
std::string not_allowed_text(std::string_view command);

// Glob matching of a window label against a pattern ("*" any run, "?" one character).
bool label_matches(std::string_view pattern, std::string_view label);

}  // namespace shell
