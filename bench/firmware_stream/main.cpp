// Streams generated bundles of growing size from a loopback distribution server to a loopback device,
// once through stream_firmware_from_cdn and once through `curl … | curl -T -`, each in a process of its
// own, and prints throughput and the peak resident memory of each. The transfer's memory must stay
// flat as the bundle grows.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_peers.hpp"
#include "core/command.hpp"
#include "upload/firmware_transfers.hpp"

namespace {

constexpr std::uint64_t MiB = 1 << 20;

class CountingChannel : public shell::Channel {
 public:
  void send(shell::json) override { ++messages; }
  std::uint64_t messages = 0;
};

struct Run {
  bool ok = false;
  double seconds = 0;
  long peak_kib = 0;
};

// Runs `work` in a child process and measures it; the child's exit status tells success.
template <class Work>
Run measure(Work work) {
  auto started = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) std::_Exit(work() ? 0 : 1);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  Run run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.peak_kib = usage.ru_maxrss;
  return run;
}

void print(const char* what, std::uint64_t size, const Run& run) {
  std::printf("%-34s %6llu MiB  %-4s %7.2f s  %8.1f MiB/s  peak RSS %7.1f MiB\n", what,
              static_cast<unsigned long long>(size / MiB), run.ok ? "ok" : "FAIL", run.seconds,
              static_cast<double>(size) / MiB / run.seconds, static_cast<double>(run.peak_kib) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::uint64_t> sizes = {64 * MiB, 256 * MiB, 1024 * MiB};
  if (argc > 1) {
    sizes.clear();
    for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10) * MiB);
  }
  bench::PeerPorts ports;
  int peers = bench::start_peers(ports);
  const std::string cdn = "http://127.0.0.1:" + std::to_string(ports.cdn) + "/bundle/";
  const std::string device = "http://127.0.0.1:" + std::to_string(ports.device) + "/v0/management/update/upload";

  std::printf("bundle streamed over loopback (peak RSS: the largest single process of each run)\n");
  bool all_ok = true;
  for (std::uint64_t size : sizes) {
    const std::string url = cdn + std::to_string(size);
    Run ours = measure([&] {
      qm::FirmwareUploadState state;
      CountingChannel progress;
      try {
        qm::stream_firmware_from_cdn(state, url, device, "bench.raucb", progress);
      } catch (const qm::CommandError& e) {
        std::fprintf(stderr, "stream_firmware_from_cdn: %s\n", e.what());
        return false;
      }
      return progress.messages > 1;
    });
    print("stream_firmware_from_cdn", size, ours);

    const std::string pipeline = "curl -sS -f -H 'Accept-Encoding: identity' '" + url +
                                 "' | curl -sS -f -o /dev/null -T - -H 'Content-Type: application/octet-stream'"
                                 " -H 'X-Bundle-Filename: bench.raucb' '" +
                                 device + "'";
    Run curl = measure([&] { return std::system(pipeline.c_str()) == 0; });
    print("curl | curl -T -", size, curl);
    all_ok = all_ok && ours.ok && curl.ok;
  }
  ::kill(peers, SIGTERM);
  ::waitpid(peers, nullptr, 0);
  return all_ok ? 0 : 1;
}
