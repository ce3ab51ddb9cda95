// "plugin:event|listen", "unlisten", "emit" and "emit_to": events between pages and native code.
#include <stdexcept>

#include "gtk.app_impl.hpp"
#include "gtk.window.hpp"
#include "webkitgtk.webview.hpp"

namespace shell {
namespace {

// ASCII letters, digits, '-', '/', ':' and '_' only: "app:ready" passes, while "app ready" and the
// empty name fail.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string event_name(const PluginCall& call) {
  std::string name = call.text("event");
  if (!valid_event_name(name)) {
    throw std::invalid_argument("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  }
  return name;
}

// A target is a window label, or {"kind": ..., "label": ...}.
std::string target_label(const PluginCall& call) {
  // A string target is the label itself; an object must carry a string "label"; anything else
  // fails the "target" argument.
  const json* target = call.find("target");
  if (target != nullptr && target->is_string()) return target->get<std::string>();
  if (target != nullptr && target->is_object()) {
    auto label = target->find("label");
    if (label != target->end() && label->is_string()) return label->get<std::string>();
  }
  call.fail_argument("target", "expected a window label");
}

json payload_of(const PluginCall& call) {
  const json* payload = call.find("payload");
  // A missing payload is sent as null.
  return payload != nullptr ? *payload : json(nullptr);
}

class EventPlugin final : public Plugin {
 public:
  // Holds the Impl by reference for emit_to, which delivers to labelled windows only.
  explicit EventPlugin(App::Impl& app) : app_(app) {}
  std::string_view name() const override { return "event"; }

  bool handle(PluginHost& host, const PluginCall& call) override {
    Responder& responder = *call.invocation.responder;
    if (call.command == "listen") {
      const std::string event = event_name(call);
      const std::uint64_t channel = call.channel_id("handler");
      // listen needs a page caller whose view is still alive. The view registers the listener for
      // the caller's page and the channel named by "handler", and the call resolves with what
      // listen returns.
      auto* caller = dynamic_cast<PageCaller*>(call.invocation.caller.get());
      auto view = caller != nullptr ? caller->view().lock() : nullptr;
      if (!view) throw std::runtime_error("the page is gone");
      responder.resolve(view->listen(caller->page(), event, channel));
      return true;
    }
    if (call.command == "unlisten") {
      const std::string event = event_name(call);
      const json* id = call.find("eventId");
      // The listener id must be an unsigned number.
      if (id == nullptr || !id->is_number_unsigned()) call.fail_argument("eventId", "expected a listener id");
      auto* caller = dynamic_cast<PageCaller*>(call.invocation.caller.get());
      // When the page or its view is gone there is nothing to remove, and the call still resolves
      // with null.
      if (auto view = caller != nullptr ? caller->view().lock() : nullptr)
        view->unlisten(event, id->get<std::uint64_t>());
      responder.resolve(nullptr);
      return true;
    }
    if (call.command == "emit") {
      // host.emit queues delivery to every window.
      host.emit(event_name(call), payload_of(call));
      responder.resolve(nullptr);
      return true;
    }
    if (call.command == "emit_to") {
      const std::string label = target_label(call);
      const std::string event = event_name(call);
      // The label, event and payload are copied into the task, which delivers only to windows with
      // that label when the main queue runs it.
      App::Impl::main_queue().post(
          [this, label, event, payload = payload_of(call)] { app_.deliver_event(event, payload, &label); });
      responder.resolve(nullptr);
      return true;
    }
    return false;
  }

 private:
  App::Impl& app_;
};

}  // namespace

std::shared_ptr<Plugin> event_plugin(App::Impl& app) { return std::make_shared<EventPlugin>(app); }

}  // namespace shell
