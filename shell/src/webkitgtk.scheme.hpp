#pragma once
// Serves the embedded pages to the web views under the app's own scheme.
#include <webkit2/webkit2.h>

#include "shell/assets.hpp"

namespace shell {

// The table must outlive every web view of the context.
void register_app_scheme(WebKitWebContext* context, const AssetTable* assets);

}  // namespace shell
