#pragma once
// Settings the web view's own processes (page and network) take from the environment they inherit.

namespace shell {

// Sets them in this process's environment, before the first web view starts its processes. A value the
// user set is kept.
void prepare_page_process_environment();

}  // namespace shell
