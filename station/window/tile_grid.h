// The tiles of all fixtures in a grid that reflows with the window's size
// (grid_shape.h), scrolling when even the smallest tiles do not fit.
#pragma once

#include <wx/scrolwin.h>

#include <functional>
#include <vector>

#include "grid_shape.h"
#include "tile_panel.h"

namespace pelk::stationgui {

class TileGrid : public wxScrolledWindow {
 public:
  static constexpr int kGap = 8;

  TileGrid(wxWindow *parent, bool russian);

  // One tile per slot, in the configuration's order.
  void SetSlots(const std::vector<TileIdentity> &slots);
  const std::vector<TilePanel *> &Tiles() const { return tiles_; }
  const GridShape &Shape() const { return shape_; }
  void Select(int index);
  int Selected() const { return selected_; }

  std::function<void(int index)> onAcknowledge;

 private:
  void Reflow();

  bool russian_;
  std::vector<TilePanel *> tiles_;
  GridShape shape_;
  int selected_ = -1;
};

}  // namespace pelk::stationgui
