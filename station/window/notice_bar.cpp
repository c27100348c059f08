#include "notice_bar.h"

#include <wx/settings.h>
#include <wx/sizer.h>

namespace pelk::stationgui {

NoticeBar::NoticeBar(wxWindow *parent) : wxPanel(parent, wxID_ANY) {
  row_ = new wxBoxSizer(wxHORIZONTAL);
  text_ = new wxStaticText(this, wxID_ANY, wxEmptyString);
  font_ = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  font_.SetFractionalPointSize(font_.GetFractionalPointSize() * 1.5);
  font_.MakeBold();
  text_->SetFont(font_);
  text_->SetForegroundColour(*wxWHITE);
  row_->Add(text_, 1, wxALL | wxALIGN_CENTER_VERTICAL, 10);
  SetSizer(row_);
  Hide();
}

wxButton *NoticeBar::MakeButton(const std::string &label, std::function<void()> *action,
                                std::function<void()> given) {
  *action = std::move(given);
  if (label.empty()) return nullptr;
  // Made with its label and font, never relabelled: GTK sizes a button by
  // the label it was made with, and a new text later may need more room
  // than the toolkit has noted.
  auto *button = new wxButton(this, wxID_ANY, wxString::FromUTF8(label.c_str()));
  button->SetFont(font_);
  button->SetMinSize(wxSize(-1, 48));
  row_->Add(button, 0, wxALL | wxALIGN_CENTER_VERTICAL, 6);
  button->Bind(wxEVT_BUTTON, [action](wxCommandEvent &) {
    if (*action) (*action)();
  });
  return button;
}

void NoticeBar::Tell(const std::string &text, const wxColour &background, const std::string &firstLabel,
                     std::function<void()> first, const std::string &secondLabel, std::function<void()> second) {
  for (wxButton *button : {first_, second_}) {
    if (button != nullptr) button->Destroy();
  }
  SetBackgroundColour(background);
  message_ = wxString::FromUTF8(text.c_str());
  first_ = MakeButton(firstLabel, &onFirst_, std::move(first));
  second_ = MakeButton(secondLabel, &onSecond_, std::move(second));
  Show();
  // Long reasons wrap in what the buttons leave of the window's width; the
  // text gives way, never the buttons.
  int buttons = 0;
  for (wxButton *button : {first_, second_}) {
    if (button != nullptr) buttons += button->GetBestSize().x + 12;
  }
  text_->SetLabel(message_);
  text_->Wrap(std::max(200, GetParent()->GetClientSize().x - buttons - 40));
  text_->SetMinSize(wxSize(100, text_->GetBestSize().y));
  Refresh();
  GetParent()->Layout();
}

void NoticeBar::Clear() {
  if (!IsShown()) return;
  Hide();
  GetParent()->Layout();
}

}  // namespace pelk::stationgui
