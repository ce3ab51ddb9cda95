/*
 * Tells addresses on the app's own origin from others, builds page addresses under that origin,
 * and picks out link schemes that leave the app.
 */
#include "app_origin.hpp"

#include <array>

namespace shell {

bool is_app_url(std::string_view url) {
  if (url.substr(0, app_origin.size()) != app_origin) return false;
  const std::string_view rest = url.substr(app_origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string app_url(std::string_view relative) {
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  return std::string(app_origin) + "/" + std::string(relative);
}

bool is_external_link_scheme(std::string_view url) {
  constexpr std::array<std::string_view, 4> prefixes{"http://", "https://", "mailto:", "tel:"};
  std::string lowered;
  for (char c : url.substr(0, 8)) lowered.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  for (std::string_view prefix : prefixes) {
    if (std::string_view(lowered).substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

}  // namespace shell
