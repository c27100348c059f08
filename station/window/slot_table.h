// The fixtures of engineering mode's form: one row of fields per slot
// (name, interface, address, power off and on commands, the commands' time
// limit), a button to remove a row and one to add one. Plain text fields in
// a grid of sizers, so it needs nothing of the toolkit's optional parts.
#pragma once

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <array>
#include <functional>
#include <vector>

#include "station_config.h"

namespace pelk::stationgui {

class SlotTable : public wxPanel {
 public:
  static constexpr int kFields = 6;

  SlotTable(wxWindow *parent, bool russian);

  void SetSlots(const std::vector<station::SlotConfig> &slots);
  // The rows as slots; a time limit that is not a whole number is -1.
  std::vector<station::SlotConfig> Slots() const;
  void AddRow(const station::SlotConfig &slot);
  void RemoveRow(std::size_t row);
  std::size_t Rows() const { return rows_.size(); }
  wxTextCtrl *Field(std::size_t row, int field) const { return rows_.at(row).fields[field]; }

  std::vector<wxWindow *> LabelledControls() const { return labelled_; }
  // Called when the operator edits, adds or removes a row.
  std::function<void()> onChange;

 private:
  struct Row {
    std::array<wxTextCtrl *, kFields> fields{};
    wxButton *remove = nullptr;
  };

  void Changed();

  bool russian_;
  wxFlexGridSizer *grid_;
  std::vector<Row> rows_;
  std::vector<wxWindow *> labelled_;
  bool filling_ = false;
};

}  // namespace pelk::stationgui
