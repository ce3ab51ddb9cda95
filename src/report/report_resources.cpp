/*
 * Exposes byte blobs linked into the program as the report's fonts, logo PNG and reviewer's name.
 * Each accessor wraps a symbol and its size without copying, except reviewer_name, which returns a
 * string with trailing whitespace trimmed.
 */
#include "report_resources.hpp"

#include <array>
#include <cstddef>

namespace qm::report {
namespace embedded {
#define QM_EMBEDDED(name)   \
  extern const char name[]; \
  extern const std::size_t name##_size;
QM_EMBEDDED(montserrat_regular)
QM_EMBEDDED(montserrat_italic)
QM_EMBEDDED(montserrat_bold)
QM_EMBEDDED(montserrat_bold_italic)
QM_EMBEDDED(dejavu_sans_mono_bold)
QM_EMBEDDED(logo_png)
QM_EMBEDDED(reviewer_name)
#undef QM_EMBEDDED
}  // namespace embedded

std::span<const FontResource> report_fonts() {
  using namespace embedded;
  // Built on the first call; the returned span points into this static array, so it stays valid
  // for the rest of the run.
  static const std::array<FontResource, 5> fonts{{
      {"Montserrat-Regular.ttf", {montserrat_regular, montserrat_regular_size}},
      {"Montserrat-Italic.ttf", {montserrat_italic, montserrat_italic_size}},
      {"Montserrat-Bold.ttf", {montserrat_bold, montserrat_bold_size}},
      {"Montserrat-BoldItalic.ttf", {montserrat_bold_italic, montserrat_bold_italic_size}},
      {"DejaVuSansMono-Bold.ttf", {dejavu_sans_mono_bold, dejavu_sans_mono_bold_size}},
  }};
  return fonts;
}

std::string_view logo_png() { return {embedded::logo_png, embedded::logo_png_size}; }

std::string reviewer_name() {
  std::string_view name(embedded::reviewer_name, embedded::reviewer_name_size);
  // Strips trailing newlines, carriage returns and spaces, so a name file that ends in a line
  // break prints cleanly; an all-whitespace blob yields an empty name.
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r' || name.back() == ' ')) {
    name.remove_suffix(1);
  }
  return std::string(name);
}

}  // namespace qm::report
