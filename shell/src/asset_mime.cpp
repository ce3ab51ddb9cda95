// MIME types of embedded assets: the body's signature first, then the requested path's extension.
#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>

#include "shell/embedded_asset_table.hpp"

namespace shell {
namespace {

// A body shorter than the signature yields a shorter substring, so it never matches.
bool starts_with_bytes(std::string_view body, std::string_view signature) {
  return body.substr(0, signature.size()) == signature;
}

// The cast avoids passing a negative char, which std::tolower does not accept, for bytes above
// 0x7F.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// An HTML document begins, after white space, with one of these tags followed by a space or ">".
bool looks_like_html(std::string_view body) {
  // An empty or all-white-space body has nothing left to test and is not HTML.
  std::size_t start = body.find_first_not_of(std::string_view("\t\n\f\r ", 5));
  if (start == std::string_view::npos) return false;
  body.remove_prefix(start);
  if (starts_with_bytes(body, "<!--")) return true;
  static constexpr std::array<std::string_view, 16> tags = {
      "<!doctype html", "<html", "<head",  "<script", "<iframe", "<h1",   "<div", "<font",
      "<table",         "<a",    "<style", "<title",  "<b",      "<body", "<br",  "<p"};
  return std::any_of(tags.begin(), tags.end(), [&](std::string_view tag) {
    // A byte must follow the tag for the terminator check, so a body that is exactly "<html"
    // fails.
    if (body.size() <= tag.size()) return false;
    for (std::size_t i = 0; i < tag.size(); ++i) {
      // Only the body is lowered because the tags are stored in lower case, so "<HTML>" matches;
      // "<ab>" does not match "<a" since the next byte is "b", not a space or ">".
      if (lower(body[i]) != tag[i]) return false;
    }
    char next = body[tag.size()];
    return next == ' ' || next == '>';
  });
}

// Signatures are tried in table order and the first prefix that matches wins; WebP and then HTML
// are tried only after the whole table fails.
std::optional<std::string_view> sniff(std::string_view body) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> signatures = {{
      {"\x89PNG\r\n\x1a\n", "image/png"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {std::string_view("\x00\x00\x01\x00", 4), "image/x-icon"},
      {"wOF2", "font/woff2"},
      {"wOFF", "font/woff"},
      {std::string_view("\x00\x01\x00\x00", 4), "font/ttf"},
      {"OTTO", "font/otf"},
      {"%PDF-", "application/pdf"},
  }};
  for (const auto& [signature, mime] : signatures) {
    if (starts_with_bytes(body, signature)) return mime;
  }
  // The size check guarantees bytes 8 to 13 exist before they are compared, since WebP's mark sits
  // after the RIFF header's length field.
  if (body.size() >= 14 && starts_with_bytes(body, "RIFF") && body.substr(8, 6) == "WEBPVP") return "image/webp";
  if (looks_like_html(body)) return "text/html";
  return std::nullopt;
}

std::optional<std::string_view> by_extension(std::string_view path) {
  // Only the last path component is searched, so a dot in a folder name, as in "a.b/c", gives no
  // extension.
  std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string extension;
  // The extension is lowered so that "LOGO.PNG" finds the "png" entry.
  for (char c : name.substr(dot + 1)) extension += lower(c);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 21> types = {{
      {"html", "text/html"},        {"htm", "text/html"},
      {"js", "text/javascript"},    {"mjs", "text/javascript"},
      {"css", "text/css"},          {"json", "application/json"},
      {"map", "application/json"},  {"webmanifest", "application/manifest+json"},
      {"png", "image/png"},         {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
      {"webp", "image/webp"},       {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},      {"woff2", "font/woff2"},
      {"woff", "font/woff"},        {"ttf", "font/ttf"},
      {"otf", "font/otf"},          {"txt", "text/plain"},
      {"wasm", "application/wasm"},
  }};
  for (const auto& [ext, mime] : types) {
    if (ext == extension) return mime;
  }
  return std::nullopt;
}

}  // namespace

// The body's signature overrides the path, so a PNG body served as "x.txt" is "image/png"; with no
// signature and an unknown or missing extension, as for "data.bin", the answer falls back to
// "text/html".
std::string asset_mime_type(std::string_view requested_path, std::string_view body) {
  if (auto sniffed = sniff(body)) return std::string(*sniffed);
  return std::string(by_extension(requested_path).value_or("text/html"));
}

}  // namespace shell
