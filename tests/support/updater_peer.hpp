#pragma once
// Test peers for the updater: an HTTPS server on 127.0.0.1 with a certificate from a throw-away test CA
// (written as a PEM file for the client to trust), serving fixed answers per path; and minisign key
// pairs and signatures made with the minisign program. Written for the tests alone, sharing no code with
// the client or the verifier. Every wait is bounded.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "scratch_dir.hpp"

namespace qm::test {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A minisign key pair without a password, made by the minisign program.
class MinisignKeys {
 public:
  MinisignKeys(const ScratchDir& dir, const std::string& name)
      : public_file_(dir / (name + ".pub")), secret_file_(dir / (name + ".key")) {
    run("minisign -G -W -p '" + public_file_.string() + "' -s '" + secret_file_.string() + "' >/dev/null");
  }

  std::string public_key_file_text() const { return read_file(public_file_); }

  // The .minisig text for `file`; legacy signs the data itself instead of its hash.
  std::string sign(const std::filesystem::path& file, bool legacy = false,
                   const std::string& trusted_comment = "test release") const {
    const std::filesystem::path sig = file.string() + ".minisig";
    run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" + secret_file_.string() + "' -m '" +
        file.string() + "' -x '" + sig.string() + "' -t '" + trusted_comment + "' >/dev/null");
    return read_file(sig);
  }

 private:
  static void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
  }
  std::filesystem::path public_file_;
  std::filesystem::path secret_file_;
};

struct Answer {
  int status = 200;
  std::string body;
  bool content_length = true;  // false: the body ends with the connection
  std::string location{};      // sent as the Location header when set
  // Sent as the Content-Length instead of the body's size: more than the body is a cut connection.
  std::optional<std::uint64_t> announced_length{};
  bool chunked = false;            // the body (and the filler) in chunks, with no Content-Length
  std::uint64_t filler_bytes = 0;  // this many more bytes of 'x' after the body, made while sending
  bool final_chunk = true;         // false: a chunked body ends with the connection, unfinished
};

// HTTPS on 127.0.0.1 with a certificate for 127.0.0.1 and localhost, signed by a test CA.
class TestHttpsServer {
 public:
  explicit TestHttpsServer(const std::filesystem::path& ca_file) {
    make_certificates(ca_file);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~TestHttpsServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
    SSL_CTX_free(context_);
  }

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

  void answer(const std::string& path, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(answer);
  }
  int requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(path);
    return it == counts_.end() ? 0 : it->second;
  }
  // Body bytes the client took for `path`, over every request.
  std::uint64_t body_bytes_sent(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = sent_.find(path);
    return it == sent_.end() ? 0 : it->second;
  }

 private:
  void make_certificates(const std::filesystem::path& ca_file) {
    EVP_PKEY* ca_key = EVP_EC_gen("P-256");
    X509* ca = new_certificate(ca_key, "qm updater test CA", nullptr);
    add_extension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    X509_sign(ca, ca_key, EVP_sha256());

    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* leaf = new_certificate(key, "127.0.0.1", ca);
    add_extension(leaf, ca, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    X509_sign(leaf, ca_key, EVP_sha256());

    FILE* out = std::fopen(ca_file.c_str(), "w");
    if (out == nullptr) throw std::runtime_error("cannot write the test CA");
    PEM_write_X509(out, ca);
    std::fclose(out);

    context_ = SSL_CTX_new(TLS_server_method());
    const bool ok = context_ != nullptr && SSL_CTX_use_certificate(context_, leaf) == 1 &&
                    SSL_CTX_use_PrivateKey(context_, key) == 1;
    X509_free(leaf);
    X509_free(ca);
    EVP_PKEY_free(key);
    EVP_PKEY_free(ca_key);
    if (!ok) throw std::runtime_error("cannot build the test TLS context");
  }

  static X509* new_certificate(EVP_PKEY* key, const char* common_name, X509* issuer) {
    static std::atomic<long> serial{1};
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                               0);
    X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : name);
    return cert;
  }

  static void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr) throw std::runtime_error("cannot build a certificate extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }

  // One connection at a time until stopped; each accept waits at most 100 ms per round.
  void serve() {
    // A client that stops reading early closes the connection under a write; that must be an error
    // here, not a signal that ends the test program.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      timeval limit{10, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      SSL* ssl = SSL_new(context_);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) == 1) respond(ssl);
      SSL_free(ssl);
      ::close(fd);
    }
  }

  void respond(SSL* ssl) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) return;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t start = head.find(' ') + 1;
    const std::string path = head.substr(start, head.find(' ', start) - start);
    Answer answer{404, "not here", true};
    {
      std::lock_guard lock(mutex_);
      ++counts_[path];
      if (auto it = answers_.find(path); it != answers_.end()) answer = it->second;
    }
    std::string head_out = "HTTP/1.1 " + std::to_string(answer.status) + " Test\r\nConnection: close\r\n";
    if (!answer.location.empty()) head_out += "Location: " + answer.location + "\r\n";
    if (answer.chunked) {
      head_out += "Transfer-Encoding: chunked\r\n";
    } else if (answer.content_length) {
      const std::uint64_t length = answer.announced_length.value_or(answer.body.size() + answer.filler_bytes);
      head_out += "Content-Length: " + std::to_string(length) + "\r\n";
    }
    head_out += "\r\n";
    if (!send_all(ssl, head_out)) return;
    // The body goes out piece by piece, so a large one is never held here whole.
    const std::string filler(16384, 'x');
    std::uint64_t left = answer.filler_bytes;
    std::string_view rest = answer.body;
    while (!rest.empty() || left > 0) {
      std::string_view piece;
      if (!rest.empty()) {
        piece = rest.substr(0, 16384);
        rest.remove_prefix(piece.size());
      } else {
        piece = std::string_view(filler).substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(left, 16384)));
        left -= piece.size();
      }
      std::string out;
      if (answer.chunked) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        out = std::string(size) + std::string(piece) + "\r\n";
      } else {
        out = piece;
      }
      if (!send_all(ssl, out)) return;
      std::lock_guard lock(mutex_);
      sent_[path] += piece.size();
    }
    if (answer.chunked && answer.final_chunk && !send_all(ssl, "0\r\n\r\n")) return;
    SSL_shutdown(ssl);
  }

  static bool send_all(SSL* ssl, std::string_view data) {
    for (std::size_t sent = 0; sent < data.size();) {
      const int n =
          SSL_write(ssl, data.data() + sent, static_cast<int>(std::min<std::size_t>(data.size() - sent, 16384)));
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  SSL_CTX* context_ = nullptr;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, int> counts_;
  std::map<std::string, std::uint64_t> sent_;
  std::thread thread_;
};

}  // namespace qm::test
