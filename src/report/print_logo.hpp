#pragma once
// The logo as the report prints it. The resource is far finer than print needs (3023 pixels across the
// one inch it is printed at), so the report embeds it resampled to print resolution.
#include <cairo.h>

#include "graphics_handles.hpp"

namespace qm::report {

inline constexpr double print_ppi = 300;

// `source` resampled to `ppi` when printed `width_pt` wide. Its device scale keeps the source's size and
// proportions, so it is drawn exactly where and as large as the source would be. A source no finer than
// that is given back as it is.
SurfacePtr at_print_resolution(cairo_surface_t* source, double width_pt, double ppi = print_ppi);

}  // namespace qm::report
