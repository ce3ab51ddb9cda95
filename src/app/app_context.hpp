#pragma once
// The application context the shell starts with: the built-in configuration, the grants of shell and
// plug-in commands to the pages, and the embedded page files.
#include <memory>

#include "shell/assets.hpp"
#include "shell/context.hpp"

namespace qm {

// Assembles the context from the constants of the build; `assets` moves into it. Called once at
// start-up. Throws std::runtime_error when a built-in constant does not parse (a broken build).
shell::Context build_app_context(std::unique_ptr<const shell::AssetTable> assets);

}  // namespace qm
