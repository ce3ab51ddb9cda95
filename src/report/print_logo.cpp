/*
 * Shrinks an image surface to the pixel width that a print width and resolution need. It paints
 * the source through a scaled Cairo context into a new ARGB32 surface.
 */
#include "print_logo.hpp"

#include <algorithm>
#include <cmath>

namespace qm::report {

SurfacePtr at_print_resolution(cairo_surface_t* source, double width_pt, double ppi) {
  const int source_wide = cairo_image_surface_get_width(source);
  const int source_high = cairo_image_surface_get_height(source);
  // For example, 72 pt at 300 ppi gives 300 pixels, and a 3023 by 629 source becomes 300 by
  // round(629 × 300 / 3023) = 62.
  const int wide = std::max(1, static_cast<int>(std::lround(width_pt / 72.0 * ppi)));
  // A new reference is returned, so the caller's handle and the source's owner each release their
  // own.
  if (source_wide <= wide || source_high <= 0) return SurfacePtr(cairo_surface_reference(source));
  const int high = std::max(1, static_cast<int>(std::lround(source_high * static_cast<double>(wide) / source_wide)));
  const double scale_x = static_cast<double>(wide) / source_wide;
  const double scale_y = static_cast<double>(high) / source_high;

  SurfacePtr printed(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, wide, high));
  {
    CairoPtr cr(cairo_create(printed.get()));
    cairo_scale(cr.get(), scale_x, scale_y);
    cairo_set_source_surface(cr.get(), source, 0, 0);
    // GOOD shrinks with a box filter: every source pixel counts, so thin strokes keep their weight.
    cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_GOOD);
    // PAD repeats the edge pixels, so the filter does not blend transparency from outside the
    // image into its border.
    cairo_pattern_set_extend(cairo_get_source(cr.get()), CAIRO_EXTEND_PAD);
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr.get());
  }
  cairo_surface_flush(printed.get());
  // Device scale equal to the shrink factor makes the result measure in source units: 300 pixels
  // at 300/3023 gives back 3023.
  cairo_surface_set_device_scale(printed.get(), scale_x, scale_y);
  return printed;
}

}  // namespace qm::report
