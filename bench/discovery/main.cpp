// Latency of device discovery on a private test network (scripts/testnet; needs root):
//   bench_discovery [devices]
// For each new simulated device: the time from its announcement (its avahi-daemon reports the
// service established) to the "qm4200-devices-updated" event that lists it, beside the time that
// `avahi-browse -r -t` started at the same moment needs to print the device resolved, and its whole
// run. Then the same for a port change of one device, from its new announcement. Last, the ratio of
// the two medians.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "discovery/devices_state.hpp"
#include "discovery/discovery.hpp"
#include "support/testnet_client.hpp"

namespace {

using Clock = std::chrono::steady_clock;
// The testnet script runs with the subcommands up, down, add-device and set-port. Its path is
// built from QM_SOURCE_DIR, so the benchmark can start from any working directory.
const std::string testnet = std::string(QM_SOURCE_DIR) + "/scripts/testnet";

// Gives milliseconds as a fraction, and a negative value when b comes before a; for example, 1500
// µs apart gives 1.5.
double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

using qm::test::run_command;

// Reads the whole file on every call. A missing file yields empty content and so false, which lets
// main start polling before the device's log exists.
bool file_contains(const std::string& path, const std::string& text) {
  std::ifstream file(path);
  std::stringstream content;
  content << file.rdbuf();
  return content.str().find(text) != std::string::npos;
}

// Polls every millisecond, for at most `limit`; the moment the condition was first seen true.
template <class F>
std::optional<Clock::time_point> when(F condition, std::chrono::milliseconds limit) {
  // The condition is checked before each 1 ms sleep, so the returned moment trails the real change
  // by about one poll plus the condition's own cost.
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (condition()) return Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::nullopt;
}

// Records, for every emit, when it happened and the list it announced.
class TimingApp : public shell::AppHandle {
 public:
  // Registering the state in this app's store lets code holding the app reach, through states(),
  // the same list that emit copies.
  explicit TimingApp(std::shared_ptr<qm::Qm4200DevicesState> state) : state_(std::move(state)) {
    store_.manage(state_);
  }
  void emit(const std::string&, const shell::json&) override {
    // The time is taken before the copy and before the lock, so waiting on mutex_ does not shift
    // the recorded moment.
    const auto now = Clock::now();
    auto list = state_->devices;  // the emitting thread holds the list's lock
    std::lock_guard lock(mutex_);
    emits_.push_back({now, std::move(list)});
    // Wakes every waiting wait_for, which then rescans the whole history.
    changed_.notify_all();
  }
  shell::StateStore& states() override { return store_; }

  // The first emit at or after `since` whose list holds `name` with `port`.
  std::optional<Clock::time_point> wait_for(const std::string& name, std::uint16_t port, Clock::time_point since,
                                            std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    std::optional<Clock::time_point> found;
    // The predicate runs once before any waiting and again on each wake-up. It scans all recorded
    // emits oldest first, so a match that was recorded before the call is still found. On timeout,
    // found stays empty.
    changed_.wait_for(lock, limit, [&] {
      for (const auto& e : emits_) {
        if (e.time < since) continue;
        for (const auto& d : e.list) {
          if (d.hostname == name && d.port == port) {
            found = e.time;
            return true;
          }
        }
      }
      return false;
    });
    return found;
  }

 private:
  struct Emit {
    Clock::time_point time;
    std::vector<qm::DiscoveredDevice> list;
  };
  std::shared_ptr<qm::Qm4200DevicesState> state_;
  shell::StateStore store_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Every emit in order; nothing is ever removed during the run.
  std::vector<Emit> emits_;
};

struct BrowseTiming {
  // Stays empty when the device's resolved line never appears.
  std::optional<double> resolved_ms;  // until the device's resolved line
  double total_ms = 0;                // until avahi-browse ended
};

BrowseTiming time_avahi_browse(const std::string& instance, std::uint16_t port) {
  BrowseTiming timing;
  const auto start = Clock::now();
  // -p gives semicolon-separated lines, -r resolves services, and -t ends after the initial
  // listing. timeout bounds the run at 20 s.
  FILE* pipe = ::popen("timeout 20 avahi-browse -r -t -p _qm4200_server._tcp 2>/dev/null", "r");
  // If popen fails, resolved stays empty and total stays 0.
  if (pipe == nullptr) return timing;
  std::array<char, 1024> buffer{};
  // Resolved lines in the -p output start with "=;", and the instance name sits between semicolons
  // just before the service type. For bench-1 the search is ";bench-1;_qm4200_server._tcp;".
  const std::string wanted = ";" + instance + ";_qm4200_server._tcp;";
  const std::string wanted_port = ";" + std::to_string(port) + ";";
  // The loop reads to the end of the output, so total_ms covers the whole run and not only the
  // time until the match.
  while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe) != nullptr) {
    const std::string line = buffer.data();
    // Only the first matching line sets resolved_ms.
    if (!timing.resolved_ms && line.rfind("=;", 0) == 0 && line.find(wanted) != std::string::npos &&
        line.find(wanted_port) != std::string::npos) {
      timing.resolved_ms = ms_between(start, Clock::now());
    }
  }
  ::pclose(pipe);
  timing.total_ms = ms_between(start, Clock::now());
  return timing;
}

std::string figure(std::optional<double> ms) {
  // A missing value keeps the six-character width of the numbers; for example, 12.6 prints as "
  // 13".
  if (!ms) return "   n/a";
  char text[32];
  std::snprintf(text, sizeof(text), "%6.0f", *ms);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults to 5 devices. A non-numeric or zero argument gives atoi 0, which max raises to 1.
  const int devices = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  if (::geteuid() != 0) {
    std::fprintf(stderr, "bench_discovery: needs root for network namespaces\n");
    return 1;
  }
  // The command's output serves as the test network's folder, under which each device keeps
  // devices/<name>/avahi.log.
  auto net = run_command(testnet + " up 2>/dev/null");
  if (!net) {
    std::fprintf(stderr, "bench_discovery: testnet up failed\n");
    return 1;
  }
  if (!qm::test::enter_host_side(*net)) {
    std::fprintf(stderr, "bench_discovery: cannot enter the host namespace\n");
    // The network is already up at this point, so it is taken down before exiting.
    run_command(testnet + " down 2>/dev/null");
    return 1;
  }

  auto state = std::make_shared<qm::Qm4200DevicesState>();
  TimingApp app(state);
  // Discovery runs until request_stop at the end. The half-second pause gives it time to start
  // before the first device appears.
  std::jthread discovery([&](std::stop_token stop) { qm::run_mdns_discovery(app, std::move(stop)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  std::printf("discovery latency on a private avahi network (ms)\n");
  std::printf("%-10s %22s %24s %18s\n", "device", "announcement->event", "avahi-browse->resolved", "avahi-browse run");
  std::vector<double> ours;
  std::vector<double> theirs;
  for (int i = 1; i <= devices; i++) {
    const std::string name = "bench-" + std::to_string(i);
    const std::string ip = "10.77.0." + std::to_string(10 + i);
    const std::string log = *net + "/devices/" + name + "/avahi.log";
    // add-device runs on another thread so its announcement can be watched meanwhile. The captured
    // references stay valid even on the continue path, because destroying a std::async future
    // waits for its task.
    auto adding = std::async(std::launch::async, [&] {
      return run_command(testnet + " add-device " + name + " " + ip + " 8080 --addr 2001:db8::" + std::to_string(i) +
                         "/64 2>/dev/null");
    });
    auto announced = when([&] { return file_contains(log, "successfully established"); }, std::chrono::seconds(20));
    if (!announced) {
      std::printf("%-10s never announced\n", name.c_str());
      continue;
    }
    // avahi-browse starts right after the announcement is seen and runs alongside the wait for the
    // event, so both clocks start together.
    auto browse = std::async(std::launch::async, [&] { return time_avahi_browse(name, 8080); });
    // Emits up to one second before the announcement count, so an event that lands before the log
    // poll notices the line still matches. In that case the latency is negative.
    auto event = app.wait_for(name, 8080, *announced - std::chrono::seconds(1), std::chrono::seconds(20));
    const BrowseTiming b = browse.get();
    adding.get();
    std::optional<double> latency;
    // A missing event or a missing resolved line leaves that figure out of its median.
    if (event) latency = ms_between(*announced, *event);
    if (latency) ours.push_back(*latency);
    if (b.resolved_ms) theirs.push_back(*b.resolved_ms);
    std::printf("%-10s %22s %24s %18s\n", name.c_str(), figure(latency).c_str(), figure(b.resolved_ms).c_str(),
                figure(b.total_ms).c_str());
  }

  // A port change: on SIGHUP the device's daemon withdraws the service and announces it anew.
  const std::string log1 = *net + "/devices/bench-1/avahi.log";
  // Counts the "successfully established" lines rather than looking for one. The log already holds
  // bench-1's first announcement, so only a higher count marks the new one.
  auto established = [&] {
    std::ifstream file(log1);
    std::string line;
    int count = 0;
    while (std::getline(file, line)) count += line.find("successfully established") != std::string::npos;
    return count;
  };
  const int before = established();
  // Events are searched from this moment on; in addition, the wait asks for port 9090, so earlier
  // 8080 emits cannot match.
  const auto reload = Clock::now();
  run_command(testnet + " set-port bench-1 9090 2>/dev/null");
  auto reannounced = when([&] { return established() > before; }, std::chrono::seconds(20));
  // Without a new announcement within 20 s this row is skipped. The port change never feeds the
  // medians.
  if (reannounced) {
    auto browse = std::async(std::launch::async, [&] { return time_avahi_browse("bench-1", 9090); });
    auto event = app.wait_for("bench-1", 9090, reload, std::chrono::seconds(20));
    const BrowseTiming b = browse.get();
    std::optional<double> latency;
    if (event) latency = ms_between(*reannounced, *event);
    std::printf("%-10s %22s %24s %18s   (port change; reload to new announcement: %.0f ms)\n", "bench-1",
                figure(latency).c_str(), figure(b.resolved_ms).c_str(), figure(b.total_ms).c_str(),
                ms_between(reload, *reannounced));
  }

  // Takes the upper median: for an even count the higher middle value counts, so {3,5,7,9} gives
  // 7. The vector is taken by value, so sorting leaves the caller's untouched.
  auto median = [](std::vector<double> v) -> std::optional<double> {
    if (v.empty()) return std::nullopt;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("median     %22s %24s\n", figure(median(ours)).c_str(), figure(median(theirs)).c_str());
  // Needs both medians and a positive avahi-browse median; for example, 120 ms over 100 ms prints
  // 1.20.
  if (auto m = median(ours), t = median(theirs); m && t && *t > 0) {
    std::printf("ratio of the medians, announcement->event / avahi-browse->resolved: %.2f (goal: at most 1.20)\n",
                *m / *t);
  }

  // Discovery is stopped and joined before the network it watches is taken down.
  discovery.request_stop();
  discovery.join();
  run_command(testnet + " down 2>/dev/null");
  return 0;
}
