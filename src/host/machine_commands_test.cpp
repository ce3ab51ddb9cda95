#include "machine_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "ssh_public_keys.hpp"
#include "support/command_fakes.hpp"

namespace qm {
namespace {

void write_file(const std::filesystem::path& path, const std::string& content, bool executable = false) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
  ::chmod(path.c_str(), executable ? 0755 : 0644);
}

// Keys made with ssh-keygen for these tests.
const std::string ed25519_key =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAID1sWPISMN5EFDHz4yXLVE2slW9+ldMTwjQ2l+PKwIjK user@host";
const std::string ecdsa_key =
    "ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBKWSVi6MIPd93GicyTNaSLlFIeasXW7Faua3bnv"
    "Uxue/VCEhuLHZu9Be3C4bzEKg72Y0rAsaw1yBeATNysP33iU=";

TEST(SshKeys, OnlyTrimmedNonEmptyIdPubFiles) {
  test::ScratchDir home;
  EXPECT_TRUE(read_local_ssh_pubkeys(home.path()).empty());  // no .ssh folder

  const auto ssh = home.path() / ".ssh";
  write_file(ssh / "id_ed25519.pub", ed25519_key + "\n");
  write_file(ssh / "id_rsa", "PRIVATE");
  write_file(ssh / "known_hosts", "host " + ecdsa_key);
  write_file(ssh / "id_empty.pub", " \n\t");
  write_file(ssh / "id_bad.pub", "ssh-rsa \xff\xfe");
  write_file(ssh / "ID_upper.pub", ecdsa_key);
  std::filesystem::create_directories(ssh / "id_dir.pub");
  EXPECT_EQ(read_local_ssh_pubkeys(home.path()), std::vector<std::string>{ed25519_key});

  write_file(ssh / "id_.pub", "  " + ecdsa_key + "  ");
  auto keys = read_local_ssh_pubkeys(home.path());
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{ecdsa_key, ed25519_key}));
}

TEST(SshKeys, OnlyFilesThatReadAsOnePublicKey) {
  const std::string private_key =
      "-----BEGIN OPENSSH PRIVATE KEY-----\n"
      "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\n"
      "-----END OPENSSH PRIVATE KEY-----\n";
  struct Case {
    const char* what;
    std::string text;
    bool kept;
  };
  const std::vector<Case> cases{
      {"a key with a comment", ed25519_key, true},
      {"a key without a comment", ecdsa_key, true},
      {"a private key under a .pub name", private_key, false},
      {"two keys in one file", ed25519_key + "\n" + ecdsa_key, false},
      {"a key type nobody signs with", "ssh-foo AAAAB3NzaC1yc2E= x", false},
      {"no key data", "ssh-ed25519", false},
      {"key data that is no base64", "ssh-ed25519 !!!! user@host", false},
      {"key data of another type", "ssh-rsa AAAAC3NzaC1lZDI1NTE5AAAAID1sWPISMN5EFDHz4yXLVE2slW9+ldMTwjQ2l+PKwIjK",
       false},
      {"options in front, as in authorized_keys", "restrict " + ed25519_key, false},
      {"a control character in the comment", ed25519_key + "\x1b[2J", false},
      {"larger than any public key", ed25519_key + " " + std::string(20'000, 'c'), false},
  };
  for (const auto& c : cases) {
    test::ScratchDir home;
    write_file(home.path() / ".ssh" / "id_test.pub", c.text);
    EXPECT_EQ(read_local_ssh_pubkeys(home.path()).size(), c.kept ? 1U : 0U) << c.what;
  }
}

TEST(SshKeys, LinksOnlyToPubFiles) {
  test::ScratchDir home;
  const auto ssh = home.path() / ".ssh";
  write_file(ssh / "id_ed25519", ed25519_key);  // a key file without .pub, whatever it holds
  write_file(home.path() / "keys" / "work.pub", ecdsa_key);
  std::filesystem::create_symlink(ssh / "id_ed25519", ssh / "id_ed25519.pub");
  std::filesystem::create_symlink(home.path() / "keys" / "work.pub", ssh / "id_work.pub");
  std::filesystem::create_symlink(ssh / "id_work.pub", ssh / "id_chain.pub");
  auto keys = read_local_ssh_pubkeys(home.path());
  EXPECT_EQ(keys, (std::vector<std::string>{ecdsa_key, ecdsa_key}));
}

TEST(SshKeys, AFifoUnderAPubNameIsSkippedWithoutBlocking) {
  test::ScratchDir home;
  std::filesystem::create_directories(home.path() / ".ssh");
  ASSERT_EQ(::mkfifo((home.path() / ".ssh" / "id_fifo.pub").c_str(), 0600), 0);
  write_file(home.path() / ".ssh" / "id_ed25519.pub", ed25519_key);
  EXPECT_EQ(read_local_ssh_pubkeys(home.path()), std::vector<std::string>{ed25519_key});
}

TEST(SshKeys, ReadAsATaskOffTheMainThread) {
  CommandTable table;
  register_machine_commands(table);
  ASSERT_NE(table.find("read_local_ssh_pubkeys"), nullptr);
  EXPECT_EQ(table.find("read_local_ssh_pubkeys")->kind, CommandKind::Asynchronous);
}

TEST(SshKeys, SshThatIsAFileIsNoError) {
  test::ScratchDir home;
  write_file(home.path() / ".ssh", "not a folder");
  EXPECT_TRUE(read_local_ssh_pubkeys(home.path()).empty());
}

TEST(ProgramLookup, PathSearchAndPathsWithADirectory) {
  test::ScratchDir dir;
  write_file(dir.path() / "bin1" / "node", "#!/bin/sh\n", true);
  write_file(dir.path() / "bin2" / "code", "#!/bin/sh\n", false);  // not executable
  write_file(dir.path() / "bin2" / "tool", "#!/bin/sh\n", true);
  std::filesystem::create_directories(dir.path() / "bin1" / "folder");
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
  for (const auto& c : cases) EXPECT_EQ(is_program_installed(c.program), c.installed) << c.program;

  // A relative name with a directory part is taken against the current directory.
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  EXPECT_TRUE(is_program_installed("bin1/node"));
  EXPECT_TRUE(is_program_installed("./bin1/node"));
  EXPECT_FALSE(is_program_installed("node/bin1"));
  std::filesystem::current_path(old);
}

}  // namespace
}  // namespace qm
