#pragma once
// The program's packaged files (start page and icon), compiled in at build time.

#include <pelmo/assets/asset_table.h>

namespace pelmo::assets {

const AssetTable& packagedAssets();

}  // namespace pelmo::assets
