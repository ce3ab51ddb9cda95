// The rendered report read back with poppler: page size and count, fonts, every text in order, the
// inputs as plain text, page numbers and logo by page parity, the page break before the approval record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>

#include "print_logo.hpp"
#include "report_file.hpp"
#include "report_pdf.hpp"
#include "report_style.hpp"
#include "support/pdf_probe.hpp"

namespace qm::report {
namespace {

namespace fs = std::filesystem;
using namespace qm::test;

// Markup of every kind the report could be mistaken for: HTML/XML, entities, Markdown, TeX, printf.
const std::string markup_serial = "<b>*#_&amp;{}</b>\\$x$%s`[a](b)";
// The same date feeds both date cells, so one test can find it in both the manufacturing row and
// the test-date row.
const std::string date = "04/03/2026";

// One report is rendered once and shared by every test. The static members are raw pointers
// created in SetUpTestSuite, each built from the one before: the PDF path lies under the scratch
// folder, and the pages and words are read from the PDF. TearDownTestSuite deletes them, with the
// scratch folder last.
class ReportPdf : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new ScratchDir;
    pdf_ = new fs::path(scratch_->path() / "report.pdf");
    // The serial is the markup string, so any stage that interpreted markup would change what is
    // printed and fail the text tests.
    write_report_file(pdf_->string(), render_report_pdf(ReportInputs{markup_serial, "0.4.1", "v2", date}));
    // Page images at 60 dpi; the logo test scales its point boxes by 60/72 to match them.
    pages_ = new std::vector<fs::path>(render_pages(*pdf_, scratch_->path() / "report", 60));
    words_ = new std::vector<PdfWord>(pdf_words(*pdf_));
    // Kept for a person to look at beside the layout description.
    keep_artifact(*pdf_, "report.pdf");
    for (std::size_t i = 0; i < pages_->size(); ++i) {
      keep_artifact((*pages_)[i], "report-page-" + std::to_string(i + 1) + ".png");
    }
  }
  static void TearDownTestSuite() {
    delete pdf_;
    delete pages_;
    delete words_;
    delete scratch_;
  }

  // Words carry 1-based page numbers, the same numbers the tests use to index pages_ at page - 1.
  static std::vector<PdfWord> words_on(int page) {
    std::vector<PdfWord> out;
    for (const auto& w : *words_) {
      if (w.page == page) out.push_back(w);
    }
    return out;
  }

  static ScratchDir* scratch_;
  static fs::path* pdf_;
  static std::vector<fs::path>* pages_;
  static std::vector<PdfWord>* words_;
};

ScratchDir* ReportPdf::scratch_ = nullptr;
fs::path* ReportPdf::pdf_ = nullptr;
std::vector<fs::path>* ReportPdf::pages_ = nullptr;
std::vector<PdfWord>* ReportPdf::words_ = nullptr;

// Five pages for ordinary inputs; several tests walk pages 1 to this number.
constexpr int expected_pages = 5;

TEST_F(ReportPdf, IsA4PortraitWithFivePagesAndItsTitle) {
  const PdfInfo info = pdf_info(*pdf_);
  EXPECT_EQ(info.pages, expected_pages);
  // 595.276 × 841.89 points is A4: 210 × 297 mm at 72/25.4 points per mm.
  EXPECT_NEAR(info.width, 595.276, 0.01);
  EXPECT_NEAR(info.height, 841.89, 0.01);
  EXPECT_EQ(info.title, "QM4264R - Factory Calibration and Test Report");
  EXPECT_EQ(pages_->size(), static_cast<std::size_t>(expected_pages));
}

TEST_F(ReportPdf, UsesOnlyTheReportFontsAllEmbedded) {
  const std::set<std::string> allowed{"Montserrat-Regular", "Montserrat-Italic", "Montserrat-Bold",
                                      "Montserrat-BoldItalic", "DejaVuSansMono-Bold"};
  std::set<std::string> used;
  for (const PdfFont& font : pdf_fonts(*pdf_)) {
    EXPECT_TRUE(allowed.count(font.name)) << "unexpected font " << font.name;
    EXPECT_TRUE(font.embedded) << font.name << " is not embedded";
    // The resources are .ttf files, so each embedded font must also report a TrueType type.
    EXPECT_NE(font.type.find("TrueType"), std::string::npos) << font.name << " is " << font.type;
    used.insert(font.name);
  }
  // Italics are part of the font set but no text of the report is set in them.
  EXPECT_EQ(used, (std::set<std::string>{"Montserrat-Regular", "Montserrat-Bold", "DejaVuSansMono-Bold"}));
}

TEST_F(ReportPdf, HoldsEverySectionAndTextInOrder) {
  // Text in reading order from pdftotext -raw, with whitespace passed through squeeze_spaces so
  // wrapped lines can be matched against the single-line strings below.
  const std::string text = squeeze_spaces(run_program({"pdftotext", "-raw", pdf_->string(), "-"}));
  const std::vector<std::string> expected{
      "QM4264R - Factory Calibration and Test Report",
      "1. Document Purpose",
      "This document presents the factory calibration and final inspection results for the QM4264R identified "
      "below. It combines:",
      "unit identification,",
      "used calibration equipment,",
      "programmable power supply calibration records,",
      "current measurement calibration records,",
      "core functional verification,",
      "final release approval.",
      "This report is structured as a factory calibration and release record for the unit under test.",
      "2. Product Identification",
      "Product",
      "QM4264R Test Sequencer",
      "Serial Number (S/N)",
      markup_serial,
      "Hardware Revision",
      "v2",
      "Firmware Revision",
      "0.4.1",
      "Manufacturing Date",
      date,
      "3. Calibration and Test Setup",
      "3.1. Used Equipment",
      "Equipment",
      "Purpose",
      "BK Precision multimeter",
      "Reference instrument for voltage and current calibration",
      "Test PC",
      "Firmware loading, API-based checks, production utilities",
      "Power supply",
      "Input supply used during factory calibration and test",
      "USB cable",
      "Communication with host PC",
      "Suitable load / calibration fixture",
      "Stable load condition for current verification",
      "3.2. Environmental Conditions",
      "Parameter",
      "Recorded Value",
      "Ambient temperature",
      "23\u00b0C",
      "Relative humidity",
      "45%",
      "Warm-up time before calibration",
      "15 minutes",
      "3.3. Test Setup Used",
      "The following setup was used during factory calibration and test:",
      "the QM4264R was powered from its 24 V DC input supply,",
      "the unit was connected to the test PC using Ethernet,",
      "the BK Precision multimeter was connected to the programmable power output, Analog inputs/outputs, or "
      "current measurement path as required (Current measurement include : Relay, power supply, and USB ports),",
      "the calibration fixture or load was applied for current verification,",
      "the unit was allowed to reach thermal stability before final values were recorded.",
      "4. Pre-Calibration Inspection",
      "Check",
      "Status",
      "Visual inspection of enclosure and connectors",
      "PASS",
      "Front panel terminal blocks present",
      "PASS",
      "DB connectors mechanically verified",
      "PASS",
      "USB communication established",
      "PASS",
      "Unit powers up normally",
      "PASS",
      "Comments:",
      "5. Calibration Summary",
      "The QM4264R unit identified in this report was factory calibrated on its programmable power subsystem using "
      "a BK Precision multimeter as the measurement reference.",
      "The recorded factory workflow was:",
      "1. verification of unit power-up and communication,",
      "2. calibration of programmable output voltage,",
      "3. calibration of analog voltage inputs",
      "4. calibration of analog voltage outputs,",
      "5. calibration of current measurements,",
      "6. functional verification of all interfaces,",
      "7. review of results and final release decision.",
      "6. Voltage Calibration",
      "6.1. Reference Instrument",
      "Reference DMM Model",
      "BK Precision",
      "Reference DMM Serial Number",
      "123A15205",
      "Calibration Certificate / Due Date",
      "December 2026",
      "6.2. Voltage Calibration acceptance criteria",
      "Target",
      "Tolerance (\u00b1 mV)",
      "Power supply",
      "50 mV",
      "Analog inputs",
      "20 mV",
      "Analog outputs",
      "20 mV",
      "7. Current Calibration",
      "7.1. Current Measurement Method",
      "Current calibration was performed using the BK Precision multimeter as the reference instrument, with the "
      "QM4264R output connected to a suitable calibration load. The current was set to specific target values "
      "using the programmable power output, and the corresponding current measurement readback from the unit was "
      "compared against the DMM reading.",
      "7.2. Current Calibration acceptance criteria",
      "Target",
      "Tolerance",
      "Power supply current",
      "\u00b13 mA",
      "Relay current",
      "\u00b110 uA",
      "USB port current",
      "\u00b110 mA",
      "8. Functional Verification",
      "8.1. Core Functional Checks",
      "Test",
      "Status",
      "USB communication with host PC",
      "PASS",
      "Ethernet interface basic link test",
      "PASS",
      "LCD / Speaker HMI basic operation",
      "PASS",
      "Rotary encoder / push button operation",
      "PASS",
      "Programmable power output enable / disable",
      "PASS",
      "Power output measurement readback",
      "PASS",
      "General purpose I/O check",
      "PASS",
      "Relay check",
      "PASS",
      "8.2. Extended Checks",
      "Test",
      "Status",
      "USB host ports power switching",
      "PASS",
      "CAN interface",
      "PASS",
      "RS232 / RS485 communication test",
      "PASS",
      "I2C communication test",
      "PASS",
      "SPI communication test",
      "PASS",
      "UART communication test",
      "PASS",
      "USB device enumeration test",
      "PASS",
      "9. Final Disposition",
      "Calibration Result",
      "PASS",
      "Functional Test Result",
      "PASS",
      "Unit Released for Shipment",
      "YES",
      "Comments / Deviations",
      "10. Approval Record",
      "Test Date",
      date,
      "Operator Name",
      "Operator Signature",
      "Reviewer Name",
      "Helena Marquardt",
      "Reviewer Signature",
      "11. Revision Notes",
      "Version",
      "Change",
      "1.0",
      "Initial structure for QM4264R factory calibration and test report",
  };
  // at only moves forward: each piece is searched for from the end of the last match, so a piece
  // that is present but too early fails. For example, if "v2" ends at offset 1202, "Firmware
  // Revision" must start at 1202 or later.
  std::size_t at = 0;
  for (const std::string& piece : expected) {
    const std::size_t found = text.find(piece, at);
    // ASSERT stops at the first miss and shows 400 characters from the last good offset, the place
    // where the expected text went astray.
    ASSERT_NE(found, std::string::npos) << "missing, or out of order: \"" << piece << "\" after offset " << at
                                        << " in:\n"
                                        << text.substr(at, 400);
    at = found + piece.size();
  }
}

TEST_F(ReportPdf, SetsTheDateInBothDateCells) {
  const std::string text = pdf_layout_text(*pdf_);
  int rows = 0;
  std::size_t start = 0;
  // Walks the layout text line by line; a last line without a newline ends at the text's end.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = squeeze_spaces(text.substr(start, end - start));
    if (line.find("Manufacturing Date") != std::string::npos || line.find("Test Date") != std::string::npos) {
      // The date must be the last characters of the row, after the label and any spacing.
      EXPECT_EQ(line.substr(line.size() - date.size()), date) << line;
      ++rows;
    }
    start = end + 1;
  }
  // Exactly two rows: a third would mean a label repeated, and none would mean the rows were lost
  // from the layout text.
  EXPECT_EQ(rows, 2);
}

TEST_F(ReportPdf, PrintsTheSerialNumberAsPassedInTheMonospacedRedStyle) {
  const std::string text = pdf_layout_text(*pdf_, 1);
  const std::size_t row = text.find("Serial Number (S/N)");
  ASSERT_NE(row, std::string::npos);
  // The row is cut at its newline; with the markup string unchanged, it reads label, one space,
  // serial.
  const std::string line = text.substr(row, text.find('\n', row) - row);
  EXPECT_EQ(squeeze_spaces(line), "Serial Number (S/N) " + markup_serial);

  // The serial's cell shows the accent colour; the hardware revision's cell does not.
  const ScratchDir scratch;
  // 144 dpi gives 2 pixels per point (px below), fine enough to count coloured pixels inside a
  // word's box.
  const auto png = render_pages(*pdf_, scratch.path() / "sharp", 144);
  ASSERT_FALSE(png.empty());
  const PageImage page(png.front());
  const double px = 144.0 / 72.0;
  // Counts pixels near #B12146, style::serial_colour, with tolerance 40, inside the box of the
  // first page-1 word equal to word. The result -1 means no such word, so a serial that is missing
  // or split also fails the check below.
  auto red_in_word = [&](const std::string& word) {
    for (const PdfWord& w : words_on(1)) {
      if (w.text == word) {
        return page.count_colour(static_cast<int>(w.x_min * px), static_cast<int>(w.y_min * px),
                                 static_cast<int>(w.x_max * px), static_cast<int>(w.y_max * px), 0xB12146, 40);
      }
    }
    return -1;
  };
  EXPECT_GT(red_in_word(markup_serial), 40);
  // v2 is set in body colour, so none of its pixels may come near the serial colour.
  EXPECT_EQ(red_in_word("v2"), 0);
}

// Under every header row runs a dark rule, across the whole row, where the body rows have light ones.
TEST_F(ReportPdf, RulesEveryHeaderRowOffInDarkGrey) {
  const ScratchDir scratch;
  // 288 dpi gives 4 pixels per point, so a thin rule still spans whole pixel rows.
  constexpr int dpi = 288;
  const double px = dpi / 72.0;
  const auto png = render_pages(*pdf_, scratch.path() / "rules", dpi);
  ASSERT_EQ(png.size(), static_cast<std::size_t>(expected_pages));

  // The pixel row below `word` (within the cell's bottom inset) that is a line of `rgb` across the
  // word's width, or -1.
  auto rule_below = [&](const PageImage& page, const PdfWord& word, unsigned rgb) {
    // Searches from the word's bottom edge down one cell inset, across the word's width. A pixel
    // row counts as a rule when at least 90% of its pixels match within tolerance 24. For example,
    // a word 20 pt wide spans 80 pixels, so 72 must match.
    const int x0 = static_cast<int>(word.x_min * px), x1 = static_cast<int>(word.x_max * px);
    const int y0 = static_cast<int>(word.y_max * px);
    const int y1 = static_cast<int>((word.y_max + style::cell_inset_y) * px);
    for (int y = y0; y < y1; ++y) {
      if (page.count_colour(x0, y, x1, y + 1, rgb, 24) >= (x1 - x0) * 9 / 10) return y;
    }
    return -1;
  };

  // A header cell of each of the five header tables, and a body cell for contrast; body-sized words
  // only, so headings that share a word do not count.
  const std::vector<std::pair<std::string, bool>> cells{
      {"Purpose", true}, {"Parameter", true}, {"Target", true}, {"Version", true}, {"Ambient", false}};
  std::map<std::string, int> seen;
  for (const auto& [text, header] : cells) {
    for (const PdfWord& w : *words_) {
      // Skips words taller than 1.5 × body_size (15 pt), so a heading word equal to a cell's text
      // is not taken for the cell.
      if (w.text != text || w.y_max - w.y_min > 1.5 * style::body_size) continue;
      // Word pages are 1-based and the image list is 0-based.
      const PageImage page(png[static_cast<std::size_t>(w.page - 1)]);
      ++seen[text];
      if (header) {
        EXPECT_GE(rule_below(page, w, 0x666666), 0)
            << "no #666666 rule under the header cell \"" << text << "\" on page " << w.page;
      } else {
        // A body cell must show no dark rule under it, only the light #DDDDDD rule
        // (style::rule_colour).
        EXPECT_EQ(rule_below(page, w, 0x666666), -1) << "\"" << text << "\" on page " << w.page;
        EXPECT_GE(rule_below(page, w, 0xDDDDDD), 0) << "\"" << text << "\" on page " << w.page;
      }
    }
  }
  // Checks how often each word was tested, so a table that is missing cannot pass by leaving
  // nothing to check. Target occurs in two header tables.
  EXPECT_EQ(seen, (std::map<std::string, int>{
                      {"Ambient", 1}, {"Parameter", 1}, {"Purpose", 1}, {"Target", 2}, {"Version", 1}}));
}

TEST_F(ReportPdf, NumbersPagesOnTheRightOfOddAndTheLeftOfEvenPages) {
  for (int page = 1; page <= expected_pages; ++page) {
    const PdfWord* number = nullptr;
    const PdfWord* bar = nullptr;
    for (const PdfWord& w : *words_) {
      // Only footer words are looked at: those whose top lies at or below footer_top.
      if (w.page != page || w.y_min < style::footer_top) continue;
      if (w.text == std::to_string(page)) number = &w;
      if (w.text == "|") bar = &w;
    }
    ASSERT_NE(number, nullptr) << "page " << page;
    ASSERT_NE(bar, nullptr) << "page " << page;
    // On odd pages the number sits flush with the right text edge, with the bar to its left. Even
    // pages mirror this against the left margin, within 1 pt.
    if (page % 2 == 1) {
      EXPECT_NEAR(number->x_max, style::margin_x + style::text_width, 1.0) << "page " << page;
      EXPECT_LT(bar->x_max, number->x_min) << "page " << page;
    } else {
      EXPECT_NEAR(number->x_min, style::margin_x, 1.0) << "page " << page;
      EXPECT_GT(bar->x_min, number->x_max) << "page " << page;
    }
  }
}

TEST_F(ReportPdf, StartsTheApprovalRecordOnANewPage) {
  int approval_page = 0;
  for (const PdfWord& w : *words_) {
    // The last occurrence wins, so this is the page on which "Approval" last appears.
    if (w.text == "Approval") approval_page = w.page;
  }
  ASSERT_EQ(approval_page, expected_pages);
  std::vector<PdfWord> body;
  for (const PdfWord& w : words_on(approval_page)) {
    // Keeps only words ending above body_bottom, which leaves out the footer.
    if (w.y_max < style::body_bottom) body.push_back(w);
  }
  ASSERT_FALSE(body.empty());
  const auto top =
      std::min_element(body.begin(), body.end(), [](const PdfWord& a, const PdfWord& b) { return a.y_min < b.y_min; });
  EXPECT_EQ(top->text, "10.");
  // The section number is the topmost body word and lies within 5 pt of body_top, so nothing
  // precedes it on that page.
  EXPECT_LT(top->y_min, style::body_top + 5);
  // The section before it ends on the page before.
  for (const PdfWord& w : words_on(approval_page - 1)) {
    // Finding the last word of the preceding section on the page before ends the test
    // successfully.
    if (w.text == "Deviations") return;
  }
  ADD_FAILURE() << "\"Comments / Deviations\" is not on the page before the approval record";
}

TEST_F(ReportPdf, ShowsTheLogoOnEveryPageLeftOnOddRightOnEven) {
  std::map<int, int> logos;
  for (const PdfImage& image : pdf_images(*pdf_)) {
    // Counts only entries whose type is image, skipping mask entries and any other kind pdf_images
    // lists.
    if (image.type != "image") continue;
    ++logos[image.page];
    // At print resolution: the resource's 3023 pixels across one inch would be ten times what print needs.
    EXPECT_NEAR(image.x_ppi, print_ppi, 3) << "page " << image.page;
    EXPECT_NEAR(image.y_ppi, print_ppi, 3) << "page " << image.page;
  }
  // Exactly one logo on each page.
  for (int page = 1; page <= expected_pages; ++page) EXPECT_EQ(logos[page], 1) << "page " << page;

  // The pages are at 60 dpi, so points scale by 60/72. The box covers 28 to 47 pt from the top,
  // one logo width in from each text edge.
  const double px = 60.0 / 72.0;
  auto box = [&](const PageImage& image, double x0, double x1) {
    return image.count_ink(static_cast<int>(x0 * px), static_cast<int>(28 * px), static_cast<int>(x1 * px),
                           static_cast<int>(47 * px));
  };
  const double left = style::margin_x, right = style::margin_x + style::text_width;
  for (std::size_t i = 0; i < pages_->size(); ++i) {
    const PageImage image((*pages_)[i]);
    const int on_left = box(image, left, left + style::logo_width);
    const int on_right = box(image, right - style::logo_width, right);
    // Index 0 is page 1, so even indices are odd pages: ink on the left and none on the right. Odd
    // indices mirror this.
    if (i % 2 == 0) {
      EXPECT_GT(on_left, 50) << "page " << i + 1;
      EXPECT_EQ(on_right, 0) << "page " << i + 1;
    } else {
      EXPECT_EQ(on_left, 0) << "page " << i + 1;
      EXPECT_GT(on_right, 50) << "page " << i + 1;
    }
  }
}

}  // namespace
}  // namespace qm::report
