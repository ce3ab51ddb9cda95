#pragma once
// What a command handler sees: its decoded arguments, the application, and how it reports failure.
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "shell/app_handle.hpp"
#include "shell/ipc.hpp"

namespace qm {

using json = shell::json;

// A command's failure: the one text the page's call is rejected with.
class CommandError : public std::runtime_error {
 public:
  explicit CommandError(std::string text) : std::runtime_error(std::move(text)) {}
};

// The arguments of one invocation, decoded on demand in the order the handler asks for them.
// Each getter throws CommandError with the argument-error text when the key is missing, the payload
// is raw bytes, or the value has the wrong type or range.
class Args {
 public:
  Args(std::string_view command, const shell::Invocation& invocation);

  std::string text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  double number(std::string_view key) const;
  std::uint8_t u8(std::string_view key) const;
  std::uint16_t u16(std::string_view key) const;
  std::uint64_t u64(std::string_view key) const;
  std::shared_ptr<shell::Channel> channel(std::string_view key) const;

 private:
  const json& member(std::string_view key) const;
  [[noreturn]] void fail(std::string_view key, const std::string& cause) const;
  std::uint64_t unsigned_in_range(std::string_view key, std::uint64_t max, std::string_view type) const;

  std::string command_;
  const shell::Invocation& invocation_;
};

struct CommandContext {
  Args args;
  shell::AppHandle& app;
  const shell::Invocation& invocation;

  template <class T>
  T& state() {
    return app.state<T>();
  }
};

// A handler answers a JSON value, or throws CommandError with its failure text.
using CommandHandler = std::function<json(CommandContext&)>;

enum class CommandKind { Synchronous, Asynchronous };

}  // namespace qm
