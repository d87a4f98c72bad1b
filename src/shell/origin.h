// The application's own origin and what a webview may navigate to. The page is served from
// kestova://localhost/; nothing else is ever shown inside a window: web links go to the
// desktop's handler, everything else is refused. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace kestova {

inline constexpr char kAppScheme[] = "kestova";
inline constexpr char kAppOrigin[] = "kestova://localhost";

// The absolute address of an application-relative page address: "index.html?note=x" becomes
// "kestova://localhost/index.html?note=x"; a leading "/" is not doubled.
std::string app_url(std::string_view relative);

// True when `uri` belongs to the application's origin: the scheme kestova and the host
// localhost (letters in any case), no user or port, then the end, "/", "?" or "#".
bool is_app_origin(std::string_view uri);

// The lower-cased scheme of an absolute URI, or "" when it has none.
std::string uri_scheme(std::string_view uri);

enum class NavigationVerdict {
  kAllow,           // load it in the webview
  kOpenExternally,  // refuse it here and hand it to the desktop's default handler
  kRefuse,          // refuse it
};

// What to do with a navigation of a frame to `uri`. The application's origin is allowed, and an
// empty document (about:blank, about:srcdoc), which carries nothing of its own. An http, https
// or mailto address that the user asked for (a click) goes to the desktop; one that a script
// asked for on its own is refused, like every other address (files, data, other schemes).
NavigationVerdict decide_navigation(std::string_view uri, bool user_gesture);

}  // namespace kestova
