#pragma once
// The pages, embedded in the program, as the app's URI scheme serves them.
#include <optional>
#include <string>
#include <string_view>

namespace shell {

struct ServedAsset {
  std::string body;  // decompressed bytes
  std::string mime;
};

class AssetTable {
 public:
  virtual ~AssetTable() = default;
  // The asset for a request path (as the web view gives it, percent-encoded), after the fallbacks;
  // nullopt when not even index.html is there.
  virtual std::optional<ServedAsset> serve(std::string_view request_path) const = 0;
};

}  // namespace shell
