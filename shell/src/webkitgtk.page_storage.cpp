#include "webkitgtk.page_storage.hpp"

namespace shell {

struct PageStorageWait::State {
  std::function<void(bool)> done;
  guint timer = 0;

  void finish(bool settled) {
    if (timer != 0) g_source_remove(timer);
    timer = 0;
    auto call = std::move(done);
    done = nullptr;
    if (call) call(settled);
  }
};

namespace {

using State = PageStorageWait::State;

// The storage process takes a page's storage messages in the order the page sent them, on one queue;
// the list of IndexedDB databases is answered from that queue, so its answer comes after every write
// sent before it. It reads and creates nothing.
constexpr char settle_script[] = "return indexedDB.databases().then(() => true);";

void on_answer(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<State>> state(static_cast<std::shared_ptr<State>*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) g_object_unref(value);
  const bool settled = error == nullptr;
  if (error != nullptr) g_error_free(error);
  (*state)->finish(settled);
}

gboolean on_limit(gpointer data) {
  State& state = **static_cast<std::shared_ptr<State>*>(data);
  state.timer = 0;
  state.finish(false);
  return G_SOURCE_REMOVE;
}

}  // namespace

PageStorageWait::~PageStorageWait() {
  state_->done = nullptr;
  state_->finish(false);
}

std::unique_ptr<PageStorageWait> settle_page_storage(WebKitWebView* view, std::chrono::milliseconds limit,
                                                     std::function<void(bool)> done) {
  auto state = std::make_shared<State>();
  state->done = std::move(done);
  state->timer = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(limit.count()), &on_limit,
                                    new std::shared_ptr<State>(state),
                                    [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
  webkit_web_view_call_async_javascript_function(view, settle_script, -1, nullptr, nullptr, nullptr, nullptr,
                                                 &on_answer, new std::shared_ptr<State>(state));
  return std::make_unique<PageStorageWait>(std::move(state));
}

}  // namespace shell
