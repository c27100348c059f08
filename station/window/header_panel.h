// The window's header: the station, the image's name, version and short
// hash in large type, and the counters of the lot or day: pass, fail,
// skipped, aborted (while there are any), first-pass yield, units per hour
// and the expected count.
#pragma once

#include <wx/panel.h>
#include <wx/stattext.h>

#include <vector>

#include "station_control.h"
#include "station_snapshot.h"
#include "station_texts.h"

namespace pelk::stationgui {

class HeaderPanel : public wxPanel {
 public:
  HeaderPanel(wxWindow *parent, bool russian);

  void ShowStation(const LoadedStation &station);
  void ShowCounts(const station::StationCounts &counts, double unitsPerHour);

  // The labels shown, for the label test.
  std::vector<wxWindow *> Labels() const;
  wxString PassedText() const { return passed_->GetLabel(); }
  wxString FailedText() const { return failed_->GetLabel(); }
  wxString SkippedText() const { return skipped_->GetLabel(); }
  // Empty while the figure is hidden.
  wxString AbortedText() const { return aborted_->IsShown() ? aborted_->GetLabel() : wxString(); }

 private:
  wxStaticText *Figure(wxSizer *sizer, StationText label, const wxColour &colour);

  bool russian_;
  wxStaticText *station_;
  wxStaticText *image_;
  wxStaticText *hash_;
  wxStaticText *passed_, *failed_, *skipped_, *aborted_, *yield_, *perHour_, *expected_;
  wxStaticText *abortedName_;
  std::vector<wxWindow *> labels_;
};

}  // namespace pelk::stationgui
