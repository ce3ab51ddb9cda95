#pragma once

namespace shell {

// Sends GLib's log records (GLib, GTK, WebKit and other GLib-based libraries) to the application log,
// at the matching level, with the record's log domain as the target. Once per process, before GTK starts.
void route_glib_log();

// Hands the records that arrived before the application log was installed to the log.
void flush_early_glib_log();

}  // namespace shell
