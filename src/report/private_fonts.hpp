#pragma once
// A font configuration of the report's own: exactly the embedded font files, none of the system's.
#include <fontconfig/fontconfig.h>
#include <pango/pango.h>

#include "graphics_handles.hpp"

namespace qm::report {

// One report's font map. The font files and their fontconfig configuration are set up once per process
// and shared (the files lie in the user's cache folder, where later runs reuse them, or, when that
// cannot be written, in a temporary folder of this run); each report gets a font map of its own, since
// Pango font maps are not meant to be used from two threads at once.
class PrivateFonts {
 public:
  // Throws ReportError (compilation) when the fonts cannot be written or loaded.
  PrivateFonts();
  ~PrivateFonts();
  PrivateFonts(const PrivateFonts&) = delete;
  PrivateFonts& operator=(const PrivateFonts&) = delete;

  PangoFontMap* font_map() const { return map_.get(); }

 private:
  FontMapPtr map_;
};

}  // namespace qm::report
