/*
 * Drives the pdfinfo, pdffonts, pdfimages, pdftotext and pdftoppm command-line tools and cairo so
 * tests can inspect a generated PDF. run_program spawns a tool, collects its standard output and
 * throws on a failed start or a non-zero exit; each pdf_ function parses one tool's text into
 * plain structs. render_pages rasterises the pages into PNG files that PageImage loads to count
 * pixels of a colour, or of ink, in a rectangle.
 */
#include "pdf_probe.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>
#include <stdexcept>

#include <cairo.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qm::test {

// The child's stdout becomes the pipe's write end, and the parent closes its own copy of that end
// before reading, or read would never see end of file. Standard error is left as is, and the
// program is looked up on PATH.
std::string run_program(const std::vector<std::string>& argv) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(argv[0] + " failed");
  return text;
}

// Each field is set only when its pattern matches and otherwise keeps PdfInfo's default; only the
// first "Page size" line is read.
PdfInfo pdf_info(const std::filesystem::path& pdf) {
  const std::string text = run_program({"pdfinfo", pdf.string()});
  PdfInfo info;
  std::smatch m;
  if (std::regex_search(text, m, std::regex(R"(Pages:\s+(\d+))"))) info.pages = std::stoi(m[1]);
  if (std::regex_search(text, m, std::regex(R"(Page size:\s+([\d.]+) x ([\d.]+) pts)"))) {
    info.width = std::stod(m[1]);
    info.height = std::stod(m[2]);
  }
  if (std::regex_search(text, m, std::regex(R"(Title:\s+([^\n]*))"))) info.title = m[1];
  return info;
}

std::vector<PdfFont> pdf_fonts(const std::filesystem::path& pdf) {
  std::istringstream lines(run_program({"pdffonts", pdf.string()}));
  std::string header, rule, line;
  std::getline(lines, header);
  std::getline(lines, rule);
  // Columns are fixed-width; the dashed rule under the titles marks where each one starts and ends.
  std::vector<std::pair<std::size_t, std::size_t>> columns;
  // Each run of dashes is one column, from its first dash up to the space after it. Example: a
  // rule of "---- ---" gives the columns [0,4) and [5,8).
  for (std::size_t p = rule.find('-'); p != std::string::npos;) {
    const std::size_t end = rule.find(' ', p);
    columns.emplace_back(p, end == std::string::npos ? rule.size() : end);
    p = end == std::string::npos ? end : rule.find('-', end);
  }
  auto field = [&](const std::string& text, std::size_t column) {
    if (column >= columns.size() || columns[column].first >= text.size()) return std::string();
    std::string f = text.substr(columns[column].first, columns[column].second - columns[column].first);
    while (!f.empty() && f.back() == ' ') f.pop_back();
    return f;
  };
  std::vector<PdfFont> fonts;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    // Columns 0, 1 and 3 are the name, type and emb columns. A subset prefix such as "ABCDEF+" is
    // cut from the name.
    PdfFont font{field(line, 0), field(line, 1), field(line, 3) == "yes"};
    if (const auto plus = font.name.find('+'); plus != std::string::npos) font.name = font.name.substr(plus + 1);
    fonts.push_back(font);
  }
  return fonts;
}

std::vector<PdfImage> pdf_images(const std::filesystem::path& pdf) {
  std::istringstream lines(run_program({"pdfimages", "-list", pdf.string()}));
  std::vector<PdfImage> images;
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    if (n++ < 2) continue;
    std::istringstream fields(line);
    PdfImage image;
    int number = 0;
    fields >> image.page >> number >> image.type >> image.width >> image.height;
    // color comp bpc enc interp object ID, then the resolution.
    std::string skipped;
    for (int i = 0; i < 7; ++i) fields >> skipped;
    fields >> image.x_ppi >> image.y_ppi;
    // A line whose fields do not all parse, the two title lines aside, is dropped rather than kept
    // half-filled.
    if (fields) images.push_back(image);
  }
  return images;
}

namespace {

// &amp; is replaced last, so "&amp;lt;" becomes "&lt;" and not "<". Each search resumes after the
// inserted text, so a replacement is never rescanned.
std::string unescape_xml(std::string s) {
  const std::pair<const char*, const char*> entities[] = {{"&lt;", "<"},   {"&gt;", ">"},  {"&quot;", "\""},
                                                          {"&apos;", "'"}, {"&#39;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities) {
    for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + std::strlen(to))) {
      s.replace(p, std::strlen(from), to);
    }
  }
  return s;
}

}  // namespace

std::vector<PdfWord> pdf_words(const std::filesystem::path& pdf) {
  const std::string xhtml = run_program({"pdftotext", "-bbox", pdf.string(), "-"});
  std::vector<PdfWord> words;
  const std::regex token(
      R"re(<page [^>]*>|<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
  int page = 0;
  for (auto it = std::sregex_iterator(xhtml.begin(), xhtml.end(), token); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    // Group 1 matches only in the word alternative, so an unmatched group marks a page tag. The
    // first page's words therefore get page 1.
    if (!m[1].matched) {
      ++page;
      continue;
    }
    words.push_back(
        PdfWord{page, std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), unescape_xml(m[5])});
  }
  return words;
}

std::string pdf_layout_text(const std::filesystem::path& pdf, int page) {
  std::vector<std::string> argv{"pdftotext", "-layout"};
  // A page of zero or below converts the whole document.
  if (page > 0) {
    argv.insert(argv.end(), {"-f", std::to_string(page), "-l", std::to_string(page)});
  }
  argv.insert(argv.end(), {pdf.string(), "-"});
  return run_program(argv);
}

// Each run of spaces, tabs, newlines, form feeds or carriage returns becomes one space, and runs
// at the start or end vanish: "  a\n\n b " gives "a b".
std::string squeeze_spaces(const std::string& text) {
  std::string out;
  bool space = false;
  for (const char c : text) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\f' || c == '\r') {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

std::vector<std::filesystem::path> render_pages(const std::filesystem::path& pdf, const std::filesystem::path& prefix,
                                                int dpi) {
  // Results are picked from the prefix's directory by the prefix's file name plus a dash, with a
  // .png extension.
  std::filesystem::create_directories(prefix.parent_path());
  run_program({"pdftoppm", "-png", "-r", std::to_string(dpi), pdf.string(), prefix.string()});
  std::vector<std::filesystem::path> files;
  const std::string stem = prefix.filename().string() + "-";
  for (const auto& entry : std::filesystem::directory_iterator(prefix.parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(stem, 0) == 0 && entry.path().extension() == ".png") files.push_back(entry.path());
  }
  // pdftoppm pads page numbers to the width of the last one, so names sort in page order.
  std::sort(files.begin(), files.end());
  return files;
}

// The copy goes to a name suffixed with the process id and is then renamed, so the final name only
// ever shows a complete file, even when several test processes keep artifacts at once.
void keep_artifact(const std::filesystem::path& file, const std::string& name) {
  const std::filesystem::path dir(QM_REPORT_ARTIFACT_DIR);
  std::filesystem::create_directories(dir);
  const std::filesystem::path partial = dir / (name + ".part-" + std::to_string(getpid()));
  std::filesystem::copy_file(file, partial, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::rename(partial, dir / name);
}

PageImage::PageImage(const std::filesystem::path& png) : surface_(cairo_image_surface_create_from_png(png.c_str())) {
  if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) throw std::runtime_error("cannot read " + png.string());
}

PageImage::~PageImage() { cairo_surface_destroy(surface_); }

int PageImage::width() const { return cairo_image_surface_get_width(surface_); }

int PageImage::height() const { return cairo_image_surface_get_height(surface_); }

// The rectangle is half-open, [x0,x1) by [y0,y1), and clipped to the image. The surface is flushed
// so pending drawing reaches the data. Each pixel is read as one native 32-bit word with red,
// green and blue in bits 16–23, 8–15 and 0–7, and every channel must lie within the tolerance: rgb
// 0x336699 with tolerance 2 accepts red 0x31 to 0x35.
int PageImage::count_colour(int x0, int y0, int x1, int y1, unsigned rgb, int tolerance) const {
  cairo_surface_flush(surface_);
  const unsigned char* data = cairo_image_surface_get_data(surface_);
  const int stride = cairo_image_surface_get_stride(surface_);
  const int want[3] = {static_cast<int>((rgb >> 16) & 0xff), static_cast<int>((rgb >> 8) & 0xff),
                       static_cast<int>(rgb & 0xff)};
  int count = 0;
  for (int y = std::max(0, y0); y < std::min(height(), y1); ++y) {
    for (int x = std::max(0, x0); x < std::min(width(), x1); ++x) {
      std::uint32_t px = 0;
      std::memcpy(&px, data + y * stride + x * 4, 4);
      const int got[3] = {static_cast<int>((px >> 16) & 0xff), static_cast<int>((px >> 8) & 0xff),
                          static_cast<int>(px & 0xff)};
      if (std::abs(got[0] - want[0]) <= tolerance && std::abs(got[1] - want[1]) <= tolerance &&
          std::abs(got[2] - want[2]) <= tolerance) {
        ++count;
      }
    }
  }
  return count;
}

// Ink is every pixel of the clipped rectangle that is not within 24 of white on each channel.
// Example: a 10 by 10 rectangle holding 70 near-white pixels gives 30.
int PageImage::count_ink(int x0, int y0, int x1, int y1) const {
  const int total = (std::min(width(), x1) - std::max(0, x0)) * (std::min(height(), y1) - std::max(0, y0));
  return total - count_colour(x0, y0, x1, y1, 0xffffff, 24);
}

}  // namespace qm::test
