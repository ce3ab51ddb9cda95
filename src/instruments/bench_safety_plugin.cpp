#include "bench_safety_plugin.hpp"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/runtime.hpp"

namespace qm {
namespace {

using std::chrono::milliseconds;

// At exit, a command still running on a slot gets this long to end.
constexpr milliseconds exit_slot_wait{1500};

constexpr std::string_view not_restored_after_the_page =
    "the unit's pins, DUT supply, USB power and calibration corrections may be as the run left them";

enum class SupplyOff { NotConnected, Off, MayBeOn };

template <class Client, class Action>
bool with_slot(InstrumentSlot<Client>& slot, std::optional<milliseconds> limit, Action&& action) {
  if (!limit) {
    slot.with_locked(std::forward<Action>(action));
    return true;
  }
  return slot.try_with_locked_for(*limit, std::forward<Action>(action));
}

// A supply that lost one frame gets a second: one missed write must not leave it on.
SupplyOff switch_output_off(hm310p::Hm310pClient& supply, std::string_view why) {
  for (int attempt = 0;; ++attempt) {
    try {
      supply.set_output(false);
      return SupplyOff::Off;
    } catch (const std::exception& e) {
      if (attempt == 0) {
        log_warn("{}: could not switch the HM310P output off ({}); trying once more", why, e.what());
      } else {
        log_error("{}: could not switch the HM310P output off: it may still be on ({})", why, e.what());
        return SupplyOff::MayBeOn;
      }
    }
  }
}

void note_supply(InstrumentState& state, SupplyOff outcome, std::string_view why) {
  if (outcome == SupplyOff::Off) state.supply_notice.clear();
  if (outcome == SupplyOff::MayBeOn) {
    state.supply_notice.set(
        fmt::format("The HM310P output could not be switched off when {}: it may still be on. Check the supply.", why));
  }
}

// The output off, the supply left in its slot for whoever winds the bench down.
void switch_supply_off(InstrumentState& state, std::string_view why) {
  SupplyOff outcome = SupplyOff::NotConnected;
  state.power_supply.with_locked([&](std::unique_ptr<hm310p::Hm310pClient>& client) {
    if (client) outcome = switch_output_off(*client, why);
  });
  note_supply(state, outcome, why);
  if (outcome == SupplyOff::Off) log_info("{}: HM310P output switched off", why);
}

// Every jig relay open, from here; what came of it, for the log.
std::string open_jig_relays(InstrumentState& state) {
  std::string outcome;
  state.relay_board.with_locked([&](std::unique_ptr<relay_board::RelayBoardClient>& board) {
    if (!board) {
      outcome = "the relay board was no longer connected, so its relays stay as the run left them";
      return;
    }
    try {
      board->open_all();
      outcome = "every jig relay opened";
    } catch (const std::exception& e) {
      outcome = fmt::format("could not open every jig relay ({})", e.what());
    }
  });
  return outcome;
}

// Waits for the run to wind down after a close request, then lets the window go.
void wind_down_for_close(InstrumentState& state, milliseconds limit) {
  switch_supply_off(state, "the window closes during a calibration");
  const RunEnd end = state.run.wait_for_end(limit);
  if (end.kind == RunEnd::Kind::Ended && end.not_restored.empty()) {
    log_info(
        "the calibration stopped for the close, and its clean-up restored the unit and the bench: pins to input, "
        "DUT supply and USB power off, jig open, calibration corrections on");
  } else if (end.kind == RunEnd::Kind::Ended) {
    log_warn("the calibration stopped for the close; its clean-up could not restore: {}", end.not_restored);
  } else {
    const std::string relays = open_jig_relays(state);
    const std::string reason =
        end.kind == RunEnd::Kind::TimedOut
            ? fmt::format("did not stop within {} s of the close request", limit.count() / 1000)
            : std::string("was still under way when its page went away or the close was asked for again");
    log_error("the calibration {}: {} here; not restored: {}", reason, relays, not_restored_after_the_page);
  }
  make_bench_safe(state, "the window closes");
}

class BenchSafetyPlugin final : public shell::Plugin {
 public:
  BenchSafetyPlugin(std::shared_ptr<InstrumentState> state, milliseconds close_wait)
      : state_(std::move(state)), close_wait_(close_wait) {}

  std::string_view name() const override { return "bench_safety"; }

  void on_window_event(shell::PluginHost& host, shell::Window&, const shell::WindowEvent& event) override {
    if (event.kind != shell::WindowEventKind::CloseRequested) return;
    // From here on no page switches the output on or connects an instrument.
    state_->closing = true;
    if (close_seen_) {
      state_->run.give_up();
      return;
    }
    close_seen_ = true;
    // Serial I/O must not hold the main thread; nothing waits before the output goes off.
    if (!state_->run.active()) {
      runtime::spawn([state = state_] { make_bench_safe(*state, "the window closes"); });
      return;
    }
    log_warn(
        "the window was asked to close during a calibration: stopping the run and waiting up to {} s for it to "
        "restore the unit and the bench",
        close_wait_.count() / 1000);
    auto hold = std::make_shared<shell::CloseHold>(event.hold_close());
    host.emit(std::string(close_requested_event), nullptr);
    runtime::spawn([state = state_, hold, limit = close_wait_] {
      wind_down_for_close(*state, limit);
      hold->release();
    });
  }

  void on_page_gone(shell::PluginHost& host, std::string_view window_label) override {
    state_->run.give_up();
    // A close held for the run winds the bench down itself, now that nobody else will.
    if (close_seen_) return;
    // The host lives as long as the process; its events only queue.
    runtime::spawn([state = state_, &host, why = "the page of window " + std::string(window_label) + " went away"] {
      make_bench_safe(*state, why);
      if (auto notice = state->supply_notice.text()) host.emit(std::string(bench_notice_event), *notice);
    });
  }

  void on_exit(shell::PluginHost&) override { make_bench_safe(*state_, "the program ends", exit_slot_wait); }

 private:
  std::shared_ptr<InstrumentState> state_;
  milliseconds close_wait_;
  bool close_seen_ = false;  // main thread only
};

}  // namespace

milliseconds calibration_close_wait(unsigned timeout_factor) { return milliseconds(15000) * timeout_factor; }

void make_bench_safe(InstrumentState& state, std::string_view why, std::optional<milliseconds> slot_wait) {
  // The output goes off under the same hold of the slot that takes the supply out, so no command of the
  // old page can switch it on again in between.
  SupplyOff supply = SupplyOff::NotConnected;
  std::unique_ptr<hm310p::Hm310pClient> power_supply;
  std::unique_ptr<bk2831e::Bk2831eClient> multimeter;
  std::unique_ptr<relay_board::RelayBoardClient> relay_board;
  std::vector<std::string_view> busy;
  if (!with_slot(state.power_supply, slot_wait, [&](std::unique_ptr<hm310p::Hm310pClient>& client) {
        if (client) supply = switch_output_off(*client, why);
        power_supply = std::move(client);
      })) {
    busy.push_back("HM310P");
  }
  if (!with_slot(state.multimeter, slot_wait, [&](auto& client) { multimeter = std::move(client); })) {
    busy.push_back("BK2831E");
  }
  if (!with_slot(state.relay_board, slot_wait, [&](auto& client) { relay_board = std::move(client); })) {
    busy.push_back("relay board");
  }
  note_supply(state, supply, why);
  const bool any = supply != SupplyOff::NotConnected || multimeter || relay_board;
  multimeter.reset();
  power_supply.reset();
  relay_board.reset();
  if (supply == SupplyOff::MayBeOn) {
    log_error("{}: instrument connections closed; the HM310P output may still be on", why);
  } else if (any) {
    log_warn("{}: {}instrument connections closed", why,
             supply == SupplyOff::Off ? "HM310P output switched off, " : "");
  }
  if (!busy.empty()) {
    log_warn("{}: {} still busy with a command; {} port closes with the program", why, fmt::join(busy, ", "),
             busy.size() == 1 ? "its" : "each");
  }
}

std::shared_ptr<shell::Plugin> bench_safety_plugin(std::shared_ptr<InstrumentState> state, milliseconds close_wait) {
  return std::make_shared<BenchSafetyPlugin>(std::move(state), close_wait);
}

}  // namespace qm
