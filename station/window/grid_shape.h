// How the tiles fill the window: the columns and rows that give each tile
// the most room at the tile's own proportions, so the grid reflows as the
// window changes size. When even one column leaves the tiles below their
// smallest height, the rows overflow and the grid scrolls.
#pragma once

namespace pelk::stationgui {

struct GridShape {
  int columns = 1;
  int rows = 1;
  int tileWidth = 0;
  int tileHeight = 0;
};

struct TileLimits {
  int minWidth = 240;
  int minHeight = 150;
  // Width over height that a tile looks best at.
  double aspect = 1.6;
};

// tiles >= 1 in an area of width x height pixels, gap pixels between tiles.
GridShape ShapeFor(int tiles, int width, int height, int gap, const TileLimits &limits);

}  // namespace pelk::stationgui
