#include "app/asset_schemes.h"

namespace kestova {
namespace {

// Stand-in until the note library's serve_note_asset lands: every asset is missing. Before
// AppPaths is registered there is nothing to serve either.
SchemeResponse serve_note_asset(const SchemeRequest&, const ManagedState& state, bool) {
  if (!state.paths) return SchemeResponse{404, "", ""};
  return SchemeResponse{404, "", ""};
}

}  // namespace

SchemeResponse serve_notes_image(const SchemeRequest& request, const ManagedState& state) {
  return serve_note_asset(request, state, /*image_only=*/true);
}

SchemeResponse serve_notes_attachment(const SchemeRequest& request, const ManagedState& state) {
  return serve_note_asset(request, state, /*image_only=*/false);
}

}  // namespace kestova
