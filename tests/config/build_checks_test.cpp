// The build-time generators refuse malformed input with a message naming the fault, and the asset
// generator embeds a well-formed directory.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "shell/json.hpp"

namespace fs = std::filesystem;

namespace {

struct Outcome {
  int status;
  std::string output;
};

Outcome run(const std::string& command) {
  Outcome outcome{-1, {}};
  // Runs through the shell with stderr merged into stdout, so output holds the generator's
  // messages.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return outcome;
  std::array<char, 4096> buffer{};
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) outcome.output.append(buffer.data(), n);
  int status = ::pclose(pipe);
  // The exit code, or -1 when the child did not exit normally; -1 is also what remains when popen
  // fails.
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

// Single quotes keep spaces in temporary paths as one shell argument.
std::string quote(const fs::path& path) { return "'" + path.string() + "'"; }

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // The temporary stream is flushed and closed at the end of the statement, so the file is
  // complete before a generator reads it.
  std::ofstream(path, std::ios::binary) << text;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class BuildChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    // A per-process, per-test directory, cleared before use and again in TearDown.
    dir_ = fs::temp_directory_path() / ("qm-build-checks-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  Outcome generate_assets(const fs::path& pages) {
    // Arguments: the pages directory, the output source, the qualified name of the generated
    // function and the header to include.
    return run(std::string(QM_ASSET_GEN) + " " + quote(pages) + " " + quote(dir_ / "out.cpp") +
               " qm::test::pages test.hpp");
  }
  Outcome generate_config(const std::string& app, const std::string& capabilities) {
    write(dir_ / "app.json", app);
    write(dir_ / "capabilities.json", capabilities);
    // The icon is the shipped 32x32 PNG, so only the two documents vary from case to case.
    return run(std::string(QM_CONFIG_GEN) + " " + quote(dir_ / "app.json") + " " + quote(dir_ / "capabilities.json") +
               " " + quote(fs::path(QM_CONFIG_DIR) / "icons/32x32.png") + " " + quote(dir_ / "config.cpp"));
  }

  fs::path dir_;
};

TEST_F(BuildChecks, AssetGeneratorEmbedsADirectoryWithAnEmptyScript) {
  fs::path pages = dir_ / "pages";
  write(pages / "index.html", "<!doctype html><p>hi</p>");
  write(pages / "a/b/c.css", "p{}");
  write(pages / "chunk.js", "");
  // One empty script and one of 200000 bytes give the "2 script hashes" among the "4 files".
  write(pages / "big.js", std::string(200'000, 'x'));
  Outcome outcome = generate_assets(pages);
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_NE(outcome.output.find("4 files"), std::string::npos) << outcome.output;
  EXPECT_NE(outcome.output.find("2 script hashes"), std::string::npos) << outcome.output;
  std::string source = read(dir_ / "out.cpp");
  EXPECT_NE(source.find("std::unique_ptr<const shell::AssetTable> pages()"), std::string::npos);
  EXPECT_NE(source.find("\"/a/b/c.css\"sv"), std::string::npos);
  // The same input always gives the same table.
  std::string first = source;
  ASSERT_EQ(generate_assets(pages).status, 0);
  EXPECT_EQ(read(dir_ / "out.cpp"), first);
}

TEST_F(BuildChecks, AssetGeneratorRefusesMalformedDirectories) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // relative path, content
    const char* fault;
  } cases[] = {
      {"missing", {}, "is not a directory"},
      {"empty", {{"sub/.keep-dir", ""}}, "holds no files"},
      {"no-index", {{"projects.html", "<p>"}}, "holds no index.html"},
      {"percent", {{"index.html", "<p>"}, {"a%2Eb.js", ""}}, "holds \"%\""},
      {"bad-utf8", {{"index.html", "<p>"}, {"\xff.js", ""}}, "is not UTF-8"},
      {"control", {{"index.html", "<p>"}, {"a\tb.js", ""}}, "control character"},
  };
  for (const Case& c : cases) {
    fs::path pages = dir_ / c.name;
    for (const auto& [path, content] : c.files) write(pages / path, content);
    // Writing the placeholder created sub/; removing it leaves a directory whose only content is
    // an empty subdirectory.
    if (std::string(c.name) == "empty") fs::remove(pages / "sub/.keep-dir");
    Outcome outcome = generate_assets(pages);
    // Each refusal exits with status 1 and prefixes its message with the generator's name.
    EXPECT_EQ(outcome.status, 1) << c.name << ": " << outcome.output;
    EXPECT_NE(outcome.output.find(c.fault), std::string::npos) << c.name << ": " << outcome.output;
    EXPECT_NE(outcome.output.find("qm_asset_gen: "), std::string::npos) << outcome.output;
  }
  // A socket, fifo or the like is no page file.
  fs::path special = dir_ / "special";
  write(special / "index.html", "<p>");
  // A fifo is a special file that the generator must refuse.
  ASSERT_EQ(::mkfifo((special / "pipe").c_str(), 0600), 0);
  Outcome outcome = generate_assets(special);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.output.find("neither a regular file nor a directory"), std::string::npos) << outcome.output;
}

TEST_F(BuildChecks, ConfigGeneratorAcceptsTheShippedDocuments) {
  std::string app = read(fs::path(QM_CONFIG_DIR) / "app.json");
  std::string key =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMzYyRkIwREZFOEZFRDM0MwpSV1JEMC83bzM3QXZOb2lIVm5hbmo1WDRsYldH"
      "RURYRDNZc1FuK29VNDBsUTdVZ2hWTFR1WkhrZQo=";
  // 16 and 18 are the lengths of the placeholders "@QM_UPDATE_HOST@" and "@QM_UPDATE_PUBKEY@".
  app.replace(app.find("@QM_UPDATE_HOST@"), 16, "127.0.0.1:8443");
  app.replace(app.find("@QM_UPDATE_PUBKEY@"), 18, key);
  Outcome outcome = generate_config(app, read(fs::path(QM_CONFIG_DIR) / "capabilities.json"));
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_NE(read(dir_ / "config.cpp").find("const RawIcon window_icon{32, 32, "), std::string::npos);
}

TEST_F(BuildChecks, ConfigGeneratorRefusesMalformedDocuments) {
  std::string key =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMzYyRkIwREZFOEZFRDM0MwpSV1JEMC83bzM3QXZOb2lIVm5hbmo1WDRsYldH"
      "RURYRDNZc1FuK29VNDBsUTdVZ2hWTFR1WkhrZQo=";
  std::string shipped = read(fs::path(QM_CONFIG_DIR) / "app.json");
  shipped.replace(shipped.find("@QM_UPDATE_HOST@"), 16, "updates.qm4200.invalid");
  shipped.replace(shipped.find("@QM_UPDATE_PUBKEY@"), 18, key);
  shell::json good_app = shell::json::parse(shipped);
  std::string good_capabilities = read(fs::path(QM_CONFIG_DIR) / "capabilities.json");

  // Returns the shipped document with one value set at a JSON pointer. without erases the
  // pointer's last member from its parent.
  auto with = [&](const char* pointer, shell::json value) {
    shell::json doc = good_app;
    doc[shell::json::json_pointer(pointer)] = value;
    return doc.dump();
  };
  auto without = [&](const char* pointer) {
    shell::json doc = good_app;
    shell::json::json_pointer p(pointer);
    doc[p.parent_pointer()].erase(p.back());
    return doc.dump();
  };
  struct Case {
    std::string app;
    std::string capabilities;
    const char* fault;
  } cases[] = {
      {"{\"version\": ", good_capabilities, "app.json: not valid JSON"},
      {without("/version"), good_capabilities, "lacks the member \"version\""},
      {with("/version", "0.5"), good_capabilities, "is not a semantic version"},
      {with("/package/version", "0.5.2"), good_capabilities, "package.version differs from version"},
      {with("/windows/0/width", -1), good_capabilities, "windows[0].width must be a whole number"},
      {with("/windows/0/background", shell::json::array({9, 9, 300, 255})), good_capabilities, "outside 0 to 255"},
      {with("/plugins/updater/endpoints/0", "http://plain.invalid/latest.json"), good_capabilities, "not an https URL"},
      {with("/plugins/updater/endpoints/0", "https:///dist/qm4264r/latest.json"), good_capabilities,
       "not an https URL"},
      {with("/plugins/updater/pubkey", "not base64!"), good_capabilities, "not standard base64"},
      {with("/plugins/updater/pubkey", "aGVsbG8="), good_capabilities, "no comment line"},
      {with("/security/csp", "default-src 'self'"), good_capabilities, "no content-security policy"},
      {with("/build/dev_url", "localhost:1420"), good_capabilities, "build.dev_url"},
      {good_app.dump(), "{\"windows\": [\"main\"], \"commands\": {\"fs\": [\"exists\", \"exists\"]}}",
       "capabilities.json: capabilities: plugin:fs|exists is granted twice"},
      {good_app.dump(), "{\"windows\": [\"main\"]", "capabilities.json: not valid JSON"},
  };
  for (const Case& c : cases) {
    Outcome outcome = generate_config(c.app, c.capabilities);
    // Every malformed document must give exit status 1 and a message containing its fault.
    EXPECT_EQ(outcome.status, 1) << c.fault << ": " << outcome.output;
    EXPECT_NE(outcome.output.find(c.fault), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find("qm_config_gen: "), std::string::npos) << outcome.output;
  }
}

}  // namespace
