#pragma once
// Reads a PDF back with the poppler command-line tools, for the report's tests.
#include <filesystem>
#include <string>
#include <vector>

#include <cairo.h>

#include "scratch_dir.hpp"

namespace qm::test {

// Runs a program (no shell) and returns its standard output; throws when it exits non-zero.
std::string run_program(const std::vector<std::string>& argv);

struct PdfInfo {
  int pages = 0;
  double width = 0, height = 0;  // of the first page, in points
  std::string title;
};
PdfInfo pdf_info(const std::filesystem::path& pdf);

struct PdfFont {
  std::string name;  // without the subset tag ("ABCDEF+")
  std::string type;
  bool embedded = false;
};
std::vector<PdfFont> pdf_fonts(const std::filesystem::path& pdf);

struct PdfImage {
  int page = 0;
  int width = 0, height = 0;
  std::string type;             // "image", "smask", ...
  double x_ppi = 0, y_ppi = 0;  // pixels per inch as drawn on the page
};
std::vector<PdfImage> pdf_images(const std::filesystem::path& pdf);

struct PdfWord {
  int page = 0;  // from 1
  double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
  std::string text;
};
std::vector<PdfWord> pdf_words(const std::filesystem::path& pdf);

// pdftotext -layout of one page (from 1) or of all pages (0).
std::string pdf_layout_text(const std::filesystem::path& pdf, int page = 0);

// Collapses every run of white space to one blank.
std::string squeeze_spaces(const std::string& text);

// Renders every page as <prefix>-<n>.png at the given resolution; returns the files in page order.
std::vector<std::filesystem::path> render_pages(const std::filesystem::path& pdf, const std::filesystem::path& prefix,
                                                int dpi);

// Copies a file into the artefact folder under `name`, replacing an older copy in one step (several test
// processes may keep the same artefact at once).
void keep_artifact(const std::filesystem::path& file, const std::string& name);

// A rendered page image, for looking at colours.
class PageImage {
 public:
  explicit PageImage(const std::filesystem::path& png);
  ~PageImage();
  PageImage(const PageImage&) = delete;
  PageImage& operator=(const PageImage&) = delete;
  int width() const;
  int height() const;
  // Counts pixels in the rectangle (image pixels) within `tolerance` of the colour in every channel.
  int count_colour(int x0, int y0, int x1, int y1, unsigned rgb, int tolerance) const;
  // Counts pixels in the rectangle that are not (near) white.
  int count_ink(int x0, int y0, int x1, int y1) const;

 private:
  cairo_surface_t* surface_;
};

}  // namespace qm::test
