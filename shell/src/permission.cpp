#include "shell/permission.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

namespace shell {
namespace {

[[noreturn]] void fail(const std::string& what) { throw std::invalid_argument("capabilities: " + what); }

// Glob matching where '*' matches any run (also empty) and, when `single` is set, '?' one character.
bool glob(std::string_view pattern, std::string_view text, bool single) {
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == text[t] || (single && pattern[p] == '?'))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool matches_any(const std::vector<json>& entries, std::string_view field, std::string_view value) {
  return std::any_of(entries.begin(), entries.end(), [&](const json& entry) {
    auto it = entry.find(field);
    return it != entry.end() && it->is_string() && glob(it->get_ref<const std::string&>(), value, false);
  });
}

void check_members(const json& object, std::initializer_list<std::string_view> known, const std::string& where) {
  if (!object.is_object()) fail(where + " must be an object");
  for (const auto& [name, value] : object.items()) {
    if (std::find(known.begin(), known.end(), name) == known.end())
      fail(fmt::format("{} has an unknown member \"{}\"", where, name));
  }
}

const json& member(const json& object, const char* name, const std::string& where) {
  auto it = object.find(name);
  if (it == object.end()) fail(fmt::format("{} lacks the member \"{}\"", where, name));
  return *it;
}

// A name as it appears between "plugin:" and "|" or after "|".
bool valid_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// One scope entry list: objects whose members are all non-empty pattern strings.
std::vector<json> parse_entries(const json& list, const std::string& where) {
  if (!list.is_array()) fail(where + " must be an array");
  std::vector<json> entries;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const json& entry = list[i];
    std::string at = fmt::format("{}[{}]", where, i);
    if (!entry.is_object() || entry.empty()) fail(at + " must be a non-empty object");
    for (const auto& [name, value] : entry.items()) {
      if (!value.is_string() || value.get_ref<const std::string&>().empty())
        fail(fmt::format("{}.{} must be a non-empty string", at, name));
    }
    entries.push_back(entry);
  }
  return entries;
}

ResolvedScopes parse_scope(const json& scope, const std::string& where) {
  check_members(scope, {"id", "allow", "deny"}, where);
  ResolvedScopes out;
  if (auto it = scope.find("allow"); it != scope.end()) out.allow = parse_entries(*it, where + ".allow");
  if (auto it = scope.find("deny"); it != scope.end()) out.deny = parse_entries(*it, where + ".deny");
  return out;
}

std::vector<std::string> parse_windows(const json& list, const std::string& where) {
  if (!list.is_array() || list.empty()) fail(where + " must be a non-empty array of window patterns");
  std::vector<std::string> windows;
  for (const json& pattern : list) {
    if (!pattern.is_string() || pattern.get_ref<const std::string&>().empty())
      fail(where + " holds a window pattern that is not a non-empty string");
    windows.push_back(pattern.get<std::string>());
  }
  return windows;
}

}  // namespace

bool ResolvedScopes::admits(std::string_view field, std::string_view value) const {
  return matches_any(allow, field, value) && !matches_any(deny, field, value);
}

bool label_matches(std::string_view pattern, std::string_view label) { return glob(pattern, label, true); }

std::string not_allowed_text(std::string_view command) { return fmt::format("Command {} not allowed by ACL", command); }

// The document:
//   {"windows": [label patterns],
//    "commands": {"<group>": ["<command>" | {"command": "<command>", "scope": <id>}, ...], ...},
//    "scopes": [{"id": <id>, "allow": [{...}], "deny": [{...}]}, ...],
//    "global_scopes": {"<plug-in>": {"allow": [...], "deny": [...]}, ...}}
Authority::Authority(const json& capabilities) {
  check_members(capabilities, {"$comment", "windows", "commands", "scopes", "global_scopes"}, "document");
  std::vector<std::string> windows = parse_windows(member(capabilities, "windows", "document"), "windows");

  std::vector<std::int64_t> scope_ids;
  if (auto it = capabilities.find("scopes"); it != capabilities.end()) {
    if (!it->is_array()) fail("scopes must be an array");
    for (std::size_t i = 0; i < it->size(); ++i) {
      const json& scope = (*it)[i];
      std::string where = fmt::format("scopes[{}]", i);
      const json& id = member(scope, "id", where);
      if (!id.is_number_integer() || id.get<std::int64_t>() < 1) fail(where + ".id must be a positive integer");
      if (std::find(scope_ids.begin(), scope_ids.end(), id.get<std::int64_t>()) != scope_ids.end())
        fail(fmt::format("scope id {} is defined twice", id.get<std::int64_t>()));
      scope_ids.push_back(id.get<std::int64_t>());
      scopes_.push_back(parse_scope(scope, where));
    }
  }

  const json& commands = member(capabilities, "commands", "document");
  if (!commands.is_object()) fail("commands must be an object");
  std::set<std::size_t> used_scopes;
  for (const auto& [group, list] : commands.items()) {
    if (!valid_name(group)) fail(fmt::format("\"{}\" is not a valid command group", group));
    if (!list.is_array() || list.empty()) fail(fmt::format("commands.{} must be a non-empty array", group));
    for (const json& item : list) {
      std::string name;
      std::optional<std::size_t> scope;
      if (item.is_string()) {
        name = item.get<std::string>();
      } else if (item.is_object()) {
        std::string where = fmt::format("a grant in commands.{}", group);
        check_members(item, {"command", "scope"}, where);
        const json& command = member(item, "command", where);
        if (!command.is_string()) fail(where + " has a command that is not a string");
        name = command.get<std::string>();
        const json& id = member(item, "scope", where);
        auto found = id.is_number_integer() ? std::find(scope_ids.begin(), scope_ids.end(), id.get<std::int64_t>())
                                            : scope_ids.end();
        if (found == scope_ids.end())
          fail(fmt::format("the grant of {}|{} names the unknown scope {}", group, name, id.dump()));
        scope = static_cast<std::size_t>(found - scope_ids.begin());
        used_scopes.insert(*scope);
      } else {
        fail(fmt::format("commands.{} holds an entry that is neither a name nor a grant object", group));
      }
      if (!valid_name(name)) fail(fmt::format("\"{}\" is not a valid command name in group {}", name, group));
      std::string key = fmt::format("plugin:{}|{}", group, name);
      auto it = std::find_if(grants_.begin(), grants_.end(), [&](const auto& g) { return g.first == key; });
      if (it == grants_.end()) {
        grants_.push_back({key, {}});
        it = std::prev(grants_.end());
      }
      for (const Grant& existing : it->second) {
        if (existing.scope == scope) fail(fmt::format("{} is granted twice with the same scope", key));
      }
      it->second.push_back(Grant{windows, scope});
    }
  }
  std::sort(grants_.begin(), grants_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (used_scopes.size() != scopes_.size()) fail("a scope is defined but attached to no grant");

  if (auto it = capabilities.find("global_scopes"); it != capabilities.end()) {
    if (!it->is_object()) fail("global_scopes must be an object");
    for (const auto& [plugin, scope] : it->items()) {
      if (!valid_name(plugin)) fail(fmt::format("\"{}\" is not a valid plug-in name", plugin));
      check_members(scope, {"allow", "deny"}, "global_scopes." + plugin);
      global_scopes_.push_back({plugin, parse_scope(scope, "global_scopes." + plugin)});
    }
  }
}

std::optional<ResolvedScopes> Authority::resolve(std::string_view command, std::string_view window_label,
                                                 bool own_origin) const {
  // No remote origin holds any grant.
  if (!own_origin) return std::nullopt;
  auto it = std::lower_bound(grants_.begin(), grants_.end(), command,
                             [](const auto& g, std::string_view key) { return g.first < key; });
  if (it == grants_.end() || it->first != command) return std::nullopt;

  ResolvedScopes out;
  bool applies = false;
  for (const Grant& grant : it->second) {
    bool window_ok = std::any_of(grant.windows.begin(), grant.windows.end(),
                                 [&](const std::string& p) { return label_matches(p, window_label); });
    if (!window_ok) continue;
    applies = true;
    if (grant.scope) {
      const ResolvedScopes& scope = scopes_[*grant.scope];
      out.allow.insert(out.allow.end(), scope.allow.begin(), scope.allow.end());
      out.deny.insert(out.deny.end(), scope.deny.begin(), scope.deny.end());
    }
  }
  if (!applies) return std::nullopt;

  // "plugin:<group>|<name>": the group's global scope applies to every one of its commands.
  std::string_view group = command.substr(0, command.find('|'));
  if (group.starts_with("plugin:")) group.remove_prefix(7);
  for (const auto& [plugin, scope] : global_scopes_) {
    if (plugin == group) {
      out.allow.insert(out.allow.end(), scope.allow.begin(), scope.allow.end());
      out.deny.insert(out.deny.end(), scope.deny.begin(), scope.deny.end());
    }
  }
  return out;
}

}  // namespace shell
