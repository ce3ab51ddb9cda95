#include "bench_safety_plugin.hpp"

#include <string>
#include <utility>

#include "core/log.hpp"
#include "core/runtime.hpp"

namespace qm {

void make_bench_safe(InstrumentState& state, std::string_view why) {
  // The output goes off under the same hold of the slot that takes the supply out, so no command of the
  // old page can switch it on again in between.
  bool had_supply = false;
  auto power_supply = state.power_supply.with_locked([&](std::unique_ptr<hm310p::Hm310pClient>& client) {
    if (client) {
      had_supply = true;
      try {
        client->set_output(false);
      } catch (const std::exception& e) {
        log_error("{}: could not switch the HM310P output off: {}", why, e.what());
      }
    }
    return std::move(client);
  });
  auto multimeter = state.multimeter.take();
  auto relay_board = state.relay_board.take();
  const bool any = had_supply || multimeter || relay_board;
  multimeter.reset();
  power_supply.reset();
  relay_board.reset();
  if (any) {
    log_warn("{}: {}instrument connections closed", why, had_supply ? "HM310P output switched off, " : "");
  }
}

namespace {

class BenchSafetyPlugin final : public shell::Plugin {
 public:
  explicit BenchSafetyPlugin(std::shared_ptr<InstrumentState> state) : state_(std::move(state)) {}

  std::string_view name() const override { return "bench_safety"; }

  void on_page_gone(shell::PluginHost&, std::string_view window_label) override {
    // Serial I/O must not hold the main thread.
    runtime::spawn([state = state_, why = "the page of window " + std::string(window_label) + " went away"] {
      make_bench_safe(*state, why);
    });
  }

  void on_exit(shell::PluginHost&) override { make_bench_safe(*state_, "the program ends"); }

 private:
  std::shared_ptr<InstrumentState> state_;
};

}  // namespace

std::shared_ptr<shell::Plugin> bench_safety_plugin(std::shared_ptr<InstrumentState> state) {
  return std::make_shared<BenchSafetyPlugin>(std::move(state));
}

}  // namespace qm
