#pragma once
// Owned libcurl handles and the client settings every request of this module starts from.
#include <memory>
#include <string>

#include <curl/curl.h>

namespace qm {

struct EasyCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct HeaderListCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListCleanup>;

// A new request with the client's defaults: HTTP and HTTPS only, certificates verified against the
// system's store, no time-outs, no automatic decoding, no signals. `error_buffer` must hold
// CURL_ERROR_SIZE bytes and outlive the handle.
EasyHandle new_easy_handle(char* error_buffer);

// Appends one header line; throws std::bad_alloc when libcurl cannot.
void append_header(HeaderList& list, const std::string& line);

// libcurl's description of a failed request: the detailed message when there is one.
std::string describe_curl_error(CURLcode code, const char* error_buffer);

}  // namespace qm
