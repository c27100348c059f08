// A bar across the window that the operator cannot miss: the station's halt
// with its reason and a resume that needs acknowledgement, a station that
// cannot start, or the question before closing while units run. Up to two
// buttons; hidden when there is nothing to say.
#pragma once

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <functional>
#include <string>

namespace pelk::stationgui {

class NoticeBar : public wxPanel {
 public:
  explicit NoticeBar(wxWindow *parent);

  // Empty labels leave a button out.
  void Tell(const std::string &text, const wxColour &background, const std::string &firstLabel = "",
            std::function<void()> first = nullptr, const std::string &secondLabel = "",
            std::function<void()> second = nullptr);
  void Clear();

  // The text as given (the bar wraps it to the window's width).
  wxString Message() const { return message_; }
  // The buttons of the latest notice; null where it has none.
  wxButton *First() const { return first_; }
  wxButton *Second() const { return second_; }

 private:
  wxButton *MakeButton(const std::string &label, std::function<void()> *action, std::function<void()> given);

  wxBoxSizer *row_;
  wxString message_;
  wxFont font_;
  wxStaticText *text_;
  wxButton *first_ = nullptr;
  wxButton *second_ = nullptr;
  std::function<void()> onFirst_, onSecond_;
};

}  // namespace pelk::stationgui
