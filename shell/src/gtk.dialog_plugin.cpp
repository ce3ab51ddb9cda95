// "plugin:dialog|open" and "plugin:dialog|save": the desktop's file choosers. Every path the user
// chooses joins the fs scope, so the pages may then write it. Arguments: {"options": {"title",
// "filters": [{"name", "extensions": [...]}], "defaultPath", "multiple", "directory"}}.
// "plugin:dialog|message": a message box, {"message", "title", "kind": "info" | "warning" | "error",
// "buttons": "Ok" | "OkCancel" | "YesNo" | "YesNoCancel" | {"ok", "cancel", "no": custom labels}};
// answers the label of the button pressed, or of the refusing button when the box is dismissed.
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/plugins.hpp"

namespace shell {
namespace {

// Options sit under "options" when that is an object; otherwise the call's whole arguments are
// read as the options.
const json& options_of(const PluginCall& call) {
  const json* options = call.find("options");
  return options != nullptr && options->is_object() ? *options : call.args();
}

// A missing or non-string value gives the fallback.
std::string text_or(const json& object, const char* key, std::string fallback) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Only a JSON true counts; a missing key, a string "true" or a number gives false.
bool flag(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Each object entry becomes one named filter, with extension "json" turned into the pattern
// "*.json". Non-string extensions are skipped, and a filter with no extensions is still added.
void add_filters(GtkFileChooser* chooser, const json& options) {
  auto filters = options.find("filters");
  if (filters == options.end() || !filters->is_array()) return;
  for (const json& f : *filters) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_or(f, "name", "").c_str());
    auto extensions = f.find("extensions");
    if (extensions != f.end() && extensions->is_array()) {
      for (const json& e : *extensions) {
        if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// An existing folder becomes the starting folder. For saving, the parent becomes the folder and
// the last part becomes the suggested name; for opening, the path is preselected as a file.
void apply_default_path(GtkFileChooser* chooser, const json& options, bool saving) {
  const std::string value = text_or(options, "defaultPath", "");
  if (value.empty()) return;
  const std::filesystem::path path(value);
  std::error_code ec;
  // The error code keeps a failed check from throwing; the path is then treated as not a folder.
  if (std::filesystem::is_directory(path, ec)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
  } else if (saving) {
    if (path.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
    gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
  } else {
    gtk_file_chooser_set_filename(chooser, path.c_str());
  }
}

// The dialogs open now, each with its unanswered call. A close of the application ends them all.
class OpenDialogs {
 public:
  // One open dialog: who waits for it, what it answers if ended early, and how to remove it.
  struct Entry {
    std::shared_ptr<Responder> responder;
    json cancelled_answer;
    std::function<void()> close;  // takes the dialog off the screen without a response
  };

  // Ids start at 1 and only grow, so an id is never reused while the plug-in lives.
  std::uint64_t add(Entry entry) {
    entries_.emplace(++last_, std::move(entry));
    return last_;
  }
  // Forgets a dialog that has answered.
  void remove(std::uint64_t id) { entries_.erase(id); }

  // The map is swapped out first, so a remove during a close finds nothing. Each waiting call gets
  // its cancelled answer: null for a file chooser, the dismiss label for a message box.
  void cancel_all() {
    std::map<std::uint64_t, Entry> ending;
    ending.swap(entries_);
    for (auto& [id, entry] : ending) {
      entry.close();
      entry.responder->resolve(std::move(entry.cancelled_answer));
    }
  }

 private:
  std::uint64_t last_ = 0;
  std::map<std::uint64_t, Entry> entries_;
};

// Owned by the response handler until it fires, or by the close in OpenDialogs when the app closes
// first.
struct PendingDialog {
  GtkFileChooserNative* dialog;
  std::shared_ptr<Responder> responder;
  PluginHost* host;
  bool multiple;
  OpenDialogs* open;
  std::uint64_t id = 0;
};

void on_response(GtkNativeDialog* native, gint response, gpointer data) {
  // The handler takes ownership of the pending data and frees it on return; removing the id keeps
  // cancel_all from answering this call a second time.
  std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
  pending->open->remove(pending->id);
  json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
    json paths = json::array();
    for (GSList* f = files; f != nullptr; f = f->next) {
      auto* name = static_cast<char*>(f->data);
      // Every accepted path joins the fs scope before the page hears of it, so a write that
      // follows the answer is admitted.
      pending->host->fs_scope().allow(name);
      paths.push_back(std::string(name));
      g_free(name);
    }
    g_slist_free(files);
    // multiple answers an array; otherwise the first path, or null when there is none. A cancel
    // answers null.
    if (pending->multiple) {
      answer = paths;
    } else if (!paths.empty()) {
      answer = paths.front();
    }
  }
  pending->responder->resolve(std::move(answer));
  // The chooser's reference is dropped here; the close in OpenDialogs drops it instead when the
  // app ends the dialog.
  g_object_unref(pending->dialog);
}

// A message box's buttons, in the order shown, and the answer when it is dismissed.
struct MessageButtons {
  std::vector<std::pair<std::string, GtkResponseType>> buttons;
  std::string dismissed;
};

// No buttons gives a single Ok. A custom object must have "ok". With {"ok": "Save", "no":
// "Discard"} the buttons are Discard then Save, and a dismiss answers "Discard". Anything else
// fails the "buttons" argument.
MessageButtons message_buttons(const PluginCall& call, const json* buttons) {
  if (buttons == nullptr) return {{{"Ok", GTK_RESPONSE_OK}}, "Ok"};
  if (buttons->is_string()) {
    const auto& kind = buttons->get_ref<const std::string&>();
    if (kind == "Ok") return {{{"Ok", GTK_RESPONSE_OK}}, "Ok"};
    if (kind == "OkCancel") return {{{"Cancel", GTK_RESPONSE_CANCEL}, {"Ok", GTK_RESPONSE_OK}}, "Cancel"};
    if (kind == "YesNo") return {{{"No", GTK_RESPONSE_NO}, {"Yes", GTK_RESPONSE_YES}}, "No"};
    if (kind == "YesNoCancel") {
      return {{{"Cancel", GTK_RESPONSE_CANCEL}, {"No", GTK_RESPONSE_NO}, {"Yes", GTK_RESPONSE_YES}}, "Cancel"};
    }
  } else if (buttons->is_object() && buttons->contains("ok")) {
    MessageButtons out;
    const std::string cancel = text_or(*buttons, "cancel", "");
    const std::string no = text_or(*buttons, "no", "");
    if (!cancel.empty()) out.buttons.emplace_back(cancel, GTK_RESPONSE_CANCEL);
    if (!no.empty()) out.buttons.emplace_back(no, GTK_RESPONSE_NO);
    out.buttons.emplace_back(text_or(*buttons, "ok", "Ok"), GTK_RESPONSE_OK);
    // A dismiss prefers the cancel label, then the no label, and falls back to the ok label.
    out.dismissed = !cancel.empty() ? cancel : !no.empty() ? no : out.buttons.back().first;
    return out;
  }
  call.fail_argument("buttons", "expected \"Ok\", \"OkCancel\", \"YesNo\", \"YesNoCancel\" or custom labels");
}

// Any kind other than "warning" or "error" shows as info.
GtkMessageType message_type(const json& args) {
  const std::string kind = text_or(args, "kind", "info");
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

struct PendingMessage {
  MessageButtons buttons;
  std::shared_ptr<Responder> responder;
  OpenDialogs* open;
  std::uint64_t id = 0;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingMessage> pending(static_cast<PendingMessage*>(data));
  pending->open->remove(pending->id);
  // A response with no matching button, such as the window being closed, answers the dismiss
  // label.
  std::string answer = pending->buttons.dismissed;
  for (const auto& [label, id] : pending->buttons.buttons) {
    if (id == response) answer = label;
  }
  pending->responder->resolve(answer);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void show_message(const PluginCall& call, OpenDialogs& open) {
  const std::string message = call.text("message");
  const json& args = call.args();
  auto pending = std::make_unique<PendingMessage>(
      PendingMessage{message_buttons(call, call.find("buttons")), call.invocation.responder, &open});
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, message_type(args), GTK_BUTTONS_NONE, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), text_or(args, "title", "").c_str());
  for (const auto& [label, id] : pending->buttons.buttons) gtk_dialog_add_button(GTK_DIALOG(dialog), label.c_str(), id);
  // The last button is the default, which is the ok, yes or custom ok button.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), pending->buttons.buttons.back().second);
  // From here the pending data is owned by the response handler or by the close below, whichever
  // runs first.
  PendingMessage* waiting = pending.release();
  g_signal_connect(dialog, "response", G_CALLBACK(&on_message_response), waiting);
  waiting->id = open.add({waiting->responder, waiting->buttons.dismissed, [dialog, waiting] {
                            // The handler is disconnected before the data is freed, so
                            // on_message_response can no longer receive it.
                            g_signal_handlers_disconnect_by_data(dialog, waiting);
                            delete waiting;
                            gtk_widget_destroy(dialog);
                          }});
  gtk_window_present(GTK_WINDOW(dialog));
}

class DialogPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }

  // "message" shows a box; "open" and "save" show a file chooser; any other command is declined
  // with false.
  bool handle(PluginHost& host, const PluginCall& call) override {
    if (call.command == "message") {
      show_message(call, open_);
      return true;
    }
    const bool saving = call.command == "save";
    if (!saving && call.command != "open") return false;
    const json& options = options_of(call);
    // Folder selection and multiple choice apply only to opening; a save always picks one file.
    const bool directory = !saving && flag(options, "directory");
    const bool multiple = !saving && flag(options, "multiple");
    const GtkFileChooserAction action = saving      ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
    const std::string title = text_or(options, "title", saving ? "Save File" : "Open File");
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), nullptr, action, saving ? "_Save" : "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple ? TRUE : FALSE);
    // The desktop asks before replacing an existing file.
    if (saving) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, options);
    apply_default_path(chooser, options, saving);
    // Modal without a parent window; closing the app ends it through on_close_requested.
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);

    auto* pending = new PendingDialog{dialog, call.invocation.responder, &host, multiple, &open_};
    g_signal_connect(dialog, "response", G_CALLBACK(&on_response), pending);
    // An app close answers the open or save call with null, the same as a cancel.
    pending->id = open_.add({pending->responder, nullptr, [pending] {
                               g_signal_handlers_disconnect_by_data(pending->dialog, pending);
                               gtk_native_dialog_hide(GTK_NATIVE_DIALOG(pending->dialog));
                               g_object_unref(pending->dialog);
                               delete pending;
                             }});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    return true;
  }

  // Called through end_modal_dialogs before windows close, so no dialog keeps a window's close
  // waiting.
  void on_close_requested(PluginHost&) override { open_.cancel_all(); }

 private:
  OpenDialogs open_;
};

}  // namespace

std::shared_ptr<Plugin> dialog_plugin() { return std::make_shared<DialogPlugin>(); }

}  // namespace shell
