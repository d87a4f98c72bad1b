/*
 * Pins down which addresses count as the application's own page and what happens when a page tries
 * to go elsewhere. The answer is to allow, refuse or hand over to the desktop, and depends on the
 * address and on whether a user gesture led to it.
 */
#include "shell/origin.h"

#include <gtest/gtest.h>

namespace kestova {
namespace {

TEST(Origin, RecognisesOnlyTheApplicationOrigin) {
  struct Case {
    const char* uri;
    bool own;
  };
  // Scheme and host are compared without regard to case, and the host must end where it is
  // matched: "localhost.evil", a port or a user name makes it another origin.
  const Case cases[] = {
      {"kestova://localhost", true},
      {"kestova://localhost/", true},
      {"kestova://localhost/index.html?note=%2Fa.md", true},
      {"kestova://localhost#x", true},
      {"KESTOVA://LOCALHOST/index.html", true},
      {"kestova://localhost.evil/", false},
      {"kestova://localhost:8080/", false},
      {"kestova://user@localhost/", false},
      {"kestova://other/", false},
      {"kestova:/localhost/", false},
      {"https://localhost/", false},
      {"notes-image://asset?note=a", false},
      {"about:blank", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_app_origin(c.uri), c.own) << c.uri;
  // A slash is added only when the path has none, so both spellings give one address.
  EXPECT_EQ(app_url("index.html?note=x"), "kestova://localhost/index.html?note=x");
  EXPECT_EQ(app_url("/index.html"), "kestova://localhost/index.html");
}

TEST(Origin, NavigationStaysHomeAndWebLinksGoToTheDesktop) {
  using V = NavigationVerdict;
  struct Case {
    const char* uri;
    bool gesture;
    V verdict;
  };
  // Web and mail links leave only on a gesture; the same https address without one is refused. For
  // the other foreign schemes a gesture changes nothing. A blob address is refused although it
  // contains the application's origin, as its own scheme decides.
  const Case cases[] = {
      {"kestova://localhost/index.html", false, V::kAllow},
      {"about:blank", false, V::kAllow},
      {"about:srcdoc", false, V::kAllow},
      {"https://example.com/", true, V::kOpenExternally},
      {"HTTP://example.com/", true, V::kOpenExternally},
      {"mailto:a@b.c", true, V::kOpenExternally},
      {"https://example.com/", false, V::kRefuse},
      {"tel:+123", true, V::kRefuse},
      {"file:///home/user/drop-test.txt", true, V::kRefuse},
      {"file:///home/user/drop-test.txt", false, V::kRefuse},
      {"data:text/html,<p>x</p>", false, V::kRefuse},
      {"javascript:alert(1)", true, V::kRefuse},
      {"notes-image://asset?note=a&src=b", true, V::kRefuse},
      {"blob:kestova://localhost/1234", false, V::kRefuse},
  };
  for (const Case& c : cases) EXPECT_EQ(decide_navigation(c.uri, c.gesture), c.verdict) << c.uri;
}

}  // namespace
}  // namespace kestova
