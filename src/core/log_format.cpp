#include "log_format.hpp"

#include <ctime>

#include <fmt/format.h>

#include "quoted.hpp"

namespace qm {

// A message is written on its line whatever it holds: outside text (a page's record, a device's name)
// cannot forge a line of its own.
std::string format_log_line(const shell::log::Record& record) {
  using namespace std::chrono;
  const auto since_epoch = record.time.time_since_epoch();
  // Floor, not truncation toward zero, so times before 1970 keep a valid millisecond field.
  const auto secs = floor<seconds>(since_epoch);
  const auto millis = duration_cast<milliseconds>(since_epoch - secs).count();
  const std::time_t t = secs.count();
  std::tm utc{};
  gmtime_r(&t, &utc);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03} {:<5} [{}] {}", utc.tm_year + 1900, utc.tm_mon + 1,
                     utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis, shell::log::level_name(record.level),
                     escape_line_breaking(record.target), escape_line_breaking(record.message));
}

}  // namespace qm
