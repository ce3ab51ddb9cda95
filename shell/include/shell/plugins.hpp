#pragma once
// The plug-ins the shell offers, to register with Builder::plugin in the order the application needs.
// Events ("plugin:event|..."), resources ("plugin:resources|close"), the application's identity
// ("plugin:app|...") and window queries ("plugin:window|...") are always present.
#include <cstdint>
#include <memory>
#include <string>

#include "shell/log.hpp"
#include "shell/plugin.hpp"

namespace shell {

struct LogPluginSettings {
  log::Level level = log::Level::Debug;
  std::uint64_t max_file_size = 40'000;
  log::Formatter formatter;  // required
  std::string file_name;     // in the application's log folder; empty: "<product name>.log"
};

// The application log: sets up the process-wide logger when the application is built (a log folder
// or file that cannot be created fails the build), and takes the pages' records ("plugin:log|log").
std::shared_ptr<Plugin> log_plugin(LogPluginSettings settings);

// Native file choosers ("plugin:dialog|open", "save", "message"); chosen paths join the fs scope.
std::shared_ptr<Plugin> dialog_plugin();

// "plugin:process|exit" and "plugin:process|restart".
std::shared_ptr<Plugin> process_plugin();

// "plugin:http|fetch" and its companions: requests to URLs the scopes admit, made with libcurl.
std::shared_ptr<Plugin> http_plugin();

// "plugin:opener|open_url" through the system's URL handler, for URLs the scopes admit, and
// "reveal_item_in_dir" through the desktop's file manager. With `link_clicks`, links meant to leave the
// app go to the system's handler too.
std::shared_ptr<Plugin> opener_plugin(bool link_clicks);

// "plugin:fs|..." reads and writes, only of paths chosen in a dialog of this run.
std::shared_ptr<Plugin> fs_plugin();

// The shell's own: "plugin:resources|close".
std::shared_ptr<Plugin> resources_plugin();

// The shell's own: "plugin:app|..." queries of the application's identity.
std::shared_ptr<Plugin> app_plugin();

}  // namespace shell
