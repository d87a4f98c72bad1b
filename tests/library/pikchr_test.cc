/*
 * Checks that Pikchr source becomes SVG, that an error in the source comes back as a normal result
 * with a plain text message, and that input over the size limit or with a null character is
 * refused outright.
 */
#include "library/pikchr.h"

#include <gtest/gtest.h>

namespace kestova {
namespace {

TEST(Pikchr, RendersSvgWithItsClass) {
  const auto result = render_pikchr("box \"Hello\"; arrow; circle \"World\"", false);
  ASSERT_TRUE(result.ok()) << result.message();
  ASSERT_TRUE(result->svg.has_value());
  EXPECT_FALSE(result->error.has_value());
  EXPECT_NE(result->svg->find("<svg"), std::string::npos);
  EXPECT_NE(result->svg->find("class=\"pikchr-diagram\""), std::string::npos);
  EXPECT_NE(result->svg->find("Hello"), std::string::npos);
}

TEST(Pikchr, DarkModeChangesTheColours) {
  const auto light = render_pikchr("box", false);
  const auto dark = render_pikchr("box", true);
  ASSERT_TRUE(light.ok() && dark.ok());
  // Both results were asserted above, as dereferencing a failed one is not allowed.
  EXPECT_NE(*light->svg, *dark->svg);
}

TEST(Pikchr, SourceErrorIsAnAnswerNotAFailure) {
  const auto result = render_pikchr("diamond \"no such shape\"", false);
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(result->svg.has_value());
  ASSERT_TRUE(result->error.has_value());
  EXPECT_EQ(result->error->find('<'), std::string::npos) << "plain text, not HTML";
  // The member "svg" comes first and is present as null when there is no drawing.
  EXPECT_EQ(to_json(*result).begin().key(), "svg");
  EXPECT_TRUE(to_json(*result)["svg"].is_null());
}

TEST(Pikchr, RefusesOversizedAndNulSources) {
  std::string big(1000000, ' ');
  EXPECT_TRUE(render_pikchr(big, false).ok());  // exactly 1 MB reaches the renderer
  big += ' ';
  EXPECT_EQ(render_pikchr(big, false).message(), "Pikchr diagrams must be 1 MB or smaller.");
  // The explicit length of 4 keeps the null character; built from the bare literal, the string
  // would be just "box".
  EXPECT_EQ(render_pikchr(std::string("box\0", 4), false).message(),
            "Pikchr source cannot contain null characters.");
}

}  // namespace
}  // namespace kestova
