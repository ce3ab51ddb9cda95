// The firmware manifest and the distribution server's header rules: a manifest that parses survives a
// round trip through its JSON form; the header checks agree with simple readings of their rules.
#include "fuzz_support.hpp"
#include "upload/content_encoding.hpp"
#include "upload/etag_size.hpp"
#include "upload/header_text.hpp"
#include "upload/server_manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = qm_fuzz::text(data, size);
  try {
    const qm::ServerManifest manifest = qm::parse_server_manifest(input);
    const auto again = qm::parse_server_manifest(qm::to_json(manifest).dump());
    qm_fuzz::require(again == manifest, "a manifest survives its JSON form");
  } catch (const std::exception&) {
    // refused with its text
  }

  (void)qm::parse_etag_size(input);
  (void)qm::refused_content_encoding(input);
  if (qm::is_safe_request_header_value(input)) {
    qm_fuzz::require(input.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos,
                     "a safe header value holds no CR, LF or NUL");
  }
  if (qm::is_visible_header_text(input)) {
    for (const char c : input) {
      const auto byte = static_cast<unsigned char>(c);
      qm_fuzz::require(byte == '\t' || (byte >= 0x20 && byte <= 0x7e), "visible header text is tab or printable ASCII");
    }
  }
  return 0;
}
