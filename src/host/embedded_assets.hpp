#pragma once
#include "core/web_assets.hpp"

namespace kav::assets {
// The web application's files, generated at build time by kav-assetgen.
extern const Table embedded_asset_table;
}  // namespace kav::assets
