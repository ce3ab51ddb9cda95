/*
 * Deleters overloaded for each C type let one functor serve several unique_ptr aliases. Each
 * Cairo, Pango or GLib object is then released by its matching destroy, unref or free call when
 * its handle goes out of scope.
 */
#pragma once
// Owning handles for the Cairo, Pango and GLib objects the report creates.
#include <memory>

#include <cairo.h>
#include <glib-object.h>
#include <pango/pango.h>

namespace qm::report {

struct CairoDestroy {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
  void operator()(cairo_font_options_t* o) const { cairo_font_options_destroy(o); }
};

// Layouts, contexts and font maps are reference-counted GObjects, so this drops one reference, and
// the object lives on while others hold it.
struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

struct PangoFree {
  void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
  // Attribute lists are reference-counted too, so this drops a reference rather than freeing
  // outright.
  void operator()(PangoAttrList* a) const { pango_attr_list_unref(a); }
  void operator()(PangoLayoutIter* i) const { pango_layout_iter_free(i); }
};

using CairoPtr = std::unique_ptr<cairo_t, CairoDestroy>;
using SurfacePtr = std::unique_ptr<cairo_surface_t, CairoDestroy>;
using FontOptionsPtr = std::unique_ptr<cairo_font_options_t, CairoDestroy>;
using LayoutPtr = std::unique_ptr<PangoLayout, GObjectUnref>;
using ContextPtr = std::unique_ptr<PangoContext, GObjectUnref>;
using FontMapPtr = std::unique_ptr<PangoFontMap, GObjectUnref>;
using FontDescriptionPtr = std::unique_ptr<PangoFontDescription, PangoFree>;
using AttrListPtr = std::unique_ptr<PangoAttrList, PangoFree>;
using LayoutIterPtr = std::unique_ptr<PangoLayoutIter, PangoFree>;

}  // namespace qm::report
