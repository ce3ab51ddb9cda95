/*
 * Lays out one paragraph of styled runs with Pango and draws it line by line with Cairo. The
 * constructor joins the runs into one UTF-8 string and attaches font and colour attributes to each
 * run's byte range. It then sets width, wrapping and alignment, and records each line's x offset
 * and the widest line. height and draw_lines place lines by cap height and pitch, so a caller can
 * split one block across pages by choosing first and count.
 */
#include "text_block.hpp"

#include <algorithm>
#include <string>

#include <pango/pangocairo.h>

namespace qm::report {
namespace {

constexpr double pango_units = PANGO_SCALE;

// Maps 0..1 to Pango's 16-bit colour channel, clamping out-of-range values and rounding to
// nearest. For example, 0x33/255 = 0.2 gives 13107.
guint16 channel(double v) { return static_cast<guint16>(std::clamp(v, 0.0, 1.0) * 65535.0 + 0.5); }

// Text from outside (the unit's serial number and revisions) is set as it stands; bytes that are not
// UTF-8 and NUL characters become U+FFFD so that Pango never refuses or truncates the run.
std::string settable(const std::string& text) {
  // The text is split at each NUL, each piece is repaired by g_utf8_make_valid, and U+FFFD stands
  // in for the NUL itself. For example, "AB\0C" becomes "AB", U+FFFD, "C".
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nul = text.find('\0', start);
    const std::size_t stop = nul == std::string::npos ? text.size() : nul;
    gchar* part = g_utf8_make_valid(text.data() + start, static_cast<gssize>(stop - start));
    out += part;
    g_free(part);
    if (nul == std::string::npos) return out;
    out += "\uFFFD";
    start = nul + 1;
  }
}

// Attribute ranges are byte indices into the joined text; the list takes ownership of attr.
void add(PangoAttrList* list, PangoAttribute* attr, std::size_t start, std::size_t end) {
  attr->start_index = static_cast<guint>(start);
  attr->end_index = static_cast<guint>(end);
  pango_attr_list_insert(list, attr);
}

void add_font(PangoAttrList* list, const char* family, bool bold, double size, std::size_t start, std::size_t end) {
  FontDescriptionPtr font(pango_font_description_new());
  pango_font_description_set_family(font.get(), family);
  pango_font_description_set_weight(font.get(), bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(font.get(), PANGO_STYLE_NORMAL);
  // The size is in Pango units: 10 pt becomes 10 × PANGO_SCALE = 10240.
  pango_font_description_set_absolute_size(font.get(), size * pango_units);
  add(list, pango_attr_font_desc_new(font.get()), start, end);
}

void add_colour(PangoAttrList* list, style::Rgb c, std::size_t start, std::size_t end) {
  add(list, pango_attr_foreground_new(channel(c.r), channel(c.g), channel(c.b)), start, end);
}

}  // namespace

TextBlock::TextBlock(PangoContext* context, const RichText& text, const TextFormat& format)
    : layout_(pango_layout_new(context)), leading_(format.leading) {
  std::string all;
  AttrListPtr attrs(pango_attr_list_new());
  double cap_ratio = 0;
  for (const Span& span : text) {
    const std::size_t start = all.size();
    all += settable(span.text);
    const std::size_t end = all.size();
    // An empty run gets no attributes and does not raise cap_ratio.
    if (end == start) continue;
    switch (span.style) {
      case SpanStyle::Plain:
        add_font(attrs.get(), style::body_family, format.bold, format.size, start, end);
        add_colour(attrs.get(), format.colour, start, end);
        cap_ratio = std::max(cap_ratio, style::body_cap);
        break;
      case SpanStyle::Strong:
        add_font(attrs.get(), style::body_family, true, format.size, start, end);
        add_colour(attrs.get(), format.colour, start, end);
        cap_ratio = std::max(cap_ratio, style::body_cap);
        break;
      case SpanStyle::Serial:
        add_font(attrs.get(), style::serial_family, true, format.size, start, end);
        add_colour(attrs.get(), style::serial_colour, start, end);
        // cap_ratio keeps the tallest cap of the runs present, so a line containing serial text
        // measures with 1493/2048 ≈ 0.729 instead of 0.700.
        cap_ratio = std::max(cap_ratio, style::serial_cap);
        break;
    }
  }
  empty_ = all.empty();
  // The report is set without ligatures and without hyphenation, whatever the fonts offer.
  add(attrs.get(), pango_attr_font_features_new("liga=0, clig=0, dlig=0, hlig=0"), 0, G_MAXUINT);
  add(attrs.get(), pango_attr_insert_hyphens_new(FALSE), 0, G_MAXUINT);

  // The base font applies wherever no run attribute does, including an empty layout.
  FontDescriptionPtr base(pango_font_description_new());
  pango_font_description_set_family(base.get(), style::body_family);
  pango_font_description_set_weight(base.get(), format.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_absolute_size(base.get(), format.size * pango_units);
  pango_layout_set_font_description(layout_.get(), base.get());

  pango_layout_set_text(layout_.get(), all.data(), static_cast<int>(all.size()));
  pango_layout_set_attributes(layout_.get(), attrs.get());
  // Width is at least 1 point, so a zero or negative column width never reaches Pango, where a
  // negative width would turn wrapping off.
  pango_layout_set_width(layout_.get(), static_cast<int>(std::max(1.0, format.width) * pango_units));
  // Long words and strings without spaces (a serial number, say) break between characters.
  pango_layout_set_wrap(layout_.get(), PANGO_WRAP_WORD_CHAR);
  switch (format.align) {
    case TextAlign::Left: pango_layout_set_alignment(layout_.get(), PANGO_ALIGN_LEFT); break;
    case TextAlign::Center: pango_layout_set_alignment(layout_.get(), PANGO_ALIGN_CENTER); break;
    case TextAlign::Right: pango_layout_set_alignment(layout_.get(), PANGO_ALIGN_RIGHT); break;
    case TextAlign::Justify:
      pango_layout_set_alignment(layout_.get(), PANGO_ALIGN_LEFT);
      pango_layout_set_justify(layout_.get(), TRUE);
      break;
  }

  // With no non-empty run, the cap falls back to the body font's.
  cap_ = (cap_ratio > 0 ? cap_ratio : style::body_cap) * format.size;
  // An empty block records no lines, and height returns 0 for it.
  if (empty_) return;

  LayoutIterPtr iter(pango_layout_get_iter(layout_.get()));
  do {
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(iter.get(), nullptr, &logical);
    // The logical extents already include the alignment's shift; dividing by PANGO_SCALE gives
    // points.
    line_x_.push_back(logical.x / pango_units);
    natural_width_ = std::max(natural_width_, logical.width / pango_units);
  } while (pango_layout_iter_next_line(iter.get()));
}

// The first line adds its cap height and each further line one pitch. For example, with a cap of 7
// and a pitch of 13.6, three lines measure 7 + 2 × 13.6 = 34.2.
double TextBlock::height(int count) const {
  if (empty_ || count <= 0) return 0;
  return cap_ + (count - 1) * pitch();
}

// Draws from line first for count lines, stopping at the layout's end. Each baseline lies at top +
// cap + i pitches, so top is the cap line of the first line drawn whatever its index, which lets a
// block continue on a new page.
void TextBlock::draw_lines(cairo_t* cr, double x, double top, int first, int count) const {
  for (int i = 0; i < count && first + i < line_count(); ++i) {
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout_.get(), first + i);
    cairo_move_to(cr, x + line_x_[static_cast<std::size_t>(first + i)], top + cap_ + i * pitch());
    pango_cairo_show_layout_line(cr, line);
  }
}

}  // namespace qm::report
