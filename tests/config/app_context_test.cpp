// The context the shell starts with, as build_app_context assembles it from the built-in configuration.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "app/app_context.hpp"
#include "fixture_assets.hpp"

namespace {

// Decodes standard base64 with EVP_DecodeBlock and returns an empty string when it reports an
// error (n < 0).
std::string base64_decode(const std::string& text) {
  std::string out(text.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return {};
  out.resize(static_cast<std::size_t>(n));
  while (!text.empty() && text.back() == '=' && !out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

TEST(AppContext, HoldsTheBuiltInConfiguration) {
  shell::Context context = qm::build_app_context(qm::test::fixture_assets());
  EXPECT_EQ(context.product_name, "qm4200-interface");
  EXPECT_EQ(context.version, "0.5.1");
  EXPECT_EQ(context.identifier, "com.morvessa.qm4200-interface");
  EXPECT_EQ(context.package.name, "qm4200-interface");
  EXPECT_EQ(context.package.version, "0.5.1");
  EXPECT_EQ(context.package.authors, "you");
  EXPECT_EQ(context.package.description, "QM4200 Interface Application");

  ASSERT_EQ(context.windows.size(), 1u);
  const shell::WindowConfig& main = context.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "QM4200 Interface");
  EXPECT_EQ(main.width, 1024u);
  EXPECT_EQ(main.height, 768u);
  // The main window is configured to start hidden.
  EXPECT_FALSE(main.visible);
  EXPECT_EQ(main.background.r, 9);
  EXPECT_EQ(main.background.g, 9);
  EXPECT_EQ(main.background.b, 11);
  EXPECT_EQ(main.background.a, 255);
  EXPECT_TRUE(main.resizable);
  EXPECT_TRUE(main.decorations);

  EXPECT_EQ(context.window_icon.width, 32u);
  EXPECT_EQ(context.window_icon.height, 32u);
  // 4096 bytes is 32 × 32 pixels × 4 bytes of RGBA.
  EXPECT_EQ(context.window_icon.rgba.size(), 4096u);

  ASSERT_TRUE(context.assets);
  auto index = context.assets->serve("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->mime, "text/html");

  ASSERT_TRUE(context.authority);
  // The third argument marks a local origin; event listen is granted to main, while window show is
  // not.
  EXPECT_TRUE(context.authority->resolve("plugin:event|listen", "main", true));
  EXPECT_FALSE(context.authority->resolve("plugin:window|show", "main", true));
}

TEST(AppContext, OnlyTheUpdaterIsConfigured) {
  shell::Context context = qm::build_app_context(qm::test::fixture_assets());
  ASSERT_EQ(context.plugin_config.size(), 1u);
  const shell::json& updater = context.plugin_config.at("updater");
  ASSERT_EQ(updater.at("endpoints").size(), 1u);
  // QM_UPDATE_HOST is a build-time string macro, joined to the literal parts by adjacent-literal
  // concatenation.
  EXPECT_EQ(updater["endpoints"][0], "https://" QM_UPDATE_HOST "/dist/qm4264r/latest.json");

  std::string pubkey = updater.at("pubkey").get<std::string>();
  // 152 base64 characters encode a whole key file: a comment line followed by a key line ending in
  // a newline.
  EXPECT_EQ(pubkey.size(), 152u);
  std::string file = base64_decode(pubkey);
  EXPECT_TRUE(file.starts_with("untrusted comment: minisign public key ")) << file;
  std::string key_line = file.substr(file.find('\n') + 1);
  ASSERT_TRUE(key_line.ends_with("\n"));
  key_line.pop_back();
  std::string raw = base64_decode(key_line);
  // A minisign public key is 42 bytes: a two-byte algorithm tag, an 8-byte key id and a 32-byte
  // Ed25519 key; the tag checked here is the first two.
  EXPECT_EQ(raw.size(), 42u);
  EXPECT_EQ(raw.substr(0, 2), "Ed");
}

}  // namespace
