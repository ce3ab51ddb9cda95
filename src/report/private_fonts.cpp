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
#include "temporary_font_folder.hpp"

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

// Why a folder could not take the font files.
struct FolderError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The font files live in the user's cache folder and later runs reuse them. A folder in the temporary
// folder is only the fall-back: the program ends without running exit handlers, so it must be removed
// by the program's own exit hook, and a crash leaves it behind.
fs::path cache_font_folder() {
  try {
    const std::string identifier = config::read_app_config(shell::json::parse(config::app_json)).identifier;
    return shell::paths::cache_dir(identifier) / "report-fonts";
  } catch (const std::exception& e) {
    throw FolderError(std::string("no folder for the report fonts: ") + e.what());
  }
}

// Without a cache folder to write to, the fonts go to a private folder of this run, which the end of
// the process removes (remove_temporary_font_folder). Guarded by the set-up mutex.
fs::path& temporary_font_folder() {
  static fs::path folder;
  return folder;
}

fs::path make_temporary_font_folder() {
  if (!temporary_font_folder().empty()) return temporary_font_folder();
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) throw FolderError("no temporary folder for the report fonts: " + ec.message());
  std::string name = (base / "qm4200-report-fonts-XXXXXX").string();
  if (::mkdtemp(name.data()) == nullptr) {
    throw FolderError("cannot create a temporary folder for the report fonts: " +
                      std::error_code(errno, std::generic_category()).message());
  }
  temporary_font_folder() = name;
  return name;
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
    throw FolderError("cannot write the report font " + path.filename().string() + " to " +
                      path.parent_path().string());
  }
}

std::vector<fs::path> write_fonts(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw FolderError("cannot create a folder for the report fonts: " + ec.message());
  std::vector<fs::path> files;
  for (const FontResource& font : report_fonts()) {
    files.push_back(folder / std::string(font.file_name));
    write_font(files.back(), font.bytes);
  }
  return files;
}

std::vector<fs::path> write_fonts() {
  try {
    return write_fonts(cache_font_folder());
  } catch (const FolderError& cached) {
    try {
      return write_fonts(make_temporary_font_folder());
    } catch (const FolderError& temporary) {
      throw compilation_failed({cached.what(), temporary.what()});
    }
  }
}

FcConfig* build_config(const std::vector<fs::path>& files) {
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
  if (config == nullptr) config = build_config(write_fonts());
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

void remove_temporary_font_folder() {
  std::lock_guard lock(font_setup_mutex());
  fs::path& folder = temporary_font_folder();
  if (folder.empty()) return;
  std::error_code ec;
  fs::remove_all(folder, ec);
  folder.clear();
}

}  // namespace qm::report

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig keeps the insides of its patterns and character sets as offsets from their owners rather
// than as pointers, so the leak checker cannot see that the shared configuration still holds them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif
