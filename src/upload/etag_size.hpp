#pragma once
// The bundle size that a distribution server's ETag carries, for answers without Content-Length.
#include <cstdint>
#include <optional>
#include <string_view>

namespace qm {

// The hexadecimal number before the first '-' of the tag, without a weak "W/" prefix and the quotation
// marks around it; nothing when there is no tag or it holds anything else.
std::optional<std::uint64_t> parse_etag_size(std::optional<std::string_view> etag);

}  // namespace qm
