#pragma once
// The report's page geometry, type sizes, spacing and colours, in PostScript points.
//
// Vertical spacing follows one model throughout: a line of text occupies the band from its cap height
// down to its baseline, and every "space between" runs from one such band to the next. So the distance
// between two baselines in a paragraph is cap height + leading.
namespace qm::report::style {

struct Rgb {
  double r, g, b;
};

constexpr Rgb hex(unsigned v) { return Rgb{((v >> 16) & 0xff) / 255.0, ((v >> 8) & 0xff) / 255.0, (v & 0xff) / 255.0}; }

constexpr double mm = 72.0 / 25.4;

// A4 portrait.
constexpr double page_width = 210 * mm;
constexpr double page_height = 297 * mm;
constexpr double margin_top = 25 * mm + 4;
constexpr double margin_bottom = 25 * mm;
constexpr double margin_x = 20 * mm;
constexpr double body_top = margin_top;
constexpr double body_bottom = page_height - margin_bottom;
constexpr double text_width = page_width - 2 * margin_x;

// Running header: logo, then a rule at the header's foot, 18.2 pt above the body.
constexpr double header_bottom = body_top - 18.2;
constexpr double logo_width = 72;  // one inch
constexpr double logo_rule_gap = 11.4;
constexpr double header_rule_width = 2.25;

// Running footer: a hairline 14.2 pt below the body, then the page number.
constexpr double footer_top = body_bottom + 14.2;
constexpr double footer_rule_width = 0.25;
constexpr double footer_number_gap = 6.4;
constexpr double footer_size = 9;

// Fonts. Cap heights as fractions of the size, from the font files (Montserrat 700/1000 units,
// DejaVu Sans Mono 1493/2048).
constexpr const char* body_family = "Montserrat";
constexpr const char* serial_family = "DejaVu Sans Mono";
constexpr double body_cap = 0.700;
constexpr double serial_cap = 1493.0 / 2048.0;

constexpr double body_size = 10;
constexpr double leading = 6.6;
constexpr double paragraph_spacing = 18.6;

constexpr double title_size = 27;
constexpr double title_leading = 19.35;
constexpr double title_above = 6;
constexpr double title_below = 5.1;

struct HeadingStyle {
  double size, above, below;
};
constexpr HeadingStyle heading_level1{18, 26.6, 20.5};
constexpr HeadingStyle heading_level2{14, 28, 19.1};

constexpr double bullet_indent = 10.2;
constexpr double numbered_indent = 8;
constexpr double marker_gap = 4;
constexpr double item_spacing = 12.6;
constexpr const char* bullet_marker = "\u2022";

constexpr double cell_inset_x = 3;
constexpr double cell_inset_y = 6.3;
constexpr double cell_leading = 5.45;
constexpr double cell_border_width = 0.5;
constexpr double table_above = paragraph_spacing - 3.2;
constexpr double table_below = paragraph_spacing - 3.25;

constexpr Rgb body_colour = hex(0x333333);
constexpr Rgb heading_colour = hex(0x2B3B4B);
constexpr Rgb serial_colour = hex(0xB12146);
constexpr Rgb rule_colour = hex(0xDDDDDD);
constexpr Rgb header_fill = hex(0xEEEEEE);
constexpr Rgb header_border = hex(0x666666);

}  // namespace qm::report::style
