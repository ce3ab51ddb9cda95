/*
 * Makes libcurl easy handles with shared settings and manages header lists and error text.
 * curl_global_init runs only once per process, on the first handle made.
 */
#include "curl_handles.hpp"

#include <mutex>
#include <new>

namespace qm {

EasyHandle new_easy_handle(char* error_buffer) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  EasyHandle easy(curl_easy_init());
  if (!easy) throw std::bad_alloc();
  // Cleared so describe_curl_error can tell whether libcurl wrote a message. libcurl keeps this
  // pointer, so the buffer must outlive the handle.
  error_buffer[0] = '\0';
  curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy.get(), CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_SSL_VERIFYHOST, 2L);
  return easy;
}

void append_header(HeaderList& list, const std::string& line) {
  curl_slist* longer = curl_slist_append(list.get(), line.c_str());
  if (longer == nullptr) throw std::bad_alloc();
  (void)list.release();
  list.reset(longer);
}

std::string describe_curl_error(CURLcode code, const char* error_buffer) {
  // libcurl's own detailed message is preferred; the generic text for the code is used only when
  // the buffer is empty.
  if (error_buffer != nullptr && error_buffer[0] != '\0') return error_buffer;
  return curl_easy_strerror(code);
}

}  // namespace qm
