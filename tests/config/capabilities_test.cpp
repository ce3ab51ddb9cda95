// The grants of shell and plug-in commands to the main window, as the built-in capabilities resolve.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "config/built_in.hpp"
#include "shell/permission.hpp"

namespace {

using shell::json;

const shell::Authority& authority() {
  static const shell::Authority built_in(json::parse(qm::config::capabilities_json));
  return built_in;
}

bool granted(const std::string& command) { return authority().resolve(command, "main", true).has_value(); }

TEST(Capabilities, EveryListedCommandIsGrantedToMainOnly) {
  json document = json::parse(qm::config::capabilities_json);
  std::size_t grants = 0, keys = 0;
  for (const auto& [group, list] : document["commands"].items()) {
    std::string previous;
    for (const json& item : list) {
      std::string name = item.is_string() ? item.get<std::string>() : item["command"].get<std::string>();
      std::string key = "plugin:" + group + "|" + name;
      ++grants;
      if (key != previous) ++keys;
      previous = key;
      EXPECT_TRUE(granted(key)) << key;
      EXPECT_FALSE(authority().resolve(key, "other", true)) << key;
      EXPECT_FALSE(authority().resolve(key, "main", false)) << key << " from a remote origin";
    }
  }
  EXPECT_EQ(keys, 120u);
  EXPECT_EQ(grants, 121u);
}

TEST(Capabilities, UsedCommandsPass) {
  for (const char* command :
       {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:dialog|open",
        "plugin:dialog|save", "plugin:fs|write_text_file", "plugin:log|log", "plugin:opener|open_url",
        "plugin:process|restart", "plugin:process|exit", "plugin:resources|close", "plugin:updater|check",
        "plugin:updater|download_and_install"}) {
    EXPECT_TRUE(granted(command)) << command;
  }
}

TEST(Capabilities, WindowChangingAndUnknownCommandsAreRefused) {
  for (const char* command :
       {"plugin:window|show", "plugin:window|hide", "plugin:window|set_size", "plugin:window|set_position",
        "plugin:window|close", "plugin:window|set_fullscreen", "plugin:window|start_dragging",
        "plugin:webview|set_webview_size", "plugin:opener|open_path", "plugin:fs|write_file",
        "plugin:fs|remove", "plugin:fs|rename", "plugin:shell|execute", "plugin:nope|nothing",
        "plugin:event|listen ", "PLUGIN:event|listen", "plugin:Event|listen", "plugin:event", "plugin:",
        "event|listen", ""}) {
    EXPECT_FALSE(granted(command)) << command;
  }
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
  EXPECT_TRUE(scopes->allow.empty());
  EXPECT_FALSE(scopes->admits("path", "/tmp/results.json"));
  EXPECT_FALSE(scopes->admits("path", ""));
}

TEST(ResolvedScopes, APatternNeverAdmitsMoreThanItsPrefix) {
  shell::ResolvedScopes scopes;
  scopes.allow = {json{{"url", "http://*"}}, json{{"url", "tel:123"}}, json{{"url", "https://a.invalid/*/x"}}};
  scopes.deny = {json{{"url", "http://blocked.invalid/*"}}};
  struct Case {
    const char* value;
    bool admitted;
  } cases[] = {
      {"http://a", true},         {"http://", true},          {"http:/", false},
      {"http:", false},           {"htt", false},             {"https://a", false},
      {"tel:123", true},          {"tel:1234", false},        {"tel:12", false},
      {"https://a.invalid/b/x", true}, {"https://a.invalid/b/y", false}, {"https://a.invalid/x", false},
      {"http://blocked.invalid/p", false}, {"http://blocked.invalid.other/p", true},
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
      {"ma*", "main", true},  {"m?in", "main", true},   {"*", "", true},       {"", "main", false},
      {"*n", "main", true},   {"*x", "main", false},
  };
  for (const Case& c : cases) EXPECT_EQ(shell::label_matches(c.pattern, c.label), c.matches) << c.pattern << " " << c.label;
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
          "scopes": [{"id": 1, "allow": [{"url": ""}]}]})", "must be a non-empty string"},
      {R"({"windows": ["main"], "commands": {"opener": [{"command": "open_url", "scope": 1}]},
          "scopes": [{"id": 1, "allow": [{"url": "x"}]}, {"id": 1}]})", "defined twice"},
      {R"({"windows": ["main"], "commands": {"fs": ["exists"]}, "global_scopes": {"fs": {"allow": {}}}})",
       "global_scopes.fs.allow must be an array"},
  };
  for (const Case& c : cases) {
    try {
      shell::Authority authority(json::parse(c.document));
      ADD_FAILURE() << "accepted: " << c.document;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos) << e.what() << " for " << c.document;
    }
  }
}

}  // namespace
