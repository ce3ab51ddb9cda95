/*
 * Reveals an item in the desktop's file manager by asking the org.freedesktop.FileManager1 service
 * on the session bus to show it. When there is no bus, or the call fails or times out, it opens
 * the item's parent folder with the system URL handler instead. Either way the result goes to
 * `done`: std::nullopt on success, or an error message from the folder fallback. PendingReveal
 * carries the folder URI and `done` across the asynchronous D-Bus call, passed to on_show_items as
 * a raw pointer and taken back there.
 */
#include <gio/gio.h>

#include <filesystem>
#include <memory>

#include "file_manager.hpp"
#include "url_handler.hpp"

namespace shell {
namespace {

// A file manager that does not answer within this time counts as absent.
constexpr int show_items_timeout_ms = 5000;

// What the reply callback needs; heap-allocated so it outlives reveal_in_file_manager while the
// D-Bus call is in flight.
struct PendingReveal {
  std::string folder_uri;
  std::function<void(std::optional<std::string>)> done;
};

void open_folder(PendingReveal& pending) { pending.done(open_with_system_handler(pending.folder_uri)); }

void on_show_items(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the ownership released to g_dbus_connection_call, so the struct is freed on every
  // path out of this callback.
  std::unique_ptr<PendingReveal> pending(static_cast<PendingReveal*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  // A null reply covers any failure, including no service answering within show_items_timeout_ms;
  // those cases fall through to opening the folder.
  if (reply != nullptr) {
    g_variant_unref(reply);
    pending->done(std::nullopt);
    return;
  }
  g_clear_error(&error);
  open_folder(*pending);
}

std::string file_uri(const std::filesystem::path& path) {
  // g_filename_to_uri returns null for a path it cannot turn into a URI, such as a relative one;
  // the result is then the empty string.
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string text = uri != nullptr ? uri : "";
  g_free(uri);
  return text;
}

}  // namespace

void reveal_in_file_manager(const std::filesystem::path& item, std::function<void(std::optional<std::string>)> done) {
  // The folder URI is computed up front so both fallbacks, no bus here and a failed call in
  // on_show_items, use the same value.
  auto pending = std::make_unique<PendingReveal>(PendingReveal{file_uri(item.parent_path()), std::move(done)});
  GError* error = nullptr;
  // The session bus is only looked up, never started: without one the folder is opened instead.
  GDBusConnection* bus = nullptr;
  if (g_getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  g_clear_error(&error);
  if (bus == nullptr) {
    open_folder(*pending);
    return;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", file_uri(item).c_str());
  // ShowItems takes a list of URIs and a startup id; the list holds only the item itself and the
  // startup id is left empty.
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, show_items_timeout_ms, nullptr, &on_show_items, pending.release());
  g_object_unref(bus);
}

}  // namespace shell
