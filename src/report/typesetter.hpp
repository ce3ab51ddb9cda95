#pragma once
// Lays a Document out on A4 pages, top to bottom, breaking pages where the body is full.
//
// Space between blocks collapses: two neighbours are separated by the larger of the space below the
// first and the space above the second, and space at the top of a page is dropped. A heading moves to
// the next page with the start of what follows it. Table rows stay whole unless a row is taller than a
// page; a table's header row is repeated on every page it continues on.
#include <optional>
#include <vector>

#include <cairo.h>
#include <pango/pango.h>

#include "document.hpp"
#include "text_block.hpp"

namespace qm::report {

class Typesetter {
 public:
  Typesetter(cairo_t* cr, PangoContext* context, cairo_surface_t* logo);

  // Sets the whole document and shows its last page.
  void typeset(const Document& document);
  int page_count() const { return page_; }

 private:
  struct CellLayout {
    TextBlock text;
    double blank_height;
    double x, width;
    bool header;
    int lines() const { return text.empty() ? 0 : text.line_count(); }
    double content_height(int first, int count) const;
  };
  struct RowLayout {
    std::vector<CellLayout> cells;
    double x, width;
    bool header;
    double height() const;
  };

  void title(const Title& title);
  void heading(const Heading& heading, const Block* next);
  void paragraph(const Paragraph& paragraph);
  void list(const std::vector<RichText>& items, bool numbered);
  void table(const Table& table);

  std::vector<RowLayout> layout_rows(const Table& table, std::size_t max_rows) const;
  void place_row(const RowLayout& row, double above, const RowLayout* repeated_header);
  void draw_row(const RowLayout& row, double top, double height, const std::vector<int>& first,
                const std::vector<int>& count);
  void draw_row(const RowLayout& row, double top);
  double lead_in_height(const Block& block) const;

  // Places a block's lines one by one; `marker` (a list item's bullet or number) sits on the first line.
  void place_lines(const TextBlock& text, double x, double above, double below, const TextBlock* marker = nullptr,
                   double marker_x = 0);

  // The rule under a header row is drawn once the row below it is, so that row's top border cannot
  // cover it.
  struct HeaderRule {
    double x, y, width;
  };
  void draw_header_rule();

  void new_page();
  bool fits(double height, double above) const;
  double reserve(double height, double above);

  cairo_t* cr_;
  PangoContext* context_;
  cairo_surface_t* logo_;
  int page_ = 0;
  double y_ = 0;
  bool at_top_ = true;
  double pending_ = 0;
  std::optional<HeaderRule> header_rule_;
};

}  // namespace qm::report
