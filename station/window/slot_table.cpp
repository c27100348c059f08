#include "slot_table.h"

#include <wx/stattext.h>

#include "station_texts.h"
#include "wx_text.h"

namespace pelk::stationgui {
namespace {

const StationText kHeadings[SlotTable::kFields] = {StationText::SlotName,     StationText::SlotInterface,
                                                   StationText::SlotAddress,  StationText::SlotPowerOff,
                                                   StationText::SlotPowerOn,  StationText::SlotPowerLimit};
const int kWidths[SlotTable::kFields] = {60, 90, 120, 140, 140, 90};
constexpr int kLimitField = 5;

}  // namespace

SlotTable::SlotTable(wxWindow *parent, bool russian) : wxPanel(parent, wxID_ANY), russian_(russian) {
  auto *column = new wxBoxSizer(wxVERTICAL);
  grid_ = new wxFlexGridSizer(kFields + 1, 2, 4);
  for (int field = 0; field < kFields; ++field) grid_->AddGrowableCol(field, field >= 3 ? 2 : 1);
  for (StationText heading : kHeadings) {
    auto *label = new wxStaticText(this, wxID_ANY, Wx(Text(heading, russian_)));
    grid_->Add(label, 0, wxALIGN_BOTTOM | wxALL, 2);
    labelled_.push_back(label);
  }
  grid_->AddSpacer(0);
  auto *add = new wxButton(this, wxID_ANY, Wx(Text(StationText::AddSlot, russian_)));
  labelled_.push_back(add);
  add->Bind(wxEVT_BUTTON, [this](wxCommandEvent &) {
    station::SlotConfig slot;
    slot.name = std::to_string(rows_.size() + 1);
    AddRow(slot);
    rows_.back().fields[1]->SetFocus();
    Changed();
  });
  column->Add(grid_, 0, wxEXPAND);
  column->Add(add, 0, wxTOP, 6);
  SetSizer(column);
}

void SlotTable::Changed() {
  if (!filling_ && onChange) onChange();
}

void SlotTable::AddRow(const station::SlotConfig &slot) {
  const bool wasFilling = filling_;
  filling_ = true;
  Row row;
  const std::string values[kFields] = {slot.name,  slot.interface, slot.address,
                                       slot.powerOff, slot.powerOn, std::to_string(slot.powerTimeLimitMs)};
  for (int field = 0; field < kFields; ++field) {
    row.fields[field] = new wxTextCtrl(this, wxID_ANY, Wx(values[field]), wxDefaultPosition, wxSize(kWidths[field], -1));
    row.fields[field]->Bind(wxEVT_TEXT, [this](wxCommandEvent &) { Changed(); });
    grid_->Add(row.fields[field], 1, wxEXPAND | wxALL, 1);
  }
  row.remove = new wxButton(this, wxID_ANY, Wx(Text(StationText::RemoveSlot, russian_)));
  grid_->Add(row.remove, 0, wxALL, 1);
  wxButton *remove = row.remove;
  remove->Bind(wxEVT_BUTTON, [this, remove](wxCommandEvent &) {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      if (rows_[i].remove != remove) continue;
      // After this handler: the button goes with its row.
      CallAfter([this, i] {
        RemoveRow(i);
        Changed();
      });
      return;
    }
  });
  rows_.push_back(row);
  filling_ = wasFilling;
  GetParent()->Layout();
}

void SlotTable::RemoveRow(std::size_t row) {
  if (row >= rows_.size()) return;
  for (wxTextCtrl *field : rows_[row].fields) field->Destroy();
  rows_[row].remove->Destroy();
  rows_.erase(rows_.begin() + static_cast<long>(row));
  GetParent()->Layout();
}

void SlotTable::SetSlots(const std::vector<station::SlotConfig> &slots) {
  filling_ = true;
  while (!rows_.empty()) RemoveRow(rows_.size() - 1);
  for (const station::SlotConfig &slot : slots) AddRow(slot);
  filling_ = false;
}

std::vector<station::SlotConfig> SlotTable::Slots() const {
  std::vector<station::SlotConfig> slots;
  for (const Row &row : rows_) {
    station::SlotConfig slot;
    slot.name = Utf8(row.fields[0]->GetValue());
    slot.interface = Utf8(row.fields[1]->GetValue());
    slot.address = Utf8(row.fields[2]->GetValue());
    slot.powerOff = Utf8(row.fields[3]->GetValue());
    slot.powerOn = Utf8(row.fields[4]->GetValue());
    long limit = 0;
    slot.powerTimeLimitMs = row.fields[kLimitField]->GetValue().ToLong(&limit) ? static_cast<int>(limit) : -1;
    slots.push_back(slot);
  }
  return slots;
}

}  // namespace pelk::stationgui
