#pragma once
// The origin the app's pages are served from. The scheme is not registered as secure, so the pages may
// reach devices over plain http and ws without mixed-content blocking.
#include <string>
#include <string_view>

namespace shell {

inline constexpr std::string_view app_scheme = "app";
inline constexpr std::string_view app_origin = "app://localhost";

// True for addresses on the app's own origin ("app://localhost" and everything below "app://localhost/").
bool is_app_url(std::string_view url);

// The address of a page given relative to the app's root ("index.html" → "app://localhost/index.html").
std::string app_url(std::string_view relative);

// Schemes that leave the app for the system's URL handler when a user follows a link.
bool is_external_link_scheme(std::string_view url);

}  // namespace shell
