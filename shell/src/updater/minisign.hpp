#pragma once
// Minisign public keys and signatures: reading their text forms and checking a file against them.
// Both signature algorithms are accepted: "Ed" (Ed25519 over the whole data) and "ED" (Ed25519 over the
// data's BLAKE2b-512 hash). The trusted comment is covered by a second, global signature.
#include <array>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace shell::minisign {

// Every refusal; what() says why in one sentence.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class Algorithm { Legacy, Prehashed };

struct Signature {
  Algorithm algorithm = Algorithm::Prehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The key id as minisign prints it: 16 upper-case hex digits, most significant byte first.
std::string key_id_text(const KeyId& id);

// The text of a public-key file (an untrusted comment line, then the key line), or the key line alone.
PublicKey parse_public_key(std::string_view text);
// A public-key file's text given as standard base64, as build settings carry it.
PublicKey parse_public_key_base64(std::string_view base64);

// The text of a .minisig file: untrusted comment, signature, trusted comment, global signature.
Signature parse_signature(std::string_view text);

// Throws Error unless `signature` was made by `key` over the file's contents and its trusted comment.
void verify_file(const PublicKey& key, const Signature& signature, const std::filesystem::path& file);

}  // namespace shell::minisign
