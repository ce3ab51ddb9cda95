/*
 * Walks a Document block by block and sets each block onto Cairo pages. It keeps three pieces of
 * state: a vertical cursor y_, a flag saying nothing has been placed on the page yet, and
 * pending_, the space owed below the last item placed. Every placement goes through reserve. It
 * asks fits whether the item and the collapsed gap still end above the body bottom, and opens a
 * new page if not. Text is placed line by line, so a block can break between lines. Tables are
 * first laid out into row and cell layouts, then placed row by row, and a header row is repeated
 * on continuation pages.
 */
#include "typesetter.hpp"

#include <algorithm>
#include <string>

#include "page_frame.hpp"
#include "report_style.hpp"

namespace qm::report {
namespace {

// Rounding slack when comparing positions built from sums of fractional points.
constexpr double epsilon = 1e-6;

// Merges several lambdas into one visitor for std::visit, one lambda per block alternative.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Fixed point widths come off the table's width first, and the rest is shared in proportion to the
// shares. Example: total 400, columns {100pt}, {share 1}, {share 3}: rest 300, widths 100, 75,
// 225. If the fixed widths exceed the total, rest clamps to 0. With no shares, the leftover space
// is not given to any column.
std::vector<double> column_widths(const Table& table) {
  const double total = style::text_width * table.width_fraction;
  double fixed = 0, shares = 0;
  for (const Column& c : table.columns) {
    fixed += c.width.points;
    shares += c.width.share;
  }
  const double rest = std::max(0.0, total - fixed);
  std::vector<double> widths;
  for (const Column& c : table.columns) {
    widths.push_back(c.width.points + (shares > 0 ? rest * c.width.share / shares : 0));
  }
  return widths;
}

// Changes the source colour and line width on cr, so callers wrap it in cairo_save/cairo_restore.
void stroke_rect(cairo_t* cr, double x, double y, double w, double h, style::Rgb colour) {
  cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
  cairo_set_line_width(cr, style::cell_border_width);
  cairo_rectangle(cr, x, y, w, h);
  cairo_stroke(cr);
}

}  // namespace

double Typesetter::CellLayout::content_height(int first, int count) const {
  if (text.empty()) return first == 0 ? blank_height : 0;
  return text.height(std::min(count, lines() - first));
}

// The tallest cell's whole content plus the inset above and below.
double Typesetter::RowLayout::height() const {
  double h = 0;
  for (const CellLayout& c : cells) h = std::max(h, c.content_height(0, c.lines()));
  return h + 2 * style::cell_inset_y;
}

Typesetter::Typesetter(cairo_t* cr, PangoContext* context, cairo_surface_t* logo)
    : cr_(cr), context_(context), logo_(logo) {}

// The first page is opened before any block. The final cairo_show_page emits the last page,
// because new_page only shows the page it leaves.
void Typesetter::typeset(const Document& document) {
  new_page();
  for (std::size_t i = 0; i < document.size(); ++i) {
    // Only headings use the following block, to keep themselves with its start.
    const Block* next = i + 1 < document.size() ? &document[i + 1] : nullptr;
    std::visit(Overloaded{
                   [&](const Title& b) { title(b); },
                   [&](const Heading& b) { heading(b, next); },
                   [&](const Paragraph& b) { paragraph(b); },
                   [&](const BulletList& b) { list(b.items, false); },
                   [&](const NumberedList& b) { list(b.items, true); },
                   [&](const Table& b) { table(b); },
                   [&](const PageBreak&) { new_page(); },
               },
               document[i]);
  }
  cairo_show_page(cr_);
}

// A header rule still owed is drawn on the page being left, before that page is shown. While page_
// is 0 no page is open yet, so the first call only draws the frame. Resetting at_top_ and pending_
// drops any space carried over from the previous page.
void Typesetter::new_page() {
  draw_header_rule();
  if (page_ > 0) cairo_show_page(cr_);
  ++page_;
  draw_page_frame(cr_, context_, logo_, page_);
  y_ = style::body_top;
  at_top_ = true;
  pending_ = 0;
}

// The gap is the larger of the space owed below the previous item and the space asked above this
// one, and none at the top of a page. Example: y_=700, pending_=6, above=10, height=12 ends at
// 722, which fits if body_bottom is at least 722 less epsilon.
bool Typesetter::fits(double height, double above) const {
  const double gap = at_top_ ? 0 : std::max(pending_, above);
  return y_ + gap + height <= style::body_bottom + epsilon;
}

// Returns the top of the space taken and moves the cursor to its bottom. An item that does not fit
// opens a new page first, unless the page is still empty; in that case it is placed anyway, even
// if it runs past the body bottom.
double Typesetter::reserve(double height, double above) {
  if (!fits(height, above) && !at_top_) new_page();
  const double top = y_ + (at_top_ ? 0 : std::max(pending_, above));
  y_ = top + height;
  at_top_ = false;
  pending_ = 0;
  return top;
}

// Each line reserves only its cap height. The leading is passed as that line's space above, so a
// line that starts a new page loses it. Setting pending_ to the leading after each line carries
// that gap to the next line. After the last line, pending_ becomes below in place of the leading.
// The marker shares the first line's top, so it moves with that line to a new page.
void Typesetter::place_lines(const TextBlock& text, double x, double above, double below, const TextBlock* marker,
                             double marker_x) {
  for (int i = 0; i < text.line_count(); ++i) {
    const double top = reserve(text.cap_height(), i == 0 ? above : text.leading());
    if (i == 0 && marker != nullptr) marker->draw_lines(cr_, marker_x, top, 0, 1);
    text.draw_lines(cr_, x, top, i, 1);
    pending_ = text.leading();
  }
  pending_ = below;
}

// A title sets only one span in Plain style, so the whole title is bold at title size.
void Typesetter::title(const Title& title) {
  TextFormat format;
  format.size = style::title_size;
  format.bold = true;
  format.colour = style::heading_colour;
  format.leading = style::title_leading;
  format.align = TextAlign::Center;
  const TextBlock text(context_, {{title.text, SpanStyle::Plain}}, format);
  // Fixed space above the title, kept even at the top of the page.
  if (at_top_) y_ += style::title_above;
  // Elsewhere than the page top, title_above collapses with the previous block's space like any
  // other gap.
  place_lines(text, style::margin_x, style::title_above, style::title_below);
}

// How much of the next block must fit under a heading. A table needs its first row, plus the row
// after it when the first is a header row, each at full height. A page break needs nothing. Any
// other block needs one body-size cap height, whatever its own format.
double Typesetter::lead_in_height(const Block& block) const {
  const double first_line = style::body_cap * style::body_size;
  return std::visit(Overloaded{
                        [&](const Table& t) {
                          double h = 0;
                          for (const RowLayout& r : layout_rows(t, t.header_row ? 2 : 1)) h += r.height();
                          return h;
                        },
                        [&](const PageBreak&) { return 0.0; },
                        [&](const auto&) { return first_line; },
                    },
                    block);
}

// Levels 1 and below take the level-1 style; any deeper level takes the level-2 style.
void Typesetter::heading(const Heading& heading, const Block* next) {
  const style::HeadingStyle& hs = heading.level <= 1 ? style::heading_level1 : style::heading_level2;
  TextFormat format;
  format.size = hs.size;
  format.bold = true;
  format.colour = style::heading_colour;
  const TextBlock text(context_, {{heading.number + " " + heading.text, SpanStyle::Plain}}, format);
  // Keep the heading with the start of its content.
  if (next != nullptr && !at_top_) {
    // The check runs only when a block follows and the page already holds something, since a page
    // top is the best place the heading can get. If the heading, its space below and the lead-in
    // do not fit, the heading starts a new page. There is no second check on that page.
    const double with_content = text.height() + hs.below + lead_in_height(*next);
    if (!fits(with_content, hs.above)) new_page();
  }
  place_lines(text, style::margin_x, hs.above, hs.below);
}

void Typesetter::paragraph(const Paragraph& paragraph) {
  TextFormat format;
  format.align = TextAlign::Justify;
  const TextBlock text(context_, paragraph.text, format);
  // Paragraph spacing above and below collapses to a single paragraph_spacing between two
  // paragraphs.
  place_lines(text, style::margin_x, style::paragraph_spacing, style::paragraph_spacing);
}

// All markers are set first, so the widest one fixes one text column for every item. Example: for
// items numbered 1. to 12., the text starts after the width of "12." plus marker_gap, and "1."
// ends at the same right edge. The item width shrinks by as much as the start moves, so every line
// still ends at the body's right margin.
void Typesetter::list(const std::vector<RichText>& items, bool numbered) {
  const double indent = numbered ? style::numbered_indent : style::bullet_indent;
  TextFormat marker_format;
  std::vector<TextBlock> markers;
  double marker_width = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string marker = numbered ? std::to_string(i + 1) + "." : style::bullet_marker;
    markers.emplace_back(context_, RichText{{marker, SpanStyle::Plain}}, marker_format);
    marker_width = std::max(marker_width, markers.back().natural_width());
  }
  const double text_x = style::margin_x + indent + marker_width + style::marker_gap;
  TextFormat format;
  format.align = TextAlign::Justify;
  format.width = style::margin_x + style::text_width - text_x;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const TextBlock text(context_, items[i], format);
    // Numbers align on their right edge, bullets sit at the indent.
    const double marker_x =
        numbered ? text_x - style::marker_gap - markers[i].natural_width() : style::margin_x + indent;
    // Items are item_spacing apart, but the list takes paragraph_spacing before its first item and
    // after its last.
    const double above = i == 0 ? style::paragraph_spacing : style::item_spacing;
    const double below = i + 1 == items.size() ? style::paragraph_spacing : style::item_spacing;
    place_lines(text, text_x, above, below, &markers[i], marker_x);
  }
}

// Lays out at most max_rows rows, each with exactly one cell per column. Short rows are padded
// with default Cells, and cells beyond the column count are dropped. Only row 0 of a table with a
// header row is bold and filled. Text is set to the column width less the inset on both sides.
std::vector<Typesetter::RowLayout> Typesetter::layout_rows(const Table& table, std::size_t max_rows) const {
  const std::vector<double> widths = column_widths(table);
  std::vector<RowLayout> rows;
  for (std::size_t r = 0; r < table.rows.size() && r < max_rows; ++r) {
    RowLayout row{{}, style::margin_x, style::text_width * table.width_fraction, table.header_row && r == 0};
    double x = style::margin_x;
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
      const Cell empty_cell;
      const Cell& cell = c < table.rows[r].size() ? table.rows[r][c] : empty_cell;
      TextFormat format;
      format.bold = row.header;
      format.leading = style::cell_leading;
      format.align = table.columns[c].align == CellAlign::Center ? TextAlign::Center : TextAlign::Left;
      format.width = widths[c] - 2 * style::cell_inset_x;
      row.cells.push_back(
          CellLayout{TextBlock(context_, cell.text, format), cell.blank_height, x, widths[c], row.header});
      x += widths[c];
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Draws one slice of a row: fills and borders at the given height first, so the text lies on top.
// Then it draws lines [first[c], first[c] + count[c]) of each cell. A header row stores its bottom
// rule for later. Any other row draws the stored rule over its own top border before its text.
void Typesetter::draw_row(const RowLayout& row, double top, double height, const std::vector<int>& first,
                          const std::vector<int>& count) {
  cairo_save(cr_);
  for (std::size_t c = 0; c < row.cells.size(); ++c) {
    const CellLayout& cell = row.cells[c];
    if (cell.header) {
      cairo_set_source_rgb(cr_, style::header_fill.r, style::header_fill.g, style::header_fill.b);
      cairo_rectangle(cr_, cell.x, top, cell.width, height);
      cairo_fill(cr_);
    }
    stroke_rect(cr_, cell.x, top, cell.width, height, style::rule_colour);
  }
  cairo_restore(cr_);
  if (row.header) {
    header_rule_ = HeaderRule{row.x, top + height, row.width};
  } else {
    draw_header_rule();
  }
  for (std::size_t c = 0; c < row.cells.size(); ++c) {
    const CellLayout& cell = row.cells[c];
    cell.text.draw_lines(cr_, cell.x + style::cell_inset_x, top + style::cell_inset_y, first[c], count[c]);
  }
}

// Draws the stored rule and clears it. It runs from new_page, from each non-header row and at the
// end of a table, so the rule is drawn before its page is shown.
void Typesetter::draw_header_rule() {
  if (!header_rule_) return;
  cairo_save(cr_);
  cairo_set_source_rgb(cr_, style::header_border.r, style::header_border.g, style::header_border.b);
  cairo_set_line_width(cr_, style::cell_border_width);
  cairo_move_to(cr_, header_rule_->x, header_rule_->y);
  cairo_line_to(cr_, header_rule_->x + header_rule_->width, header_rule_->y);
  cairo_stroke(cr_);
  cairo_restore(cr_);
  header_rule_.reset();
}

// The whole row, every line of every cell, at its full height.
void Typesetter::draw_row(const RowLayout& row, double top) {
  std::vector<int> first(row.cells.size(), 0), count;
  for (const CellLayout& c : row.cells) count.push_back(c.lines());
  draw_row(row, top, row.height(), first, count);
}

// A row that does not fit moves to a new page, unless the page is still empty. From the table's
// second row on, the header is repeated at the top of that new page.
void Typesetter::place_row(const RowLayout& row, double above, const RowLayout* repeated_header) {
  auto continue_on_new_page = [&] {
    new_page();
    if (repeated_header != nullptr) draw_row(*repeated_header, reserve(repeated_header->height(), 0));
  };
  if (!fits(row.height(), above)) {
    if (!at_top_) continue_on_new_page();
  }
  // After any move, a row that fits is drawn whole. Only a row taller than the page's remaining
  // body falls through to be split.
  if (fits(row.height(), above)) {
    draw_row(row, reserve(row.height(), above));
    return;
  }
  // Taller than a whole page: the row continues over as many pages as its longest cell needs, each
  // page taking the lines that fit.
  std::vector<int> next(row.cells.size(), 0);
  for (;;) {
    // Space left for cell text on this page, once the row's top and bottom insets are taken.
    const double room = style::body_bottom - y_ - 2 * style::cell_inset_y;
    std::vector<int> count(row.cells.size(), 0);
    bool done = true;
    bool progress = false;
    double content = 0;
    for (std::size_t c = 0; c < row.cells.size(); ++c) {
      const CellLayout& cell = row.cells[c];
      const int remaining = cell.lines() - next[c];
      int n = remaining;
      while (n > 0 && cell.text.height(n) > room + epsilon) --n;
      count[c] = n;
      if (n > 0) progress = true;
      if (n < remaining) done = false;
      // An empty cell adds its blank height only on its first slice.
      content = std::max(content, next[c] == 0 && cell.lines() == 0 ? cell.blank_height : cell.text.height(n));
    }
    // Without this, a page where no cell can take a line would repeat forever. Cells with nothing
    // left get 0, because of the min.
    if (!progress && !done) {
      // Not even one line fits beside the header: set one line per cell anyway rather than loop.
      for (std::size_t c = 0; c < row.cells.size(); ++c) count[c] = std::min(1, row.cells[c].lines() - next[c]);
    }
    // The last slice is only as tall as its tallest content. Earlier slices fill down to the body
    // bottom, so their borders reach the end of the page.
    const double height = done ? content + 2 * style::cell_inset_y : style::body_bottom - y_;
    draw_row(row, reserve(height, 0), height, next, count);
    for (std::size_t c = 0; c < row.cells.size(); ++c) next[c] += count[c];
    if (done) return;
    // Repeats the header on the new page before the next slice.
    continue_on_new_page();
  }
}

// All rows are laid out first. The header pointer into rows stays valid because rows is not
// changed afterwards. Rows touch, since pending_ is 0 between them, and table_below follows only
// the last row. The final draw_header_rule covers a table whose only row is its header.
void Typesetter::table(const Table& table) {
  const std::vector<RowLayout> rows = layout_rows(table, table.rows.size());
  const RowLayout* header = table.header_row && !rows.empty() ? &rows.front() : nullptr;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    place_row(rows[r], r == 0 ? style::table_above : 0, r > 0 ? header : nullptr);
    pending_ = r + 1 == rows.size() ? style::table_below : 0;
  }
  draw_header_rule();
}

}  // namespace qm::report
