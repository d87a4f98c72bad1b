/*
 * Hands diagram source to the C renderer in one call and sorts its single text output into a
 * diagram or an error message. The width the renderer reports decides which field is filled, and
 * to_json then writes both, the unset one as null.
 */
#include "library/pikchr.h"

#include <cstdlib>

#include "base/utf8.h"

extern "C" char* pikchr(const char* text, const char* svg_class, unsigned int flags, int* width,
                        int* height);

namespace kestova {
namespace {

constexpr size_t kMaxSourceBytes = 1000000;
constexpr unsigned int kPlainTextErrors = 1;
constexpr unsigned int kDarkMode = 2;

}  // namespace

ordered_json to_json(const PikchrRenderResult& result) {
  ordered_json j;
  j["svg"] = result.svg ? ordered_json(*result.svg) : ordered_json(nullptr);
  j["error"] = result.error ? ordered_json(*result.error) : ordered_json(nullptr);
  return j;
}

Result<PikchrRenderResult> render_pikchr(const std::string& source, bool dark_mode) {
  if (source.size() > kMaxSourceBytes) return fail("Pikchr diagrams must be 1 MB or smaller.");
  // The renderer gets no length, so a NUL would end the source early and only the part before it
  // would be drawn.
  if (source.find('\0') != std::string::npos) {
    return fail("Pikchr source cannot contain null characters.");
  }
  int width = 0, height = 0;
  char* out = pikchr(source.c_str(), "pikchr-diagram",
                     kPlainTextErrors | (dark_mode ? kDarkMode : 0), &width, &height);
  if (out == nullptr) return fail("Pikchr could not allocate the diagram output.");
  std::string text = lossy_utf8(out);
  // The renderer's buffer is the caller's to free, which is possible here because `text` is
  // already a copy.
  std::free(out);
  PikchrRenderResult result;
  // A negative width means that the text is an error message; 0 still counts as a diagram.
  if (width >= 0) {
    result.svg = std::move(text);
  } else {
    result.error = std::move(text);
  }
  return result;
}

}  // namespace kestova
