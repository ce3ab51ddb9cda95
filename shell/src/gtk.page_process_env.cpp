#include "gtk.page_process_env.hpp"

#include <malloc.h>

#include <string>
#include <vector>

namespace shell {
namespace {

// Written before the first window opens, only read after that.
std::vector<std::string> names_set;

// Sets `name` unless the environment has it already, and remembers that it did; whether it did.
bool set_unless_present(const char* name, const char* value) {
  if (g_getenv(name) != nullptr) return false;
  g_setenv(name, value, TRUE);
  names_set.emplace_back(name);
  return true;
}

}  // namespace

void prepare_page_process_environment() {
  // With its DMA-BUF renderer, the web view repaints only from frames the page sends: a part of the
  // window uncovered after the page has held still for a while (a file chooser moved away) stays one
  // flat colour until the page changes. Without it, the web view paints without accelerated
  // compositing, from a copy of the page the window keeps, and repaints whatever is uncovered.
  set_unless_present("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  // The pages are a small interface over the devices' HTTP API, and none of their scripts runs long
  // enough for the script engine's last optimising compiler to pay back what its code and work hold
  // (with the one below it, about 11 MiB of the page process, measured with 24 devices). The one
  // below it stays: without it every bridge call ran about a third slower than in a bare web view.
  set_unless_present("JSC_useFTLJIT", "0");
  // The C allocator keeps a block freed in the middle of its heap for reuse, and loading the page frees
  // many large ones: the page process held about 4 MiB of such free memory for as long as it ran.
  // Blocks of 64 KiB and more are mapped on their own instead, so freeing one gives its memory back;
  // no more CPU was measured with 24 devices polling. This process takes the same setting.
  if (set_unless_present("GLIBC_TUNABLES", "glibc.malloc.mmap_threshold=65536")) mallopt(M_MMAP_THRESHOLD, 64 * 1024);
}

void leave_out_page_process_environment(GAppLaunchContext* context) {
  for (const std::string& name : names_set) g_app_launch_context_unsetenv(context, name.c_str());
}

}  // namespace shell
