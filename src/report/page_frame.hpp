#pragma once
// What every page carries around its body: the logo and a rule above, a hairline and the page number
// below. Odd pages put the logo on the left and "| N" on the right; even pages mirror both.
#include <cairo.h>
#include <pango/pango.h>

namespace qm::report {

void draw_page_frame(cairo_t* cr, PangoContext* context, cairo_surface_t* logo, int page_number);

}  // namespace qm::report
