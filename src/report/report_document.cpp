/*
 * Builds the report as a flat Document of blocks (title, numbered headings, paragraphs, lists,
 * tables and one page break). The blocks go through a small builder that numbers the headings as
 * they arrive, so the order of calls is both the document's order and its numbering. Only the
 * serial number, the two revisions and the date come from ReportInputs; the date is set twice and
 * the reviewer's name comes from report_resources. The table helpers turn pairs of fixed strings
 * into two-column tables, and the check tables mark every row PASS.
 */
#include "report_document.hpp"

#include <initializer_list>

#include "report_resources.hpp"

namespace qm::report {
namespace {

// One span in Plain style, the shape of almost all text here.
RichText plain(std::string text) { return {Span{std::move(text), SpanStyle::Plain}}; }

// A one-span text cell; it passes 0 where blank passes a height.
Cell cell(std::string text) { return Cell{plain(std::move(text)), 0}; }

// An empty cell with a given height, leaving room to write by hand: 7 for the operator's name and
// 30.4 for each signature.
Cell blank(double height) { return Cell{{}, height}; }

// Numbers the headings as they are added: "1.", "2.", and "N.1." within section N.
class DocumentBuilder {
 public:
  void title(std::string text) { add<Title>(std::move(text)); }

  // Resets the subsection counter, so after "2.2." the next section is "3." and its first
  // subsection "3.1.".
  void section(std::string text) {
    ++section_;
    subsection_ = 0;
    add<Heading>(1, std::to_string(section_) + ".", std::move(text));
  }

  // Takes the current section number; called before any section, it would produce "0.1.".
  void subsection(std::string text) {
    ++subsection_;
    add<Heading>(2, std::to_string(section_) + "." + std::to_string(subsection_) + ".", std::move(text));
  }

  void paragraph(std::string text) { add<Paragraph>(plain(std::move(text))); }

  // Each item becomes a one-span plain entry, in the given order.
  void bullets(std::initializer_list<const char*> items) {
    BulletList list;
    for (const char* item : items) list.items.push_back(plain(item));
    add<BulletList>(std::move(list));
  }

  void numbered(std::initializer_list<const char*> items) {
    NumberedList list;
    for (const char* item : items) list.items.push_back(plain(item));
    add<NumberedList>(std::move(list));
  }

  void table(Table t) { add<Table>(std::move(t)); }
  void page_break() { add<PageBreak>(); }

  // Moves the document out; build_report_document calls it once, last.
  Document take() { return std::move(doc_); }

 private:
  // Builds each element in place as alternative B, forwarding the arguments to B's constructor, so
  // every block type needs a matching constructor.
  template <class B, class... A>
  void add(A&&... args) {
    doc_.emplace_back(std::in_place_type<B>, std::forward<A>(args)...);
  }

  Document doc_;
  int section_ = 0;
  int subsection_ = 0;
};

// Both columns are sized only by the second value of their width pair, so 1 and 3 give the right
// column three times the left one's share.
Table two_columns(double left_share, double right_share, bool header_row) {
  Table t;
  t.columns = {Column{{0, left_share}, CellAlign::Left}, Column{{0, right_share}, CellAlign::Left}};
  t.header_row = header_row;
  return t;
}

// Header row first, then label / value rows, all as plain text.
Table text_table(double left_share, double right_share, bool header_row,
                 std::initializer_list<std::pair<const char*, const char*>> rows) {
  Table t = two_columns(left_share, right_share, header_row);
  // The first pair becomes the header row when header_row is set. Otherwise it is an ordinary row,
  // as in Final Disposition.
  for (const auto& [left, right] : rows) t.rows.push_back({cell(left), cell(right)});
  return t;
}

// A check list: 70 % of the text width, the check on the left, its status centred; the first row names
// the columns but is set like the others.
Table check_table(const char* first_column, std::initializer_list<const char*> checks) {
  Table t;
  // The table is 70 % of the width, with columns in the ratio 3:1.
  t.width_fraction = 0.7;
  t.columns = {Column{{0, 3}, CellAlign::Left}, Column{{0, 1}, CellAlign::Center}};
  // header_row is left unset, so this names the columns but is laid out like the rows below.
  t.rows.push_back({cell(first_column), cell("Status")});
  // Every check is PASS; no status depends on the inputs.
  for (const char* check : checks) t.rows.push_back({cell(check), cell("PASS")});
  return t;
}

}  // namespace

// Eleven sections in a fixed order, numbered 1 to 11 by the builder; moving a call renumbers every
// heading after it.
Document build_report_document(const ReportInputs& inputs) {
  DocumentBuilder d;
  d.title(report_title);

  d.section("Document Purpose");
  d.paragraph(
      "This document presents the factory calibration and final inspection results for the QM4264R "
      "identified below. It combines:");
  d.bullets({"unit identification,", "used calibration equipment,", "programmable power supply calibration records,",
             "current measurement calibration records,", "core functional verification,", "final release approval."});
  d.paragraph("This report is structured as a factory calibration and release record for the unit under test.");

  d.section("Product Identification");
  {
    Table t = two_columns(1, 3, false);
    t.rows = {
        {cell("Product"), cell("QM4264R Test Sequencer")},
        {cell("Serial Number (S/N)"), Cell{{Span{inputs.serial_number, SpanStyle::Serial}}, 0}},
        {cell("Hardware Revision"), cell(inputs.hardware_revision)},
        {cell("Firmware Revision"), cell(inputs.firmware_revision)},
        {cell("Manufacturing Date"), cell(inputs.date)},
    };
    d.table(std::move(t));
  }

  d.section("Calibration and Test Setup");
  d.subsection("Used Equipment");
  d.table(text_table(2, 3, true,
                     {{"Equipment", "Purpose"},
                      {"BK Precision multimeter", "Reference instrument for voltage and current calibration"},
                      {"Test PC", "Firmware loading, API-based checks, production utilities"},
                      {"Power supply", "Input supply used during factory calibration and test"},
                      {"USB cable", "Communication with host PC"},
                      {"Suitable load / calibration fixture", "Stable load condition for current verification"}}));
  d.subsection("Environmental Conditions");
  d.table(text_table(2, 3, true,
                     {{"Parameter", "Recorded Value"},
                      {"Ambient temperature", "23\u00b0C"},
                      {"Relative humidity", "45%"},
                      {"Warm-up time before calibration", "15 minutes"}}));
  d.subsection("Test Setup Used");
  d.paragraph("The following setup was used during factory calibration and test:");
  d.bullets({"the QM4264R was powered from its 24 V DC input supply,",
             "the unit was connected to the test PC using Ethernet,",
             "the BK Precision multimeter was connected to the programmable power output, Analog inputs/outputs, or "
             "current measurement path as required (Current measurement include : Relay, power supply, and USB "
             "ports),",
             "the calibration fixture or load was applied for current verification,",
             "the unit was allowed to reach thermal stability before final values were recorded."});

  d.section("Pre-Calibration Inspection");
  d.table(check_table(
      "Check", {"Visual inspection of enclosure and connectors", "Front panel terminal blocks present",
                "DB connectors mechanically verified", "USB communication established", "Unit powers up normally"}));
  d.paragraph("Comments:");

  d.section("Calibration Summary");
  d.paragraph(
      "The QM4264R unit identified in this report was factory calibrated on its programmable power subsystem "
      "using a BK Precision multimeter as the measurement reference.");
  d.paragraph("The recorded factory workflow was:");
  d.numbered({"verification of unit power-up and communication,", "calibration of programmable output voltage,",
              "calibration of analog voltage inputs", "calibration of analog voltage outputs,",
              "calibration of current measurements,", "functional verification of all interfaces,",
              "review of results and final release decision."});

  d.section("Voltage Calibration");
  d.subsection("Reference Instrument");
  {
    Table t;
    // The left column is sized by the first value of its width pair (122, with a share of 0), and
    // the right column takes share 1. This is the only table whose first column is not sized by
    // share alone.
    t.columns = {Column{{122, 0}, CellAlign::Left}, Column{{0, 1}, CellAlign::Left}};
    t.rows = {{cell("Reference DMM Model"), cell("BK Precision")},
              {cell("Reference DMM Serial Number"), cell("123A15205")},
              {cell("Calibration Certificate / Due Date"), cell("December 2026")}};
    d.table(std::move(t));
  }
  d.subsection("Voltage Calibration acceptance criteria");
  d.table(text_table(1, 3, true,
                     {{"Target", "Tolerance (\u00b1 mV)"},
                      {"Power supply", "50 mV"},
                      {"Analog inputs", "20 mV"},
                      {"Analog outputs", "20 mV"}}));

  d.section("Current Calibration");
  d.subsection("Current Measurement Method");
  d.paragraph(
      "Current calibration was performed using the BK Precision multimeter as the reference instrument, with "
      "the QM4264R output connected to a suitable calibration load. The current was set to specific target "
      "values using the programmable power output, and the corresponding current measurement readback from "
      "the unit was compared against the DMM reading.");
  d.subsection("Current Calibration acceptance criteria");
  d.table(text_table(1, 3, true,
                     {{"Target", "Tolerance"},
                      {"Power supply current", "\u00b13 mA"},
                      {"Relay current", "\u00b110 uA"},
                      {"USB port current", "\u00b110 mA"}}));

  d.section("Functional Verification");
  d.subsection("Core Functional Checks");
  d.table(check_table("Test", {"USB communication with host PC", "Ethernet interface basic link test",
                               "LCD / Speaker HMI basic operation", "Rotary encoder / push button operation",
                               "Programmable power output enable / disable", "Power output measurement readback",
                               "General purpose I/O check", "Relay check"}));
  d.subsection("Extended Checks");
  d.table(check_table("Test", {"USB host ports power switching", "CAN interface", "RS232 / RS485 communication test",
                               "I2C communication test", "SPI communication test", "UART communication test",
                               "USB device enumeration test"}));

  d.section("Final Disposition");
  d.table(text_table(2, 3, false,
                     {{"Calibration Result", "PASS"},
                      {"Functional Test Result", "PASS"},
                      {"Unit Released for Shipment", "YES"},
                      {"Comments / Deviations", ""}}));

  // The break puts Approval Record (section 10) and Revision Notes on a page of their own.
  d.page_break();

  d.section("Approval Record");
  {
    Table t = two_columns(1, 3, false);
    // The second place the date appears. The blank rows are the spaces left for handwriting.
    t.rows = {{cell("Test Date"), cell(inputs.date)},
              {cell("Operator Name"), blank(7)},
              {cell("Operator Signature"), blank(30.4)},
              {cell("Reviewer Name"), cell(reviewer_name())},
              {cell("Reviewer Signature"), blank(30.4)}};
    d.table(std::move(t));
  }

  d.section("Revision Notes");
  d.table(text_table(
      1, 4, true,
      {{"Version", "Change"}, {"1.0", "Initial structure for QM4264R factory calibration and test report"}}));

  return d.take();
}

}  // namespace qm::report
