// The grants of shell and plug-in commands to the main window, as the built-in capabilities resolve.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/built_in.hpp"
#include "shell/permission.hpp"

namespace {

using shell::json;

const shell::Authority& authority() {
  // Parsed once from the built-in capabilities JSON and kept for the process.
  static const shell::Authority built_in(json::parse(qm::config::capabilities_json));
  return built_in;
}

// Asks for the main window with a local origin; any resolved scopes, even empty ones, count as
// granted.
bool granted(const std::string& command) { return authority().resolve(command, "main", true).has_value(); }

// The grants as the product defines them, written out by hand rather than read from the file, so a
// grant added to, dropped from or re-scoped in the file shows up here.
struct GrantedGroup {
  const char* group;
  std::vector<std::string> commands;
};

const std::vector<GrantedGroup>& granted_groups() {
  static const std::vector<GrantedGroup> groups = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "version", "shell_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window", {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
                  "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
                  "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
                  "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
                  "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
                  "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
                  "scale_factor",       "scene_identifier",   "theme",           "title"}},
      {"dialog", {"message", "open", "save"}},
      {"fs",
       {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
        "read_text_file_lines_next", "write_text_file"}},
      {"http", {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"}},
      {"log", {"log"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"process", {"exit", "restart"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"event-stream", {"open", "close"}},
      {"window-state", {"filename", "restore_state", "save_window_state"}},
  };
  return groups;
}

std::set<std::string> granted_keys() {
  std::set<std::string> keys;
  for (const auto& [group, commands] : granted_groups())
    for (const std::string& command : commands) keys.insert("plugin:" + std::string(group) + "|" + command);
  return keys;
}

// The URL patterns a granted command admits: its command scopes plus its plug-in's global scope.
std::multiset<std::string> expected_url_patterns(const std::string& key) {
  // The opener group's global scope admits these four schemes. open_url adds one more through its
  // own command scope, and http commands admit only plain http. Every other grant admits no URL
  // pattern.
  const std::multiset<std::string> opener_global = {"mailto:*", "tel:*", "http://*", "https://*"};
  if (key.starts_with("plugin:http|")) return {"http://*"};
  if (key == "plugin:opener|open_url") {
    auto patterns = opener_global;
    patterns.insert("vscode://*");
    return patterns;
  }
  if (key.starts_with("plugin:opener|")) return opener_global;
  return {};
}

std::multiset<std::string> url_patterns(const std::vector<json>& entries) {
  std::multiset<std::string> patterns;
  for (const json& entry : entries)
    patterns.insert(entry.contains("url") ? entry["url"].get<std::string>() : entry.dump());
  return patterns;
}

TEST(Capabilities, TheFileGrantsExactlyTheTableOfGrants) {
  const std::set<std::string> expected = granted_keys();
  // 122 is the sum of the group sizes, for example 22 menu and 28 window commands.
  ASSERT_EQ(expected.size(), 122u);
  json document = json::parse(qm::config::capabilities_json);
  std::set<std::string> in_file;
  std::size_t open_url_grants = 0;
  for (const auto& [group, list] : document["commands"].items()) {
    for (const json& item : list) {
      // A grant is either a bare name or an object with "command", which may name a scope.
      const std::string name = item.is_string() ? item.get<std::string>() : item["command"].get<std::string>();
      in_file.insert("plugin:" + group + "|" + name);
      if (group == "opener" && name == "open_url") ++open_url_grants;
    }
  }
  std::vector<std::string> extra, missing;
  std::ranges::set_difference(in_file, expected, std::back_inserter(extra));
  std::ranges::set_difference(expected, in_file, std::back_inserter(missing));
  EXPECT_TRUE(extra.empty()) << "granted beyond the table: " << testing::PrintToString(extra);
  EXPECT_TRUE(missing.empty()) << "not granted: " << testing::PrintToString(missing);
  // open_url appears twice in the file, while the set counts it only once, hence this separate
  // count.
  EXPECT_EQ(open_url_grants, 2u);
}

TEST(Capabilities, EveryGrantHasItsScopesForMainOnly) {
  for (const std::string& key : granted_keys()) {
    auto scopes = authority().resolve(key, "main", true);
    ASSERT_TRUE(scopes) << key;
    EXPECT_EQ(url_patterns(scopes->allow), expected_url_patterns(key)) << key;
    EXPECT_TRUE(scopes->deny.empty()) << key;
    // The same key is refused for any other window label and for a non-local origin.
    EXPECT_FALSE(authority().resolve(key, "other", true)) << key;
    EXPECT_FALSE(authority().resolve(key, "main", false)) << key << " from a remote origin";
  }
}

TEST(Capabilities, UsedCommandsPass) {
  for (const char* command :
       {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:dialog|open", "plugin:dialog|save",
        "plugin:fs|write_text_file", "plugin:log|log", "plugin:opener|open_url", "plugin:process|restart",
        "plugin:process|exit", "plugin:resources|close", "plugin:updater|check", "plugin:updater|download_and_install",
        "plugin:event-stream|open", "plugin:event-stream|close"}) {
    EXPECT_TRUE(granted(command)) << command;
  }
}

TEST(Capabilities, WindowChangingAndUnknownCommandsAreRefused) {
  for (const char* command : {"plugin:window|show",
                              "plugin:window|hide",
                              "plugin:window|set_size",
                              "plugin:window|set_position",
                              "plugin:window|close",
                              "plugin:window|set_fullscreen",
                              "plugin:window|start_dragging",
                              "plugin:webview|set_webview_size",
                              "plugin:opener|open_path",
                              "plugin:fs|write_file",
                              "plugin:fs|remove",
                              "plugin:fs|rename",
                              "plugin:shell|execute",
                              "plugin:nope|nothing",
                              "plugin:event|listen ",
                              "PLUGIN:event|listen",
                              "plugin:Event|listen",
                              "plugin:event",
                              "plugin:",
                              "event|listen",
                              ""}) {
    // Matching is exact: a trailing space, a different case or a missing part is refused.
    EXPECT_FALSE(granted(command)) << command;
  }
  // The refusal text names the full command.
  EXPECT_EQ(shell::not_allowed_text("plugin:window|show"), "Command plugin:window|show not allowed by ACL");
}

TEST(Capabilities, OpenUrlAdmitsTheFiveSchemesOnly) {
  auto scopes = authority().resolve("plugin:opener|open_url", "main", true);
  ASSERT_TRUE(scopes);
  struct Case {
    const char* url;
    bool admitted;
  } cases[] = {
      {"http://example.invalid/a", true},
      {"https://example.invalid/support", true},
      {"mailto:support@example.invalid", true},
      {"tel:+4930123456", true},
      {"vscode://vscode-remote/ssh-remote+root@10.0.0.2/root/project", true},
      {"http://", true},
      {"file:///etc/passwd", false},
      {"ftp://example.invalid/file", false},
      {"javascript:alert(1)", false},
      {"data:text/html,x", false},
      {"vscode:/x", false},
      {"http:/example.invalid", false},
      {"https:", false},
      {"xhttp://example.invalid", false},
      {" http://example.invalid", false},
      {"HTTP://example.invalid", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(scopes->admits("url", c.url), c.admitted) << c.url;
}

TEST(Capabilities, HttpFetchReachesPlainHttpOnly) {
  for (const char* command : {"plugin:http|fetch", "plugin:http|fetch_send", "plugin:http|fetch_cancel",
                              "plugin:http|fetch_read_body", "plugin:http|fetch_cancel_body"}) {
    auto scopes = authority().resolve(command, "main", true);
    ASSERT_TRUE(scopes) << command;
    EXPECT_TRUE(scopes->admits("url", "http://10.0.0.2:8080/v0")) << command;
    EXPECT_FALSE(scopes->admits("url", "https://10.0.0.2/v0")) << command;
  }
}

TEST(Capabilities, FileSystemScopeAdmitsNoPathOfItsOwn) {
  auto scopes = authority().resolve("plugin:fs|write_text_file", "main", true);
  ASSERT_TRUE(scopes);
  // With no allow entries, no path, not even an empty one, is admitted.
  EXPECT_TRUE(scopes->allow.empty());
  EXPECT_FALSE(scopes->admits("path", "/tmp/results.json"));
  EXPECT_FALSE(scopes->admits("path", ""));
}

TEST(ResolvedScopes, APatternNeverAdmitsMoreThanItsPrefix) {
  shell::ResolvedScopes scopes;
  // '*' stands for any run of characters, possibly empty; a pattern without '*' must match
  // exactly, and a deny match overrides an allow.
  scopes.allow = {json{{"url", "http://*"}}, json{{"url", "tel:123"}}, json{{"url", "https://a.invalid/*/x"}}};
  scopes.deny = {json{{"url", "http://blocked.invalid/*"}}};
  struct Case {
    const char* value;
    bool admitted;
  } cases[] = {
      {"http://a", true},
      {"http://", true},
      {"http:/", false},
      {"http:", false},
      {"htt", false},
      {"https://a", false},
      {"tel:123", true},
      {"tel:1234", false},
      {"tel:12", false},
      {"https://a.invalid/b/x", true},
      {"https://a.invalid/b/y", false},
      {"https://a.invalid/x", false},
      {"http://blocked.invalid/p", false},
      {"http://blocked.invalid.other/p", true},
  };
  for (const Case& c : cases) EXPECT_EQ(scopes.admits("url", c.value), c.admitted) << c.value;
  // Entries that do not name the field admit nothing for it.
  EXPECT_FALSE(scopes.admits("path", "http://a"));
}

TEST(LabelMatches, Globs) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  } cases[] = {
      {"main", "main", true}, {"main", "main2", false}, {"main", "mai", false}, {"main", "Main", false},
      {"ma*", "main", true},  {"m?in", "main", true},   {"*", "", true},        {"", "main", false},
      {"*n", "main", true},   {"*x", "main", false},
  };
  // '*' matches any run, including an empty one, and '?' matches one character; labels are
  // compared case-sensitively, and the empty pattern does not match "main".
  for (const Case& c : cases)
    EXPECT_EQ(shell::label_matches(c.pattern, c.label), c.matches) << c.pattern << " " << c.label;
}

TEST(Authority, MalformedDocumentsAreRefusedWithTheirFault) {
  struct Case {
    const char* document;
    const char* fault;
  } cases[] = {
      {R"([])", "document must be an object"},
      {R"({"commands": {}})", "lacks the member \"windows\""},
      {R"({"windows": [], "commands": {}})", "windows must be a non-empty array"},
      {R"({"windows": ["main"], "commands": {}, "extra": 1})", "unknown member \"extra\""},
      {R"({"windows": ["main"], "commands": {"Bad Group": ["x"]}})", "\"Bad Group\" is not a valid command group"},
      {R"({"windows": ["main"], "commands": {"fs": ["write|file"]}})", "not a valid command name"},
      {R"({"windows": ["main"], "commands": {"fs": []}})", "commands.fs must be a non-empty array"},
      {R"({"windows": ["main"], "commands": {"fs": [3]}})", "neither a name nor a grant object"},
      {R"({"windows": ["main"], "commands": {"fs": ["exists", "exists"]}})", "granted twice"},
      {R"({"windows": ["main"], "commands": {"opener": [{"command": "open_url", "scope": 7}]}})",
       "names the unknown scope 7"},
      {R"({"windows": ["main"], "commands": {"fs": ["exists"]}, "scopes": [{"id": 1, "allow": []}]})",
       "attached to no grant"},
      {R"({"windows": ["main"], "commands": {"opener": [{"command": "open_url", "scope": 1}]},
          "scopes": [{"id": 1, "allow": [{"url": ""}]}]})",
       "must be a non-empty string"},
      {R"({"windows": ["main"], "commands": {"opener": [{"command": "open_url", "scope": 1}]},
          "scopes": [{"id": 1, "allow": [{"url": "x"}]}, {"id": 1}]})",
       "defined twice"},
      {R"({"windows": ["main"], "commands": {"fs": ["exists"]}, "global_scopes": {"fs": {"allow": {}}}})",
       "global_scopes.fs.allow must be an array"},
  };
  for (const Case& c : cases) {
    try {
      // A document that constructs without throwing fails via ADD_FAILURE. Any exception other
      // than std::invalid_argument escapes and fails the test too.
      shell::Authority authority(json::parse(c.document));
      ADD_FAILURE() << "accepted: " << c.document;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos) << e.what() << " for " << c.document;
    }
  }
}

}  // namespace
