// The HTTP plug-in: requests that a page prepares ("plugin:http|fetch"), sends ("fetch_send"), reads
// ("fetch_read_body") and cancels ("fetch_cancel", "fetch_cancel_body"), made with libcurl on a thread
// of their own. Only URLs the call's scopes admit are requested; a refused URL sends nothing.
//
//   fetch {"clientConfig": {"method", "url", "headers": [[name, value], ...], "data": null | [bytes],
//          "connectTimeout": ms}} -> rid
//   fetch_send {"rid"} -> {"status", "statusText", "url", "headers": [[name, value], ...], "rid"}
//   fetch_read_body {"rid"} -> [bytes] (the whole body; the request is released afterwards)
//   fetch_cancel {"rid"}, fetch_cancel_body {"rid"} -> null
//
// A request keeps its id until its body is read or it is cancelled, so a stalled one can always be
// cancelled. A transfer that brings no byte for as long as the call's connect time-out ends. At most
// `max_transfers` run at once (the others wait their turn), and the bodies received but not yet read
// are bounded in total: past the bound a transfer ends with a refusal.
//
// Redirects are answered to the page as they are, never followed, so every URL a request reaches has
// passed the scopes. TLS peers are always verified.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "http_url.hpp"
#include "shell/log.hpp"
#include "shell/plugins.hpp"

namespace shell {
namespace {

constexpr std::string_view log_target = "qm_shell::http";

// Bounds on what a page may send and what a server may answer.
constexpr std::size_t max_request_headers = 100;
constexpr std::size_t max_header_bytes = 8 * 1024;
constexpr std::size_t max_request_body = 16 * 1024 * 1024;
constexpr std::size_t max_response_header_bytes = 64 * 1024;
constexpr std::size_t max_response_body = 16 * 1024 * 1024;
// What all requests together may hold of bodies that the pages have not read yet.
constexpr std::size_t max_unread_bytes = 64 * 1024 * 1024;
constexpr std::size_t max_transfers = 8;

// Bytes of received, unread bodies across all requests.
std::atomic<std::size_t> unread_bytes{0};

bool reserve_unread(std::size_t bytes) {
  std::size_t now = unread_bytes.load();
  do {
    if (now + bytes > max_unread_bytes) return false;
  } while (!unread_bytes.compare_exchange_weak(now, now + bytes));
  return true;
}

const char* const cancelled_text = "Request cancelled";

bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

bool is_header_value(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One request from preparation to its last byte. The transfer thread and the main thread share it.
class Request {
 public:
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  long connect_timeout_ms = 30'000;

  std::atomic<bool> cancelled{false};

  ~Request() { unread_bytes -= received_.size(); }

  // Queues the transfer; `answer` gets the response head or the failure. False when already sent.
  bool send(std::shared_ptr<Request> self, std::shared_ptr<Responder> answer);

  // `answer` gets the whole body once the transfer has ended; `done` runs after it has. False, with
  // nothing kept, when the request has not been sent.
  bool read_body(std::shared_ptr<Responder> answer, std::function<void()> done) {
    std::unique_lock lock(mutex_);
    if (!sent_) return false;
    if (!done_) {
      body_responder_ = std::move(answer);
      body_done_ = std::move(done);
      return true;
    }
    lock.unlock();
    settle_body(*answer);
    done();
    return true;
  }

  void cancel();

  // Runs the transfer on the calling thread, unless it was cancelled while it waited its turn.
  void transfer() {
    if (cancelled) {
      failure_ = cancelled_text;
      finish();
      return;
    }
    perform();
    finish();
  }

 private:
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Request*>(user);
    const std::size_t bytes = size * count;
    self->header_bytes_ += bytes;
    if (self->header_bytes_ > max_response_header_bytes) {
      self->failure_ = fmt::format("the response headers exceed {} bytes", max_response_header_bytes);
      return 0;
    }
    const std::string_view line(data, bytes);
    if (line.starts_with("HTTP/")) {
      // A new header block (after an interim "100 Continue" answer).
      self->response_headers_.clear();
      const auto space = line.find(' ');
      const auto reason = space == std::string_view::npos ? std::string_view::npos : line.find(' ', space + 1);
      self->status_text_ = reason == std::string_view::npos ? std::string() : trim(line.substr(reason + 1));
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      self->response_headers_.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    } else if (trim(line).empty()) {
      long status = 0;
      curl_easy_getinfo(self->curl_, CURLINFO_RESPONSE_CODE, &status);
      if (status >= 200) self->answer_head(status);
    }
    return bytes;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Request*>(user);
    const std::size_t bytes = size * count;
    if (self->received_.size() + bytes > max_response_body) {
      self->failure_ = fmt::format("the response body exceeds {} bytes", max_response_body);
      return CURL_WRITEFUNC_ERROR;
    }
    if (!reserve_unread(bytes)) {
      self->failure_ = fmt::format("the unread response bodies of all requests exceed {} bytes", max_unread_bytes);
      self->drop_received();
      return CURL_WRITEFUNC_ERROR;
    }
    self->received_.append(data, bytes);
    return bytes;
  }

  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Request*>(user)->cancelled ? 1 : 0;
  }

  void answer_head(long status) {
    std::shared_ptr<Responder> responder;
    {
      std::lock_guard lock(mutex_);
      responder = std::move(head_responder_);
    }
    if (!responder) return;
    json pairs = json::array();
    for (const auto& [name, value] : response_headers_) pairs.push_back(json::array({name, value}));
    json head = json::object();
    head["status"] = status;
    head["statusText"] = status_text_;
    head["url"] = url;
    head["headers"] = std::move(pairs);
    head["rid"] = rid;
    responder->resolve(std::move(head));
  }

  void settle_body(Responder& answer) {
    if (!failure_.empty()) {
      answer.reject(failure_);
      return;
    }
    json bytes = json::array();
    for (char c : received_) bytes.push_back(static_cast<unsigned char>(c));
    drop_received();
    answer.resolve(std::move(bytes));
  }

  void perform() {
    init_curl_once();
    CURL* curl = curl_easy_init();
    curl_ = curl;
    char error_buffer[CURL_ERROR_SIZE] = {};
    curl_slist* list = nullptr;
    for (const auto& [name, value] : headers) {
      // "Name;" sends a header with an empty value; "Name:" would remove it.
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      list = curl_slist_append(list, line.c_str());
    }
    if (curl != nullptr) {
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
      curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
      curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
      curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
      curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
      curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms);
      // A peer that goes silent for the connect time-out ends the transfer.
      curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, (connect_timeout_ms + 999) / 1000));
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
      if (method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
      if (body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      }
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
      curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Request::on_header);
      curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Request::on_body);
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
      curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Request::on_progress);
      curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
      const CURLcode code = curl_easy_perform(curl);
      if (code != CURLE_OK && failure_.empty()) {
        failure_ = cancelled                 ? cancelled_text
                   : error_buffer[0] != '\0' ? std::string(error_buffer)
                                             : std::string(curl_easy_strerror(code));
      }
      curl_easy_cleanup(curl);
    } else {
      failure_ = "cannot start an HTTP request";
    }
    curl_slist_free_all(list);
  }

  // A body that will never be answered holds nothing.
  void drop_received() {
    unread_bytes -= received_.size();
    received_.clear();
    received_.shrink_to_fit();
  }

  void finish() {
    if (!failure_.empty()) drop_received();
    log::write(log::Level::Debug, log_target, "{} {} ended{}{}", method, url, failure_.empty() ? "" : ": ", failure_);
    std::shared_ptr<Responder> head, body_answer;
    std::function<void()> body_done;
    {
      std::lock_guard lock(mutex_);
      done_ = true;
      head = std::move(head_responder_);
      body_answer = std::move(body_responder_);
      body_done = std::move(body_done_);
    }
    if (head) head->reject(failure_.empty() ? "the response ended without a head" : failure_);
    if (body_answer) settle_body(*body_answer);
    if (body_done) body_done();
  }

 public:
  std::uint32_t rid = 0;

 private:
  std::mutex mutex_;
  bool sent_ = false;
  bool done_ = false;
  std::shared_ptr<Responder> head_responder_;
  std::shared_ptr<Responder> body_responder_;
  std::function<void()> body_done_;
  // Written only by the transfer thread; read by others after done_.
  CURL* curl_ = nullptr;
  std::string failure_;
  std::size_t header_bytes_ = 0;
  std::string status_text_;
  std::vector<std::pair<std::string, std::string>> response_headers_;
  std::string received_;
};

// The threads that run transfers: at most max_transfers at once, the rest queued in order.
class TransferPool {
 public:
  static TransferPool& instance() {
    // Lives as long as the process: its threads may run until the very end.
    static auto* pool = new TransferPool();
    return *pool;
  }

  void start(std::shared_ptr<Request> request) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(request));
    if (idle_ == 0 && threads_ < max_transfers) {
      ++threads_;
      std::thread([this] { work(); }).detach();
    } else {
      ready_.notify_one();
    }
  }

  // Takes a request that still waits its turn out of the queue; false when it has started already.
  bool withdraw(const Request* request) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(queue_.begin(), queue_.end(), [&](const auto& r) { return r.get() == request; });
    if (it == queue_.end()) return false;
    queue_.erase(it);
    return true;
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      ready_.wait(lock, [&] { return !queue_.empty(); });
      --idle_;
      auto request = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      request->transfer();
      request.reset();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::shared_ptr<Request>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
};

bool Request::send(std::shared_ptr<Request> self, std::shared_ptr<Responder> answer) {
  {
    std::lock_guard lock(mutex_);
    if (sent_) return false;
    sent_ = true;
    head_responder_ = std::move(answer);
  }
  TransferPool::instance().start(std::move(self));
  return true;
}

void Request::cancel() {
  cancelled = true;
  // One still waiting for a thread answers now rather than when its turn comes.
  if (TransferPool::instance().withdraw(this)) transfer();
}

std::string text_member(const PluginCall& call, const json& object, const char* key, const char* fallback) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    if (fallback != nullptr) return fallback;
    call.fail_argument("clientConfig", fmt::format("command {} missing required key {}", call.command, key));
  }
  if (!it->is_string())
    call.fail_argument("clientConfig", fmt::format("invalid type: {}, expected a string", it->type_name()));
  return it->get<std::string>();
}

std::shared_ptr<Request> prepare(const PluginCall& call) {
  const json* config = call.find("clientConfig");
  if (config == nullptr) {
    call.fail_argument("clientConfig", fmt::format("command {} missing required key clientConfig", call.command));
  }
  if (!config->is_object()) {
    call.fail_argument("clientConfig", fmt::format("invalid type: {}, expected an object", config->type_name()));
  }
  auto request = std::make_shared<Request>();
  request->method = text_member(call, *config, "method", "GET");
  for (char& c : request->method) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  if (!is_token(request->method)) throw std::invalid_argument(fmt::format("invalid HTTP method: {}", request->method));
  const std::string url = text_member(call, *config, "url", nullptr);
  auto admitted = admitted_request_url(call.scopes, url);
  if (!admitted) throw std::runtime_error(fmt::format("url not allowed on the configured scope: {}", url));
  request->url = std::move(*admitted);

  if (auto it = config->find("headers"); it != config->end() && !it->is_null()) {
    if (!it->is_array()) throw std::invalid_argument("headers must be a list of [name, value] pairs");
    if (it->size() > max_request_headers)
      throw std::invalid_argument(fmt::format("more than {} headers", max_request_headers));
    for (const json& pair : *it) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
        throw std::invalid_argument("headers must be a list of [name, value] pairs");
      const auto& name = pair[0].get_ref<const std::string&>();
      const auto& value = pair[1].get_ref<const std::string&>();
      if (!is_token(name)) throw std::invalid_argument(fmt::format("invalid header name: {}", name));
      if (!is_header_value(value) || name.size() + value.size() > max_header_bytes)
        throw std::invalid_argument(fmt::format("invalid value for header {}", name));
      request->headers.emplace_back(name, value);
    }
  }
  if (auto it = config->find("data"); it != config->end() && !it->is_null()) {
    if (!it->is_array()) throw std::invalid_argument("data must be a list of bytes");
    if (it->size() > max_request_body)
      throw std::invalid_argument(fmt::format("the body exceeds {} bytes", max_request_body));
    std::string body;
    body.reserve(it->size());
    for (const json& byte : *it) {
      if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255)
        throw std::invalid_argument("data must be a list of bytes");
      body.push_back(static_cast<char>(byte.get<std::uint64_t>()));
    }
    request->body = std::move(body);
  }
  if (auto it = config->find("connectTimeout"); it != config->end() && !it->is_null()) {
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > LONG_MAX)
      throw std::invalid_argument("connectTimeout must be a number of milliseconds");
    request->connect_timeout_ms = static_cast<long>(it->get<std::uint64_t>());
  }
  return request;
}

class HttpPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "http"; }

  bool handle(PluginHost& host, const PluginCall& call) override {
    const auto& responder = call.invocation.responder;
    if (call.command == "fetch") {
      auto request = prepare(call);
      request->rid = host.resources().add(request);
      responder->resolve(request->rid);
      return true;
    }
    if (call.command != "fetch_send" && call.command != "fetch_read_body" && call.command != "fetch_cancel" &&
        call.command != "fetch_cancel_body") {
      return false;
    }
    const std::uint32_t rid = call.resource_id("rid");
    auto request = host.resources().get<Request>(rid);
    if (!request) throw std::runtime_error(fmt::format("resource id {} is invalid", rid));
    if (call.command == "fetch_send") {
      if (request->cancelled) throw std::runtime_error(cancelled_text);
      if (!request->send(request, responder)) throw std::runtime_error("the request has already been sent");
    } else if (call.command == "fetch_read_body") {
      // The id stays until the body has been read, so the read can be cancelled.
      auto* resources = &host.resources();
      if (!request->read_body(responder, [resources, rid] { resources->close(rid); })) {
        throw std::runtime_error("the request has not been sent");
      }
    } else {
      request->cancel();
      host.resources().close(rid);
      responder->resolve(nullptr);
    }
    return true;
  }
};

}  // namespace

std::shared_ptr<Plugin> http_plugin() { return std::make_shared<HttpPlugin>(); }

}  // namespace shell
