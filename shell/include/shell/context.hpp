#pragma once
// The constant record the shell starts with: identity, windows, embedded pages, grants, plug-in settings.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shell/assets.hpp"
#include "shell/json.hpp"
#include "shell/permission.hpp"

namespace shell {

struct Rgba {
  std::uint8_t r = 255, g = 255, b = 255, a = 255;
};

struct WindowConfig {
  std::string label;
  std::string url;  // an address inside the embedded assets
  std::string title;
  std::uint32_t width = 800;
  std::uint32_t height = 600;
  bool visible = true;
  Rgba background;
  bool resizable = true;
  bool decorations = true;
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
};

// A window icon as raw pixels: 8-bit RGBA, rows top to bottom, width * height * 4 bytes.
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string rgba;
};

struct Context {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the per-user folders
  PackageInfo package;
  std::vector<WindowConfig> windows;
  std::unique_ptr<const AssetTable> assets;
  std::shared_ptr<const Authority> authority;
  json plugin_config = json::object();  // per plug-in name, e.g. "updater"
  Icon window_icon;                     // empty: the system's default icon
};

}  // namespace shell
