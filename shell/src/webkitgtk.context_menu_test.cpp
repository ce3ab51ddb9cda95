/*
 * Builds menus from stock actions, as WebKit offers them in different places of a page, and runs
 * keep_editing_items on each. The remaining actions and the return value are then compared with
 * what should remain. A fixture initialises GTK first and skips each test when no display is
 * available.
 */
#include "webkitgtk.context_menu.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <initializer_list>
#include <vector>

namespace shell {
namespace {

using Actions = std::vector<WebKitContextMenuAction>;

WebKitContextMenu* menu_of(std::initializer_list<WebKitContextMenuAction> actions) {
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (WebKitContextMenuAction action : actions) {
    // The new item goes to the menu and is released together with it by the menu's final
    // g_object_unref.
    webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(action));
  }
  return menu;
}

Actions actions_of(WebKitContextMenu* menu) {
  Actions actions;
  for (GList* node = webkit_context_menu_get_items(menu); node != nullptr; node = node->next) {
    // The actions are read back in menu order, so the comparison also checks that order is kept.
    actions.push_back(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(node->data)));
  }
  return actions;
}

class ContextMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The accessibility bridge keeps D-Bus buffers for the life of the process, which the leak
    // checker would report; a menu needs none of it.
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    // GTK cannot be initialised without a display, so the tests are then reported as skipped
    // rather than failed.
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  }
};

TEST_F(ContextMenuTest, KeepsOnlyTheEditingItems) {
  struct Case {
    const char* where;
    std::initializer_list<WebKitContextMenuAction> offered;
    Actions kept;
  };
  // Only editing actions survive. Navigation, link and inspector items vanish, and in a text field
  // delete, input methods and Unicode go while cut, copy, paste and select all keep their order.
  const Case cases[] = {
      {"page background",
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_STOP,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {}},
      {"link", {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD}, {}},
      {"selected text",
       {WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY}},
      {"text field",
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_DELETE, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
        WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, WEBKIT_CONTEXT_MENU_ACTION_UNICODE},
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}},
  };
  for (const Case& c : cases) {
    WebKitContextMenu* menu = menu_of(c.offered);
    // The return value must be true exactly when something is left; the handler turns it into
    // showing or suppressing the menu.
    EXPECT_EQ(keep_editing_items(menu), !c.kept.empty()) << c.where;
    EXPECT_EQ(actions_of(menu), c.kept) << c.where;
    g_object_unref(menu);
  }
}

TEST_F(ContextMenuTest, ASeparatorAloneLeavesNoMenu) {
  WebKitContextMenu* menu = menu_of({WEBKIT_CONTEXT_MENU_ACTION_RELOAD});
  webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
  EXPECT_FALSE(keep_editing_items(menu));
  // The separator is dropped too, so the menu ends empty rather than holding a lone separator.
  EXPECT_EQ(webkit_context_menu_get_n_items(menu), 0u);
  g_object_unref(menu);
}

}  // namespace
}  // namespace shell
