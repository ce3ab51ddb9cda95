/*
 * Handles the web view's context-menu signal by stripping the menu down to its cut, copy, paste
 * and select-all items. When none is left, the menu is suppressed.
 */
#include "webkitgtk.context_menu.hpp"

#include <vector>

#include <fmt/format.h>

#include "shell/log.hpp"

namespace shell {
namespace {

bool is_editing_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return true;
    default: return false;
  }
}

}  // namespace

bool keep_editing_items(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> kept;
  for (GList* node = webkit_context_menu_get_items(menu); node != nullptr; node = node->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
    if (webkit_context_menu_item_is_separator(item)) continue;
    if (is_editing_action(webkit_context_menu_item_get_stock_action(item))) {
      // The extra reference keeps the item alive through remove_all, which drops the menu's hold
      // on every item.
      kept.push_back(WEBKIT_CONTEXT_MENU_ITEM(g_object_ref(item)));
    }
  }
  webkit_context_menu_remove_all(menu);
  for (WebKitContextMenuItem* item : kept) {
    webkit_context_menu_append(menu, item);
    // Once the item is appended, the menu holds it again, so the reference taken above is
    // released.
    g_object_unref(item);
  }
  return !kept.empty();
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  const bool shown = keep_editing_items(menu);
  // Logs how many items remain, or "none" when the menu is suppressed.
  log::write(log::Level::Debug, "qm_shell::webview", "context menu: {}",
             shown ? fmt::format("{} editing items", webkit_context_menu_get_n_items(menu)) : "none");
  return shown ? FALSE : TRUE;  // TRUE: no menu is shown
}

}  // namespace shell
