/*
 * Builds the header's labels once and afterwards changes only their text. The constructor lays out
 * the rows and makes each counter through Figure, which also records the counter's name in
 * labels_. ShowStation fills the station and image lines from a loaded station, while ShowCounts
 * takes its texts from FiguresOf and touches only the labels that differ.
 */
#include "header_panel.h"

#include <wx/settings.h>
#include <wx/sizer.h>

#include "header_figures.h"
#include "pelk/printable_text.h"
#include "wx_text.h"

namespace pelk::stationgui {
namespace {

wxFont Scaled(double factor, bool bold, bool fixed = false) {
  wxFont font = wxSystemSettings::GetFont(fixed ? wxSYS_ANSI_FIXED_FONT : wxSYS_DEFAULT_GUI_FONT);
  // The fixed font takes the size of the interface font before scaling, so that text in both faces
  // grows from the same base.
  if (fixed) font.SetPointSize(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).GetPointSize());
  font.SetFractionalPointSize(font.GetFractionalPointSize() * factor);
  if (bold) font.MakeBold();
  return font;
}

}  // namespace

HeaderPanel::HeaderPanel(wxWindow *parent, bool russian) : wxPanel(parent, wxID_ANY), russian_(russian) {
  // Above: the station, and the counters at the right. Below: the image's
  // name, version and short hash on one line.
  auto *column = new wxBoxSizer(wxVERTICAL);
  auto *row = new wxBoxSizer(wxHORIZONTAL);
  station_ = new wxStaticText(this, wxID_ANY, wxEmptyString);
  station_->SetFont(Scaled(1.8, true));
  row->Add(station_, 1, wxALL | wxALIGN_CENTER_VERTICAL, 8);
  auto *figures = new wxBoxSizer(wxHORIZONTAL);
  passed_ = Figure(figures, StationText::CountPass, wxColour(0x1B, 0x5E, 0x20));
  failed_ = Figure(figures, StationText::CountFail, wxColour(0xB7, 0x1C, 0x1C));
  skipped_ = Figure(figures, StationText::CountSkipped, wxColour(0x8D, 0x5A, 0x00));
  aborted_ = Figure(figures, StationText::CountAborted, wxNullColour);
  // Figure has just pushed the name of the aborted counter, so this must stay directly behind that
  // call; with another Figure call between them, ShowCounts would hide the wrong name.
  abortedName_ = static_cast<wxStaticText *>(labels_.back());
  yield_ = Figure(figures, StationText::FirstPassYield, wxNullColour);
  perHour_ = Figure(figures, StationText::UnitsPerHour, wxNullColour);
  expected_ = Figure(figures, StationText::Expected, wxNullColour);
  row->Add(figures, 0, wxALL | wxALIGN_CENTER_VERTICAL, 4);
  column->Add(row, 0, wxEXPAND);
  auto *imageRow = new wxBoxSizer(wxHORIZONTAL);
  image_ = new wxStaticText(this, wxID_ANY, wxEmptyString);
  image_->SetFont(Scaled(1.5, false));
  hash_ = new wxStaticText(this, wxID_ANY, wxEmptyString);
  hash_->SetFont(Scaled(1.5, true, true));
  imageRow->Add(image_, 0, wxRIGHT | wxALIGN_CENTER_VERTICAL, 24);
  imageRow->Add(hash_, 0, wxALIGN_CENTER_VERTICAL);
  column->Add(imageRow, 0, wxLEFT | wxRIGHT | wxBOTTOM, 8);
  SetSizer(column);
  // Needs every value label to exist, so it comes last. The rate of -1 shows as the text for no
  // figure.
  ShowCounts(station::StationCounts(), -1);
}

wxStaticText *HeaderPanel::Figure(wxSizer *sizer, StationText label, const wxColour &colour) {
  auto *column = new wxBoxSizer(wxVERTICAL);
  auto *name = new wxStaticText(this, wxID_ANY, Wx(Text(label, russian_)));
  auto *value = new wxStaticText(this, wxID_ANY, wxT("0"), wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
  value->SetFont(Scaled(2.0, true));
  // wxNullColour is not a valid colour, so counters given it keep the default text colour.
  if (colour.IsOk()) value->SetForegroundColour(colour);
  column->Add(name, 0, wxALIGN_CENTER_HORIZONTAL);
  column->Add(value, 0, wxEXPAND);
  sizer->Add(column, 0, wxLEFT | wxRIGHT, 10);
  labels_.push_back(name);
  return value;
}

// The caller must pass a station whose image is set, since it is dereferenced at once.
void HeaderPanel::ShowStation(const LoadedStation &loaded) {
  const station::StationImage &image = *loaded.image;
  station_->SetLabel(Wx(Fill(StationText::Station, russian_, {PrintableText(loaded.config.stationId)})));
  // The name comes from outside and is escaped for display. The version is searched in the raw
  // name and needs no escaping, as it can hold only digits and dots.
  std::string imageLine = PrintableText(image.name);
  const std::string version = VersionInName(image.name);
  if (!version.empty()) imageLine += "   " + Fill(StationText::ImageVersion, russian_, {version});
  image_->SetLabel(Wx(imageLine));
  std::string hashLine = Fill(StationText::ImageHash, russian_, {ShortHash(image.fileSha256)});
  // The override is tested first, so an overridden pin is reported as such whatever the pinned
  // flag says.
  if (image.pinOverridden) {
    hashLine += std::string("   (") + Text(StationText::ImagePinOverridden, russian_) + ")";
  } else if (!image.pinned) {
    hashLine += std::string("   (") + Text(StationText::ImageNotPinned, russian_) + ")";
  }
  hash_->SetLabel(Wx(hashLine));
  // The parent lays out again, not just this panel, because new text can change the height the
  // header needs.
  GetParent()->Layout();
}

void HeaderPanel::ShowCounts(const station::StationCounts &counts, double unitsPerHour) {
  const HeaderFigures figures = FiguresOf(counts, unitsPerHour, russian_);
  // The pointers refer to strings inside figures, which outlives this table. The aborted count is
  // left out because it must also be shown and hidden.
  const std::pair<wxStaticText *, const std::string *> values[] = {
      {passed_, &figures.passed}, {failed_, &figures.failed},     {skipped_, &figures.skipped},
      {yield_, &figures.firstPassYield}, {perHour_, &figures.unitsPerHour}, {expected_, &figures.expected}};
  bool changed = false;
  const bool anyAborted = !figures.aborted.empty();
  // The name and the value are switched together, and the switch asks for a layout because hidden
  // labels give up their space in the sizer.
  if (aborted_->IsShown() != anyAborted) {
    aborted_->Show(anyAborted);
    abortedName_->Show(anyAborted);
    changed = true;
  }
  if (anyAborted && aborted_->GetLabel() != Wx(figures.aborted)) {
    aborted_->SetLabel(Wx(figures.aborted));
    changed = true;
  }
  for (const auto &[text, value] : values) {
    const wxString label = Wx(*value);
    // Unchanged labels are skipped, so a refresh with the same counts causes no new layout.
    if (text->GetLabel() == label) continue;
    text->SetLabel(label);
    changed = true;
  }
  if (changed) Layout();
}

std::vector<wxWindow *> HeaderPanel::Labels() const { return labels_; }

}  // namespace pelk::stationgui
