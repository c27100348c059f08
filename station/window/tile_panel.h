// One fixture's tile: the state's colour and shape, the slot's name, link
// and instruction in type sized to the tile, the progress bar, the attempt
// and time left, the details on demand, and a big acknowledge button while
// a fail is latched or the slot halts. Painted by itself; the buttons are
// the toolkit's own, so keyboard and touch work as everywhere.
#pragma once

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/tglbtn.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tile_content.h"

namespace pelk::stationgui {

class TilePanel : public wxPanel {
 public:
  TilePanel(wxWindow *parent, int index, const TileIdentity &identity, bool russian);

  // The engine's latest snapshot of the slot. True when it newly latched a fail.
  bool ShowSlot(const station::SlotSnapshot &slot);
  // The acknowledgement went to the engine: shown pending until it confirms.
  void MarkAcknowledged();
  // While the station halts, only its resume acknowledges; the slot's
  // button waits.
  void AllowAcknowledge(bool allowed);
  void SetSelected(bool selected);
  bool Selected() const { return selected_; }

  const TileLatch &Latch() const { return latch_; }
  const TileContent &Content() const { return content_; }
  const TileIdentity &Identity() const { return identity_; }
  wxButton *AcknowledgeButton() const { return acknowledge_; }
  wxToggleButton *DetailsButton() const { return details_; }
  // Every line the tile draws shows whole (but for details cut short with
  // an ellipsis), at 9 pt or more.
  bool TextFits() const { return textFits_; }
  // The smallest font the tile drew a line at, in points.
  double SmallestPoints() const { return smallestPoints_; }

  // Set by the grid: the tile's button (or key) acknowledges, a tap selects.
  std::function<void(int index)> onAcknowledge;
  std::function<void(int index)> onSelect;

 private:
  struct Line {
    std::string text;
    wxFont font;
    wxRect rect;
    bool centred = false;
  };

  void Rebuild();
  void Arrange();
  void RepaintChanged(const std::vector<Line> &before, const wxRect &progressBefore);
  void OnPaint(wxPaintEvent &event);
  void OnSize(wxSizeEvent &event);
  void OnClick(wxMouseEvent &event);
  void DrawShape(wxDC &dc, const wxRect &box) const;
  // The line in rect, at the largest font up to rect's height that fits
  // its width, and not below 9 pt; a detail too long even then is cut
  // with an ellipsis (the log pane has it whole).
  Line FitLine(const std::string &text, const wxRect &rect, bool bold, bool elide);
  Line Measure(const std::string &text, const wxRect &rect, bool bold, bool elide);
  // Heights for rows of these shares in available pixels, none below a
  // 9 pt line.
  std::vector<int> RowHeights(const std::vector<double> &shares, int available);
  double PixelsPerPoint() const;

  int index_;
  TileIdentity identity_;
  bool russian_;
  bool selected_ = false;
  bool hasSlot_ = false;
  bool acknowledgeAllowed_ = true;
  station::SlotSnapshot slot_;
  TileLatch latch_;
  TileContent content_;
  wxButton *acknowledge_;
  wxToggleButton *details_;
  std::vector<Line> lines_;
  wxRect shapeBox_;
  wxRect progressBox_;
  bool textFits_ = true;
  bool arranged_ = false;
  bool painted_ = false;
  TileLook look_;
  bool selectedPainted_ = false;
  double progressPainted_ = -1;
  bool detailsShown_ = false;
  struct Fitted {
    Line line;
    bool fits = true;
    double points = 0;
  };
  std::map<std::string, Fitted> fitted_;
  double smallestPoints_ = 0;
};

}  // namespace pelk::stationgui
