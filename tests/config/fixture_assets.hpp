#pragma once
// The fixture page set (tests/config/fixture-pages), embedded by the asset generator.
#include <memory>

#include "shell/assets.hpp"

namespace qm::test {
std::unique_ptr<const shell::AssetTable> fixture_assets();
}
