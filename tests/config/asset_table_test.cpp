// Serving the embedded pages: request paths, fallbacks, MIME types, and the generator's output read
// back against the files it was made from.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "app/embedded_assets.hpp"
#include "fixture_assets.hpp"
#include "shell/embedded_asset_table.hpp"
#include "shell/log.hpp"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// QM_FIXTURE_PAGES is a directory path defined at build time.
std::string fixture(const std::string& relative) { return read_file(fs::path(QM_FIXTURE_PAGES) / relative); }

// Every fixture file by its served path.
std::map<std::string, std::string> fixture_files() {
  // Keys are "/" plus the generic relative path, for example docs/index.html becomes
  // "/docs/index.html", which is the form the table stores.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(QM_FIXTURE_PAGES)) {
    if (entry.is_regular_file())
      files["/" + fs::relative(entry.path(), QM_FIXTURE_PAGES).generic_string()] = read_file(entry.path());
  }
  return files;
}

// The CSP form of a SHA-256 digest, computed with OpenSSL (the generator uses another library).
std::string csp_hash(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char base64[64];
  // 32 digest bytes encode to 44 base64 characters. With 'sha256- in front and ' at the end, that
  // makes 53 characters, the length the script-hash test checks. The 64-byte buffer holds the 44
  // characters and the terminating zero that EVP_EncodeBlock writes.
  int length = EVP_EncodeBlock(base64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64), static_cast<std::size_t>(length)) + "'";
}

const shell::EmbeddedAssetTable& fixture_table() {
  // Built once, on first use, and kept for the whole process. The dynamic_cast throws
  // std::bad_cast if fixture_assets returns another kind of AssetTable.
  static const auto table = qm::test::fixture_assets();
  return dynamic_cast<const shell::EmbeddedAssetTable&>(*table);
}

TEST(AssetServing, RequestPathsResolveToTheirFiles) {
  // Percent escapes are decoded before lookup, so %2E or %2e gives '.'. Doubled slashes and "."
  // segments collapse. Paths holding "..", undecodable escapes and unknown paths all fall back to
  // index.html rather than failing.
  struct Case {
    const char* request;
    const char* file;  // fixture file served
    const char* mime;
  } cases[] = {
      {"", "index.html", "text/html"},
      {"/", "index.html", "text/html"},
      {"/index.html", "index.html", "text/html"},
      {"/projects", "projects.html", "text/html"},
      {"/projects/", "projects.html", "text/html"},
      {"/projects%2Ehtml", "projects.html", "text/html"},
      {"/projects%2ehtml", "projects.html", "text/html"},
      {"/settings", "settings.html", "text/html"},
      {"/factory-reset", "factory-reset.html", "text/html"},
      {"//projects", "projects.html", "text/html"},
      {"/./projects.html", "projects.html", "text/html"},
      {"/docs", "docs/index.html", "text/html"},
      {"/docs/", "docs/index.html", "text/html"},
      {"/nope", "index.html", "text/html"},
      {"/missing.js", "index.html", "text/html"},
      {"/a/../projects.html", "index.html", "text/html"},
      {"/../projects.html", "index.html", "text/html"},
      {"/%2E%2E/projects.html", "index.html", "text/html"},
      {"/docs/..", "index.html", "text/html"},
      {"/%FF", "index.html", "text/html"},
      {"/%zz", "index.html", "text/html"},
      {"/__data.json", "__data.json", "application/json"},
      {"/_app/version.json", "_app/version.json", "application/json"},
      {"/_app/env.js", "_app/env.js", "text/javascript"},
      {"/_app/immutable/entry/start.fixture.js", "_app/immutable/entry/start.fixture.js", "text/javascript"},
      {"/_app/immutable/chunks/empty.fixture.js", "_app/immutable/chunks/empty.fixture.js", "text/javascript"},
      {"/_app/immutable/assets/0.fixture.css", "_app/immutable/assets/0.fixture.css", "text/css"},
      {"/favicon.png", "favicon.png", "image/png"},
  };
  for (const Case& c : cases) {
    auto served = fixture_table().serve(c.request);
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->body, fixture(c.file)) << c.request;
    EXPECT_EQ(served->mime, c.mime) << c.request;
  }
  // A zero-byte script is served with an empty body, not treated as missing.
  EXPECT_EQ(fixture_table().serve("/_app/immutable/chunks/empty.fixture.js")->body, "");
}

TEST(AssetServing, FallbacksAreLoggedAtDebug) {
  // A per-process name keeps concurrent runs apart; removing the file first means only this test's
  // lines get read.
  fs::path log = fs::temp_directory_path() / ("qm-asset-log-" + std::to_string(::getpid()));
  fs::remove(log);
  // Logs at Debug as "level target message", one record per line, into the file at log.
  shell::log::install(shell::log::Settings{shell::log::Level::Debug, 1'000'000,
                                           [](const shell::log::Record& r) {
                                             return std::string(shell::log::level_name(r.level)) + " " +
                                                    std::string(r.target) + " " + std::string(r.message);
                                           },
                                           log, false});
  fixture_table().serve("/projects");
  fixture_table().serve("/docs");
  fixture_table().serve("/nope");
  fixture_table().serve("/index.html");
  std::string text = read_file(log);
  fs::remove(log);
  // The level's name is the logger's; compare what follows it.
  auto has = [&](const std::string& line) { return text.find(line + "\n") != std::string::npos; };
  EXPECT_TRUE(has("qm_shell::assets Asset `projects` not found; fallback to projects.html")) << text;
  EXPECT_TRUE(has("qm_shell::assets Asset `docs` not found; fallback to docs.html")) << text;
  EXPECT_TRUE(has("qm_shell::assets Asset `docs` not found; fallback to docs/index.html")) << text;
  EXPECT_TRUE(has("qm_shell::assets Asset `nope` not found; fallback to index.html")) << text;
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  // /projects logs one fallback and /docs logs two, docs.html then docs/index.html. /nope logs
  // three, the last being index.html, and /index.html logs none: 6 lines in all.
  EXPECT_EQ(lines, 1u + 2u + 3u) << text;  // a direct hit logs nothing
}

TEST(AssetGenerator, EveryFileRoundTripsByteForByte) {
  auto files = fixture_files();
  const auto& data = fixture_table().data();
  // The table holds exactly the fixture files, no more and no fewer.
  ASSERT_EQ(data.entries.size(), files.size());
  for (const auto& [path, bytes] : files) {
    auto got = fixture_table().get(path);
    ASSERT_TRUE(got) << path;
    EXPECT_EQ(*got, bytes) << path;
  }
  // One displacement per bucket, with buckets of up to five entries, rounded up: 11 files give (11
  // + 4) / 5 = 3.
  EXPECT_EQ(data.displacements.size(), (files.size() + 4) / 5);
}

TEST(AssetGenerator, EveryPathHasASlotOfItsOwn) {
  const auto& data = fixture_table().data();
  for (std::size_t slot = 0; slot < data.entries.size(); ++slot) {
    const auto& entry = data.entries[slot];
    // The path is hashed with the table's key. The hash picks a bucket, whose displacement then
    // places the entry. Landing on its own index for every entry shows that the table is a perfect
    // hash without collisions.
    auto h = shell::asset_hashes(entry.path, data.key);
    auto d = data.displacements[shell::asset_bucket(h, data.displacements.size())];
    EXPECT_EQ(shell::asset_slot(h, d, data.entries.size()), slot) << entry.path;
    EXPECT_EQ(fixture_table().find(entry.path), &entry);
  }
  // Paths that are no entry find nothing, whichever occupied slot they land in.
  std::set<std::size_t> slots_hit;
  // Foreign paths still hash to some occupied slot, so find returning nullptr shows that it
  // compares the stored path instead of trusting the slot.
  for (int i = 0; i < 500; ++i) {
    std::string foreign = "/foreign-" + std::to_string(i) + ".html";
    auto h = shell::asset_hashes(foreign, data.key);
    slots_hit.insert(shell::asset_slot(h, data.displacements[shell::asset_bucket(h, data.displacements.size())],
                                       data.entries.size()));
    EXPECT_EQ(fixture_table().find(foreign), nullptr) << foreign;
  }
  // Every slot was hit by at least one foreign path, so the path comparison was exercised against
  // each entry.
  EXPECT_EQ(slots_hit.size(), data.entries.size());
}

TEST(AssetGenerator, EveryScriptHasExactlyOneHash) {
  auto files = fixture_files();
  // The hash list for index.html covers every .js file in the table.
  auto hashes = fixture_table().script_hashes("/index.html");
  std::size_t scripts = 0;
  for (const auto& [path, bytes] : files) {
    std::string want = csp_hash(bytes);
    std::size_t found = 0;
    for (const auto& h : hashes) {
      found += h.text == want;
      EXPECT_EQ(h.kind, shell::HashKind::Script);
      EXPECT_EQ(h.text.size(), 53u);
    }
    if (path.ends_with(".js")) {
      ++scripts;
      EXPECT_EQ(found, 1u) << path;
    } else {
      EXPECT_EQ(found, 0u) << path;
    }
  }
  EXPECT_EQ(hashes.size(), scripts);
  // The fixture directory holds exactly three .js files.
  EXPECT_EQ(scripts, 3u);
}

TEST(AssetGenerator, TheProgramsOwnTableServesEveryScriptAsJavascript) {
  auto table = qm::embedded_assets();
  // The table generated into the program itself goes through the same cast.
  const auto& embedded = dynamic_cast<const shell::EmbeddedAssetTable&>(*table);
  std::size_t scripts = 0;
  bool has_index = false;
  for (const auto& entry : embedded.data().entries) {
    auto body = embedded.get(entry.path);
    ASSERT_TRUE(body) << entry.path;
    has_index |= entry.path == "/index.html";
    if (!entry.path.ends_with(".js")) continue;
    ++scripts;
    auto served = embedded.serve(entry.path);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->mime, "text/javascript") << entry.path;
    std::string want = csp_hash(*body);
    std::size_t found = 0;
    for (const auto& h : embedded.script_hashes(entry.path)) found += h.text == want;
    EXPECT_EQ(found, 1u) << entry.path;
  }
  EXPECT_TRUE(has_index);
  // index.html's list holds one hash per script in the whole table.
  EXPECT_EQ(embedded.script_hashes("/index.html").size(), scripts);
}

TEST(AssetServing, EveryPageShellOfTheProgramsTableIsReachedByItsRoute) {
  auto table = qm::embedded_assets();
  const auto& embedded = dynamic_cast<const shell::EmbeddedAssetTable&>(*table);
  std::size_t pages = 0;
  for (const auto& entry : embedded.data().entries) {
    // Index pages are reached by their directory routes, so only the other .html entries are
    // checked here.
    if (!entry.path.ends_with(".html") || entry.path.ends_with("/index.html")) continue;
    ++pages;
    // Stripping the 5 characters of ".html" turns "/about.html" into the route "/about".
    std::string route(entry.path.substr(0, entry.path.size() - 5));
    for (const std::string& request : {route, route + "/"}) {
      auto served = embedded.serve(request);
      ASSERT_TRUE(served) << request;
      EXPECT_EQ(served->body, embedded.get(entry.path)) << request;
      EXPECT_EQ(served->mime, "text/html") << request;
    }
  }
  EXPECT_GE(pages, 6u);  // projects, settings, about, panel, factory-reset, calibration
}

// A table of hand-made entries: `streams` by path, placed with one bucket and displacement (0, 0).
struct HandMadeTable {
  std::vector<shell::EmbeddedAsset> entries;
  std::vector<shell::Displacement> displacements{{0, 0}};
  std::uint64_t key = 0;

  // Tries keys 1 to 9999 until every path gets a distinct slot with the single bucket's
  // displacement (0, 0), and throws when no key manages that.
  explicit HandMadeTable(std::vector<shell::EmbeddedAsset> assets) {
    for (std::uint64_t candidate = 1; candidate < 10'000; ++candidate) {
      std::vector<shell::EmbeddedAsset> slots(assets.size());
      bool ok = true;
      for (const auto& a : assets) {
        auto slot = shell::asset_slot(shell::asset_hashes(a.path, candidate), {0, 0}, assets.size());
        // A slot whose path is already set means two paths collided under this candidate key.
        ok = ok && slots[slot].path.empty();
        slots[slot] = a;
      }
      if (ok) {
        entries = slots;
        key = candidate;
        return;
      }
    }
    throw std::runtime_error("no key");
  }
  shell::EmbeddedAssetTable table() const { return shell::EmbeddedAssetTable({key, displacements, entries, {}}); }
};

TEST(AssetServing, ACorruptStreamCountsAsMissing) {
  // The entry's data is the compressed stream, which serve decodes.
  std::string_view index_stream = fixture_table().find("/index.html")->data;
  std::string truncated(index_stream.substr(0, index_stream.size() / 2));
  std::string trailing = std::string(index_stream) + "x";
  // A stream cut in half, a stream with one trailing byte and bytes that are not brotli at all
  // must each fail to decode and fall back to index.html, just like a missing file.
  HandMadeTable made({{"/index.html", index_stream},
                      {"/projects.html", truncated},
                      {"/about.html", trailing},
                      {"/garbage.html", "not brotli at all"}});
  auto table = made.table();
  for (const char* request : {"/projects.html", "/projects", "/about", "/garbage.html"}) {
    auto served = table.serve(request);
    ASSERT_TRUE(served) << request;
    EXPECT_EQ(served->body, fixture("index.html")) << request;
  }
  // With index.html itself corrupt there is nothing to fall back to, so serve yields nothing.
  HandMadeTable broken({{"/index.html", truncated}});
  EXPECT_FALSE(broken.table().serve("/"));
  EXPECT_FALSE(broken.table().serve("/projects"));
}

TEST(AssetKeys, Normalisation) {
  struct Case {
    const char* path;
    const char* key;
  } cases[] = {
      {"", "/"},     {"/", "/"},          {"a", "/a"},           {"/a/", "/a"}, {"a//b", "/a/b"},
      {"./a", "/a"}, {"a/./b/.", "/a/b"}, {"a/../b", "/a/../b"}, {"..", "/.."}, {"index.html", "/index.html"},
  };
  // An empty path becomes "/". Doubled slashes and "." segments are dropped, while ".." is kept as
  // it stands.
  for (const Case& c : cases) EXPECT_EQ(shell::normalise_asset_key(c.path), c.key) << c.path;
}

TEST(AssetKeys, PercentDecodingReplacesBadUtf8) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/projects%2Ehtml", "/projects.html"},
      {"%41%42", "AB"},
      {"%zz", "%zz"},
      {"%", "%"},
      {"%4", "%4"},
      {"a%2Fb", "a/b"},
      {"%C3%A9", "\xC3\xA9"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"%FF", "\xEF\xBF\xBD"},
      {"%E2%82", "\xEF\xBF\xBD"},
      {"%E2%82x", "\xEF\xBF\xBDx"},
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      {"%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  // Malformed escapes stay literal. Decoded bytes that are not valid UTF-8 become U+FFFD: a
  // cut-short sequence gives one, a surrogate three and an overlong two.
  for (const Case& c : cases) EXPECT_EQ(shell::percent_decode_lossy(c.in), c.out) << c.in;
}

TEST(AssetMime, SniffFirstThenTheRequestedExtension) {
  struct Case {
    const char* path;
    std::string body;
    const char* mime;
  } cases[] = {
      {"projects", "<!doctype html><html></html>", "text/html"},
      {"x.js", "  <HTML>", "text/html"},
      {"x.js", "", "text/javascript"},
      {"x.js", "export const a = 1;", "text/javascript"},
      {"x.mjs", "export {}", "text/javascript"},
      {"x.css", ":root{}", "text/css"},
      {"x.json", "{}", "application/json"},
      {"x.JSON", "{}", "application/json"},
      {"x.woff2", "wOF2....", "font/woff2"},
      {"x.bin", "wOF2....", "font/woff2"},
      {"x.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10), "image/png"},
      {"x.html", std::string("\x89PNG\r\n\x1a\n", 8), "image/png"},
      {"x.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml"},
      {"x.txt", "plain", "text/plain"},
      {"no-extension", "plain", "text/html"},
      {"dir.d/no-extension", "plain", "text/html"},
      {"x.unknown", "plain", "text/html"},
  };
  // The body is sniffed first, so an HTML or PNG signature wins over .js or .html. An empty body
  // falls back to the extension, which is matched regardless of case. No extension, or an unknown
  // one, gives text/html, and a dot in a directory name does not count as an extension.
  for (const Case& c : cases) EXPECT_EQ(shell::asset_mime_type(c.path, c.body), c.mime) << c.path;
}

}  // namespace
