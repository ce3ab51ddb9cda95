#include "gtk.page_process_env.hpp"

#include <glib.h>
#include <malloc.h>

namespace shell {

void prepare_page_process_environment() {
  // With its DMA-BUF renderer, the web view repaints only from frames the page sends: a part of the
  // window uncovered after the page has held still for a while (a file chooser moved away) stays one
  // flat colour until the page changes. Without it, the web view paints without accelerated
  // compositing, from a copy of the page the window keeps, and repaints whatever is uncovered.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  // The pages are a small interface over the devices' HTTP API, and none of their scripts runs long
  // enough for the script engine's optimising compilers to pay back what their code and work hold
  // (about 11 MiB of the page process, measured with 24 devices; the same CPU). The baseline compiler
  // stays.
  g_setenv("JSC_useDFGJIT", "0", FALSE);
  g_setenv("JSC_useFTLJIT", "0", FALSE);
  // The C allocator keeps a block freed in the middle of its heap for reuse, and loading the page frees
  // many large ones: the page process held about 4 MiB of such free memory for as long as it ran.
  // Blocks of 64 KiB and more are mapped on their own instead, so freeing one gives its memory back;
  // no more CPU was measured with 24 devices polling. This process takes the same setting.
  if (g_getenv("GLIBC_TUNABLES") == nullptr) {
    g_setenv("GLIBC_TUNABLES", "glibc.malloc.mmap_threshold=65536", TRUE);
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
  }
}

}  // namespace shell
