#include "local_date.hpp"

#include <ctime>

namespace qm::report {

std::string format_local_date(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  tzset();  // TZ may have changed since the last call
  localtime_r(&t, &local);
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%d/%m/%Y", &local);
  return std::string(text, n);
}

std::string local_date_today() { return format_local_date(std::chrono::system_clock::now()); }

}  // namespace qm::report
