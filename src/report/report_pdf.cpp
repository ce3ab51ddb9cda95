/*
 * Turns report inputs into PDF bytes held in a string. The inputs are built into a document and
 * the embedded logo is decoded. A Cairo PDF surface then streams its output into the string while
 * the typesetter draws the document through a Pango context made from the private font map. Cairo
 * errors become exceptions at each stage: a bad logo or a drawing error raises compilation_failed,
 * and a surface that cannot be created or finished raises export_failed. The font set, logo and
 * string all outlive the contexts that use them.
 */
#include "report_pdf.hpp"

#include <new>
#include <string_view>

#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include "graphics_handles.hpp"
#include "print_logo.hpp"
#include "private_fonts.hpp"
#include "report_document.hpp"
#include "report_error.hpp"
#include "report_resources.hpp"
#include "report_style.hpp"
#include "typesetter.hpp"

namespace qm::report {
namespace {

// Cursor over the in-memory PNG that Cairo's read callback advances; offset counts the bytes
// already handed out.
struct PngReader {
  std::string_view bytes;
  std::size_t offset = 0;
};

cairo_status_t read_png(void* closure, unsigned char* data, unsigned int length) {
  auto* reader = static_cast<PngReader*>(closure);
  // Asking for more bytes than remain returns a read error rather than a short copy, so a
  // truncated PNG leaves the surface in an error state. The subtraction cannot wrap, because
  // offset only grows by lengths that passed this check.
  if (reader->bytes.size() - reader->offset < length) return CAIRO_STATUS_READ_ERROR;
  reader->bytes.copy(reinterpret_cast<char*>(data), length, reader->offset);
  reader->offset += length;
  return CAIRO_STATUS_SUCCESS;
}

// Cairo's write callback: each chunk is appended to the caller's string. An allocation failure is
// returned as a Cairo status, because a C++ exception must not unwind through the C library's
// frames.
cairo_status_t append_pdf(void* closure, const unsigned char* data, unsigned int length) {
  try {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
  } catch (const std::bad_alloc&) {
    return CAIRO_STATUS_NO_MEMORY;
  }
}

// A failed decode leaves the surface in an error state rather than null, so the status is read and
// turned into compilation_failed naming logo.png.
SurfacePtr load_logo() {
  PngReader reader{logo_png()};
  SurfacePtr logo(cairo_image_surface_create_from_png_stream(read_png, &reader));
  if (const cairo_status_t status = cairo_surface_status(logo.get()); status != CAIRO_STATUS_SUCCESS) {
    throw compilation_failed({std::string("logo.png: ") + cairo_status_to_string(status)});
  }
  return at_print_resolution(logo.get(), style::logo_width);
}

ContextPtr make_context(PangoFontMap* map, cairo_t* cr) {
  ContextPtr context(pango_font_map_create_context(map));
  // Outline metrics at the exact sizes asked for: no hinting, no rounding to device pixels.
  FontOptionsPtr options(cairo_font_options_create());
  cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(options.get(), CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options(context.get(), options.get());
  // 72 units per inch, so Pango sizes are PostScript points and match the style constants one to
  // one.
  pango_cairo_context_set_resolution(context.get(), 72.0);
  // Unrounded positions keep glyph advances fractional, consistent with the unhinted metrics set
  // above.
  pango_context_set_round_glyph_positions(context.get(), FALSE);
  // Aligns the Pango context with the Cairo context's target and transform before any layout is
  // made from it.
  pango_cairo_update_context(cr, context.get());
  return context;
}

}  // namespace

std::string render_report_pdf(const ReportInputs& inputs) {
  const Document document = build_report_document(inputs);
  SurfacePtr logo = load_logo();
  PrivateFonts fonts;

  std::string pdf;
  // Page size comes from style, in points. Every chunk Cairo writes lands in pdf, so pdf must
  // outlive the surface.
  SurfacePtr surface(cairo_pdf_surface_create_for_stream(append_pdf, &pdf, style::page_width, style::page_height));
  if (const cairo_status_t status = cairo_surface_status(surface.get()); status != CAIRO_STATUS_SUCCESS) {
    throw export_failed({cairo_status_to_string(status)});
  }
  cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_TITLE, report_title);
  {
    // The Cairo context, the Pango context and the typesetter are destroyed at the end of this
    // block, before the surface is finished.
    CairoPtr cr(cairo_create(surface.get()));
    ContextPtr context = make_context(fonts.font_map(), cr.get());
    Typesetter typesetter(cr.get(), context.get(), logo.get());
    typesetter.typeset(document);
    if (const cairo_status_t status = cairo_status(cr.get()); status != CAIRO_STATUS_SUCCESS) {
      throw compilation_failed({cairo_status_to_string(status)});
    }
  }
  // Finishing flushes the remaining PDF into the string; write errors only show in the status
  // checked afterwards.
  cairo_surface_finish(surface.get());
  if (const cairo_status_t status = cairo_surface_status(surface.get()); status != CAIRO_STATUS_SUCCESS) {
    throw export_failed({cairo_status_to_string(status)});
  }
  // Destroys the surface before returning, so no callback still refers to pdf when it is moved
  // out.
  surface.reset();
  return pdf;
}

}  // namespace qm::report
