// The file-system plug-in, limited to the paths the user chose in a file dialog of this run:
//   exists {"path"} -> bool
//   mkdir {"path", "options": {"recursive"}} -> null
//   read_dir {"path"} -> [{"name", "isDirectory", "isFile", "isSymlink"}, ...] by name
//   read_file {"path"} -> [bytes]
//   read_text_file {"path"} -> text (invalid UTF-8 replaced)
//   read_text_file_lines {"path"} -> rid; read_text_file_lines_next {"rid"} -> the next line, or null at
//   the end, when the reader is released
//   write_text_file {"path", "contents"} -> null
#include <algorithm>
#include <fstream>

#include <fmt/format.h>

#include "shell/plugins.hpp"
#include "shell/utf8.hpp"

namespace shell {
namespace {

// Files are answered as JSON, so what one read may bring back is bounded.
constexpr std::uintmax_t max_read_bytes = 16 * 1024 * 1024;

// An open text file that a page reads line by line.
struct LineReader {
  std::mutex mutex;
  std::ifstream in;
};

std::filesystem::path admitted(const FsScope& scope, const std::string& path) {
  if (!scope.admits(path)) {
    throw std::runtime_error(
        fmt::format("forbidden path: {}, only files chosen in a file dialog of this run may be used", path));
  }
  return std::filesystem::path(path);
}

[[noreturn]] void fail(std::string_view what, const std::string& path, const std::error_code& ec) {
  throw std::runtime_error(fmt::format("failed to {} at path: {} with error: {}", what, path, ec.message()));
}

std::string read_all(const std::string& path) {
  const std::filesystem::path p(path);
  std::error_code ec;
  const auto size = std::filesystem::file_size(p, ec);
  if (ec) fail("read file", path, ec);
  if (size > max_read_bytes) {
    throw std::runtime_error(fmt::format("failed to read file at path: {} with error: larger than {} bytes", path, max_read_bytes));
  }
  std::ifstream in(p, std::ios::binary);
  if (!in) fail("open file", path, std::make_error_code(std::errc::no_such_file_or_directory));
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

json read_dir(const std::string& path) {
  std::error_code ec;
  std::filesystem::directory_iterator it(path, ec);
  if (ec) fail("read directory", path, ec);
  std::vector<json> entries;
  for (const auto& entry : it) {
    std::error_code status_ec;
    const bool symlink = entry.is_symlink(status_ec);
    json e = json::object();
    e["name"] = to_valid_utf8(entry.path().filename().string());
    e["isDirectory"] = entry.is_directory(status_ec);
    e["isFile"] = entry.is_regular_file(status_ec);
    e["isSymlink"] = symlink;
    entries.push_back(std::move(e));
  }
  std::sort(entries.begin(), entries.end(), [](const json& a, const json& b) { return a["name"] < b["name"]; });
  return json(entries);
}

class FsPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "fs"; }

  bool handle(PluginHost& host, const PluginCall& call) override {
    const auto& responder = call.invocation.responder;
    const std::string_view c = call.command;
    if (c == "read_text_file_lines_next") {
      responder->resolve(next_line(host, call));
      return true;
    }
    if (c != "exists" && c != "mkdir" && c != "read_dir" && c != "read_file" && c != "read_text_file" &&
        c != "read_text_file_lines" && c != "write_text_file") {
      return false;
    }
    const std::string path = call.text("path");
    if (c == "write_text_file") {
      const std::string contents = call.text("contents");
      write_text_file(host.fs_scope(), path, contents);
      responder->resolve(nullptr);
      return true;
    }
    const std::filesystem::path p = admitted(host.fs_scope(), path);
    std::error_code ec;
    if (c == "exists") {
      const bool found = std::filesystem::exists(std::filesystem::symlink_status(p, ec));
      responder->resolve(found);
    } else if (c == "mkdir") {
      const json* options = call.find("options");
      const bool recursive = options != nullptr && options->is_object() && options->value("recursive", false);
      if (recursive) {
        std::filesystem::create_directories(p, ec);
      } else if (!std::filesystem::create_directory(p, ec) && !ec) {
        ec = std::make_error_code(std::errc::file_exists);
      }
      if (ec) fail("create directory", path, ec);
      responder->resolve(nullptr);
    } else if (c == "read_dir") {
      responder->resolve(read_dir(path));
    } else if (c == "read_file") {
      const std::string bytes = read_all(path);
      json out = json::array();
      for (char byte : bytes) out.push_back(static_cast<unsigned char>(byte));
      responder->resolve(std::move(out));
    } else if (c == "read_text_file") {
      responder->resolve(to_valid_utf8(read_all(path)));
    } else {
      auto reader = std::make_shared<LineReader>();
      reader->in.open(p);
      if (!reader->in) fail("open file", path, std::make_error_code(std::errc::no_such_file_or_directory));
      responder->resolve(host.resources().add(reader));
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
    if (!std::getline(reader->in, line)) {
      host.resources().close(id);
      return nullptr;
    }
    if (line.size() > max_read_bytes) throw std::runtime_error("the line is too long");
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return to_valid_utf8(line);
  }
};

}  // namespace

std::shared_ptr<Plugin> fs_plugin() { return std::make_shared<FsPlugin>(); }

}  // namespace shell
