#pragma once
// The report as a sequence of blocks, before layout: what is written, not where it goes.
#include <string>
#include <variant>
#include <vector>

namespace qm::report {

enum class SpanStyle {
  Plain,   // the surrounding block's font
  Strong,  // the same in bold
  Serial,  // the unit's serial number: monospaced bold, in the accent colour
};

// A run of text set as it stands: never parsed as markup.
struct Span {
  std::string text;
  SpanStyle style = SpanStyle::Plain;
};
using RichText = std::vector<Span>;

struct Title {
  std::string text;
};

struct Heading {
  int level = 1;       // 1 or 2
  std::string number;  // "1.", "3.1.", ...
  std::string text;
};

struct Paragraph {
  RichText text;
};

struct BulletList {
  std::vector<RichText> items;
};

struct NumberedList {
  std::vector<RichText> items;
};

// A column's width: a fixed size in points, or a share of what the fixed columns leave.
struct ColumnWidth {
  double points = 0;
  double share = 0;
};

enum class CellAlign { Left, Center };

struct Column {
  ColumnWidth width;
  CellAlign align = CellAlign::Left;
};

struct Cell {
  RichText text;
  double blank_height = 0;  // empty space held by a cell without text (room to sign)
};

struct Table {
  double width_fraction = 1.0;  // of the text width
  std::vector<Column> columns;
  bool header_row = false;  // the first row is a header: shaded, bold, repeated after a page break
  std::vector<std::vector<Cell>> rows;
};

struct PageBreak {};

using Block = std::variant<Title, Heading, Paragraph, BulletList, NumberedList, Table, PageBreak>;
using Document = std::vector<Block>;

}  // namespace qm::report
