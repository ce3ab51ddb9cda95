// Inputs from outside (the device's serial number and revisions) are printed as they stand, however
// long or unusual: they wrap inside their cells and never push text off the page or out of its band.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "report_file.hpp"
#include "report_pdf.hpp"
#include "report_style.hpp"
#include "support/pdf_probe.hpp"

namespace qm::report {
namespace {

namespace fs = std::filesystem;
using namespace qm::test;

std::string remove_spaces(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != ' ' && c != '\n' && c != '\f') out += c;
  }
  return out;
}

// Every word lies between the side margins, and either in the body or in the footer (page numbers).
void expect_intact_layout(const fs::path& pdf, const std::string& label) {
  const std::vector<PdfWord> words = pdf_words(pdf);
  ASSERT_FALSE(words.empty()) << label;
  for (const PdfWord& w : words) {
    EXPECT_GE(w.x_min, style::margin_x - 0.5) << label << ": \"" << w.text << "\" on page " << w.page;
    EXPECT_LE(w.x_max, style::margin_x + style::text_width + 0.5) << label << ": \"" << w.text << "\"";
    const bool in_body = w.y_min >= style::body_top - 6 && w.y_max <= style::body_bottom + 6;
    const bool page_number = w.y_min >= style::footer_top && (w.text == "|" || w.text == std::to_string(w.page)) &&
                             w.y_max <= style::page_height - 20;
    EXPECT_TRUE(in_body || page_number) << label << ": \"" << w.text << "\" at y " << w.y_min << ".." << w.y_max
                                        << " on page " << w.page;
  }
  for (const PdfFont& font : pdf_fonts(pdf)) {
    EXPECT_TRUE(font.name.rfind("Montserrat-", 0) == 0 || font.name == "DejaVuSansMono-Bold")
        << label << ": " << font.name;
    EXPECT_TRUE(font.embedded) << label << ": " << font.name;
  }
}

struct InputCase {
  const char* label;
  ReportInputs inputs;
  std::vector<std::string> printed;  // must appear as they are, in this order (spaces aside: long texts wrap)
  int min_pages, max_pages;
};

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(ReportInputs, UnusualInputsPrintAsTheyAreWithoutBreakingTheLayout) {
  const std::string long_serial = repeat("0123456789ABCDEF", 25);            // 400 characters, no space
  const std::string long_firmware = repeat("release candidate build ", 60);  // wraps at word boundaries
  const std::string huge_serial = repeat("9876543210", 2500);                // taller than a page in its cell
  const InputCase cases[] = {
      {"ordinary", {"2401000000042", "0.4.1", "v2", "05/03/2026"}, {"2401000000042"}, 5, 5},
      {"long serial", {long_serial, "0.4.1", "v2", "05/03/2026"}, {long_serial}, 5, 6},
      {"long firmware", {"2401000000042", long_firmware, "v2", "05/03/2026"}, {remove_spaces(long_firmware)}, 5, 7},
      {"non-ASCII",
       {"\u00c4\u00d6\u00dc-\u00df\u00e7\u00f1-\u03a9\u03a3\u03c0-\u0416\u0429\u042f", "1.0.0-\u03b2", "v2\u2013\u017d",
        "05/03/2026"},
       {"Serial Number (S/N)", "\u00c4\u00d6\u00dc-\u00df\u00e7\u00f1-\u03a9\u03a3\u03c0-\u0416\u0429\u042f",
        "Hardware Revision", "v2\u2013\u017d", "Firmware Revision", "1.0.0-\u03b2"},
       5,
       5},
      {"markup in revisions",
       {"SN", "<i>0.4</i>&amp;{#}", "v<1>&\"'", "05/03/2026"},
       {"Hardware Revision", "v<1>&\"'", "Firmware Revision", "<i>0.4</i>&amp;{#}"},
       5,
       5},
      {"outside the fonts", {"\u65e5\u672c-\U0001F642-\u0627\u0644", "0.4.1", "v2", "05/03/2026"}, {}, 5, 5},
      {"not UTF-8, NUL, controls",
       {std::string("AB\xff\xfe"
                    "CD\0EF\t\x01GH",
                    13),
        "0.4.1", "v2\n3", "05/03/2026"},
       {"AB", "CD", "EF", "GH"},
       5,
       5},
      {"empty", {"", "", "", ""}, {"Serial Number (S/N)"}, 5, 5},
      {"huge serial", {huge_serial, "0.4.1", "v2", "05/03/2026"}, {huge_serial}, 7, 14},
  };
  const ScratchDir scratch;
  const fs::path& dir = scratch.path();
  int n = 0;
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path pdf = dir / ("case-" + std::to_string(++n) + ".pdf");
    std::string bytes;
    ASSERT_NO_THROW(bytes = render_report_pdf(c.inputs));
    write_report_file(pdf.string(), bytes);
    const PdfInfo info = pdf_info(pdf);
    EXPECT_GE(info.pages, c.min_pages);
    EXPECT_LE(info.pages, c.max_pages);
    // Content order, without the footers (an input may run on over several pages): each piece after the
    // one before it, and the fixed texts that follow the inputs still there after them.
    const std::string text =
        remove_spaces(run_program({"pdftotext", "-raw", "-x", "0", "-y", "0", "-W", "596", "-H",
                                   std::to_string(int(style::footer_top) - 1), pdf.string(), "-"}));
    std::vector<std::string> in_order = c.printed;
    in_order.insert(in_order.end(), {"10. Approval Record", "Initial structure"});
    std::size_t at = 0;
    for (const std::string& piece : in_order) {
      const std::string wanted = remove_spaces(piece);
      const std::size_t found = text.find(wanted, at);
      EXPECT_NE(found, std::string::npos)
          << "not printed as it is, after what comes before it: " << piece.substr(0, 80);
      if (found != std::string::npos) at = found + wanted.size();
    }
    expect_intact_layout(pdf, c.label);
  }
  // The odd-looking cases are kept for a person to look at.
  for (const auto& [pdf, name] : {std::pair{"case-2.pdf", "long-serial"}, std::pair{"case-9.pdf", "huge-serial"}}) {
    const auto pages = render_pages(dir / pdf, dir / name, 60);
    for (std::size_t i = 0; i < pages.size(); ++i) {
      keep_artifact(pages[i], std::string(name) + "-page-" + std::to_string(i + 1) + ".png");
    }
  }
}

}  // namespace
}  // namespace qm::report
