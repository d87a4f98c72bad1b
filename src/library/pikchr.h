// Pikchr diagrams rendered to SVG for the page. Each call renders afresh; nothing is cached,
// written or emitted. Safe from any thread (the renderer keeps its state per call).
#pragma once

#include <optional>
#include <string>

#include "base/json_file.h"
#include "base/result.h"

namespace kestova {

// Exactly one of the two is set.
struct PikchrRenderResult {
  std::optional<std::string> svg;    // the diagram
  std::optional<std::string> error;  // the renderer's plain-text message for a bad source
};

ordered_json to_json(const PikchrRenderResult& result);

// A source error is a successful answer with `error` set. Fails (as an error text) for a
// source over 1,000,000 bytes, a source holding a NUL byte, or when the renderer runs out of
// memory.
Result<PikchrRenderResult> render_pikchr(const std::string& source, bool dark_mode);

}  // namespace kestova
