#pragma once
// "plugin:event-stream": the pages read their devices' event streams through the native side, which holds
// each message only up to a bound (event_stream_reader.hpp says why).
//
//   open {"host": <IP address>, "port": <1 to 65535>, "onEvent": <channel>} -> the stream's id
//   close {"id"} -> null, also for a stream that has ended
//
// The channel then carries what a WebSocket tells a page, in the same order: {"event": "Open"};
// {"event": "Message", "data": {"text"}} for each message ({"data": {"binary": true}} for a binary one,
// whose content the pages never read); {"event": "Error", "data": {"message"}} when the stream failed;
// and last {"event": "Close", "data": {"code", "reason"}}. A stream ends when the page that opened it
// goes away (a reload, a crash) and when the program ends.
//
// Every page gets the marker `window.__QM_NATIVE_EVENT_STREAM__`, by which it knows to read its event
// streams through here.
#include <memory>

#include "event_stream_reader.hpp"
#include "shell/plugin.hpp"

namespace qm {

// The page keeps a message of up to 1 MiB characters (UTF-16 code units); each takes at most 3 bytes of
// UTF-8, so this bound closes no stream for a message the page would keep.
inline constexpr std::size_t max_event_message_bytes = 3 * 1024 * 1024;

inline constexpr EventStreamLimits event_stream_limits{
    .max_message_bytes = max_event_message_bytes,
    .max_untaken_bytes = max_event_message_bytes,
    // About a second of a busy device's events.
    .max_untaken_messages = 1024,
    // As the page's own time-out of an opening.
    .connect_timeout = std::chrono::milliseconds(5000),
    .close_timeout = std::chrono::milliseconds(1000),
};

std::shared_ptr<shell::Plugin> event_stream_plugin(AddressRefusal refused = refuse_off_lan,
                                                   EventStreamLimits limits = event_stream_limits);

}  // namespace qm
