/*
 * Draws one page's fixed decoration. draw_logo places the scaled logo above the header rule, rule
 * strokes a line across the text width, and draw_page_frame adds the footer rule and a page number
 * laid out as a TextBlock. The page number's parity chooses the logo's side and the footer's
 * alignment.
 */
#include "page_frame.hpp"

#include <string>

#include "report_style.hpp"
#include "text_block.hpp"

namespace qm::report {
namespace {

void rule(cairo_t* cr, double y, double width, style::Rgb colour) {
  cairo_save(cr);
  cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_move_to(cr, style::margin_x, y);
  cairo_line_to(cr, style::margin_x + style::text_width, y);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void draw_logo(cairo_t* cr, cairo_surface_t* logo, bool odd) {
  // Its size in its own units: a logo resampled for print keeps the size of its source.
  double device_x = 1, device_y = 1;
  cairo_surface_get_device_scale(logo, &device_x, &device_y);
  const double units_wide = cairo_image_surface_get_width(logo) / device_x;
  const double units_high = cairo_image_surface_get_height(logo) / device_y;
  // A surface with no width or height is not drawn, which also keeps the division below from
  // dividing by zero.
  if (units_wide <= 0 || units_high <= 0) return;
  // Width is fixed at style::logo_width and height follows the same factor. The bottom sits
  // logo_rule_gap above the header rule, whatever the logo's height.
  const double scale = style::logo_width / units_wide;
  const double height = units_high * scale;
  const double x = odd ? style::margin_x : style::margin_x + style::text_width - style::logo_width;
  const double y = style::header_bottom - style::logo_rule_gap - height;
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, scale, scale);
  cairo_set_source_surface(cr, logo, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_restore(cr);
}

}  // namespace

void draw_page_frame(cairo_t* cr, PangoContext* context, cairo_surface_t* logo, int page_number) {
  // Page 1 counts as odd, so the first page takes the logo on the left.
  const bool odd = page_number % 2 == 1;
  draw_logo(cr, logo, odd);
  rule(cr, style::header_bottom, style::header_rule_width, style::rule_colour);

  rule(cr, style::footer_top, style::footer_rule_width, style::rule_colour);
  const std::string number = std::to_string(page_number);
  // The bar always sits on the inner side of the number: page 3 shows "| 3" right-aligned, page 4
  // shows "4 |" left-aligned.
  RichText text = odd ? RichText{{"| ", SpanStyle::Plain}, {number, SpanStyle::Strong}}
                      : RichText{{number, SpanStyle::Strong}, {" |", SpanStyle::Plain}};
  TextFormat format;
  format.size = style::footer_size;
  format.align = odd ? TextAlign::Right : TextAlign::Left;
  const TextBlock footer(context, text, format);
  footer.draw(cr, style::margin_x, style::footer_top + style::footer_number_gap);
}

}  // namespace qm::report
