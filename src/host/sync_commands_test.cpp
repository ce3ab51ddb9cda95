/*
 * Tests the settings read from the environment, the .ssh key scan and the PATH search. Each case
 * sets its environment variable through test::ScopedEnv for one loop pass or block, and builds its
 * files under a test::ScratchDir. The update-check tests install a logger that writes to a scratch
 * file, so they can assert which values produce a warning.
 */
#include "sync_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/environment.hpp"
#include "support/command_fakes.hpp"

namespace qm {
namespace {

// Creates missing parent folders, writes the bytes as given, then sets mode 0755 or 0644 so the
// lookup tests can rely on the execute bit.
void write_file(const std::filesystem::path& path, const std::string& content, bool executable = false) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
  ::chmod(path.c_str(), executable ? 0755 : 0644);
}

// Only the exact text "1" turns expert mode on; unset, empty, other true-looking words,
// surrounding blanks and invalid UTF-8 all read as off.
TEST(ExpertMode, OnlyExactlyOne) {
  struct Case {
    const char* value;
    bool expert;
  } cases[] = {{nullptr, false}, {"", false},   {"1", true},   {"true", false},
               {"01", false},    {" 1", false}, {"1 ", false}, {"\xff", false}};
  for (const auto& c : cases) {
    test::ScopedEnv env("MORVESSA_QM4200_EXPERT", c.value);
    EXPECT_EQ(is_expert_mode(), c.expert) << (c.value ? c.value : "<unset>");
  }
}

// Case is ignored for the two known words, but a leading blank, an unknown word or invalid UTF-8
// falls back to "boot".
TEST(UpdateCheckPolicy, ValuesAndFallback) {
  struct Case {
    const char* value;
    const char* policy;
  } cases[] = {{nullptr, "boot"}, {"", "boot"},     {"boot", "boot"},  {"BOOT", "boot"},  {"none", "none"},
               {"NONE", "none"},  {"None", "none"}, {" none", "boot"}, {"never", "boot"}, {"\xff", "boot"}};
  for (const auto& c : cases) {
    test::ScopedEnv env("MORVESSA_QM4200_UPDATE_CHECK", c.value);
    EXPECT_EQ(update_check_policy(), c.policy) << (c.value ? c.value : "<unset>");
  }
}

// The empty and the valid values must log nothing; only an invalid value writes one WARN line
// quoting it exactly as read.
TEST(UpdateCheckPolicy, WarnsWithTheValueAsReadOnlyWhenInvalid) {
  test::ScratchDir dir;
  shell::log::Settings settings;
  settings.level = shell::log::Level::Debug;
  settings.formatter = [](const shell::log::Record& r) {
    return fmt::format("{} [{}] {}", shell::log::level_name(r.level), r.target, r.message);
  };
  settings.log_file = dir.path() / "log";
  settings.to_stdout = false;
  shell::log::install(settings);
  auto read_log = [&] {
    std::ifstream in(dir.path() / "log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  {
    test::ScopedEnv env("MORVESSA_QM4200_UPDATE_CHECK", "");
    EXPECT_EQ(update_check_policy(), "boot");
    // env2 replaces the value env set, within the same block.
    test::ScopedEnv env2("MORVESSA_QM4200_UPDATE_CHECK", "NONE");
    EXPECT_EQ(update_check_policy(), "none");
  }
  // The log is still empty after the empty and the valid value.
  EXPECT_EQ(read_log(), "");
  test::ScopedEnv env("MORVESSA_QM4200_UPDATE_CHECK", " None");
  EXPECT_EQ(update_check_policy(), "boot");
  EXPECT_EQ(read_log(),
            "WARN [qm4200_interface_lib] Invalid MORVESSA_QM4200_UPDATE_CHECK value \" None\", falling back to "
            "\"boot\"\n");
}

TEST(SshKeys, OnlyTrimmedNonEmptyIdPubFiles) {
  test::ScratchDir home;
  EXPECT_TRUE(read_local_ssh_pubkeys(home.path()).empty());  // no .ssh folder

  const auto ssh = home.path() / ".ssh";
  write_file(ssh / "id_ed25519.pub", "ssh-ed25519 AAAAC3 user@host\n");
  write_file(ssh / "id_rsa", "PRIVATE");
  write_file(ssh / "known_hosts", "host ssh-rsa AAA");
  write_file(ssh / "id_empty.pub", " \n\t");
  write_file(ssh / "id_bad.pub", "ssh-rsa \xff\xfe");
  write_file(ssh / "ID_upper.pub", "ssh-rsa upper");
  std::filesystem::create_directories(ssh / "id_dir.pub");
  // Only id_ed25519.pub is returned. id_rsa and known_hosts miss the name pattern, id_empty.pub
  // trims to nothing, id_bad.pub is not UTF-8, ID_upper.pub fails the case-sensitive prefix and
  // id_dir.pub is a folder.
  EXPECT_EQ(read_local_ssh_pubkeys(home.path()), std::vector<std::string>{"ssh-ed25519 AAAAC3 user@host"});

  // id_.pub matches prefix and suffix with nothing between them, and its padding is trimmed away.
  write_file(ssh / "id_.pub", "  ssh-rsa short  ");
  auto keys = read_local_ssh_pubkeys(home.path());
  // Sorted because the directory listing order is not fixed.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"ssh-ed25519 AAAAC3 user@host", "ssh-rsa short"}));
}

TEST(SshKeys, SshThatIsAFileIsNoError) {
  test::ScratchDir home;
  // A .ssh that is a regular file makes the directory iterator fail, which gives an empty list and
  // no exception.
  write_file(home.path() / ".ssh", "not a folder");
  EXPECT_TRUE(read_local_ssh_pubkeys(home.path()).empty());
}

TEST(ProgramLookup, PathSearchAndPathsWithADirectory) {
  test::ScratchDir dir;
  write_file(dir.path() / "bin1" / "node", "#!/bin/sh\n", true);
  write_file(dir.path() / "bin2" / "code", "#!/bin/sh\n", false);  // not executable
  write_file(dir.path() / "bin2" / "tool", "#!/bin/sh\n", true);
  std::filesystem::create_directories(dir.path() / "bin1" / "folder");
  // PATH lists bin1 before bin2.
  const std::string path = (dir.path() / "bin1").string() + ":" + (dir.path() / "bin2").string();
  test::ScopedEnv env("PATH", path.c_str());
  struct Case {
    std::string program;
    bool installed;
  } cases[] = {
      {"node", true},
      {"tool", true},
      {"code", false},
      {"folder", false},
      {"missing", false},
      {"", false},
      {(dir.path() / "bin1" / "node").string(), true},
      {(dir.path() / "bin2" / "code").string(), false},
  };
  // code exists but lacks the execute bit, folder is a directory, and the empty name is refused
  // before any lookup.
  for (const auto& c : cases) EXPECT_EQ(is_program_installed(c.program), c.installed) << c.program;

  // A relative name with a directory part is taken against the current directory.
  auto old = std::filesystem::current_path();
  // The current directory belongs to the whole process, so it is set back at the end.
  std::filesystem::current_path(dir.path());
  EXPECT_TRUE(is_program_installed("bin1/node"));
  EXPECT_TRUE(is_program_installed("./bin1/node"));
  // node/bin1 has a slash and is checked only as a path, which does not exist, so PATH is never
  // searched.
  EXPECT_FALSE(is_program_installed("node/bin1"));
  std::filesystem::current_path(old);
}

}  // namespace
}  // namespace qm
