/*
 * Keeps the command table as a map from name to kind and handler. dispatch_command looks up an
 * invocation's name and runs the handler through run_handler, either on the calling thread or in a
 * task started by runtime::spawn. run_handler answers through the responder: resolve with the
 * handler's result, or reject with the message of a thrown CommandError or other std::exception.
 * Only an exception that is not a CommandError is logged as well.
 */
#include "router.hpp"

#include <memory>

#include "log.hpp"
#include "runtime.hpp"

namespace qm {
namespace {

void run_handler(const CommandTable::Entry& entry, shell::AppHandle& app, const shell::Invocation& invocation) {
  CommandContext context{Args(invocation.name, invocation), app, invocation};
  try {
    invocation.responder->resolve(entry.handler(context));
  } catch (const CommandError& e) {
    invocation.responder->reject(e.what());
  } catch (const std::exception& e) {
    log_error("command {} failed unexpectedly: {}", invocation.name, e.what());
    invocation.responder->reject(e.what());
  }
}

}  // namespace

void CommandTable::add(std::string name, CommandKind kind, CommandHandler handler) {
  // Adding a name twice replaces the earlier entry.
  entries_.insert_or_assign(std::move(name), Entry{kind, std::move(handler)});
}

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  auto it = entries_.find(std::string(name));
  return it == entries_.end() ? nullptr : &it->second;
}

bool dispatch_command(const CommandTable& table, shell::AppHandle& app, shell::Invocation invocation) {
  const CommandTable::Entry* entry = table.find(invocation.name);
  if (entry == nullptr) return false;
  if (entry->kind == CommandKind::Synchronous) {
    run_handler(*entry, app, invocation);
    return true;
  }
  // The invocation moves into shared ownership so the task keeps it after dispatch returns. The
  // task holds the entry's address and app by reference, so the table and app must outlive it.
  auto owned = std::make_shared<shell::Invocation>(std::move(invocation));
  runtime::spawn([entry, &app, owned] { run_handler(*entry, app, *owned); });
  return true;
}

}  // namespace qm
