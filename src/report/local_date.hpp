#pragma once
// The report's date: the calendar day in the computer's local time zone, as "%d/%m/%Y".
#include <chrono>
#include <string>

namespace qm::report {

std::string format_local_date(std::chrono::system_clock::time_point when);
std::string local_date_today();

}  // namespace qm::report
