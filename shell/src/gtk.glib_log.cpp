// GLib, GTK and WebKit report through GLib's structured log; their messages join the application log
// with their log domain as the target.
#include <glib.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "glib_log.hpp"
#include "shell/log.hpp"

namespace shell {
namespace {

log::Level level_of(GLogLevelFlags flags) {
  if ((flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0) return log::Level::Error;
  if ((flags & G_LOG_LEVEL_WARNING) != 0) return log::Level::Warn;
  if ((flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) != 0) return log::Level::Info;
  return log::Level::Debug;
}

std::string_view field_text(const GLogField& field) {
  const auto* text = static_cast<const char*>(field.value);
  if (text == nullptr) return {};
  return field.length < 0 ? std::string_view(text) : std::string_view(text, static_cast<std::size_t>(field.length));
}

// Records from before the application log exists (GTK reports its theme while it starts), handed to
// the log once it does. Bounded, so a log that never comes cannot grow it without end.
struct Early {
  log::Level level;
  std::string target;
  std::string message;
};
constexpr std::size_t max_early_records = 200;
std::mutex early_mutex;
std::vector<Early> early;

GLogWriterOutput write_record(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
  std::string_view domain, message;
  for (gsize i = 0; i < count; ++i) {
    const std::string_view key = fields[i].key;
    if (key == "GLIB_DOMAIN")
      domain = field_text(fields[i]);
    else if (key == "MESSAGE")
      message = field_text(fields[i]);
  }
  const std::string domain_text(domain);
  if (g_log_writer_default_would_drop(flags, domain.empty() ? nullptr : domain_text.c_str()))
    return G_LOG_WRITER_HANDLED;
  const log::Level level = level_of(flags);
  const std::string_view target = domain.empty() ? "glib" : domain;
  bool kept = false;
  {
    // Checked under the lock, so a record kept here is always among those flushed later.
    std::lock_guard lock(early_mutex);
    if (!log::installed()) {
      if (early.size() < max_early_records) early.push_back(Early{level, std::string(target), std::string(message)});
      kept = true;
    }
  }
  // The start may still fail before the log exists: the error stream has the record meanwhile.
  if (kept) return g_log_writer_default(flags, fields, count, nullptr);
  if (log::enabled(level)) log::dispatch(level, target, message);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_log() { g_log_set_writer_func(&write_record, nullptr, nullptr); }

void flush_early_glib_log() {
  std::vector<Early> records;
  {
    std::lock_guard lock(early_mutex);
    records.swap(early);
  }
  for (const Early& r : records) {
    if (log::enabled(r.level)) log::dispatch(r.level, r.target, r.message);
  }
}

}  // namespace shell
