// The self-update plug-in. A check asks each endpoint in turn for its newest release (see
// updater_release.hpp for the answer's form) and offers it when its version is above the application's.
// The offer is a resource the page holds; downloading it streams the program file, bounded in size, to
// a temporary file beside the program it replaces (so the final rename stays on one file system),
// reporting progress over the page's channel as {"event":"Started","data":{"contentLength":n}},
// {"event":"Progress","data":{"chunkLength":n}} and {"event":"Finished"}, then checks its minisign
// signature against the configured key, whose trusted comment must name the offered file and version
// (updater_release_binding.hpp). Installing renames the checked file over the program; only a checked
// file is ever installed, and a download that fails or is given up leaves no file behind. Network work
// runs on a thread of its own per call.
#include "shell/updater_plugin.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "https_client.hpp"
#include "install.hpp"
#include "minisign.hpp"
#include "release.hpp"
#include "release_binding.hpp"
#include "semver.hpp"
#include "shell/log.hpp"

namespace shell {
namespace {

constexpr std::string_view log_target = "qm_shell::updater";
constexpr std::size_t max_answer_bytes = 1 << 20;
// Progress is reported in steps of at least this many bytes, or this often, whichever comes first.
constexpr std::size_t progress_step_bytes = 64 * 1024;
constexpr auto progress_step_time = std::chrono::milliseconds(100);

// What every call needs; fixed once the plug-in is set up.
struct UpdaterConfig {
  UpdaterSettings settings;
  std::vector<std::string> endpoints;
  minisign::PublicKey key;
  std::string current_version_text;
  SemanticVersion current_version;
};

// A file of our own (mode 0600) in `folder`, removed with its owner unless it was moved away.
class TempFile {
 public:
  explicit TempFile(const std::filesystem::path& program) {
    const std::filesystem::path folder = program.parent_path().empty() ? "." : program.parent_path();
    std::string pattern = (folder / ("." + program.filename().string() + ".download-XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
      const int error = errno;
      throw std::runtime_error(fmt::format("Cannot download the update: the folder {} is not writable ({})",
                                           folder.string(), std::strerror(error)));
    }
    ::close(fd);
    path_ = pattern;
  }
  ~TempFile() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // The file now lives on under another name.
  void moved() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

// An offered update, held by the page as a resource. Its operations run one at a time.
struct PendingUpdate {
  Release release;
  std::mutex busy;
  std::filesystem::path program;            // the file the download replaces, fixed when it starts
  std::unique_ptr<TempFile> verified_file;  // set once downloaded and verified
};

std::filesystem::path program_file(const UpdaterConfig& config) {
  try {
    return config.settings.program_file.empty() ? running_program_file() : config.settings.program_file;
  } catch (const InstallError& e) {
    throw std::runtime_error(fmt::format("Cannot download the update: {}", e.what()));
  }
}

// Sends the download's progress events over the page's channel, in steps.
class ProgressReporter {
 public:
  explicit ProgressReporter(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}

  void started(std::optional<std::uint64_t> length) {
    json data = json::object();
    if (length) data["contentLength"] = *length;
    send({{"event", "Started"}, {"data", std::move(data)}});
    last_ = std::chrono::steady_clock::now();
  }
  void received(std::size_t bytes) {
    pending_ += bytes;
    const auto now = std::chrono::steady_clock::now();
    if (pending_ >= progress_step_bytes || now - last_ >= progress_step_time) flush(now);
  }
  void finished() {
    flush(std::chrono::steady_clock::now());
    send({{"event", "Finished"}});
  }

 private:
  void flush(std::chrono::steady_clock::time_point now) {
    last_ = now;
    if (pending_ == 0) return;
    send({{"event", "Progress"}, {"data", {{"chunkLength", pending_}}}});
    pending_ = 0;
  }
  void send(json message) {
    if (channel_) channel_->send(std::move(message));
  }
  std::shared_ptr<Channel> channel_;
  std::size_t pending_ = 0;
  std::chrono::steady_clock::time_point last_;
};

HttpsOptions https_options(const UpdaterConfig& config) { return HttpsOptions{.ca_file = config.settings.ca_file}; }

// Asks one endpoint; the release when it is newer than the running version, nothing otherwise.
std::optional<Release> ask_endpoint(const UpdaterConfig& config, const std::string& endpoint) {
  std::string text;
  try {
    text = https_get_text(endpoint, https_options(config), config.settings.check_timeout, max_answer_bytes);
  } catch (const HttpsError& e) {
    throw std::runtime_error(fmt::format("Failed to reach the update endpoint {}: {}", endpoint, e.what()));
  }
  Release release;
  try {
    release = parse_release(json::parse(text));
  } catch (const std::exception& e) {
    throw std::runtime_error(fmt::format("The update endpoint {} sent an invalid answer: {}", endpoint, e.what()));
  }
  const std::optional<SemanticVersion> offered = parse_semantic_version(release.version);
  if (!offered) {
    throw std::runtime_error(fmt::format("The update endpoint {} offers \"{}\", which is not a semantic version",
                                         endpoint, release.version));
  }
  if (compare_versions(*offered, config.current_version) <= 0) return std::nullopt;
  return release;
}

json check(const UpdaterConfig& config, ResourceTable& resources) {
  std::string last_error = "no update endpoint is configured";
  for (const std::string& endpoint : config.endpoints) {
    std::optional<Release> release;
    try {
      release = ask_endpoint(config, endpoint);
    } catch (const std::exception& e) {
      last_error = e.what();
      log::write(log::Level::Warn, log_target, "{}", last_error);
      continue;
    }
    if (!release) {
      log::write(log::Level::Info, log_target, "{} offers nothing newer than {}", endpoint,
                 config.current_version_text);
      return nullptr;
    }
    log::write(log::Level::Info, log_target, "{} offers version {}", endpoint, release->version);
    auto pending = std::make_shared<PendingUpdate>();
    pending->release = *release;
    json offer = {{"rid", resources.add(pending)},
                  {"version", release->version},
                  {"currentVersion", config.current_version_text}};
    if (release->date) offer["date"] = *release->date;
    if (release->body) offer["body"] = *release->body;
    offer["rawJson"] = release->raw;
    return offer;
  }
  throw std::runtime_error(last_error);
}

// Downloads and verifies the update unless that already happened; call with `pending.busy` held.
void download(const UpdaterConfig& config, PendingUpdate& pending, std::shared_ptr<Channel> channel) {
  if (pending.verified_file) return;
  minisign::Signature signature;
  try {
    signature = minisign::parse_signature(pending.release.signature);
  } catch (const minisign::Error& e) {
    throw std::runtime_error(fmt::format("The update's signature is invalid: {}", e.what()));
  }
  // The program's own folder must take the new file before anything is fetched.
  pending.program = program_file(config);
  auto file = std::make_unique<TempFile>(pending.program);
  {
    std::ofstream out(file->path(), std::ios::binary | std::ios::trunc);
    ProgressReporter progress(std::move(channel));
    try {
      https_download(pending.release.url, https_options(config), config.settings.stall_timeout,
                     config.settings.max_download_bytes,
                     DownloadHandlers{
                         .started = [&](std::optional<std::uint64_t> length) { progress.started(length); },
                         .chunk =
                             [&](std::string_view data) {
                               out.write(data.data(), static_cast<std::streamsize>(data.size()));
                               if (!out) throw std::runtime_error("cannot write the temporary file");
                               progress.received(data.size());
                             },
                     });
      out.close();
      if (!out) throw std::runtime_error("cannot write the temporary file");
    } catch (const std::exception& e) {
      throw std::runtime_error(fmt::format("Failed to download the update: {}", e.what()));
    }
    progress.finished();
  }
  try {
    minisign::verify_file(config.key, signature, file->path());
  } catch (const minisign::Error& e) {
    log::write(log::Level::Error, log_target, "refused the update {}: {}", pending.release.version, e.what());
    throw std::runtime_error(fmt::format("The update's signature is invalid: {}", e.what()));
  }
  // The version and URL come from the endpoint's answer, which nobody signed: only what the signed
  // comment names may be installed.
  try {
    check_release_binding(signature.trusted_comment, url_file_name(pending.release.url), pending.release.version);
  } catch (const std::invalid_argument& e) {
    log::write(log::Level::Error, log_target, "refused the update {}: {}", pending.release.version, e.what());
    throw std::runtime_error(fmt::format("The update's signature does not cover this release: {}", e.what()));
  }
  log::write(log::Level::Info, log_target, "downloaded and verified version {} (trusted comment: {})",
             pending.release.version, signature.trusted_comment);
  pending.verified_file = std::move(file);
}

// Call with `pending.busy` held.
void install(PendingUpdate& pending) {
  if (!pending.verified_file) throw std::runtime_error("The update has not been downloaded yet");
  try {
    replace_program_file(pending.program, pending.verified_file->path());
    pending.verified_file->moved();
    pending.verified_file.reset();
    log::write(log::Level::Info, log_target, "installed version {} as {}", pending.release.version,
               pending.program.string());
  } catch (const InstallError& e) {
    throw std::runtime_error(fmt::format("Failed to install the update: {}", e.what()));
  }
}

class UpdaterPlugin final : public Plugin {
 public:
  explicit UpdaterPlugin(UpdaterSettings settings) : settings_(std::move(settings)) {}

  std::string_view name() const override { return "updater"; }

  void setup(PluginHost& host) override {
    auto config = std::make_shared<UpdaterConfig>();
    config->settings = settings_;
    const Context& context = host.context();
    const json settings =
        context.plugin_config.is_object() ? context.plugin_config.value("updater", json::object()) : json::object();
    const json endpoints = settings.value("endpoints", json::array());
    if (!endpoints.is_array()) throw std::invalid_argument("\"endpoints\" must be a list of https URLs");
    for (const json& endpoint : endpoints) {
      if (!endpoint.is_string() || !endpoint.get_ref<const std::string&>().starts_with("https://")) {
        throw std::invalid_argument(fmt::format("the endpoint {} is not an https URL", endpoint.dump()));
      }
      config->endpoints.push_back(endpoint.get<std::string>());
    }
    const json pubkey = settings.value("pubkey", json());
    if (!pubkey.is_string()) throw std::invalid_argument("\"pubkey\" must be the base64 text of a public-key file");
    config->key = minisign::parse_public_key_base64(pubkey.get<std::string>());
    const std::optional<SemanticVersion> version = parse_semantic_version(context.version);
    if (!version)
      throw std::invalid_argument(fmt::format("the version \"{}\" is not a semantic version", context.version));
    config->current_version_text = context.version;
    config->current_version = *version;
    config_ = std::move(config);
  }

  bool handle(PluginHost& host, const PluginCall& call) override {
    const std::shared_ptr<Responder> responder = call.invocation.responder;
    ResourceTable& resources = host.resources();
    if (call.command == "check") {
      run(responder, [config = config_, &resources] { return check(*config, resources); });
      return true;
    }
    const bool downloads = call.command == "download" || call.command == "download_and_install";
    const bool installs = call.command == "install" || call.command == "download_and_install";
    if (!downloads && !installs) return false;

    const std::uint32_t rid = resource_id(call);
    std::shared_ptr<Channel> channel;
    if (downloads) {
      const std::uint64_t channel_id = call.channel_id("onEvent");
      if (call.invocation.caller) channel = call.invocation.caller->channel(channel_id);
    }
    std::shared_ptr<PendingUpdate> pending = resources.get<PendingUpdate>(rid);
    if (!pending) {
      responder->reject(fmt::format("resource id {} is invalid", rid));
      return true;
    }
    run(responder, [config = config_, pending, channel, downloads, installs]() -> json {
      std::lock_guard lock(pending->busy);
      if (downloads) download(*config, *pending, channel);
      if (installs) install(*pending);
      return nullptr;
    });
    return true;
  }

 private:
  static std::uint32_t resource_id(const PluginCall& call) {
    const json* rid = call.find("rid");
    if (rid == nullptr || !rid->is_number_unsigned() || rid->get<std::uint64_t>() > UINT32_MAX) {
      call.fail_argument("rid", "expected a resource id");
    }
    return static_cast<std::uint32_t>(rid->get<std::uint64_t>());
  }

  // Runs blocking work on a thread of its own; its result or its error text answers the call.
  template <class Work>
  static void run(std::shared_ptr<Responder> responder, Work work) {
    std::thread([responder = std::move(responder), work = std::move(work)]() mutable {
      try {
        responder->resolve(work());
      } catch (const std::exception& e) {
        responder->reject(e.what());
      }
    }).detach();
  }

  UpdaterSettings settings_;
  std::shared_ptr<const UpdaterConfig> config_;
};

}  // namespace

std::shared_ptr<Plugin> updater_plugin(UpdaterSettings settings) {
  return std::make_shared<UpdaterPlugin>(std::move(settings));
}

}  // namespace shell
