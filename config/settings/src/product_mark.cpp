#include <pelmo/config/app_settings.h>

namespace pelmo::config {

Icon renderProductMark(int size) { return Icon{size, size, std::vector<std::uint8_t>(size * size * 4)}; }

}  // namespace pelmo::config
