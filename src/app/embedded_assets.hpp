#pragma once
// The page files compiled into the program (generated from the page build at build time).
#include <memory>

#include "shell/assets.hpp"

namespace qm {

// The table of every embedded page file, served with its fallbacks. Never null.
std::unique_ptr<const shell::AssetTable> embedded_assets();

}  // namespace qm
