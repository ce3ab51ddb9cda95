#pragma once
// JSON as the shell and the pages exchange it; member order is kept as written.
#include <nlohmann/json.hpp>

namespace shell {
using json = nlohmann::ordered_json;
}  // namespace shell
