#pragma once
// The configuration documents and the window icon, checked and compiled in at build time.
#include <cstdint>
#include <string_view>

namespace qm::config {

// config/app.json with the build settings (update host and key) filled in.
extern const std::string_view app_json;
// config/capabilities.json.
extern const std::string_view capabilities_json;

// 8-bit RGBA pixels, rows top to bottom.
struct RawIcon {
  std::uint32_t width;
  std::uint32_t height;
  std::string_view rgba;
};
extern const RawIcon window_icon;

}  // namespace qm::config
