#pragma once
// The built-in configuration document (config/app.json) read into the shell's records. The build reads
// it once to refuse a malformed document; start-up reads the same, already checked, text again.
#include <string>
#include <vector>

#include "shell/context.hpp"
#include "shell/json.hpp"

namespace qm::config {

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  shell::PackageInfo package;
  std::string program;  // package name of the program
  std::vector<shell::WindowConfig> windows;
  shell::json plugins = shell::json::object();  // per plug-in name
  std::string dev_url;                          // development builds only
  std::string page_dir;                         // development builds only
  std::vector<std::string> icons;               // packaging icons
  std::string window_icon;                      // a 32x32 PNG, embedded as raw RGBA
};

// Throws std::invalid_argument naming the member at fault.
AppConfig read_app_config(const shell::json& document);

// "MAJOR.MINOR.PATCH" with optional "-pre-release" and "+build" parts, no leading zeros.
bool is_semantic_version(const std::string& text);

// An absolute URL with a scheme and a host, no white space or control characters.
bool is_absolute_url(const std::string& text, const std::string& scheme);

}  // namespace qm::config
