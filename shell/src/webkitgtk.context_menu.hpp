#pragma once
// The web view's context menu, cut down to what a desktop program offers: the editing items where
// text is selected or editable, and no menu at all elsewhere (no Back, Reload, Inspect and the like).
#include <webkit2/webkit2.h>

namespace shell {

// Keeps only cut, copy, paste and select all, in their order. Returns whether any item is left.
bool keep_editing_items(WebKitContextMenu* menu);

// The web view's "context-menu" handler: shows the editing items, or suppresses the menu.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer);

}  // namespace shell
