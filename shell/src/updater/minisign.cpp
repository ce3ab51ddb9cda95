/*
 * Reads minisign public keys and signatures from their text forms and checks files against them
 * with libsodium. Both parsers split the text into lines, decode base64, then check the decoded
 * length and the two-byte algorithm tag before copying fixed-size fields out. verify_file first
 * matches key ids, then checks the file's signature and finally the global signature over the
 * signature and trusted comment.
 */
#include "minisign.hpp"

#include <sodium.h>

#include <fstream>
#include <iterator>
#include <vector>

#include <fmt/format.h>

namespace shell::minisign {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// sodium_init may be called repeatedly; it returns 1 once already initialised, and only a negative
// result means failure.
void ensure_sodium() {
  if (sodium_init() < 0) throw Error("the signature library could not be initialised");
}

// Splits on '\n', strips one trailing '\r' per line and drops trailing empty lines; e.g.
// "a\r\nb\n\n" gives {"a", "b"} and empty text gives no lines.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::vector<std::uint8_t> decode_base64(std::string_view text, std::string_view what) {
  ensure_sodium();
  // Every 4 base64 characters decode to at most 3 bytes, and the extra 3 cover an unpadded tail.
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // The end pointer must reach the end of the text, so trailing characters that are not base64 are
  // refused rather than ignored; with no ignore set, whitespace is refused too.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    throw Error(fmt::format("the {} is not valid base64", what));
  }
  bytes.resize(length);
  return bytes;
}

template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& out, const std::vector<std::uint8_t>& in, std::size_t offset) {
  std::copy(in.begin() + static_cast<std::ptrdiff_t>(offset), in.begin() + static_cast<std::ptrdiff_t>(offset + N),
            out.begin());
}

}  // namespace

std::string key_id_text(const KeyId& id) {
  std::string text;
  // The id is stored least significant byte first, so it is printed in reverse; e.g. bytes 01 02
  // ... 08 give "0807060504030201".
  for (auto it = id.rbegin(); it != id.rend(); ++it) text += fmt::format("{:02X}", *it);
  return text;
}

PublicKey parse_public_key(std::string_view text) {
  std::vector<std::string_view> lines = lines_of(text);
  // The untrusted comment is optional, so a bare key line is accepted too.
  if (!lines.empty() && lines.front().starts_with(untrusted_prefix)) lines.erase(lines.begin());
  if (lines.size() != 1) throw Error("the public key is not a minisign public key");
  const std::vector<std::uint8_t> bytes = decode_base64(lines.front(), "public key");
  // 42 bytes: the 2-byte "Ed" tag, the 8-byte key id at offset 2 and the 32-byte key at offset 10.
  if (bytes.size() != 42 || bytes[0] != 'E' || bytes[1] != 'd') {
    throw Error("the public key is not a minisign Ed25519 public key");
  }
  PublicKey key;
  copy_bytes(key.key_id, bytes, 2);
  copy_bytes(key.key, bytes, 10);
  return key;
}

PublicKey parse_public_key_base64(std::string_view base64) {
  // Two decodings: the setting is base64 of the whole file text, whose key line is itself base64.
  const std::vector<std::uint8_t> text = decode_base64(base64, "public key setting");
  return parse_public_key(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

Signature parse_signature(std::string_view text) {
  const std::vector<std::string_view> lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix)) {
    throw Error("the signature is not a minisign signature");
  }
  const std::vector<std::uint8_t> bytes = decode_base64(lines[1], "signature");
  // 74 bytes: the 2-byte tag, the 8-byte key id at offset 2 and the 64-byte signature at offset
  // 10.
  if (bytes.size() != 74 || bytes[0] != 'E' || (bytes[1] != 'd' && bytes[1] != 'D')) {
    throw Error("the signature uses an unknown algorithm");
  }
  Signature sig;
  // A tag of "ED" means the signature covers the file's hash, and "Ed" means it covers the raw
  // contents.
  sig.algorithm = bytes[1] == 'D' ? Algorithm::Prehashed : Algorithm::Legacy;
  copy_bytes(sig.key_id, bytes, 2);
  copy_bytes(sig.signature, bytes, 10);
  sig.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  const std::vector<std::uint8_t> global = decode_base64(lines[3], "global signature");
  if (global.size() != 64) throw Error("the global signature has the wrong length");
  copy_bytes(sig.global_signature, global, 0);
  return sig;
}

void verify_file(const PublicKey& key, const Signature& signature, const std::filesystem::path& file) {
  ensure_sodium();
  // Compared first so that a file signed with another key is reported by key id instead of as a
  // bad signature.
  if (signature.key_id != key.key_id) {
    throw Error(fmt::format("the signature was made with key {}, not with the trusted key {}",
                            key_id_text(signature.key_id), key_id_text(key.key_id)));
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Error(fmt::format("cannot read {}", file.string()));

  std::vector<std::uint8_t> message;
  if (signature.algorithm == Algorithm::Prehashed) {
    crypto_generichash_state state;
    // The hash is BLAKE2b with the maximum 64-byte output, unkeyed.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> block(1 << 16);
    // On the last, partial block read fails at end of file but gcount is still positive, so the
    // loop runs once more for it and stops on the following empty read.
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(block.data()),
                                static_cast<unsigned long long>(in.gcount()));
    }
    message.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash_final(&state, message.data(), message.size());
  } else {
    // The legacy form signs the whole contents, so the file is read into memory at once.
    message.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // End of file also sets failbit, so only badbit separates a real read error from a normal end.
  if (in.bad()) throw Error(fmt::format("cannot read {}", file.string()));

  if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(), key.key.data()) != 0) {
    throw Error("the signature does not match the file");
  }
  // The global signature covers the 64 signature bytes followed directly by the trusted comment's
  // text, so neither can be swapped without detection.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) !=
      0) {
    throw Error("the trusted comment's signature does not match");
  }
}

}  // namespace shell::minisign
