#include "engineering_frame.h"

#include <wx/button.h>
#include <wx/config.h>
#include <wx/icon.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <filesystem>

#include "pelk/printable_text.h"
#include "station_config_writer.h"
#include "station_image.h"
#include "wx_text.h"

#include "station_icon.xpm"

namespace pelk::stationgui {
namespace {

constexpr int kMaxMs = 24 * 3600 * 1000;
const char kRecentGroup[] = "/engineering/recent";
const wxString kFileTypes = wxT("TOML (*.toml)|*.toml|*|*");

}  // namespace

EngineeringFrame::EngineeringFrame(bool russian, const std::string &path)
    : wxFrame(nullptr, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(960, 780)), russian_(russian) {
  SetIcon(wxIcon(kStationIconXpm));
  BuildMenu();
  BuildForm();
  CreateStatusBar(1);
  wxConfigBase *config = wxConfigBase::Get();
  config->SetPath(kRecentGroup);
  history_.Load(*config);
  config->SetPath("/");
  FillForm(station::StationConfig());
  SetPath("");
  if (!path.empty()) {
    std::string error;
    if (!Open(path, &error)) Tell(error);
  }
  Bind(wxEVT_CLOSE_WINDOW, &EngineeringFrame::OnClose, this);
}

EngineeringFrame::~EngineeringFrame() {
  wxConfigBase *config = wxConfigBase::Get();
  config->SetPath(kRecentGroup);
  history_.Save(*config);
  config->SetPath("/");
  config->Flush();
}

void EngineeringFrame::BuildMenu() {
  auto *file = new wxMenu;
  file->Append(wxID_NEW, Wx(T(StationText::MenuNew)));
  file->Append(wxID_OPEN, Wx(T(StationText::MenuOpen)));
  auto *recent = new wxMenu;
  file->AppendSubMenu(recent, Wx(T(StationText::MenuRecent)));
  file->Append(wxID_SAVE, Wx(T(StationText::MenuSave)));
  file->Append(wxID_SAVEAS, Wx(T(StationText::MenuSaveAs)));
  file->AppendSeparator();
  file->Append(wxID_EXIT, Wx(T(StationText::MenuQuit)));
  history_.UseMenu(recent);
  auto *bar = new wxMenuBar;
  bar->Append(file, Wx(T(StationText::MenuFile)));
  SetMenuBar(bar);
  Bind(wxEVT_MENU, &EngineeringFrame::OnNew, this, wxID_NEW);
  Bind(wxEVT_MENU, &EngineeringFrame::OnOpen, this, wxID_OPEN);
  Bind(wxEVT_MENU, &EngineeringFrame::OnSave, this, wxID_SAVE);
  Bind(wxEVT_MENU, &EngineeringFrame::OnSaveAs, this, wxID_SAVEAS);
  Bind(wxEVT_MENU, [this](wxCommandEvent &) { Close(); }, wxID_EXIT);
  Bind(wxEVT_MENU, &EngineeringFrame::OnRecent, this, wxID_FILE1, wxID_FILE9);
}

wxTextCtrl *EngineeringFrame::AddText(wxWindow *parent, wxSizer *grid, StationText label, int width) {
  auto *name = new wxStaticText(parent, wxID_ANY, Wx(T(label)));
  auto *field = new wxTextCtrl(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(width, -1));
  grid->Add(name, 0, wxALIGN_CENTER_VERTICAL | wxALL, 3);
  grid->Add(field, 1, wxEXPAND | wxALL, 3);
  labelled_.push_back(name);
  field->Bind(wxEVT_TEXT, [this](wxCommandEvent &) { dirty_ = dirty_ || !filling_; });
  return field;
}

wxSpinCtrl *EngineeringFrame::AddNumber(wxWindow *parent, wxSizer *grid, StationText label, int lowest,
                                        int highest) {
  auto *name = new wxStaticText(parent, wxID_ANY, Wx(T(label)));
  auto *field = new wxSpinCtrl(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(160, -1),
                               wxSP_ARROW_KEYS, lowest, highest, lowest);
  grid->Add(name, 0, wxALIGN_CENTER_VERTICAL | wxALL, 3);
  grid->Add(field, 0, wxALL, 3);
  labelled_.push_back(name);
  field->Bind(wxEVT_SPINCTRL, [this](wxCommandEvent &) { dirty_ = dirty_ || !filling_; });
  return field;
}

wxCheckBox *EngineeringFrame::AddCheck(wxWindow *parent, wxSizer *grid, StationText label) {
  auto *box = new wxCheckBox(parent, wxID_ANY, Wx(T(label)));
  grid->Add(box, 0, wxALL, 3);
  grid->AddSpacer(0);
  labelled_.push_back(box);
  box->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent &) { dirty_ = dirty_ || !filling_; });
  return box;
}

void EngineeringFrame::BuildForm() {
  auto *page = new wxScrolledWindow(this, wxID_ANY);
  page->SetScrollRate(16, 16);
  auto *column = new wxBoxSizer(wxVERTICAL);
  const auto section = [&](StationText title) {
    auto *box = new wxStaticBoxSizer(wxVERTICAL, page, Wx(T(title)));
    auto *grid = new wxFlexGridSizer(2, 4, 8);
    grid->AddGrowableCol(1, 1);
    box->Add(grid, 1, wxEXPAND | wxALL, 4);
    column->Add(box, 0, wxEXPAND | wxALL, 6);
    labelled_.push_back(box->GetStaticBox());
    return std::make_pair(box->GetStaticBox(), grid);
  };

  auto [imageBox, imageGrid] = section(StationText::SectionImage);
  station_ = AddText(imageBox, imageGrid, StationText::StationId);
  image_ = AddText(imageBox, imageGrid, StationText::ImageFile);
  pin_ = AddText(imageBox, imageGrid, StationText::ImagePin, 560);
  auto *buttons = new wxBoxSizer(wxHORIZONTAL);
  auto *browse = new wxButton(imageBox, wxID_ANY, Wx(T(StationText::Browse)));
  auto *pinButton = new wxButton(imageBox, wxID_ANY, Wx(T(StationText::PinImage)));
  buttons->Add(browse, 0, wxRIGHT, 6);
  buttons->Add(pinButton, 0);
  imageGrid->AddSpacer(0);
  imageGrid->Add(buttons, 0, wxALL, 3);
  labelled_.push_back(browse);
  labelled_.push_back(pinButton);
  browse->Bind(wxEVT_BUTTON, [this](wxCommandEvent &) {
    wxFileDialog dialog(this, Wx(T(StationText::ImageFile)), wxEmptyString, wxEmptyString,
                        wxT("Intel HEX (*.hex)|*.hex|*|*"), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK) return;
    image_->SetValue(Wx(station::PathAsWritten(Utf8(dialog.GetPath()), path_)));
  });
  pinButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent &) { PinImage(); });

  auto [logBox, logGrid] = section(StationText::SectionLog);
  logFolder_ = AddText(logBox, logGrid, StationText::LogFolder);
  auto *perName = new wxStaticText(logBox, wxID_ANY, Wx(T(StationText::LogPer)));
  per_ = new wxChoice(logBox, wxID_ANY);
  per_->Append(Wx(T(StationText::PerDay)));
  per_->Append(Wx(T(StationText::PerLot)));
  logGrid->Add(perName, 0, wxALIGN_CENTER_VERTICAL | wxALL, 3);
  logGrid->Add(per_, 0, wxALL, 3);
  labelled_.push_back(perName);
  per_->Bind(wxEVT_CHOICE, [this](wxCommandEvent &) { dirty_ = dirty_ || !filling_; });
  lot_ = AddText(logBox, logGrid, StationText::Lot);
  backups_ = AddCheck(logBox, logGrid, StationText::Backups);
  backupFolder_ = AddText(logBox, logGrid, StationText::BackupFolder);

  auto [bootBox, bootGrid] = section(StationText::SectionBoot);
  bootLimit_ = AddNumber(bootBox, bootGrid, StationText::BootTimeLimit, 1, kMaxMs);
  icmp_ = AddCheck(bootBox, bootGrid, StationText::BootIcmp);
  snmp_ = AddCheck(bootBox, bootGrid, StationText::BootSnmp);
  community_ = AddText(bootBox, bootGrid, StationText::Community);
  answers_ = AddNumber(bootBox, bootGrid, StationText::PresenceAnswers, 1, 100);
  window_ = AddNumber(bootBox, bootGrid, StationText::PresenceWindow, 1, kMaxMs);
  probe_ = AddNumber(bootBox, bootGrid, StationText::ProbeInterval, 10, kMaxMs);
  leave_ = AddNumber(bootBox, bootGrid, StationText::LeaveSilence, 1, kMaxMs);

  auto [rulesBox, rulesGrid] = section(StationText::SectionRules);
  reflash_ = AddCheck(rulesBox, rulesGrid, StationText::Reflash);
  expect_ = AddNumber(rulesBox, rulesGrid, StationText::ExpectUnits, 0, 100000000);
  attempts_ = AddNumber(rulesBox, rulesGrid, StationText::AttemptsPerUnit, 1, 100);
  slotFails_ = AddNumber(rulesBox, rulesGrid, StationText::SlotFailsInRow, 0, 1000);
  stationFails_ = AddNumber(rulesBox, rulesGrid, StationText::StationFailsInRow, 0, 1000);

  auto *slotBox = new wxStaticBoxSizer(wxVERTICAL, page, Wx(T(StationText::Slots)));
  labelled_.push_back(slotBox->GetStaticBox());
  slots_ = new SlotTable(slotBox->GetStaticBox(), russian_);
  slots_->onChange = [this] { dirty_ = dirty_ || !filling_; };
  for (wxWindow *control : slots_->LabelledControls()) labelled_.push_back(control);
  slotBox->Add(slots_, 1, wxEXPAND | wxALL, 4);
  column->Add(slotBox, 1, wxEXPAND | wxALL, 6);

  page->SetSizer(column);
  auto *top = new wxBoxSizer(wxVERTICAL);
  top->Add(page, 1, wxEXPAND);
  SetSizer(top);
}

void EngineeringFrame::PinImage() {
  const std::string path = Resolve(image_->GetValue());
  station::StationImage image;
  std::string error;
  if (!station::LoadStationImage(path, "", &image, &error)) {
    Tell(error);
    return;
  }
  pin_->SetValue(Wx(image.fileSha256));
}

std::string EngineeringFrame::Resolve(const wxString &typed) const {
  namespace fs = std::filesystem;
  const fs::path given = fs::u8path(Utf8(typed));
  if (given.empty() || given.is_absolute() || path_.empty()) return given.u8string();
  return (fs::u8path(path_).parent_path() / given).lexically_normal().u8string();
}

station::StationConfig EngineeringFrame::Collect() const {
  station::StationConfig config;
  config.stationId = Utf8(station_->GetValue());
  config.imagePath = Resolve(image_->GetValue());
  config.pinnedSha256 = Utf8(pin_->GetValue().Lower().Trim().Trim(false));
  config.logFolder = Resolve(logFolder_->GetValue().IsEmpty() ? wxString(wxT(".")) : logFolder_->GetValue());
  config.logSplit = per_->GetSelection() == 1 ? station::LogSplit::PerLot : station::LogSplit::PerDay;
  config.lot = Utf8(lot_->GetValue());
  config.backups = backups_->GetValue();
  config.backupFolder = Resolve(backupFolder_->GetValue());
  config.bootCheck.timeLimitMs = bootLimit_->GetValue();
  config.bootCheck.icmp = icmp_->GetValue();
  config.bootCheck.snmp = snmp_->GetValue();
  config.bootCheck.community = Utf8(community_->GetValue());
  config.stop.slotConsecutiveFails = slotFails_->GetValue();
  config.stop.stationConsecutiveFails = stationFails_->GetValue();
  config.presence.answersNeeded = answers_->GetValue();
  config.presence.windowMs = window_->GetValue();
  config.presence.probeIntervalMs = probe_->GetValue();
  config.presence.leaveSilenceMs = leave_->GetValue();
  config.reflash = reflash_->GetValue();
  config.expect = expect_->GetValue();
  config.attemptsPerMac = attempts_->GetValue();
  config.slots = slots_->Slots();
  return config;
}

void EngineeringFrame::FillForm(const station::StationConfig &config) {
  filling_ = true;
  const auto written = [this](const std::string &path) { return Wx(station::PathAsWritten(path, path_)); };
  station_->SetValue(Wx(config.stationId));
  image_->SetValue(config.imagePath.empty() ? wxString() : written(config.imagePath));
  pin_->SetValue(Wx(config.pinnedSha256));
  logFolder_->SetValue(written(config.logFolder));
  per_->SetSelection(config.logSplit == station::LogSplit::PerLot ? 1 : 0);
  lot_->SetValue(Wx(config.lot));
  backups_->SetValue(config.backups);
  backupFolder_->SetValue(config.backupFolder.empty() ? wxString() : written(config.backupFolder));
  bootLimit_->SetValue(config.bootCheck.timeLimitMs);
  icmp_->SetValue(config.bootCheck.icmp);
  snmp_->SetValue(config.bootCheck.snmp);
  community_->SetValue(Wx(config.bootCheck.community));
  slotFails_->SetValue(config.stop.slotConsecutiveFails);
  stationFails_->SetValue(config.stop.stationConsecutiveFails);
  answers_->SetValue(config.presence.answersNeeded);
  window_->SetValue(config.presence.windowMs);
  probe_->SetValue(config.presence.probeIntervalMs);
  leave_->SetValue(config.presence.leaveSilenceMs);
  reflash_->SetValue(config.reflash);
  expect_->SetValue(config.expect);
  attempts_->SetValue(config.attemptsPerMac);
  slots_->SetSlots(config.slots);
  filling_ = false;
  dirty_ = false;
}

bool EngineeringFrame::Open(const std::string &path, std::string *error) {
  station::StationConfig config;
  if (!station::ReadStationConfig(path, &config, error)) return false;
  SetPath(path);
  FillForm(config);
  history_.AddFileToHistory(Wx(path));
  Tell(pelk::stationgui::Fill(StationText::Opened, russian_, {PrintableText(path)}));
  return true;
}

bool EngineeringFrame::SaveTo(const std::string &path, std::string *error) {
  station::StationConfig config = Collect();
  for (const station::SlotConfig &slot : config.slots) {
    if (slot.powerTimeLimitMs <= 0) {
      *error = "slot " + PrintableText(slot.name) + ": " + T(StationText::SlotPowerLimit);
      return false;
    }
  }
  // The station's own reader judges the text before it replaces the file.
  const std::string text = station::StationConfigText(config, path);
  station::StationConfig check;
  if (!station::ParseStationConfig(text, path, &check, error)) return false;
  if (!station::WriteStationConfig(config, path, error)) return false;
  SetPath(path);
  // Paths now show as the file holds them.
  filling_ = true;
  image_->SetValue(Wx(station::PathAsWritten(config.imagePath, path_)));
  logFolder_->SetValue(Wx(station::PathAsWritten(config.logFolder, path_)));
  if (!config.backupFolder.empty()) backupFolder_->SetValue(Wx(station::PathAsWritten(config.backupFolder, path_)));
  filling_ = false;
  dirty_ = false;
  history_.AddFileToHistory(Wx(path));
  Tell(pelk::stationgui::Fill(StationText::Saved, russian_, {PrintableText(path)}));
  return true;
}

void EngineeringFrame::SetPath(const std::string &path) {
  path_ = path;
  const std::string name = path.empty() ? T(StationText::EngUntitled) : PrintableText(path);
  SetTitle(Wx(T(StationText::EngTitle) + u8" — " + name));
}

void EngineeringFrame::Tell(const std::string &text) { SetStatusText(Wx(text)); }

wxString EngineeringFrame::StatusText() const { return GetStatusBar()->GetStatusText(); }

bool EngineeringFrame::AskToSave() {
  if (!dirty_) return true;
  wxMessageDialog ask(this, Wx(T(StationText::SaveChanges)), Wx(T(StationText::EngTitle)),
                      wxYES_NO | wxCANCEL | wxICON_QUESTION);
  const int answer = ask.ShowModal();
  if (answer == wxID_CANCEL) return false;
  if (answer == wxID_NO) return true;
  wxCommandEvent save;
  OnSave(save);
  return !dirty_;
}

void EngineeringFrame::OnNew(wxCommandEvent &) {
  if (!AskToSave()) return;
  SetPath("");
  FillForm(station::StationConfig());
}

void EngineeringFrame::OnOpen(wxCommandEvent &) {
  if (!AskToSave()) return;
  wxFileDialog dialog(this, Wx(T(StationText::MenuOpen)), wxEmptyString, wxEmptyString, kFileTypes,
                      wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dialog.ShowModal() != wxID_OK) return;
  std::string error;
  if (!Open(Utf8(dialog.GetPath()), &error)) Tell(error);
}

void EngineeringFrame::OnRecent(wxCommandEvent &event) {
  if (!AskToSave()) return;
  const wxString path = history_.GetHistoryFile(static_cast<size_t>(event.GetId() - wxID_FILE1));
  std::string error;
  if (!Open(Utf8(path), &error)) {
    Tell(error);
    history_.RemoveFileFromHistory(static_cast<size_t>(event.GetId() - wxID_FILE1));
  }
}

void EngineeringFrame::OnSave(wxCommandEvent &event) {
  if (path_.empty()) return OnSaveAs(event);
  std::string error;
  if (!SaveTo(path_, &error)) Tell(pelk::stationgui::Fill(StationText::NotSaved, russian_, {error}));
}

void EngineeringFrame::OnSaveAs(wxCommandEvent &) {
  wxFileDialog dialog(this, Wx(T(StationText::MenuSaveAs)), wxEmptyString, wxT("station.toml"), kFileTypes,
                      wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (dialog.ShowModal() != wxID_OK) return;
  std::string error;
  if (!SaveTo(Utf8(dialog.GetPath()), &error)) {
    Tell(pelk::stationgui::Fill(StationText::NotSaved, russian_, {error}));
  }
}

void EngineeringFrame::OnClose(wxCloseEvent &event) {
  if (event.CanVeto() && !AskToSave()) {
    event.Veto();
    return;
  }
  Destroy();
}

}  // namespace pelk::stationgui
