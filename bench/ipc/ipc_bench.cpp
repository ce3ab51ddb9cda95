// Prints the median and 99th percentile round trip of a synchronous command (is_expert_mode through
// the bridge, the shell and the router), timed on the native side between one call's arrival and the
// next (the page's clock is too coarse: whole milliseconds), and the time from process start to the first page's load
// event: of this program's own page, and, with --program <path>, of the real application.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/commands.hpp"
#include "shell/app.hpp"

namespace {

// The page's loops are formatted from these same two constants, so the native side and the page
// agree on the counts.
constexpr int calls = 5000;
constexpr int warm_up = 300;

// Seconds since boot, the same base as the process start in /proc, so the two can be subtracted.
double boot_seconds_now() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// When this process started, in seconds since boot (field 22 of /proc/self/stat).
double process_start_seconds() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Field 2, the command name, may hold spaces or ')', so parsing starts two characters past the
  // last ')'. That puts field 3 first, and reading fields 3 through 22 leaves the start time in
  // clock ticks. For example, 12345 ticks at 100 per second is 123.45 s.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;
  return std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Each await finishes before the next call, so only one call is ever in flight. The doubled braces
// are fmt's escape for literal braces in the script. bench_done carries the page's own total, used
// only for the mean.
const std::string page = fmt::format(R"(<!doctype html>
<html><body style="background:#09090b;color:#fff">ipc bench<script>
window.addEventListener("load", async () => {{
  const {{ invoke }} = window.__QM__;
  await invoke("bench_loaded");
  for (let i = 0; i < {}; i++) await invoke("is_expert_mode");
  const start = performance.now();
  for (let i = 0; i < {}; i++) await invoke("is_expert_mode");
  await invoke("bench_done", {{ total: performance.now() - start }});
}});
</script></body></html>)",
                                     warm_up, calls);

class OnePage final : public shell::AssetTable {
 public:
  // Every requested path gets this one page.
  std::optional<shell::ServedAsset> serve(std::string_view) const override {
    return shell::ServedAsset{page, "text/html"};
  }
};

double percentile(std::vector<double> sorted, double p) {
  // Rounds p×(n−1) to the nearest index. With 4999 samples and p = 0.99 that is 4948.02 + 0.5,
  // which truncates to 4948.
  const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(index, sorted.size() - 1)];
}

// Starts the real program with private folders and waits for its first page-loaded log line.
void measure_program(const std::string& program) {
  // A fresh folder holds the program's home, config, data and cache, so it starts without earlier
  // settings. The folder is removed afterwards.
  char pattern[] = "/tmp/qm-bench-XXXXXX";
  const std::filesystem::path root = mkdtemp(pattern);
  int out[2];
  if (pipe(out) != 0) return;
  // Taken before fork, so the figure includes fork, exec and startup.
  const double spawned = boot_seconds_now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    const std::string home = (root / "home").string();
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    setenv("MORVESSA_QM4200_UPDATE_CHECK", "none", 1);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails; _exit keeps the child from running the parent's exit
    // handlers.
    _exit(127);
  }
  // The parent closes its write end so fgets sees end-of-file once the child's output closes.
  close(out[1]);
  FILE* lines = fdopen(out[0], "r");
  char buffer[4096];
  std::optional<double> loaded;
  const double deadline = spawned + 60;
  while (boot_seconds_now() < deadline && std::fgets(buffer, sizeof buffer, lines) != nullptr) {
    if (std::string_view(buffer).find("page loaded: app://localhost/") != std::string_view::npos) {
      loaded = boot_seconds_now();
      break;
    }
  }
  // The program is killed right after it is measured, or once its output ends.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  std::fclose(lines);
  std::filesystem::remove_all(root);
  if (loaded) {
    std::printf("application: process start to first page load event: %.1f ms\n", (*loaded - spawned) * 1000);
  } else {
    std::printf("application: no page-loaded line within 60 s (log level above DEBUG?)\n");
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // Each --program flag followed by a path measures that program before this process builds its
  // own window.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--program") measure_program(argv[i + 1]);
  }

  char pattern[] = "/tmp/qm-bench-home-XXXXXX";
  const std::string home = mkdtemp(pattern);
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  setenv("XDG_CACHE_HOME", home.c_str(), 1);

  const double started = process_start_seconds();
  auto table = std::make_shared<const qm::CommandTable>(qm::build_command_table());

  // Arrival times of the calls; the page makes them one after the other, so each gap is one round trip.
  auto arrivals = std::make_shared<std::vector<std::chrono::steady_clock::time_point>>();
  // The reservation spares the handler reallocations while calls are being timed.
  arrivals->reserve(warm_up + calls);

  shell::Builder builder;
  builder.invoke_handler([table, started, arrivals](shell::AppHandle& app, shell::Invocation invocation) {
    if (invocation.name == "bench_loaded") {
      std::printf("bridge page: process start to load event: %.1f ms\n", (boot_seconds_now() - started) * 1000);
      invocation.responder->resolve(nullptr);
      return true;
    }
    if (invocation.name == "bench_done") {
      const auto& args = std::get<shell::json>(invocation.payload);
      std::vector<double> samples;
      // Starting at warm_up + 1 skips the warm-up gaps. Only is_expert_mode arrivals are recorded,
      // so with 5300 arrivals this yields 4999 gaps, each one round trip.
      for (std::size_t i = warm_up + 1; i < arrivals->size(); ++i) {
        samples.push_back(std::chrono::duration<double, std::milli>((*arrivals)[i] - (*arrivals)[i - 1]).count());
      }
      std::sort(samples.begin(), samples.end());
      std::printf("is_expert_mode round trip over %zu calls: median %.3f ms, p99 %.3f ms, mean %.3f ms\n",
                  samples.size(), percentile(samples, 0.5), percentile(samples, 0.99),
                  args.at("total").get<double>() / calls);
      std::fflush(stdout);
      // Exits at once from inside the handler without tearing the shell down; stdout was flushed
      // just before, so the line is kept.
      std::_Exit(0);
    }
    // Everything except the two bench commands goes to the real command table, timed or not.
    if (invocation.name == "is_expert_mode") arrivals->push_back(std::chrono::steady_clock::now());
    return qm::dispatch_command(*table, app, std::move(invocation));
  });

  shell::Context context;
  context.product_name = "qm-bench-ipc";
  context.identifier = "qm-bench-ipc";
  shell::WindowConfig window;
  window.label = "main";
  window.url = "index.html";
  window.title = "ipc bench";
  window.width = 1024;
  window.height = 768;
  window.visible = true;
  context.windows.push_back(window);
  context.assets = std::make_unique<OnePage>();

  std::unique_ptr<shell::App> app;
  try {
    app = builder.build(std::move(context));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  app->run();
}
