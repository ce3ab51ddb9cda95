#pragma once
// The system resolver with a cut-off: getaddrinfo cannot be interrupted, so a lookup runs on a thread
// of its own and one that outlives its deadline is left to finish alone, its result dropped.
#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace qm {

// The addresses the system resolver gives for `host` (a name or an IP literal), in its order and
// without repeats; empty when it fails, when the deadline passes first, or when too many lookups that
// outlived their deadline are still running.
std::vector<boost::asio::ip::address> lookup_host(const std::string& host,
                                                  std::chrono::steady_clock::time_point deadline);

}  // namespace qm
