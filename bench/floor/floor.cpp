// A bare GTK 3 + WebKitGTK 4.1 window: a one-line page and a script-message handler that answers each
// message with evaluate-javascript. It prints "loaded" when its page's load event has fired; with
// --round-trip it then times calls from the page as the bridge benchmark does (on the native clock,
// between one call's arrival and the next) and prints the result. With --poll URL... its page fetches
// every URL once a second and reads each answer as JSON: the bare cost of the application's health poll.
// With --page FILE it shows that file instead: a reference page that another benchmark drives.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int calls = 5000;
constexpr int warm_up = 300;

const char* idle_page = "<!doctype html><body style=\"background:#09090b;color:#fff\">floor</body>";

std::string round_trip_page() {
  return std::string(R"(<!doctype html><body style="background:#09090b;color:#fff">floor<script>
const pending = new Map();
let next = 1;
window.__floor = (id, value) => { pending.get(id)(value); pending.delete(id); };
const call = () => new Promise((resolve) => { const id = next++; pending.set(id, resolve);
  window.webkit.messageHandlers.floor.postMessage(id); });
window.addEventListener("load", async () => {
  for (let i = 0; i < )") +
         std::to_string(warm_up) + R"(; i++) await call();
  const start = performance.now();
  for (let i = 0; i < )" +
         std::to_string(calls) + R"(; i++) await call();
  window.webkit.messageHandlers.floor.postMessage(String(performance.now() - start));
});
</script></body>)";
}

// One plain GET per URL per second, all at once, each answer read as JSON; no time-out, no checks.
std::string poll_page(const std::vector<std::string>& urls) {
  std::string list;
  for (const std::string& url : urls) list += (list.empty() ? "\"" : ",\"") + url + "\"";
  return R"(<!doctype html><body style="background:#09090b;color:#fff">floor<script>
const urls = [)" +
         list + R"(];
setInterval(() => {
  for (const url of urls) fetch(url).then((answer) => answer.json()).catch(() => {});
}, 1000);
</script></body>)";
}

std::vector<std::chrono::steady_clock::time_point> arrivals;

double percentile(const std::vector<double>& sorted, double p) {
  const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(index, sorted.size() - 1)];
}

void print_round_trip(double total_ms) {
  std::vector<double> samples;
  for (std::size_t i = warm_up + 1; i < arrivals.size(); ++i) {
    samples.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
  }
  std::sort(samples.begin(), samples.end());
  std::printf("round trip over %zu calls: median %.3f ms, p99 %.3f ms, mean %.3f ms\n", samples.size(),
              percentile(samples, 0.5), percentile(samples, 0.99), total_ms / calls);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer view) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (jsc_value_is_number(value)) {
    arrivals.push_back(std::chrono::steady_clock::now());
    char script[64];
    std::snprintf(script, sizeof script, "window.__floor(%d,false)", jsc_value_to_int32(value));
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    return;
  }
  char* text = jsc_value_to_string(value);
  print_round_trip(std::strtod(text, nullptr));
  std::fflush(stdout);
  g_free(text);
  std::_Exit(0);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::printf("loaded\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const bool round_trip = argc > 1 && std::strcmp(argv[1], "--round-trip") == 0;
  const bool poll = argc > 1 && std::strcmp(argv[1], "--poll") == 0;
  const bool page_file = argc > 2 && std::strcmp(argv[1], "--page") == 0;
  const std::vector<std::string> urls(argv + std::min(argc, 2), argv + argc);
  arrivals.reserve(warm_up + calls + 1);
  // The same renderer as the program's window, so the figures compare like with like.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The size of the application's main window, so both draw the same area.
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
  gtk_window_set_title(GTK_WINDOW(window), "floor");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  g_signal_connect(content, "script-message-received::floor", G_CALLBACK(on_message), view);
  webkit_user_content_manager_register_script_message_handler(content, "floor");
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  if (page_file) {
    gchar* file = g_canonicalize_filename(argv[2], nullptr);
    gchar* uri = g_filename_to_uri(file, nullptr, nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    g_free(uri);
    g_free(file);
  } else {
    const std::string page = round_trip ? round_trip_page() : poll ? poll_page(urls) : idle_page;
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), nullptr);
  }
  gtk_widget_show_all(window);
  gtk_main();
}
