#include "private_fonts.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include "config/app_config.hpp"
#include "config/built_in.hpp"
#include "report_error.hpp"
#include "report_resources.hpp"
#include "shell/paths.hpp"

namespace qm::report {
namespace {

// Fontconfig set-up and Pango's font-map creation touch process-wide state (FreeType library handles,
// the default configuration Pango consults while it initialises); they are serialised. Drawing with
// separate font maps over one configuration is not.
std::mutex& font_setup_mutex() {
  static std::mutex m;
  return m;
}

namespace fs = std::filesystem;

// The font files live in the user's cache folder and later runs reuse them. The program ends without
// running exit handlers, so a folder of its own in the temporary folder would outlive every run.
fs::path font_folder() {
  try {
    const std::string identifier = config::read_app_config(shell::json::parse(config::app_json)).identifier;
    return shell::paths::cache_dir(identifier) / "report-fonts";
  } catch (const std::exception& e) {
    throw compilation_failed({std::string("no folder for the report fonts: ") + e.what()});
  }
}

bool holds(const fs::path& file, std::string_view bytes) {
  std::error_code ec;
  if (fs::file_size(file, ec) != bytes.size() || ec) return false;
  std::ifstream in(file, std::ios::binary);
  std::string content(bytes.size(), '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  return in && content == bytes;
}

// A file that is missing or differs (an older build's, or one cut short) is written under a temporary
// name and renamed into place, so a report made by another process at the same time never reads half
// a font.
void write_font(const fs::path& path, std::string_view bytes) {
  if (holds(path, bytes)) return;
  std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = mkstemp(temp.data());
  bool written = fd >= 0;
  for (std::size_t at = 0; written && at < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) at += static_cast<std::size_t>(n);
  }
  if (fd >= 0 && ::close(fd) != 0) written = false;
  std::error_code ec;
  if (written) fs::rename(temp, path, ec);
  if (!written || ec) {
    if (fd >= 0) fs::remove(temp, ec);
    throw compilation_failed({"cannot write the report font " + path.filename().string()});
  }
}

FcConfig* build_config(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw compilation_failed({"cannot create a folder for the report fonts: " + ec.message()});
  std::vector<fs::path> files;
  for (const FontResource& font : report_fonts()) {
    files.push_back(folder / std::string(font.file_name));
    write_font(files.back(), font.bytes);
  }
  FcConfig* config = FcConfigCreate();
  if (config == nullptr) throw compilation_failed({"cannot create a font configuration"});
  std::vector<std::string> errors;
  for (const auto& file : files) {
    if (!FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(file.c_str()))) {
      errors.push_back("cannot load font " + file.filename().string());
    }
  }
  if (!errors.empty()) {
    FcConfigDestroy(config);
    throw compilation_failed(errors);
  }
  return config;
}

// The shared configuration, built on first use (and tried again after a failure). Never destroyed:
// a report may still be drawing while the process exits.
FcConfig* shared_config() {
  static FcConfig* config = nullptr;
  if (config == nullptr) config = build_config(font_folder());
  return config;
}

}  // namespace

PrivateFonts::PrivateFonts() {
  std::lock_guard lock(font_setup_mutex());
  FcConfig* config = shared_config();
  map_.reset(pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT));
  if (!map_ || !PANGO_IS_FC_FONT_MAP(map_.get())) throw compilation_failed({"no FreeType font map available"});
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map_.get()), config);
}

PrivateFonts::~PrivateFonts() {
  std::lock_guard lock(font_setup_mutex());
  map_.reset();
}

}  // namespace qm::report

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig keeps the insides of its patterns and character sets as offsets from their owners rather
// than as pointers, so the leak checker cannot see that the shared configuration still holds them.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
#endif
