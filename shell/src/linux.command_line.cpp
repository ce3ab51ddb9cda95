#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "command_line.hpp"

namespace shell {
namespace {

std::vector<std::string> whole_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    words.emplace_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

}  // namespace

std::vector<std::string> command_line_arguments() {
  std::vector<std::string> words = whole_command_line();
  if (!words.empty()) words.erase(words.begin());
  return words;
}

std::string exec_self() {
  std::vector<std::string> words = whole_command_line();
  if (words.empty()) words.emplace_back("qm-shell");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // After an update replaced the program file, /proc/self/exe still names the old, deleted one: start
  // the file now at the program's path.
  char target[4096];
  const ssize_t length = ::readlink("/proc/self/exe", target, sizeof target - 1);
  if (length > 0) {
    std::string path(target, static_cast<std::size_t>(length));
    constexpr std::string_view deleted = " (deleted)";
    if (path.ends_with(deleted)) {
      path.resize(path.size() - deleted.size());
      ::execv(path.c_str(), argv.data());
    }
  }
  ::execv("/proc/self/exe", argv.data());
  return std::strerror(errno);
}

}  // namespace shell
