/*
 * Shows a coloured strip with a message and up to two buttons, hidden until there is something to
 * tell. Tell replaces the colour, text, labels and callbacks together; Clear drops the callbacks
 * and hides the strip. Both lay out the parent again, because showing or hiding the strip changes
 * the room left for its neighbours.
 */
#include "notice_bar.h"

#include <wx/settings.h>
#include <wx/sizer.h>

namespace pelk::stationgui {

NoticeBar::NoticeBar(wxWindow *parent) : wxPanel(parent, wxID_ANY) {
  auto *row = new wxBoxSizer(wxHORIZONTAL);
  text_ = new wxStaticText(this, wxID_ANY, wxEmptyString);
  wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  // A 9-point default gives 13.5, which a whole-number size could not hold.
  font.SetFractionalPointSize(font.GetFractionalPointSize() * 1.5);
  font.MakeBold();
  text_->SetFont(font);
  text_->SetForegroundColour(*wxWHITE);
  first_ = new wxButton(this, wxID_ANY, wxEmptyString);
  second_ = new wxButton(this, wxID_ANY, wxEmptyString);
  for (wxButton *button : {first_, second_}) {
    button->SetFont(font);
    button->SetMinSize(wxSize(-1, 48));
  }
  row->Add(text_, 1, wxALL | wxALIGN_CENTER_VERTICAL, 10);
  row->Add(first_, 0, wxALL | wxALIGN_CENTER_VERTICAL, 6);
  row->Add(second_, 0, wxALL | wxALIGN_CENTER_VERTICAL, 6);
  SetSizer(row);
  // Bound once here: the handler looks up the callback at the click, so Tell can swap it without
  // binding again.
  first_->Bind(wxEVT_BUTTON, [this](wxCommandEvent &) {
    if (onFirst_) onFirst_();
  });
  second_->Bind(wxEVT_BUTTON, [this](wxCommandEvent &) {
    if (onSecond_) onSecond_();
  });
  Hide();
}

void NoticeBar::Tell(const std::string &text, const wxColour &background, const std::string &firstLabel,
                     std::function<void()> first, const std::string &secondLabel, std::function<void()> second) {
  SetBackgroundColour(background);
  text_->SetLabel(wxString::FromUTF8(text.c_str()));
  first_->SetLabel(wxString::FromUTF8(firstLabel.c_str()));
  second_->SetLabel(wxString::FromUTF8(secondLabel.c_str()));
  // An empty label means there is no such button.
  first_->Show(!firstLabel.empty());
  second_->Show(!secondLabel.empty());
  onFirst_ = std::move(first);
  onSecond_ = std::move(second);
  Show();
  // Long reasons wrap within the window's width.
  text_->Wrap(std::max(200, GetParent()->GetClientSize().x - 400));
  Refresh();
  GetParent()->Layout();
}

void NoticeBar::Clear() {
  // Already hidden: the parent needs no new layout.
  if (!IsShown()) return;
  onFirst_ = nullptr;
  onSecond_ = nullptr;
  Hide();
  GetParent()->Layout();
}

}  // namespace pelk::stationgui
