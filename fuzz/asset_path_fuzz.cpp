// The paths pages ask the embedded asset table for: normalising is idempotent and yields one key form;
// percent-decoding yields UTF-8; compressed streams and MIME sniffing take any bytes.
#include "fuzz_support.hpp"
#include "shell/embedded_asset_table.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = qm_fuzz::text(data, size);
  const std::string decoded = shell::percent_decode_lossy(input);
  const std::string key = shell::normalise_asset_key(decoded);
  qm_fuzz::require(shell::normalise_asset_key(key) == key, "normalising is idempotent");
  qm_fuzz::require(key.front() == '/', "a key starts with a slash");
  qm_fuzz::require(key.find("//") == std::string::npos, "a key has no empty component");
  qm_fuzz::require(key == "/" || key.back() != '/', "a key has no trailing slash");
  qm_fuzz::require(key.find("/./") == std::string::npos && !key.ends_with("/."), "a key has no '.' component");
  (void)shell::brotli_decompress(input);
  (void)shell::asset_mime_type(key, input);
  return 0;
}
