#pragma once
// One block of text laid out by Pango into lines of a given width, placed line by line by the report's
// own vertical model (see report_style.hpp).
#include <vector>

#include <cairo.h>
#include <pango/pango.h>

#include "document.hpp"
#include "graphics_handles.hpp"
#include "report_style.hpp"

namespace qm::report {

enum class TextAlign { Left, Center, Right, Justify };

// The block's font: every span in Plain style is set so; Strong spans in its bold, Serial spans in the
// monospaced serial-number style at the same size.
struct TextFormat {
  double size = style::body_size;
  bool bold = false;
  style::Rgb colour = style::body_colour;
  double leading = style::leading;
  TextAlign align = TextAlign::Left;
  double width = style::text_width;
};

class TextBlock {
 public:
  TextBlock(PangoContext* context, const RichText& text, const TextFormat& format);

  bool empty() const { return empty_; }
  int line_count() const { return static_cast<int>(line_x_.size()); }
  // From the top of the first line's cap height to its baseline.
  double cap_height() const { return cap_; }
  // From one baseline to the next.
  double pitch() const { return cap_ + leading_; }
  // Space between one line's baseline and the next line's cap height.
  double leading() const { return leading_; }
  // Height of `count` consecutive lines (0 for an empty block).
  double height(int count) const;
  double height() const { return height(line_count()); }
  // Widest line as set, in points.
  double natural_width() const { return natural_width_; }

  // Draws lines [first, first + count) with the cap height of line `first` at `top`.
  void draw_lines(cairo_t* cr, double x, double top, int first, int count) const;
  void draw(cairo_t* cr, double x, double top) const { draw_lines(cr, x, top, 0, line_count()); }

 private:
  LayoutPtr layout_;
  std::vector<double> line_x_;
  double cap_ = 0;
  double leading_ = 0;
  double natural_width_ = 0;
  bool empty_ = true;
};

}  // namespace qm::report
