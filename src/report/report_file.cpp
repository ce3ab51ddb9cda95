#include "report_file.hpp"

#include <system_error>

#include "report_error.hpp"
#include "shell/file_replace.hpp"

namespace qm::report {

void write_report_file(const std::string& path, std::string_view bytes) {
  try {
    shell::replace_file_contents(path, bytes);
  } catch (const std::system_error& e) {
    // e.code().message() supplies the OS text, e.g. "Permission denied".
    throw write_failed(path, e.code().message());
  }
}

}  // namespace qm::report
