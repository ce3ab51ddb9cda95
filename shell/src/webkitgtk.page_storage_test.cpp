#include "webkitgtk.page_storage.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>

// A web view in this process fills the font and JavaScript engines' process-wide caches, which they
// never free; they are not ours to report.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\n";
}

namespace shell {
namespace {

using namespace std::chrono_literals;

class PageStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    g_object_ref_sink(view_);
  }

  void TearDown() override {
    if (view_ == nullptr) return;
    webkit_web_view_terminate_web_process(view_);
    g_object_unref(view_);
  }

  void load(const char* html, const char* base) {
    bool loaded = false;
    const gulong handler =
        g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
                           if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
                         }),
                         &loaded);
    webkit_web_view_load_html(view_, html, base);
    while (!loaded) g_main_context_iteration(nullptr, TRUE);
    g_signal_handler_disconnect(view_, handler);
  }

  // Runs the main loop until the wait ends; what it said.
  bool settle(std::chrono::milliseconds limit) {
    std::optional<bool> result;
    auto wait = settle_page_storage(view_, limit, [&](bool settled) { result = settled; });
    while (!result) g_main_context_iteration(nullptr, TRUE);
    return *result;
  }

  WebKitWebView* view_ = nullptr;
};

TEST_F(PageStorageTest, APageWithStorageAnswers) {
  load("<script>localStorage.setItem('k', 'v')</script>", "http://localhost/");
  EXPECT_TRUE(settle(1h));
}

TEST_F(PageStorageTest, APageWithoutStorageEndsTheWaitWithoutAnAnswer) {
  // An opaque origin has no IndexedDB: the script fails at once, long before the limit.
  load("<p>no origin</p>", nullptr);
  EXPECT_FALSE(settle(1h));
}

TEST_F(PageStorageTest, AHungPageEndsTheWaitAtTheLimit) {
  load("<script>setTimeout(() => { for (;;) {} }, 0)</script>", "http://localhost/");
  EXPECT_FALSE(settle(200ms));
}

TEST_F(PageStorageTest, ADroppedWaitNeverCallsBack) {
  load("<p>page</p>", "http://localhost/");
  bool called = false;
  settle_page_storage(view_, 1h, [&](bool) { called = true; }).reset();
  // The page's answer still comes; the settle after it is answered in turn, so the first one has had
  // every chance to call back by then.
  EXPECT_TRUE(settle(1h));
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace shell
