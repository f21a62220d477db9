/*
 * Serves packagedAssets() from a default-constructed table, with no files added here.
 */
#include <pelmo/assets/packaged.h>
namespace pelmo::assets {
// Built on the first call, then shared by reference.
const AssetTable& packagedAssets() { static const AssetTable table; return table; }
}
