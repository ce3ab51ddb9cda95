/*
 * Builds a TLS context from a freshly generated P-256 key and a self-signed certificate, then
 * serves it through a LoopbackServer. Each connection's handler runs the handshake and counts it,
 * then counts a request once a read after the handshake returns bytes. A client that refuses the
 * certificate therefore leaves both counters at zero, while one that accepts it gets a fixed 200
 * answer after a single read.
 */
#pragma once
// A TLS server on 127.0.0.1 with a fresh self-signed certificate that no verifier trusts: a client
// that checks certificates must refuse it before sending its request.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <stdexcept>

#include "loopback_http_peer.hpp"

namespace qm::test {

class UntrustedTlsServer {
 public:
  UntrustedTlsServer() : context_(make_context()), server_([this](PeerConnection& c) { serve(c); }) {}
  ~UntrustedTlsServer() = default;

  std::string url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(server_.port()) + std::string(path);
  }
  int handshakes() const { return handshakes_.load(); }
  int requests() const { return requests_.load(); }

 private:
  struct ContextFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
  };
  using Context = std::unique_ptr<SSL_CTX, ContextFree>;

  // Issuer and subject are the same name, so the certificate signs itself with its own key; it is
  // valid from one minute before now for one hour.
  static Context make_context() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    Context ctx(SSL_CTX_new(TLS_server_method()));
    bool ok = ctx && SSL_CTX_use_certificate(ctx.get(), cert) == 1 && SSL_CTX_use_PrivateKey(ctx.get(), key) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!ok) throw std::runtime_error("cannot build the test TLS context");
    return ctx;
  }

  void serve(PeerConnection& c) {
    SSL* ssl = SSL_new(context_.get());
    SSL_set_fd(ssl, c.fd());
    // A single read of up to 4096 bytes counts as the request, whatever it contains, and the same
    // two-byte answer is sent for every request.
    if (SSL_accept(ssl) == 1) {
      ++handshakes_;
      char buffer[4096];
      if (SSL_read(ssl, buffer, sizeof buffer) > 0) {
        ++requests_;
        const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        SSL_write(ssl, answer, sizeof answer - 1);
      }
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
  }

  // Declared before server_, so the context exists before the acceptor thread can call serve, and
  // it is destroyed only after server_'s destructor has joined every worker.
  Context context_;
  std::atomic<int> handshakes_{0};
  std::atomic<int> requests_{0};
  LoopbackServer server_;
};

}  // namespace qm::test
