// The minisign reader and verifier against keys and signatures made by the minisign program.
#include <gtest/gtest.h>

#include <algorithm>

#include "minisign.hpp"
#include "support/updater_peer.hpp"

namespace shell::minisign {
namespace {

using qm::test::MinisignKeys;
using qm::test::ScratchDir;

// Puts a '\r' before every '\n', turning Unix line ends into Windows ones.
std::string with_crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The second line of a public-key file, the key line without its comment; it expects the text to
// begin with the comment line.
std::string key_line(const std::string& file_text) {
  const std::size_t start = file_text.find('\n') + 1;
  return file_text.substr(start, file_text.find('\n', start) - start);
}

// Members are built in declaration order, so the scratch folder exists before the key pair and the
// program path are placed in it.
class MinisignTest : public ::testing::Test {
 protected:
  // Every test signs and checks this same file content.
  void SetUp() override { qm::test::write_file(file_, "the program file\n"); }
  ScratchDir dir_;
  MinisignKeys keys_{dir_, "k"};
  std::filesystem::path file_ = dir_ / "program";
};

TEST_F(MinisignTest, ReadsKeysInEveryFormTheyTravelIn) {
  const std::string text = keys_.public_key_file_text();
  const PublicKey from_file = parse_public_key(text);
  // The CRLF text and the bare key line must both parse to the key read from the plain file text.
  for (const std::string& form : {with_crlf(text), key_line(text)}) {
    const PublicKey key = parse_public_key(form);
    EXPECT_EQ(key.key_id, from_file.key_id);
    EXPECT_EQ(key.key, from_file.key);
  }
  // The comment line names the key id as minisign prints it: without leading zeros, so one key in
  // sixteen shows fewer than 16 digits.
  std::string id = key_id_text(from_file.key_id);
  // The min keeps at least one digit; e.g. "0F3A..." becomes "F3A...".
  id.erase(0, std::min(id.find_first_not_of('0'), id.size() - 1));
  EXPECT_NE(text.find("public key " + id + "\n"), std::string::npos) << text;
}

TEST_F(MinisignTest, RefusesMalformedKeysAndSignatures) {
  const std::string key = key_line(keys_.public_key_file_text());
  // Each of these fails a different check: no lines at all, a short or invalid decode, a key cut
  // by 4 characters, and two key lines after the comment.
  for (const std::string& bad : {std::string(), std::string("hello"), key.substr(0, key.size() - 4),
                                 "untrusted comment: x\n" + key + "\n" + key + "\n"}) {
    EXPECT_THROW(parse_public_key(bad), Error) << bad;
  }
  const std::string sig = keys_.sign(file_);
  // The signature text ends in '\n', so searching back from the second-to-last character finds the
  // newline before the last line and keeps only the first three lines.
  std::string three_lines = sig.substr(0, sig.rfind('\n', sig.size() - 2) + 1);
  std::string unknown_algorithm = sig;
  unknown_algorithm[sig.find('\n') + 2] = 'x';  // "RUQ..." no longer decodes to "ED"
  for (const std::string& bad : {std::string(), three_lines, unknown_algorithm}) {
    EXPECT_THROW(parse_signature(bad), Error) << bad;
  }
}

TEST_F(MinisignTest, VerifiesBothAlgorithmsAlsoWithWindowsLineEnds) {
  const PublicKey key = parse_public_key(keys_.public_key_file_text());
  // Both signature forms are checked, each also with Windows line ends.
  for (bool legacy : {false, true}) {
    const std::string sig = keys_.sign(file_, legacy);
    for (const std::string& form : {sig, with_crlf(sig)}) {
      const Signature parsed = parse_signature(form);
      EXPECT_EQ(parsed.algorithm, legacy ? Algorithm::Legacy : Algorithm::Prehashed);
      EXPECT_EQ(parsed.trusted_comment, "test release");
      EXPECT_NO_THROW(verify_file(key, parsed, file_));
    }
  }
}

TEST_F(MinisignTest, RefusesAChangedFile) {
  const PublicKey key = parse_public_key(keys_.public_key_file_text());
  for (bool legacy : {false, true}) {
    const Signature sig = parse_signature(keys_.sign(file_, legacy));
    // The changed file differs by one byte, and the missing file must fail at the read rather than
    // at the signature.
    qm::test::write_file(dir_ / "changed", "the program file!\n");
    EXPECT_THROW(verify_file(key, sig, dir_ / "changed"), Error);
    EXPECT_THROW(verify_file(key, sig, dir_ / "missing"), Error);
  }
}

}  // namespace
}  // namespace shell::minisign
