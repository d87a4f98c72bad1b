#include "app/asset_schemes.h"

#include "library/asset_scheme.h"

namespace kestova {
namespace {

SchemeResponse serve(const SchemeRequest& request, const ManagedState& state, bool image_only) {
  // A page asking before the set-up hook registered LibraryContext has nothing to be served yet.
  if (!state.library) return SchemeResponse{404, "", ""};
  AssetResponse answer = serve_note_asset(*state.library, request.uri, image_only);
  return SchemeResponse{answer.status, answer.content_type.value_or(""), std::move(answer.body)};
}

}  // namespace

SchemeResponse serve_notes_image(const SchemeRequest& request, const ManagedState& state) {
  return serve(request, state, /*image_only=*/true);
}

SchemeResponse serve_notes_attachment(const SchemeRequest& request, const ManagedState& state) {
  return serve(request, state, /*image_only=*/false);
}

}  // namespace kestova
