#pragma once
// The asset table over constant data generated from the page build: brotli-compressed files placed by
// a perfect-hash map, with the CSP hashes of the scripts.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/asset_map.hpp"
#include "shell/assets.hpp"

namespace shell {

struct EmbeddedAsset {
  std::string_view path;  // as served: "/", components, no trailing "/"
  std::string_view data;  // one brotli stream
};

enum class HashKind : std::uint8_t { Script = 0, Style = 1 };

struct ScriptHash {
  HashKind kind;
  std::string_view text;  // "'sha256-<base64>'"
};

struct EmbeddedAssetData {
  std::uint64_t key = 0;
  std::span<const Displacement> displacements;
  std::span<const EmbeddedAsset> entries;  // in slot order
  std::span<const ScriptHash> script_hashes;
};

class EmbeddedAssetTable final : public AssetTable {
 public:
  explicit EmbeddedAssetTable(EmbeddedAssetData data) : data_(data) {}

  std::optional<ServedAsset> serve(std::string_view request_path) const override;

  // The decompressed bytes of the asset whose key is the normalised `path`; nullopt when there is no
  // such asset or its stream does not decompress.
  std::optional<std::string> get(std::string_view path) const;

  // The entry stored under exactly `key`, or null.
  const EmbeddedAsset* find(std::string_view key) const;

  // The hashes that a policy for `page` would name (the page-specific list is empty in every build).
  std::span<const ScriptHash> script_hashes(std::string_view page) const;

  const EmbeddedAssetData& data() const { return data_; }

 private:
  EmbeddedAssetData data_;
};

// "/" + the components of `path` joined by "/", without empty and "." components; ".." stays as it is.
std::string normalise_asset_key(std::string_view path);

// Percent-decodes `path`; byte sequences that are not UTF-8 become U+FFFD.
std::string percent_decode_lossy(std::string_view path);

// Decompresses one brotli stream; nullopt when it is corrupt or truncated.
std::optional<std::string> brotli_decompress(std::string_view stream);

// The MIME type of a response: sniffed from the body first, else from the requested path's extension
// (a path without a known extension counts as HTML).
std::string asset_mime_type(std::string_view requested_path, std::string_view body);

}  // namespace shell
