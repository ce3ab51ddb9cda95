/*
 * Serves assets that are stored Brotli-compressed in a generated table. A request path is
 * percent-decoded, given a default name, and then looked up through a chain of fallbacks. Each
 * lookup normalises the key, finds the entry by its hashes and decompresses its bytes.
 */
#include "shell/embedded_asset_table.hpp"

#include <brotli/decode.h>

#include <memory>

#include "shell/log.hpp"
#include "shell/utf8.hpp"

namespace shell {
namespace {

constexpr std::string_view log_target = "qm_shell::assets";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Turns a '%' followed by two hex digits into a raw byte and keeps any other '%' as it is, so
// "a%2Fb" becomes "a/b" while "%4" or "%zz" stays literal; the decoded bytes then go through
// append_utf8_lossy.
std::string percent_decode_lossy(std::string_view path) {
  std::string bytes;
  bytes.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 && hex_value(path[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2]));
      i += 2;
    } else {
      bytes += path[i];
    }
  }
  std::string out;
  out.reserve(bytes.size());
  append_utf8_lossy(out, bytes);
  return out;
}

// Splits on '/' and drops empty and "." parts, so "./a//b/" and "a/b" both give "/a/b" and an
// empty path gives "/"; ".." parts are kept as they are.
std::string normalise_asset_key(std::string_view path) {
  std::string key;
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    key += '/';
    key += part;
  }
  return key.empty() ? "/" : key;
}

std::optional<std::string> brotli_decompress(std::string_view stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  // Output is taken in 4096-byte rounds, and each round is appended before the result is examined.
  constexpr std::size_t chunk = 4096;
  std::string out;
  out.reserve(stream.size());
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
  std::size_t available_in = stream.size();
  for (;;) {
    std::uint8_t buffer[chunk];
    std::uint8_t* next_out = buffer;
    std::size_t available_out = chunk;
    BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), chunk - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream make it corrupt too.
        if (available_in != 0) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated: all input was given
      case BROTLI_DECODER_RESULT_ERROR:
      default: return std::nullopt;
    }
  }
}

const EmbeddedAsset* EmbeddedAssetTable::find(std::string_view key) const {
  // An empty table returns before any bucket or slot index is computed from a zero size.
  if (data_.entries.empty() || data_.displacements.empty()) return nullptr;
  AssetHashes h = asset_hashes(key, data_.key);
  Displacement d = data_.displacements[asset_bucket(h, data_.displacements.size())];
  const EmbeddedAsset& entry = data_.entries[asset_slot(h, d, data_.entries.size())];
  // Any key, stored or not, lands on some slot, so the stored path must match for a hit.
  return entry.path == key ? &entry : nullptr;
}

std::optional<std::string> EmbeddedAssetTable::get(std::string_view path) const {
  const EmbeddedAsset* entry = find(normalise_asset_key(path));
  if (!entry) return std::nullopt;
  return brotli_decompress(entry->data);
}

// The argument is not used; every request gets the whole list.
std::span<const ScriptHash> EmbeddedAssetTable::script_hashes(std::string_view) const { return data_.script_hashes; }

std::optional<ServedAsset> EmbeddedAssetTable::serve(std::string_view request_path) const {
  // Example: "/docs/" loses its trailing and leading slash to become "docs", then tries "docs",
  // "docs.html", "docs/index.html" and finally "index.html".
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = percent_decode_lossy(request_path);
  if (path.empty())
    path = "index.html";
  else if (path.front() == '/')
    path.erase(0, 1);

  std::optional<std::string> body = get(path);
  if (!body) {
    log::write(log::Level::Debug, log_target, "Asset `{}` not found; fallback to {}.html", path, path);
    body = get(path + ".html");
  }
  if (!body) {
    log::write(log::Level::Debug, log_target, "Asset `{}` not found; fallback to {}/index.html", path, path);
    body = get(path + "/index.html");
  }
  if (!body) {
    log::write(log::Level::Debug, log_target, "Asset `{}` not found; fallback to index.html", path);
    body = get("index.html");
  }
  if (!body) {
    log::write(log::Level::Error, log_target, "asset not found: {}", path);
    return std::nullopt;
  }
  // No content-security policy is configured, so HTML goes out as it is stored.
  std::string mime = asset_mime_type(path, *body);
  return ServedAsset{std::move(*body), std::move(mime)};
}

}  // namespace shell
