#include "grid_shape.h"

#include <algorithm>

namespace pelk::stationgui {

GridShape ShapeFor(int tiles, int width, int height, int gap, const TileLimits &limits) {
  tiles = std::max(tiles, 1);
  GridShape best;
  bool bestFits = false;
  double bestScale = -1;
  for (int columns = 1; columns <= tiles; ++columns) {
    const int rows = (tiles + columns - 1) / columns;
    const int tileWidth = (width - gap * (columns + 1)) / columns;
    if (columns > 1 && tileWidth < limits.minWidth) break;
    const int tileHeight = (height - gap * (rows + 1)) / rows;
    const bool fits = tileHeight >= limits.minHeight;
    // The tile at its proportions inside its cell: the smaller of the two
    // scales decides how large it shows. A shape that fits the window beats
    // one that scrolls; on a tie the fewer columns (fewer empty cells) win.
    const double scale = std::min(tileWidth / limits.aspect, static_cast<double>(tileHeight));
    if ((fits && !bestFits) || (fits == bestFits && scale > bestScale)) {
      bestFits = fits;
      bestScale = scale;
      best = {columns, rows, std::max(tileWidth, limits.minWidth), std::max(tileHeight, limits.minHeight)};
    }
  }
  return best;
}

}  // namespace pelk::stationgui
