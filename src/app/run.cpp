// Start-up: assembles the shell with its plug-ins, shared states, command router and hooks, builds the
// context on a thread with a large stack, and runs the event loop.
#include "run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include <fmt/format.h>

#include "app_context.hpp"
#include "commands.hpp"
#include "core/environment.hpp"
#include "core/log.hpp"
#include "core/log_format.hpp"
#include "core/router.hpp"
#include "core/runtime.hpp"
#include "discovery/devices_state.hpp"
#include "discovery/discovery.hpp"
#include "embedded_assets.hpp"
#include "event_stream/event_stream_plugin.hpp"
#include "instruments/bench_safety_plugin.hpp"
#include "instruments/instrument_state.hpp"
#include "report/report_exit_plugin.hpp"
#include "shell/app.hpp"
#include "shell/fatal.hpp"
#include "shell/plugins.hpp"
#include "shell/updater_plugin.hpp"
#include "shell/window_state.hpp"
#include "shutdown_plugin.hpp"
#include "update_ca_file.hpp"
#include "upload/firmware_upload_state.hpp"

namespace qm {
namespace {

constexpr std::size_t context_thread_stack = 8 * 1024 * 1024;

// Called once when the event loop starts, after the main window exists. Starts the long-lived
// background work; never fails.
void handle_setup(shell::AppHandle& app, std::stop_token token) {
  // Nothing joins discovery; at exit it gets the shutdown plug-in's short wait to write its last line.
  runtime::spawn([&app, token] { run_mdns_discovery(app, token); });
}

// Only a close request matters: save the window state, stop background work, let the window close.
void handle_window_event(shell::WindowStatePlugin& window_state, std::stop_source& token, shell::Window&,
                         const shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::CloseRequested) return;
  try {
    window_state.save_all();
  } catch (const std::exception& e) {
    log_error("Failed to save window state: {}", e.what());
  }
  token.request_stop();
}

struct ContextJob {
  std::optional<shell::Context> context;
};

void* build_context(void* job) {
  try {
    static_cast<ContextJob*>(job)->context.emplace(build_app_context(embedded_assets()));
  } catch (const std::exception& e) {
    shell::fatal(e.what());
  }
  return nullptr;
}

// The context is built on a thread of its own with an 8 MiB stack; the caller waits for it.
shell::Context build_context_on_large_stack() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int error = pthread_attr_setstacksize(&attr, context_thread_stack);
  ContextJob job;
  pthread_t thread{};
  if (error == 0) error = pthread_create(&thread, &attr, &build_context, &job);
  pthread_attr_destroy(&attr);
  if (error != 0) shell::fatal(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(error)));
  pthread_join(thread, nullptr);
  return std::move(*job.context);
}

}  // namespace

void run() {
  // Closing the window stops what the set-up hook started; the shutdown plug-in holds the same token.
  std::stop_source token;
  std::stop_source token_for_close = token;

  shell::Builder builder;

  // Plug-ins are set up, and their exit hooks run, in the order they are added. Logging comes first, so
  // every later plug-in can log from its set-up on.
  const LogLevelSetting level = parse_log_level(env_text("MORVESSA_QM4200_LOG_LEVEL"));
  if (level.notice) std::fprintf(stderr, "%s\n", level.notice->c_str());
  const TimeoutFactorSetting timeout_factor =
      parse_instrument_timeout_factor(env_text("MORVESSA_QM4200_INSTRUMENT_TIMEOUT_FACTOR"));
  if (timeout_factor.notice) std::fprintf(stderr, "%s\n", timeout_factor.notice->c_str());
  builder.plugin(shell::log_plugin(shell::LogPluginSettings{
      .level = level.level,
      .max_file_size = max_log_file_bytes,
      .formatter = &format_log_line,
      .file_name = log_file_name,
  }));

  builder.plugin(shell::dialog_plugin());
  shell::UpdaterSettings updater_settings;
  updater_settings.ca_file = update_ca_file;
  builder.plugin(shell::updater_plugin(updater_settings));
  builder.plugin(shell::process_plugin());
  builder.plugin(shell::http_plugin());
  auto window_state = std::make_shared<shell::WindowStatePlugin>();
  builder.plugin(window_state);

  builder.manage(std::make_shared<Qm4200DevicesState>());
  builder.manage(std::make_shared<FirmwareUploadState>());
  auto instruments = std::make_shared<InstrumentState>();
  instruments->timings = InstrumentTimings{meter_timings(timeout_factor.factor), supply_timings(timeout_factor.factor),
                                           relay_board_timings(timeout_factor.factor)};
  builder.manage(instruments);

  // Links that would leave the app go to the system's URL handler; the main view stays on the app.
  builder.plugin(shell::opener_plugin(/*link_clicks=*/true));
  builder.plugin(shell::fs_plugin());
  builder.plugin(event_stream_plugin());
  builder.plugin(bench_safety_plugin(instruments, calibration_close_wait(timeout_factor.factor)));
  // After the others, so the window state is saved before the background tasks get their wait.
  builder.plugin(shutdown_plugin(token));
  // After the wait, so a report still being drawn has had its chance to finish with its fonts.
  builder.plugin(report_exit_plugin());

  auto commands = std::make_shared<const CommandTable>(build_command_table());
  builder.invoke_handler([commands](shell::AppHandle& app, shell::Invocation invocation) {
    return dispatch_command(*commands, app, std::move(invocation));
  });
  builder.setup([token = token.get_token()](shell::AppHandle& app) { handle_setup(app, token); });
  builder.on_window_event(
      [window_state, token_for_close](shell::Window& window, const shell::WindowEvent& event) mutable {
        handle_window_event(*window_state, token_for_close, window, event);
      });

  shell::Context context = build_context_on_large_stack();

  // App::run never returns: the process ends with the event loop.
  std::unique_ptr<shell::App> app;
  try {
    app = builder.build(std::move(context));
  } catch (const std::exception& e) {
    shell::fatal(fmt::format("error while running qm4200-interface application: {}", e.what()));
  }
  app->run();
}

}  // namespace qm
