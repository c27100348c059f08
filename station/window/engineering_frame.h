// Engineering mode (--engineering): open, edit and save a station
// configuration — the slots, the image with its pin, the log, the boot
// check, presence and the stop rules. Files are written as the station
// reads them (station_config_writer.h) and checked by the station's own
// reader before they replace anything. Recent files are remembered.
#pragma once

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/docview.h>
#include <wx/frame.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>

#include <string>
#include <vector>

#include "slot_table.h"
#include "station_config.h"
#include "station_texts.h"

namespace pelk::stationgui {

class EngineeringFrame : public wxFrame {
 public:
  EngineeringFrame(bool russian, const std::string &path);
  ~EngineeringFrame() override;

  // False with *error when the file cannot be read or is wrong; the form
  // keeps what it held.
  bool Open(const std::string &path, std::string *error);
  // Checks the form as the station would read it, then writes it.
  bool SaveTo(const std::string &path, std::string *error);
  // The form as a configuration; paths as typed, placed beside the file
  // being edited.
  station::StationConfig Collect() const;
  void FillForm(const station::StationConfig &config);

  const std::string &Path() const { return path_; }
  bool Dirty() const { return dirty_; }
  wxTextCtrl *StationField() const { return station_; }
  wxTextCtrl *PinField() const { return pin_; }
  wxTextCtrl *ImageField() const { return image_; }
  SlotTable *Slots() const { return slots_; }
  wxFileHistory &History() { return history_; }
  std::vector<wxWindow *> LabelledControls() const { return labelled_; }
  wxString StatusText() const;

  void PinImage();

 private:
  wxTextCtrl *AddText(wxWindow *parent, wxSizer *grid, StationText label, int width = 320);
  wxSpinCtrl *AddNumber(wxWindow *parent, wxSizer *grid, StationText label, int lowest, int highest);
  wxCheckBox *AddCheck(wxWindow *parent, wxSizer *grid, StationText label);
  void BuildMenu();
  void BuildForm();
  void SetPath(const std::string &path);
  void Tell(const std::string &text);
  bool AskToSave();
  std::string Resolve(const wxString &typed) const;
  std::string T(StationText text) const { return Text(text, russian_); }

  void OnNew(wxCommandEvent &event);
  void OnOpen(wxCommandEvent &event);
  void OnRecent(wxCommandEvent &event);
  void OnSave(wxCommandEvent &event);
  void OnSaveAs(wxCommandEvent &event);
  void OnClose(wxCloseEvent &event);

  bool russian_;
  std::string path_;
  bool dirty_ = false;
  bool filling_ = false;
  wxFileHistory history_;
  std::vector<wxWindow *> labelled_;

  wxTextCtrl *station_, *image_, *pin_, *logFolder_, *lot_, *backupFolder_, *community_;
  wxChoice *per_;
  wxCheckBox *backups_, *icmp_, *snmp_, *reflash_;
  wxSpinCtrl *bootLimit_, *slotFails_, *stationFails_, *answers_, *window_, *probe_, *leave_, *expect_, *attempts_;
  SlotTable *slots_;
};

}  // namespace pelk::stationgui
