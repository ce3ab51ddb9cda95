// The application update answer, its signature and version texts: any input is a release, a key, a
// signature or a refusal with a text; versions compare as a total order.
#include <compare>

#include "fuzz_support.hpp"
#include "updater/minisign.hpp"
#include "updater/release.hpp"
#include "updater/semver.hpp"

namespace {

std::strong_ordering reversed(std::strong_ordering order) { return 0 <=> order; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = qm_fuzz::text(data, size);
  const shell::json answer = shell::json::parse(input, nullptr, false);
  if (!answer.is_discarded()) qm_fuzz::refused_or_done([&] { (void)shell::parse_release(answer); });
  qm_fuzz::refused_or_done([&] { (void)shell::minisign::parse_public_key(input); });
  qm_fuzz::refused_or_done([&] { (void)shell::minisign::parse_public_key_base64(input); });
  qm_fuzz::refused_or_done([&] { (void)shell::minisign::parse_signature(input); });

  const auto [first, second] = qm_fuzz::halves(input);
  const auto a = shell::parse_semantic_version(first);
  const auto b = shell::parse_semantic_version(second);
  if (a) qm_fuzz::require(shell::compare_versions(*a, *a) == 0, "a version equals itself");
  if (a && b) {
    qm_fuzz::require(shell::compare_versions(*a, *b) == reversed(shell::compare_versions(*b, *a)),
                     "comparing versions is antisymmetric");
  }
  return 0;
}
