#pragma once
// The report's read-only resources, compiled into the program: five font files, the logo and the
// reviewer's name.
#include <span>
#include <string>
#include <string_view>

namespace qm::report {

struct FontResource {
  std::string_view file_name;
  std::string_view bytes;
};

// Montserrat Regular, Italic, Bold, Bold Italic and DejaVu Sans Mono Bold, as TrueType files.
std::span<const FontResource> report_fonts();
// "logo.png": the maker's word-mark as a PNG image.
std::string_view logo_png();
// The person named as reviewer in the approval record.
std::string reviewer_name();

}  // namespace qm::report
