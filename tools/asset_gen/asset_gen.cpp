// Build step: embeds a page build directory into the program. Every file is brotli-compressed
// (window 22), placed by a SipHash-1-3 perfect-hash map with ceil(n/5) displacement pairs, and every
// ".js" file gets its CSP hash "'sha256-<base64>'". The result is a C++ source that defines
// `<function>()` returning the table. A malformed directory stops the build with a message.
//   qm_asset_gen <page-dir> <out.cpp> <qualified function name> <header declaring it>
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cpp_literal.hpp"
#include "shell/asset_map.hpp"
#include "shell/embedded_asset_table.hpp"

namespace fs = std::filesystem;

namespace {

struct Fault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct File {
  std::string path;  // as served
  std::string bytes;
  std::string compressed;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Fault(path.string() + ": cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw Fault(path.string() + ": cannot be read");
  return text.str();
}

// A served path must be its own normalised key and plain UTF-8 text without control characters,
// otherwise no request could ever reach it.
void check_path(const std::string& path) {
  if (shell::normalise_asset_key(path) != path || path.find("/../") != std::string::npos || path.ends_with("/.."))
    throw Fault("the file name " + path + " cannot be served (empty, \".\" or \"..\" component)");
  if (path.find('%') != std::string::npos)
    throw Fault("the file name " + path + " holds \"%\", which requests always decode");
  if (shell::percent_decode_lossy(path) != path) throw Fault("the file name " + path + " is not UTF-8");
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f || c == '\\')
      throw Fault("the file name " + path + " holds a control character or \"\\\"");
  }
}

std::vector<File> collect(const fs::path& dir) {
  std::error_code error;
  if (!fs::is_directory(dir, error)) throw Fault("is not a directory (has the page build run?)");
  std::vector<File> files;
  for (fs::recursive_directory_iterator it(dir, error), end; it != end; it.increment(error)) {
    if (error) break;
    const fs::directory_entry& entry = *it;
    if (entry.is_directory()) continue;
    if (!entry.is_regular_file()) throw Fault(entry.path().string() + ": is neither a regular file nor a directory");
    std::string path = "/" + fs::relative(entry.path(), dir).generic_string();
    check_path(path);
    files.push_back(File{path, read_file(entry.path()), {}});
  }
  if (error) throw Fault("cannot be listed: " + error.message());
  if (files.empty()) throw Fault("holds no files");
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });
  if (std::none_of(files.begin(), files.end(), [](const File& f) { return f.path == "/index.html"; }))
    throw Fault("holds no index.html, the page every fallback ends at");
  return files;
}

std::string compress(const File& file) {
  std::string out(BrotliEncoderMaxCompressedSize(file.bytes.size()) + 16, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, file.bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(file.bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    throw Fault(file.path + ": brotli compression failed");
  out.resize(size);
  // The run-time decoder must give back exactly the file.
  if (shell::brotli_decompress(out) != file.bytes) throw Fault(file.path + ": compressed stream does not round-trip");
  return out;
}

std::string script_hash(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(base64) + "'";
}

struct Map {
  std::uint64_t key = 0;
  std::vector<shell::Displacement> displacements;
  std::vector<std::size_t> slot_of;  // per file
};

std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Hash, displace and compress: the largest buckets first, each gets the first (d1, d2) that moves
// all its paths to free slots. A key for which some bucket finds no pair is replaced by the next.
bool try_key(const std::vector<File>& files, std::uint64_t key, Map& map) {
  const std::size_t n = files.size();
  const std::size_t buckets = shell::asset_buckets_for(n);
  std::vector<shell::AssetHashes> hashes;
  std::vector<std::vector<std::size_t>> members(buckets);
  for (std::size_t i = 0; i < n; ++i) {
    hashes.push_back(shell::asset_hashes(files[i].path, key));
    members[shell::asset_bucket(hashes.back(), buckets)].push_back(i);
  }
  std::vector<std::size_t> order(buckets);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return members[a].size() > members[b].size(); });

  map.key = key;
  map.displacements.assign(buckets, shell::Displacement{0, 0});
  map.slot_of.assign(n, 0);
  std::vector<bool> taken(n, false);
  std::vector<std::size_t> slots;
  for (std::size_t bucket : order) {
    if (members[bucket].empty()) continue;
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        slots.clear();
        bool fits = true;
        for (std::size_t i : members[bucket]) {
          std::size_t slot = shell::asset_slot(hashes[i], {d1, d2}, n);
          if (taken[slot] || std::find(slots.begin(), slots.end(), slot) != slots.end()) {
            fits = false;
            break;
          }
          slots.push_back(slot);
        }
        if (!fits) continue;
        for (std::size_t k = 0; k < slots.size(); ++k) {
          taken[slots[k]] = true;
          map.slot_of[members[bucket][k]] = slots[k];
        }
        map.displacements[bucket] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return false;
  }
  return true;
}

Map build_map(const std::vector<File>& files) {
  std::uint64_t seed = 0x716d343230300001ULL;  // fixed, so a page set always gives the same table
  Map map;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    if (try_key(files, splitmix64(seed), map)) return map;
  }
  throw Fault("no perfect-hash key found for " + std::to_string(files.size()) + " files");
}

void write_source(const fs::path& out_path, const std::vector<File>& files, const Map& map,
                  const std::vector<std::pair<std::string, std::string>>& hashes, const std::string& function,
                  const std::string& header) {
  std::vector<const File*> by_slot(files.size(), nullptr);
  for (std::size_t i = 0; i < files.size(); ++i) by_slot[map.slot_of[i]] = &files[i];

  std::ostringstream out;
  out << "// Generated by qm_asset_gen from the page build; do not edit.\n"
      << "#include \"" << header << "\"\n"
      << "#include \"shell/embedded_asset_table.hpp\"\n\n"
      << "namespace {\n\nusing namespace std::string_view_literals;\n\n"
      << "constexpr shell::Displacement displacements[] = {\n";
  for (const auto& d : map.displacements) out << "    {" << d.d1 << "u, " << d.d2 << "u},\n";
  out << "};\n\nconstexpr shell::EmbeddedAsset entries[] = {\n";
  for (const File* file : by_slot) {
    out << "    {";
    tools::write_string_literal(out, file->path);
    out << "sv,\n     ";
    tools::write_string_literal(out, file->compressed);
    out << "sv},\n";
  }
  out << "};\n\n";
  if (!hashes.empty()) {
    out << "constexpr shell::ScriptHash script_hashes[] = {\n";
    for (const auto& [path, text] : hashes)
      out << "    {shell::HashKind::Script, \"" << text << "\"sv},  // " << path << "\n";
    out << "};\n\n";
  }
  std::size_t scope = function.rfind("::");
  std::string ns = scope == std::string::npos ? "" : function.substr(0, scope);
  std::string name = scope == std::string::npos ? function : function.substr(scope + 2);
  out << "}  // namespace\n\n";
  if (!ns.empty()) out << "namespace " << ns << " {\n\n";
  out << "std::unique_ptr<const shell::AssetTable> " << name << "() {\n"
      << "  return std::make_unique<const shell::EmbeddedAssetTable>(shell::EmbeddedAssetData{\n"
      << "      " << map.key << "ull, displacements, entries, " << (hashes.empty() ? "{}" : "script_hashes")
      << "});\n}\n";
  if (!ns.empty()) out << "\n}  // namespace " << ns << "\n";

  std::ofstream file(out_path, std::ios::binary | std::ios::trunc);
  file << out.str();
  if (!file.flush()) throw Fault(out_path.string() + ": cannot be written");
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: qm_asset_gen <page-dir> <out.cpp> <qualified function name> <header>\n";
    return 2;
  }
  try {
    if (sodium_init() < 0) throw Fault("libsodium cannot be initialised");
    std::vector<File> files = collect(argv[1]);
    std::size_t raw = 0, packed = 0;
    std::vector<std::pair<std::string, std::string>> hashes;
    for (File& file : files) {
      file.compressed = compress(file);
      raw += file.bytes.size();
      packed += file.compressed.size();
      if (file.path.ends_with(".js")) hashes.emplace_back(file.path, script_hash(file.bytes));
    }
    // Listed by upper-cased path; the order carries no meaning.
    std::stable_sort(hashes.begin(), hashes.end(),
                     [](const auto& a, const auto& b) { return upper(a.first) < upper(b.first); });
    Map map = build_map(files);

    // Every path must be found in its own slot by the run-time lookup.
    std::vector<shell::EmbeddedAsset> entries(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) entries[map.slot_of[i]] = {files[i].path, files[i].compressed};
    shell::EmbeddedAssetTable table({map.key, map.displacements, entries, {}});
    for (const File& file : files) {
      if (table.find(file.path) == nullptr) throw Fault("the perfect-hash map misses " + file.path);
    }

    write_source(argv[2], files, map, hashes, argv[3], argv[4]);
    std::cout << "qm_asset_gen: " << files.size() << " files, " << raw << " bytes, " << packed << " compressed, "
              << hashes.size() << " script hashes\n";
  } catch (const std::exception& e) {
    std::cerr << "qm_asset_gen: " << argv[1] << ": " << e.what() << '\n';
    return 1;
  }
  return 0;
}
