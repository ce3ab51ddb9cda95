#pragma once
// The command router: the table of the application's own commands and their dispatch.
#include <string>
#include <string_view>
#include <unordered_map>

#include "command.hpp"

namespace qm {

class CommandTable {
 public:
  struct Entry {
    CommandKind kind;
    CommandHandler handler;
  };

  void add(std::string name, CommandKind kind, CommandHandler handler);
  // Exact, case-sensitive match; nullptr when the name is not in the table.
  const Entry* find(std::string_view name) const;
  std::size_t size() const { return entries_.size(); }

 private:
  std::unordered_map<std::string, Entry> entries_;
};

// Runs a synchronous command inline, or starts an asynchronous one as a task of its own. Returns false
// when the name is not in the table; the shell then answers "Command <name> not found".
bool dispatch_command(const CommandTable& table, shell::AppHandle& app, shell::Invocation invocation);

}  // namespace qm
