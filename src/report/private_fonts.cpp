#include "private_fonts.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include "report_error.hpp"
#include "report_resources.hpp"

namespace qm::report {
namespace {

// Fontconfig set-up and Pango's font-map creation touch process-wide state (FreeType library handles,
// the default configuration Pango consults while it initialises); they are serialised. Drawing with
// separate font maps over one configuration is not.
std::mutex& font_setup_mutex() {
  static std::mutex m;
  return m;
}

// The folder holding the font files; removed when the process exits normally.
struct FontFolder {
  std::filesystem::path path;
  ~FontFolder() {
    if (path.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

std::filesystem::path make_private_folder() {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "qm4200-report-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw compilation_failed({"cannot create a folder for the report fonts: " + std::generic_category().message(errno)});
  }
  return pattern;
}

void write_font(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw compilation_failed({"cannot write the report font " + path.filename().string()});
}

FcConfig* build_config(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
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
  static FontFolder folder;
  static FcConfig* config = nullptr;
  if (config != nullptr) return config;
  if (folder.path.empty()) folder.path = make_private_folder();
  config = build_config(folder.path);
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
