#pragma once
// Settings the web view's own processes (page and network) take from the environment they inherit.
#include <gio/gio.h>

namespace shell {

// Sets them in this process's environment, before the first web view starts its processes. A value the
// user set is kept.
void prepare_page_process_environment();

// Takes the settings made above out of the environment `context` gives the programs it starts for the
// user (a browser built on the same engine would otherwise run with them).
void leave_out_page_process_environment(GAppLaunchContext* context);

}  // namespace shell
