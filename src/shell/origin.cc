/*
 * Builds addresses inside the application's origin and sorts navigation targets into load, hand
 * over or refuse. decide_navigation asks is_app_origin first and looks at the scheme only for what
 * lies outside the origin, so the user_gesture flag matters only for web and mail addresses.
 */
#include "shell/origin.h"

#include <algorithm>

namespace kestova {
namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string app_url(std::string_view relative) {
  if (relative.starts_with('/')) relative.remove_prefix(1);
  return std::string(kAppOrigin) + "/" + std::string(relative);
}

std::string uri_scheme(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return "";
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    // The cast keeps bytes above 127 within the range the character functions accept. A digit or
    // sign may not come first, so "1a:b" gives "".
    const unsigned char c = static_cast<unsigned char>(uri[i]);
    const bool ok =
        std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return "";
    scheme += static_cast<char>(std::tolower(c));
  }
  return scheme;
}

bool is_app_origin(std::string_view uri) {
  constexpr std::string_view kPrefix = "kestova://localhost";
  if (uri.size() < kPrefix.size() ||
      !equals_ignoring_case(uri.substr(0, kPrefix.size()), kPrefix)) {
    return false;
  }
  const auto rest = uri.substr(kPrefix.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

NavigationVerdict decide_navigation(std::string_view uri, bool user_gesture) {
  if (is_app_origin(uri) || uri == "about:blank" || uri == "about:srcdoc") {
    return NavigationVerdict::kAllow;
  }
  const std::string scheme = uri_scheme(uri);
  if (scheme == "http" || scheme == "https" || scheme == "mailto") {
    return user_gesture ? NavigationVerdict::kOpenExternally : NavigationVerdict::kRefuse;
  }
  return NavigationVerdict::kRefuse;
}

}  // namespace kestova
