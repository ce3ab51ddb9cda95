#pragma once
// Shared pieces of the fuzz targets: the input as text, split in two, and a property check that stops
// the run with a message (libFuzzer then saves the input).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <utility>

namespace qm_fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The text before the first NUL and the text after it (empty when there is none).
inline std::pair<std::string_view, std::string_view> halves(std::string_view input) {
  const auto nul = input.find('\0');
  if (nul == std::string_view::npos) return {input, {}};
  return {input.substr(0, nul), input.substr(nul + 1)};
}

// Runs `step`; a refusal with a text (a standard exception) is an accepted outcome.
template <typename Step>
void refused_or_done(Step&& step) {
  try {
    step();
  } catch (const std::exception&) {
    // refused with its text
  }
}

inline void require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", property);
  std::abort();
}

}  // namespace qm_fuzz
