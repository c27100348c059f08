/*
 * Paints one slot as a panel with two real buttons on it. A snapshot passes from ShowSlot to the
 * latch and on to Rebuild, which stops if the tile would look the same. Otherwise Arrange divides
 * the height into rows, FitLine and Measure choose a font for each, and RepaintChanged invalidates
 * what differs; OnPaint later draws from the stored lines and boxes. Arrange resets textFits_ and
 * smallestPoints_ and its helpers gather them, so their values describe the latest layout.
 */
#include "tile_panel.h"

#include <wx/control.h>
#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/settings.h>

#include <algorithm>
#include <cmath>

#include "wx_text.h"

namespace pelk::stationgui {
namespace {

// The floor for fitting: a text too wide at this size is shortened or reported through textFits_,
// not made smaller.
constexpr double kSmallestPoints = 9.0;
constexpr double kLargestPoints = 72.0;

wxColour Colour(const Rgb &rgb) { return wxColour(rgb.red, rgb.green, rgb.blue); }

// A shade between two colours, for the progress bar's fill.
wxColour Mix(const wxColour &a, const wxColour &b, double share) {
  // The difference is computed as int, so it may be negative: from 200 to 100 with share 0.15
  // gives 185.
  const auto mix = [share](unsigned char x, unsigned char y) {
    return static_cast<unsigned char>(std::lround(x + (y - x) * share));
  };
  return wxColour(mix(a.Red(), b.Red()), mix(a.Green(), b.Green()), mix(a.Blue(), b.Blue()));
}

}  // namespace

TilePanel::TilePanel(wxWindow *parent, int index, const TileIdentity &identity, bool russian)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(240, 150), wxFULL_REPAINT_ON_RESIZE | wxWANTS_CHARS),
      index_(index),
      identity_(identity),
      russian_(russian) {
  // wxAutoBufferedPaintDC needs this style. It also keeps the system from erasing the background
  // first, which would flicker.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  acknowledge_ = new wxButton(this, wxID_ANY, wxEmptyString);
  acknowledge_->Hide();
  details_ = new wxToggleButton(this, wxID_ANY, Wx(Text(StationText::Details, russian_)));
  Bind(wxEVT_PAINT, &TilePanel::OnPaint, this);
  Bind(wxEVT_SIZE, &TilePanel::OnSize, this);
  Bind(wxEVT_LEFT_DOWN, &TilePanel::OnClick, this);
  // A click only reports the index; the tile turns to pending when MarkAcknowledged is called.
  acknowledge_->Bind(wxEVT_BUTTON, [this](wxCommandEvent &) {
    if (onAcknowledge) onAcknowledge(index_);
  });
  details_->Bind(wxEVT_TOGGLEBUTTON, [this](wxCommandEvent &) { Rebuild(); });
  // Comes last because it reads and sets both buttons.
  Rebuild();
}

bool TilePanel::ShowSlot(const station::SlotSnapshot &slot) {
  // Kept as a copy, so that a toggle or an acknowledgement can rebuild the tile between snapshots.
  slot_ = slot;
  hasSlot_ = true;
  // Must come before Rebuild, because ContentOf reads the state, the halt and the pending mark
  // from the latch.
  const bool newlyLatched = latch_.Take(slot);
  Rebuild();
  return newlyLatched;
}

void TilePanel::MarkAcknowledged() {
  latch_.Acknowledged();
  Rebuild();
}

void TilePanel::AllowAcknowledge(bool allowed) {
  if (acknowledgeAllowed_ == allowed) return;
  acknowledgeAllowed_ = allowed;
  Rebuild();
}

void TilePanel::SetSelected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  // Selection changes the outline and no row, so a repaint without a new layout is enough.
  wxWindow::Refresh(false);
}

void TilePanel::OnClick(wxMouseEvent &event) {
  if (onSelect) onSelect(index_);
  event.Skip();
}

void TilePanel::OnSize(wxSizeEvent &event) {
  // Fits are stored per width and height, so most of them are of no use after a resize.
  fitted_.clear();
  Arrange();
  event.Skip();
}

void TilePanel::Rebuild() {
  TileContent content = ContentOf(identity_, hasSlot_ ? &slot_ : nullptr, latch_, russian_);
  // Ten snapshots a second for every tile: one that shows nothing new costs
  // nothing.
  const bool same = arranged_ && content == content_ && details_->IsShown() == hasSlot_ &&
                    acknowledge_->IsEnabled() == (!content.acknowledging && acknowledgeAllowed_) &&
                    detailsShown_ == details_->GetValue();
  // The buttons' visibility, the enabled state and the toggle are compared besides the content,
  // because they can change while the content stays equal.
  if (same) return;
  content_ = std::move(content);
  detailsShown_ = details_->GetValue();
  const wxString label = Wx(content_.acknowledgeLabel);
  if (acknowledge_->GetLabel() != label) acknowledge_->SetLabel(label);
  acknowledge_->Enable(!content_.acknowledging && acknowledgeAllowed_);
  acknowledge_->Show(content_.acknowledge);
  details_->Show(hasSlot_);
  // Runs after the buttons are shown or hidden, since the layout asks IsShown whether to reserve
  // their strip.
  Arrange();
}

// A point is 1/72 inch, so 96 DPI gives about 1.33 pixels. The same 96 is assumed when no
// resolution is reported.
double TilePanel::PixelsPerPoint() const { return GetDPI().y > 0 ? GetDPI().y / 72.0 : 96.0 / 72.0; }

TilePanel::Line TilePanel::FitLine(const std::string &text, const wxRect &rect, bool bold, bool elide) {
  // The same text in the same place fits as before: progress changes one
  // line of a tile at a time.
  const std::string key = text + '\x1f' + std::to_string(rect.width) + 'x' + std::to_string(rect.height) +
                          (bold ? 'b' : 'n') + (elide ? 'e' : 'w');
  const auto known = fitted_.find(key);
  if (known != fitted_.end()) {
    Line line = known->second.line;
    // The key holds the size but not the position, so the stored line may come from another place
    // in the tile.
    line.rect = rect;
    // A cached answer has to repeat what Measure would have reported, because Arrange cleared both
    // results at its start.
    if (!known->second.fits) textFits_ = false;
    const double points = known->second.points;
    if (!text.empty()) smallestPoints_ = smallestPoints_ == 0 ? points : std::min(smallestPoints_, points);
    return line;
  }
  // Times and percentages keep making new keys; dropping everything past 256 entries bounds the
  // memory at the cost of some measuring.
  if (fitted_.size() > 256) fitted_.clear();
  const bool fitsBefore = textFits_;
  // Measure reports a failure by clearing this flag. Setting it to true first isolates this line's
  // result for the cache; the result is then combined with that of the earlier lines.
  textFits_ = true;
  Line line = Measure(text, rect, bold, elide);
  const bool fits = textFits_;
  textFits_ = fitsBefore && fits;
  fitted_[key] = {line, fits, line.font.GetFractionalPointSize()};
  return line;
}

// Starts from the size the height allows and shrinks until the width fits too. A box 200 wide and
// 40 high at 96 DPI starts at about 25 pt; if the text is then 400 wide, the scale is 0.5 and the
// next try is about 12.5 pt.
TilePanel::Line TilePanel::Measure(const std::string &text, const wxRect &rect, bool bold, bool elide) {
  Line line;
  line.text = text;
  line.rect = rect;
  wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  if (bold) font.MakeBold();
  // A line of text is about 1.2 times its font's size high.
  double points = std::clamp(rect.height / 1.2 / PixelsPerPoint(), kSmallestPoints, kLargestPoints);
  const wxString shown = Wx(text);
  for (;;) {
    font.SetFractionalPointSize(points);
    int width = 0, height = 0;
    GetTextExtent(shown, &width, &height, nullptr, nullptr, &font);
    const bool fits = width <= rect.width && height <= rect.height;
    // Ends the search at the smallest size whether or not the text fits. Each round before that
    // takes off at least half a point, so the loop ends.
    if (fits || points <= kSmallestPoints) {
      // Shortening helps against width alone; a box too low for the smallest font still counts as
      // not fitting. A shortened line does not clear textFits_.
      if (!fits && elide && height <= rect.height) {
        // A long error: its start here, the whole of it in the log pane.
        wxClientDC dc(this);
        dc.SetFont(font);
        line.text = Utf8(wxControl::Ellipsize(shown, dc, wxELLIPSIZE_END, rect.width));
      } else if (!fits && !text.empty()) {
        textFits_ = false;
      }
      break;
    }
    // Text grows with its font about in proportion: straight to about the
    // size that fits, then down in half points.
    const double scale = std::min(static_cast<double>(rect.width) / std::max(width, 1),
                                  static_cast<double>(rect.height) / std::max(height, 1));
    const double next = std::floor(points * std::min(scale, 0.97) * 2) / 2;
    // Even when the estimate is too generous, the size drops by at least half a point, and it
    // stops at the minimum.
    points = std::max(kSmallestPoints, std::min(next, points - 0.5));
  }
  line.font = font;
  if (!text.empty()) smallestPoints_ = smallestPoints_ == 0 ? points : std::min(smallestPoints_, points);
  return line;
}

// Worked at 96 DPI, where the least height is 15: shares 0.24, 0.22 and 0.11 of 60 pixels give 25,
// 23 and 11. The last is too low and is fixed at 15; the other two then divide 45 into 23 and 21.
std::vector<int> TilePanel::RowHeights(const std::vector<double> &shares, int available) {
  // Shares of the height, but no row lower than a 9 pt line: rows that
  // would be get that much, and the rest share what is left.
  const int least = static_cast<int>(std::ceil(kSmallestPoints * PixelsPerPoint() * 1.25));
  std::vector<int> heights(shares.size(), 0);
  std::vector<bool> fixed(shares.size(), false);
  // Fixing one row takes height from the others and may push them below the minimum, so the
  // division is repeated. Each repeat has fixed at least one more row, which bounds the number of
  // rounds.
  for (bool changed = true; changed;) {
    changed = false;
    int left = available;
    double share = 0;
    for (std::size_t i = 0; i < shares.size(); ++i) {
      if (fixed[i]) {
        left -= least;
      } else {
        share += shares[i];
      }
    }
    for (std::size_t i = 0; i < shares.size(); ++i) {
      if (fixed[i]) {
        heights[i] = least;
        continue;
      }
      // Cutting to whole pixels can leave a few unused below the last row.
      heights[i] = share > 0 ? static_cast<int>(left * shares[i] / share) : 0;
      if (heights[i] < least) {
        fixed[i] = true;
        changed = true;
      }
    }
  }
  int used = 0;
  for (int height : heights) used += height;
  // Reached when even the minimum heights exceed the space; the rows keep those heights and the
  // misfit is reported.
  if (used > available) textFits_ = false;
  return heights;
}

void TilePanel::Arrange() {
  arranged_ = true;
  // The old lines and bar are kept for RepaintChanged, which compares them with the new ones.
  const std::vector<Line> before = std::move(lines_);
  const wxRect progressBefore = progressBox_;
  lines_.clear();
  textFits_ = true;
  smallestPoints_ = 0;
  const wxSize size = GetClientSize();
  // With no area there is nothing to lay out; OnSize calls this again when the panel gets its
  // size.
  if (size.x <= 0 || size.y <= 0) return;
  const int pad = std::max(6, size.y / 25);

  // The buttons along the bottom: acknowledge as wide as it can be, the
  // details switch at its own size.
  int bottom = size.y - pad;
  const wxSize detailsSize = details_->GetBestSize();
  // A fifth of the height up to 56 pixels, but not lower than the details switch needs: 200 high
  // gives 40 if the switch needs no more.
  const int buttonHeight = std::max(detailsSize.y, std::min(56, size.y / 5));
  if (details_->IsShown() || acknowledge_->IsShown()) {
    const int top = bottom - buttonHeight;
    details_->SetSize(size.x - pad - detailsSize.x, top, detailsSize.x, buttonHeight);
    // The three pads are the left edge, the space between the buttons and the right edge.
    acknowledge_->SetSize(pad, top, size.x - 3 * pad - detailsSize.x, buttonHeight);
    bottom = top - pad / 2;
  }

  // The rows above, each a share of what is left. With the details shown
  // they take the place of the link, the progress and the attempt.
  enum class Kind { Text, Name, Progress, Detail };
  struct Row {
    double share;
    std::string text;
    bool bold;
    Kind kind;
  };
  std::vector<Row> rows = {{0.24, content_.name, true, Kind::Name}};
  const bool details = details_->IsShown() && details_->GetValue();
  if (!details) rows.push_back({0.13, content_.link, false, Kind::Text});
  rows.push_back({0.22, content_.instruction, true, Kind::Text});
  if (!content_.note.empty()) rows.push_back({0.11, content_.note, false, Kind::Detail});
  if (details) {
    for (const std::string &detail : content_.details) rows.push_back({0.1, detail, false, Kind::Detail});
  } else {
    if (content_.progress >= 0 || !content_.progressText.empty()) {
      rows.push_back({0.14, content_.progressText, false, Kind::Progress});
    }
    if (!content_.attemptText.empty()) rows.push_back({0.11, content_.attemptText, false, Kind::Text});
  }
  std::vector<double> shares;
  for (const Row &row : rows) shares.push_back(row.share);
  // The shares need not add up to 1; RowHeights divides by their sum, so a missing row leaves its
  // height to the others.
  const std::vector<int> heights = RowHeights(shares, bottom - pad);
  int y = pad;
  // Emptied first, because OnPaint takes a non-empty box as the sign that there is a bar or a
  // symbol to draw.
  progressBox_ = wxRect();
  shapeBox_ = wxRect();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row &row = rows[i];
    wxRect rect(pad, y, size.x - 2 * pad, heights[i]);
    if (row.kind == Kind::Name) {
      // The symbol is a square as high as the name's row, limited to a third of the width so that
      // the name keeps room.
      const int side = std::min(heights[i], rect.width / 3);
      shapeBox_ = wxRect(size.x - pad - side, y, side, side);
      rect.width -= side + pad;
    }
    if (row.kind == Kind::Progress) {
      progressBox_ = rect;
      // Keeps the text inside the bar's border.
      rect.Deflate(4, 1);
      Line line = FitLine(row.text, rect, row.bold, false);
      line.centred = true;
      lines_.push_back(line);
    } else {
      lines_.push_back(FitLine(row.text, rect, row.bold, row.kind == Kind::Detail));
    }
    y += heights[i];
  }
  RepaintChanged(before, progressBefore);
}

void TilePanel::RepaintChanged(const std::vector<Line> &before, const wxRect &progressBefore) {
  // Ten snapshots a second on every tile: while only a line's text changes
  // (the progress, the time left), only that line is painted again.
  const bool sameLayout = painted_ && look_ == content_.look && selectedPainted_ == selected_ &&
                          before.size() == lines_.size() && progressBefore == progressBox_;
  bool sameRects = sameLayout;
  // Indexing before is valid because sameLayout has already required equal line counts.
  for (std::size_t i = 0; sameRects && i < lines_.size(); ++i) sameRects = before[i].rect == lines_[i].rect;
  if (!sameRects) {
    wxWindow::Refresh(false);
  } else {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      // The rectangle is unchanged at this point, so repainting it removes the old text as well as
      // drawing the new.
      if (before[i].text != lines_[i].text || before[i].font != lines_[i].font) RefreshRect(lines_[i].rect, false);
    }
    if (progressPainted_ != content_.progress) RefreshRect(progressBox_, false);
  }
  // Recorded after the comparisons, as the state the next call compares with.
  look_ = content_.look;
  selectedPainted_ = selected_;
  progressPainted_ = content_.progress;
  painted_ = true;
}

void TilePanel::OnPaint(wxPaintEvent &) {
  wxAutoBufferedPaintDC dc(this);
  const wxColour background = Colour(content_.look.background);
  const wxColour text = Colour(content_.look.text);
  const wxSize size = GetClientSize();
  dc.SetBrush(wxBrush(background));
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.DrawRectangle(0, 0, size.x, size.y);
  if (selected_) {
    const int width = std::max(3, size.y / 40);
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.SetPen(wxPen(text, width));
    // A pen is centred on its path, so the outline is inset by half its width to stay within the
    // panel.
    dc.DrawRectangle(width / 2, width / 2, size.x - width, size.y - width);
  }

  if (!progressBox_.IsEmpty()) {
    dc.SetPen(wxPen(text, 1));
    dc.SetBrush(wxBrush(Mix(background, text, 0.15)));
    dc.DrawRectangle(progressBox_);
    if (content_.progress > 0) {
      wxRect done = progressBox_;
      done.Deflate(2);
      // The fill lies inside the border: a bar 102 wide leaves 98, and at 0.5 the fill is 49 wide.
      done.width = static_cast<int>(done.width * content_.progress);
      dc.SetPen(*wxTRANSPARENT_PEN);
      dc.SetBrush(wxBrush(Mix(background, text, 0.45)));
      dc.DrawRectangle(done);
    }
  }

  dc.SetTextForeground(text);
  for (const Line &line : lines_) {
    dc.SetFont(line.font);
    const wxString shown = Wx(line.text);
    const wxSize extent = dc.GetTextExtent(shown);
    int x = line.rect.x;
    if (line.centred) x += std::max(0, (line.rect.width - extent.x) / 2);
    const int y = line.rect.y + std::max(0, (line.rect.height - extent.y) / 2);
    // Text that did not fit at the smallest size is cut at its row instead of running over its
    // neighbours.
    dc.SetClippingRegion(line.rect);
    dc.DrawText(shown, x, y);
    dc.DestroyClippingRegion();
  }
  if (!shapeBox_.IsEmpty()) DrawShape(dc, shapeBox_);
}

void TilePanel::DrawShape(wxDC &dc, const wxRect &box) const {
  const wxColour ink = Colour(content_.look.text);
  const int side = std::min(box.width, box.height);
  const int stroke = std::max(2, side / 9);
  // Inset by the pen's width so that thick strokes stay within the box.
  const wxRect r(box.x + stroke, box.y + stroke, side - 2 * stroke, side - 2 * stroke);
  const wxPoint centre(r.x + r.width / 2, r.y + r.height / 2);
  dc.SetPen(wxPen(ink, stroke));
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  switch (content_.look.shape) {
    case TileShape::Idle:
      dc.SetBrush(wxBrush(ink));
      dc.DrawCircle(centre, std::max(2, side / 8));
      break;
    case TileShape::Socket:
      dc.DrawRectangle(r);
      break;
    case TileShape::Arrows: {
      // Two arcs of a circle, each ending in an arrowhead.
      const int radius = r.width / 2;
      // Angles run counter-clockwise from three o'clock: this is the upper arc, the next the
      // lower. The left arrowhead points down and the right one up, so both follow one direction
      // of rotation.
      dc.DrawEllipticArc(r.x, r.y, r.width, r.height, 20, 160);
      dc.DrawEllipticArc(r.x, r.y, r.width, r.height, 200, 340);
      const int head = std::max(3, side / 6);
      const wxPoint left(centre.x - radius, centre.y), right(centre.x + radius, centre.y);
      dc.DrawLine(left, wxPoint(left.x - head / 2, left.y - head));
      dc.DrawLine(left, wxPoint(left.x + head / 2, left.y - head));
      dc.DrawLine(right, wxPoint(right.x - head / 2, right.y + head));
      dc.DrawLine(right, wxPoint(right.x + head / 2, right.y + head));
      break;
    }
    case TileShape::Check: {
      const wxPoint points[] = {{r.x, r.y + r.height / 2}, {r.x + r.width / 3, r.y + r.height},
                                {r.x + r.width, r.y}};
      dc.DrawLines(3, points);
      break;
    }
    case TileShape::Cross:
      dc.DrawRectangle(r);
      dc.DrawLine(r.GetTopLeft(), r.GetBottomRight());
      dc.DrawLine(r.GetTopRight(), r.GetBottomLeft());
      break;
    case TileShape::Equals:
      dc.DrawLine(r.x, r.y + r.height / 3, r.x + r.width, r.y + r.height / 3);
      dc.DrawLine(r.x, r.y + 2 * r.height / 3, r.x + r.width, r.y + 2 * r.height / 3);
      break;
    case TileShape::Octagon: {
      // A regular octagon cuts about 29 % of the side from each corner: 100 wide leaves straight
      // edges of 42 and slanted ones of about 41.
      const int cut = r.width * 29 / 100;
      const wxPoint points[] = {{r.x + cut, r.y},
                                {r.x + r.width - cut, r.y},
                                {r.x + r.width, r.y + cut},
                                {r.x + r.width, r.y + r.height - cut},
                                {r.x + r.width - cut, r.y + r.height},
                                {r.x + cut, r.y + r.height},
                                {r.x, r.y + r.height - cut},
                                {r.x, r.y + cut}};
      // Filled with the red of the fail look instead of left hollow, so it stands out on the dark
      // halted tile.
      dc.SetBrush(wxBrush(wxColour(0xC6, 0x28, 0x28)));
      dc.DrawPolygon(8, points);
      dc.DrawLine(r.x + r.width / 4, centre.y, r.x + 3 * r.width / 4, centre.y);
      break;
    }
    case TileShape::Dash:
      dc.DrawLine(r.x, centre.y, r.x + r.width, centre.y);
      break;
  }
}

}  // namespace pelk::stationgui
