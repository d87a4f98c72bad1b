/*
 * Accepts three fixed icon ids, looks up the matching embedded file, such as "/gray.png" for
 * "gray", and unpacks its Brotli data; other ids give nothing.
 */
#include "app/app_icons.h"

#include "shell/assets.h"

namespace kestova {

// Generated from src/app/icons by tools/embed_web_assets.
const AssetTable& app_icon_assets();

std::optional<std::string> app_icon_png(std::string_view id) {
  if (id != "classic" && id != "gray" && id != "dots") return std::nullopt;
  const EmbeddedAsset* entry = find_asset(app_icon_assets(), "/" + std::string(id) + ".png");
  if (entry == nullptr) return std::nullopt;
  return brotli_decompress(entry->data, entry->size);
}

}  // namespace kestova
