#pragma once
// begin_bench_run {} -> null, end_bench_run {"notRestored": text} -> null, read_bench_notice {} -> text
// or null.
#include "core/router.hpp"

namespace qm {

void register_bench_run_commands(CommandTable& table);

}  // namespace qm
