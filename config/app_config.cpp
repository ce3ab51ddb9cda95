/*
 * Validates a JSON application configuration and builds an AppConfig from it, throwing
 * std::invalid_argument prefixed "app config: " at the first problem found. The small readers in
 * the anonymous namespace each fetch one member, check its type and range, and name its path in
 * the message, such as windows[0].width. read_app_config walks the document in a fixed order, so
 * the error it reports belongs to the first failing member in that order. The semantic-version and
 * absolute-URL checks sit outside the anonymous namespace, so other files can call them.
 */
#include "config/app_config.hpp"

#include <regex>
#include <stdexcept>

#include <fmt/format.h>

namespace qm::config {
namespace {

using shell::json;

[[noreturn]] void fail(const std::string& what) { throw std::invalid_argument("app config: " + what); }

// Fails both when the parent is not an object and when the member is absent. A present null is
// returned, which the csp check relies on.
const json& member(const json& object, const char* name, const std::string& where) {
  if (!object.is_object()) fail(where + " must be an object");
  auto it = object.find(name);
  if (it == object.end()) fail(fmt::format("{} lacks the member \"{}\"", where, name));
  return *it;
}

std::string text(const json& object, const char* name, const std::string& where) {
  const json& value = member(object, name, where);
  if (!value.is_string() || value.get_ref<const std::string&>().empty())
    fail(fmt::format("{}.{} must be a non-empty string", where, name));
  return value.get<std::string>();
}

std::uint32_t dimension(const json& object, const char* name, const std::string& where) {
  const json& value = member(object, name, where);
  // is_number_unsigned rejects negatives and fractions, and the bounds allow 1 to 16384 inclusive:
  // 1024 passes, while 0 and 16385 fail.
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() == 0 || value.get<std::uint64_t>() > 16384)
    fail(fmt::format("{}.{} must be a whole number from 1 to 16384", where, name));
  return value.get<std::uint32_t>();
}

bool flag(const json& object, const char* name, const std::string& where) {
  const json& value = member(object, name, where);
  if (!value.is_boolean()) fail(fmt::format("{}.{} must be true or false", where, name));
  return value.get<bool>();
}

shell::Rgba colour(const json& object, const std::string& where) {
  // Always reads the member named background; the four parts are red, green, blue and alpha, each
  // from 0 to 255.
  const json& value = member(object, "background", where);
  if (!value.is_array() || value.size() != 4) fail(where + ".background must be [red, green, blue, alpha]");
  std::uint8_t parts[4];
  for (std::size_t i = 0; i < 4; ++i) {
    if (!value[i].is_number_unsigned() || value[i].get<std::uint64_t>() > 255)
      fail(where + ".background holds a part outside 0 to 255");
    parts[i] = value[i].get<std::uint8_t>();
  }
  return shell::Rgba{parts[0], parts[1], parts[2], parts[3]};
}

shell::WindowConfig window(const json& object, const std::string& where) {
  // Members are read in this order, so a window lacking both title and width reports title.
  shell::WindowConfig w;
  w.label = text(object, "label", where);
  w.url = text(object, "url", where);
  w.title = text(object, "title", where);
  w.width = dimension(object, "width", where);
  w.height = dimension(object, "height", where);
  w.visible = flag(object, "visible", where);
  w.background = colour(object, where);
  return w;
}

}  // namespace

bool is_semantic_version(const std::string& value) {
  // Matches the whole string: three numbers without leading zeros, an optional hyphen with
  // dot-separated pre-release identifiers, and optional plus build metadata. 0.4.1 and
  // 1.0.0-rc.1+b7 pass; 01.2.3 and 1.2 fail.
  static const std::regex pattern(
      R"((0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*))"
      R"((-(0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*)(\.(0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*))*)?)"
      R"((\+[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?)");
  return std::regex_match(value, pattern);
}

bool is_absolute_url(const std::string& value, const std::string& scheme) {
  static const std::regex pattern(
      R"(([a-z][a-z0-9+.-]*)://([A-Za-z0-9.-]+|\[[0-9A-Fa-f:.]+\])(:[0-9]{1,5})?(/[^\s]*)?)");
  std::smatch m;
  return std::regex_match(value, m, pattern) && m[1] == scheme;
}

AppConfig read_app_config(const json& document) {
  if (!document.is_object()) fail("the document must be an object");
  AppConfig c;
  c.product_name = text(document, "product_name", "document");
  c.version = text(document, "version", "document");
  if (!is_semantic_version(c.version)) fail(fmt::format("version \"{}\" is not a semantic version", c.version));
  c.identifier = text(document, "identifier", "document");

  const json& package = member(document, "package", "document");
  c.package.name = text(package, "name", "package");
  c.package.version = text(package, "version", "package");
  // The two versions are compared as strings, so they must match character for character.
  if (c.package.version != c.version) fail("package.version differs from version");
  c.package.authors = text(package, "authors", "package");
  c.package.description = text(package, "description", "package");
  c.program = text(package, "program", "package");

  const json& windows = member(document, "windows", "document");
  if (!windows.is_array() || windows.empty()) fail("windows must be a non-empty array");
  for (std::size_t i = 0; i < windows.size(); ++i) {
    c.windows.push_back(window(windows[i], fmt::format("windows[{}]", i)));
    // Each label is compared with all earlier windows, so the error names the label at its second
    // use.
    for (std::size_t j = 0; j < i; ++j) {
      if (c.windows[j].label == c.windows[i].label)
        fail(fmt::format("window label \"{}\" is used twice", c.windows[i].label));
    }
  }

  const json& security = member(document, "security", "document");
  // security must hold csp, and csp must be null.
  if (!member(security, "csp", "security").is_null()) fail("security.csp: no content-security policy is supported");

  // Plugins are kept as raw JSON. Beyond each entry being an object, only the updater's settings
  // are checked.
  c.plugins = member(document, "plugins", "document");
  if (!c.plugins.is_object()) fail("plugins must be an object");
  for (const auto& [name, settings] : c.plugins.items()) {
    if (!settings.is_object()) fail(fmt::format("plugins.{} must be an object", name));
  }
  if (auto it = c.plugins.find("updater"); it != c.plugins.end()) {
    const json& endpoints = member(*it, "endpoints", "plugins.updater");
    if (!endpoints.is_array() || endpoints.empty()) fail("plugins.updater.endpoints must be a non-empty array");
    for (const json& url : endpoints) {
      if (!url.is_string() || !is_absolute_url(url.get<std::string>(), "https"))
        fail(fmt::format("plugins.updater.endpoints holds {}, which is not an https URL with a host", url.dump()));
    }
    // Only checks that pubkey is a non-empty string; its value is not kept.
    text(*it, "pubkey", "plugins.updater");
  }

  const json& build = member(document, "build", "document");
  c.dev_url = text(build, "dev_url", "build");
  if (!is_absolute_url(c.dev_url, "http")) fail(fmt::format("build.dev_url \"{}\" is not an http URL", c.dev_url));
  c.page_dir = text(build, "page_dir", "build");

  const json& icons = member(document, "icons", "document");
  // An empty icons array passes, unlike windows.
  if (!icons.is_array()) fail("icons must be an array");
  for (const json& icon : icons) {
    if (!icon.is_string() || icon.get_ref<const std::string&>().empty())
      fail("icons holds an entry that is not a file name");
    c.icons.push_back(icon.get<std::string>());
  }
  c.window_icon = text(document, "window_icon", "document");
  return c;
}

}  // namespace qm::config
