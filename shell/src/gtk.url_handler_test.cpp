#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "gtk.page_process_env.hpp"
#include "support/patience.hpp"
#include "support/scratch_dir.hpp"
#include "url_handler.hpp"

namespace shell {
namespace {

// The desktop's handler for a URL scheme of the test's own is a script that writes down the
// environment it was started with; the desktop's own handlers are out of sight.
class UrlHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"data/applications", "config", "none"}) {
      std::filesystem::create_directories(scratch_ / dir);
    }
    g_setenv("XDG_DATA_HOME", (scratch_ / "data").c_str(), TRUE);
    g_setenv("XDG_CONFIG_HOME", (scratch_ / "config").c_str(), TRUE);
    g_setenv("XDG_DATA_DIRS", (scratch_ / "none").c_str(), TRUE);
    g_setenv("XDG_CONFIG_DIRS", (scratch_ / "none").c_str(), TRUE);
    const std::string script = (scratch_ / "handler.sh").string();
    std::ofstream(script) << "#!/bin/sh\nenv > '" << out_.string() << ".part' && mv '" << out_.string() << ".part' '"
                          << out_.string() << "'\n";
    ::chmod(script.c_str(), 0755);
    std::ofstream(scratch_ / "data/applications/qm-env-probe.desktop")
        << "[Desktop Entry]\nType=Application\nName=Environment probe\nExec=" << script
        << " %u\nMimeType=x-scheme-handler/qm-env-probe;\n";
    std::ofstream(scratch_ / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/qm-env-probe=qm-env-probe.desktop\n";
  }

  // The handler's environment, once it has written it.
  std::map<std::string, std::string> handler_environment() {
    EXPECT_TRUE(qm::test::eventually([&] { return std::filesystem::exists(out_); }));
    std::map<std::string, std::string> env;
    std::ifstream in(out_);
    for (std::string line; std::getline(in, line);) {
      const auto eq = line.find('=');
      if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return env;
  }

  qm::test::ScratchDir scratch_;
  std::filesystem::path out_ = scratch_ / "env";
};

// What the web view's processes are told through the environment is not handed on to the programs the
// user opens from the program (a browser built on the same engine would run without its optimising
// compilers); what the user set stays.
TEST_F(UrlHandlerTest, OpenedProgramsGetTheUsersEnvironmentNotThePageProcessSettings) {
  for (const char* name : {"WEBKIT_DISABLE_DMABUF_RENDERER", "JSC_useFTLJIT", "GLIBC_TUNABLES"}) g_unsetenv(name);
  g_setenv("JSC_useDFGJIT", "1", TRUE);
  g_setenv("QM_USER_SETTING", "kept", TRUE);
  prepare_page_process_environment();
  ASSERT_STREQ(g_getenv("JSC_useFTLJIT"), "0");

  ASSERT_EQ(open_with_system_handler("qm-env-probe:page"), std::nullopt);
  auto env = handler_environment();
  EXPECT_EQ(env["QM_USER_SETTING"], "kept");
  EXPECT_EQ(env["JSC_useDFGJIT"], "1");
  for (const char* name : {"WEBKIT_DISABLE_DMABUF_RENDERER", "JSC_useFTLJIT", "GLIBC_TUNABLES"}) {
    EXPECT_EQ(env.count(name), 0U) << name << "=" << env[name];
  }
}

}  // namespace
}  // namespace shell
