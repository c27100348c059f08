/*
 * Builds a TilePanel per slot, places the panels in rows and keeps at most one of them selected. A
 * panel's index is its place in tiles_, and its callbacks hand that index back.
 */
#include "tile_grid.h"

namespace pelk::stationgui {

TileGrid::TileGrid(wxWindow *parent, bool russian)
    : wxScrolledWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL), russian_(russian) {
  SetScrollRate(0, 20);
  Bind(wxEVT_SIZE, [this](wxSizeEvent &event) {
    Reflow();
    event.Skip();
  });
}

void TileGrid::SetSlots(const std::vector<TileIdentity> &slots) {
  // The panels are child windows, destroyed through the toolkit; the list is cleared straight
  // after, as its pointers are then stale.
  for (TilePanel *tile : tiles_) tile->Destroy();
  tiles_.clear();
  selected_ = slots.size() == 1 ? 0 : -1;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    auto *tile = new TilePanel(this, static_cast<int>(i), slots[i], russian_);
    tile->onAcknowledge = [this](int index) {
      if (onAcknowledge) onAcknowledge(index);
    };
    // Clicking the selected tile again clears the selection.
    tile->onSelect = [this](int index) { Select(index == selected_ ? -1 : index); };
    tiles_.push_back(tile);
  }
  Reflow();
}

void TileGrid::Select(int index) {
  selected_ = index >= 0 && index < static_cast<int>(tiles_.size()) ? index : -1;
  for (std::size_t i = 0; i < tiles_.size(); ++i) tiles_[i]->SetSelected(static_cast<int>(i) == selected_);
}

void TileGrid::Reflow() {
  if (tiles_.empty()) return;
  const wxSize area = GetClientSize();
  shape_ = ShapeFor(static_cast<int>(tiles_.size()), area.x, area.y, kGap, TileLimits());
  const int rows = shape_.rows;
  // A gap lies above, between and below the rows: three rows of 150 give 3 * 150 + 4 * 8 = 482.
  SetVirtualSize(area.x, rows * shape_.tileHeight + (rows + 1) * kGap);
  int viewX = 0, viewY = 0;
  GetViewStart(&viewX, &viewY);
  int unitX = 0, unitY = 0;
  GetScrollPixelsPerUnit(&unitX, &unitY);
  // Children are placed relative to the visible area, so the scrolled distance is subtracted: 3
  // units of 20 pixels are 60.
  const int scrolled = viewY * unitY;
  for (std::size_t i = 0; i < tiles_.size(); ++i) {
    const int column = static_cast<int>(i) % shape_.columns;
    const int row = static_cast<int>(i) / shape_.columns;
    tiles_[i]->SetSize(kGap + column * (shape_.tileWidth + kGap), kGap + row * (shape_.tileHeight + kGap) - scrolled,
                       shape_.tileWidth, shape_.tileHeight);
  }
}

}  // namespace pelk::stationgui
