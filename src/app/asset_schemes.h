// The two URI schemes through which the page shows a note's images (notes-image) and plays or
// opens its other attachments (notes-attachment). The shell calls these on the main thread for
// requests from the application's own pages only.
#pragma once

#include "shell/shell_config.h"

namespace kestova {

SchemeResponse serve_notes_image(const SchemeRequest& request, const ManagedState& state);
SchemeResponse serve_notes_attachment(const SchemeRequest& request, const ManagedState& state);

}  // namespace kestova
