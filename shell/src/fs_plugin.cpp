// The file-system plug-in, limited to the paths the user chose in a file dialog of this run:
//   exists {"path"} -> bool
//   mkdir {"path", "options": {"recursive"}} -> null
//   read_dir {"path"} -> [{"name", "isDirectory", "isFile", "isSymlink"}, ...] by name
//   read_file {"path"} -> [bytes]
//   read_text_file {"path"} -> text (invalid UTF-8 replaced)
//   read_text_file_lines {"path"} -> rid; read_text_file_lines_next {"rid"} -> the next line, or null at
//   the end, when the reader is released
//   write_text_file {"path", "contents"} -> null
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "shell/plugins.hpp"
#include "shell/utf8.hpp"

namespace shell {
namespace {

// Files are answered as JSON, so what one read may bring back is bounded.
constexpr std::uintmax_t max_read_bytes = 16 * 1024 * 1024;

// An open text file that a page reads line by line.
struct LineReader {
  // Takes over the stream, and the destructor closes it; copies are deleted so that close happens
  // only once.
  explicit LineReader(FILE* opened) : file(opened) {}
  ~LineReader() { std::fclose(file); }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  // Held for each next-line call, so two calls on one reader cannot interleave their reads.
  std::mutex mutex;
  FILE* file;
};

// Throws the forbidden-path error when the scope refuses; otherwise hands over the admitted folder
// descriptor and name.
AdmittedPath admitted(const FsScope& scope, const std::string& path) {
  auto held = scope.admit(path);
  if (!held) {
    throw std::runtime_error(
        fmt::format("forbidden path: {}, only files chosen in a file dialog of this run may be used", path));
  }
  return std::move(*held);
}

[[noreturn]] void fail(std::string_view what, const std::string& path, const std::error_code& ec) {
  throw std::runtime_error(fmt::format("failed to {} at path: {} with error: {}", what, path, ec.message()));
}

[[noreturn]] void fail_errno(std::string_view what, const std::string& path) {
  fail(what, path, std::error_code(errno, std::generic_category()));
}

int open_file(const AdmittedPath& file, const std::string& path, int flags) {
  const int fd = file.open(flags);
  if (fd < 0) fail_errno("open file", path);
  return fd;
}

// Reads at most the size fstat reported, and checks max_read_bytes before allocating. A file that
// shrinks meanwhile ends early at a read of 0, and bytes appended after the fstat are not read.
std::string read_all(const AdmittedPath& file, const std::string& path) {
  const int fd = open_file(file, path, O_RDONLY);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // errno is saved across close so that the error reported is the fstat's.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    fail_errno("read file", path);
  }
  if (static_cast<std::uintmax_t>(st.st_size) > max_read_bytes) {
    ::close(fd);
    throw std::runtime_error(
        fmt::format("failed to read file at path: {} with error: larger than {} bytes", path, max_read_bytes));
  }
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int saved = errno;
      ::close(fd);
      errno = saved;
      fail_errno("read file", path);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  return bytes;
}

json read_dir(const AdmittedPath& folder, const std::string& path) {
  const int fd = open_file(folder, path, O_RDONLY | O_DIRECTORY);
  // On success the DIR owns fd, so closedir closes it; fstatat below still uses fd while the DIR
  // is open.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    fail_errno("read directory", path);
  }
  std::vector<json> entries;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat link {
    }, target{};
    // Two lookups: one without following links, to tell a symlink, and one following them, to type
    // the target. A dangling link thus has isSymlink true and both isDirectory and isFile false.
    const bool linked = ::fstatat(fd, entry->d_name, &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode);
    const bool resolved = ::fstatat(fd, entry->d_name, &target, 0) == 0;
    json e = json::object();
    e["name"] = to_valid_utf8(std::string(name));
    e["isDirectory"] = resolved && S_ISDIR(target.st_mode);
    e["isFile"] = resolved && S_ISREG(target.st_mode);
    e["isSymlink"] = linked;
    entries.push_back(std::move(e));
  }
  ::closedir(dir);
  // Sorted by the name strings, so the order does not depend on how the directory lists its
  // entries.
  std::sort(entries.begin(), entries.end(), [](const json& a, const json& b) { return a["name"] < b["name"]; });
  return json(entries);
}

void make_directory(const AdmittedPath& folder, const std::string& path, bool recursive) {
  // Only the last component is created, inside the admitted folder that already exists; the 0777
  // mode is reduced by the umask.
  if (::mkdirat(folder.folder(), folder.name().c_str(), 0777) == 0) return;
  struct stat st {};
  // Like "mkdir -p": a folder already there is no failure.
  if (errno == EEXIST && recursive && ::fstatat(folder.folder(), folder.name().c_str(), &st, 0) == 0 &&
      S_ISDIR(st.st_mode)) {
    return;
  }
  fail_errno("create directory", path);
}

class FsPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "fs"; }

  bool handle(PluginHost& host, const PluginCall& call) override {
    const auto& responder = call.invocation.responder;
    const std::string_view c = call.command;
    // Handled before the command check and the path lookup, because it names a resource id, not a
    // path.
    if (c == "read_text_file_lines_next") {
      responder->resolve(next_line(host, call));
      return true;
    }
    if (c != "exists" && c != "mkdir" && c != "read_dir" && c != "read_file" && c != "read_text_file" &&
        c != "read_text_file_lines" && c != "write_text_file") {
      // Returning false reports the command as not handled by this plug-in.
      return false;
    }
    const std::string path = call.text("path");
    if (c == "write_text_file") {
      const std::string contents = call.text("contents");
      // write_text_file does its own scope check, so the path is not admitted here.
      write_text_file(host.fs_scope(), path, contents);
      responder->resolve(nullptr);
      return true;
    }
    const AdmittedPath file = admitted(host.fs_scope(), path);
    if (c == "exists") {
      struct stat st {};
      // Links are not followed, so a dangling symlink counts as existing.
      responder->resolve(::fstatat(file.folder(), file.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0);
    } else if (c == "mkdir") {
      const json* options = call.find("options");
      const bool recursive = options != nullptr && options->is_object() && options->value("recursive", false);
      make_directory(file, path, recursive);
      responder->resolve(nullptr);
    } else if (c == "read_dir") {
      responder->resolve(read_dir(file, path));
    } else if (c == "read_file") {
      const std::string bytes = read_all(file, path);
      json out = json::array();
      // Each byte becomes a number from 0 to 255; going through unsigned char keeps bytes above
      // 127 from turning negative.
      for (char byte : bytes) out.push_back(static_cast<unsigned char>(byte));
      responder->resolve(std::move(out));
    } else if (c == "read_text_file") {
      responder->resolve(to_valid_utf8(read_all(file, path)));
    } else {
      // The descriptor passes to the FILE on fdopen; on failure it is closed here, with errno kept
      // for the message.
      const int fd = open_file(file, path, O_RDONLY);
      FILE* stream = ::fdopen(fd, "r");
      if (stream == nullptr) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        fail_errno("open file", path);
      }
      // The reader is kept in host.resources() and its id is sent back; later
      // read_text_file_lines_next calls name that id.
      responder->resolve(host.resources().add(std::make_shared<LineReader>(stream)));
    }
    return true;
  }

 private:
  static json next_line(PluginHost& host, const PluginCall& call) {
    const std::uint32_t id = call.resource_id("rid");
    auto reader = host.resources().get<LineReader>(id);
    if (!reader) throw std::runtime_error(fmt::format("resource id {} is invalid", id));
    std::lock_guard lock(reader->mutex);
    std::string line;
    int c = 0;
    // Reads one byte at a time up to a newline or the end of the file; the newline itself is not
    // kept.
    while ((c = std::fgetc(reader->file)) != EOF && c != '\n') {
      if (line.size() == max_read_bytes) throw std::runtime_error("the line is too long");
      line.push_back(static_cast<char>(c));
    }
    // Reaching the end with nothing read closes the resource and answers null. Example: "a\nb"
    // gives "a", then "b", then null, and "a\n" gives "a", then null.
    if (c == EOF && line.empty()) {
      host.resources().close(id);
      return nullptr;
    }
    // Removes one trailing carriage return, so CRLF lines come back without it.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return to_valid_utf8(line);
  }
};

}  // namespace

// Each call makes a new plug-in instance.
std::shared_ptr<Plugin> fs_plugin() { return std::make_shared<FsPlugin>(); }

}  // namespace shell
