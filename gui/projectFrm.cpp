/*
 * Builds the main window, fits its label fonts, switches it to English and decides when it may be
 * destroyed. The controls are created at their full-layout positions, then the diagnostic ones and
 * the log are hidden and the frame shrinks to the compact size. Long work on the frame is marked
 * by socketHeld and loading, which OnClose consults because ProcessPendingEvents lets a close
 * arrive in the middle of a run. Such a close is only noted in closePending, and
 * FinishPendingClose carries it out once both flags are clear.
 */
#include "projectFrm.h"

#include <wx/settings.h>

#include <vector>

#include "label_fit.h"
#include "label_room.h"
#include "pelk/bootloader_link.h"
#include "progress_gauge.h"
#include "settings.h"
#include "status_line.h"
#include "window_background.h"

#include "Self_projectFrm_XPM.xpm"

// Handlers are matched by id, so each control must be created with the id listed here. The handler
// names do not follow the ids: the ARP button runs WxButton2Click and the PING button
// WxButton1Click.
wxBEGIN_EVENT_TABLE(projectFrm, wxFrame)
  EVT_CLOSE(projectFrm::OnClose)
  EVT_ACTIVATE(projectFrm::projectFrmActivate)
  EVT_TIMER(ID_WXTIMER1, projectFrm::WxTimer1Timer)
  EVT_BUTTON(ID_WXBUTTONSNMP, projectFrm::WxButtonSNMPClick)
  EVT_BUTTON(ID_WXBUTTON4, projectFrm::WxButton4Click)
  EVT_BUTTON(ID_WXBUTTON3, projectFrm::WxButton3Click)
  EVT_BUTTON(ID_WXBUTTONSHOWARP, projectFrm::WxButton2Click)
  EVT_BUTTON(ID_WXBUTTONPING, projectFrm::WxButton1Click)
wxEND_EVENT_TABLE()

namespace {
const wxSize kFullLayoutSize(347, 284);
const wxSize kCompactLayoutSize(347, 98);
const wxPoint kInitialPosition(8, 8);
// The log's text size, the smallest text of the full layout.
constexpr int kLogPoints = 8;
// Below this a label the window shows is hard to read.
constexpr double kReadablePoints = 9.0;
}  // namespace

// The pointers are null until CreateGUIControls fills them. That method also replaces the title,
// position and size passed in here.
projectFrm::projectFrm(wxWindow *parent, wxWindowID id, const wxString &title,
                       const wxPoint &position, const wxSize &size, long style)
    : wxFrame(parent, id, title, position, size, style),
      LangRussian(1),
      CompactLayout(0),
      WxOpenFileDialog(nullptr),
      WxTimer1(nullptr),
      WxGaugeProgress(nullptr),
      WxButtonSNMP(nullptr),
      WxCheckBoxDebug(nullptr),
      WxButton4(nullptr),
      WxButton3(nullptr),
      WxButtonShowArp(nullptr),
      WxMemoLog(nullptr),
      WxButtonPing(nullptr),
      WxEdit1(nullptr),
      WxStatusBar1(nullptr),
      WxUdpSocket(nullptr),
      FirmwarePath(wxEmptyString),
      FirmwareTime(0) {
  CreateGUIControls();
}

projectFrm::~projectFrm() {
  // The timer goes first so that no tick reaches a frame going away.
  if (WxTimer1) {
    WxTimer1->Stop();
    delete WxTimer1;
    WxTimer1 = nullptr;
  }
  // The dialog is a child window of the frame as well. Deleting it here takes it off the list of
  // children, so the base class does not delete it a second time.
  delete WxOpenFileDialog;
  WxOpenFileDialog = nullptr;
  FirmwareImage.Release();
}

void projectFrm::CreateGUIControls() {
  const GuiSettings settings = LoadGuiSettings();
  readCommunity = settings.readCommunity;

  UseNativeBackground(this);

  WxStatusBar1 = new wxStatusBar(this, ID_WXSTATUSBAR1);
  WxStatusBar1->SetFieldsCount(1);
  WxStatusBar1->SetStatusText(StatusLine(settings.statusText), 0);
  // A negative width makes the field stretch, so the single field takes the whole bar.
  const int statusWidths[1] = {-1};
  WxStatusBar1->SetStatusWidths(1, statusWidths);

  WxEdit1 = new wxTextCtrl(this, ID_WXEDIT1, wxT("192.168.15.20"), wxPoint(5, 5),
                           wxSize(105, 16), 0, wxDefaultValidator, wxT("WxEdit1"));

  WxButtonPing = new wxButton(this, ID_WXBUTTONPING, wxT("PING"), wxPoint(117, 52),
                              wxSize(34, 22), 0, wxDefaultValidator, wxT("WxButtonPing"));

  WxMemoLog = new wxTextCtrl(this, ID_WXMEMOLOG, wxEmptyString, wxPoint(5, 75),
                             wxSize(327, 156), wxTE_MULTILINE | wxTE_READONLY,
                             wxDefaultValidator, wxT("WxMemoLog"));
#ifndef __WXGTK__
  // Lift the length limit to the control's own maximum. A GTK multi-line
  // text has no limit to lift (and rejects the call).
  WxMemoLog->SetMaxLength(0);
#endif
  WxMemoLog->SetFocus();
  WxMemoLog->SetInsertionPointEnd();
  WxMemoLog->SetFont(wxFont(kLogPoints, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL,
                            false, wxT("Consolas"), wxFONTENCODING_DEFAULT));

  WxButtonShowArp = new wxButton(this, ID_WXBUTTONSHOWARP, wxString::FromUTF8(u8"Показать ARP"),
                                 wxPoint(160, 52), wxSize(108, 22), 0, wxDefaultValidator,
                                 wxT("WxButtonShowArp"));

  WxButton3 = new wxButton(this, ID_WXBUTTON3, wxString::FromUTF8(u8"Прошивка"), wxPoint(244, 5),
                           wxSize(88, 22), 0, wxDefaultValidator, wxT("WxButton3"));
  // Disabled at the start because no firmware has been loaded yet.
  WxButton3->Enable(false);

  WxButton4 = new wxButton(this, ID_WXBUTTON4, wxString::FromUTF8(u8"Выбрать прошивку"),
                           wxPoint(117, 5), wxSize(120, 22), 0, wxDefaultValidator,
                           wxT("WxButton4"));

  WxCheckBoxDebug = new wxCheckBox(this, ID_WXCHECKBOXDEBUG, wxString::FromUTF8(u8"Отладка данных"),
                                   wxPoint(5, 52), wxSize(103, 18), 0, wxDefaultValidator,
                                   wxT("WxCheckBoxDebug"));
  WxCheckBoxDebug->SetValue(false);

  WxButtonSNMP = new wxButton(this, ID_WXBUTTONSNMP, wxT("SNMP"), wxPoint(276, 52), wxSize(56, 22),
                              0, wxDefaultValidator, wxT("WxButtonSNMP"));

  for (wxWindow *control : std::initializer_list<wxWindow *>{WxEdit1, WxButtonPing, WxButtonShowArp, WxButton3,
                                                                WxButton4, WxCheckBoxDebug, WxButtonSNMP}) {
    NarrowPadding(control);
  }

  // Kept in a plain wxGauge pointer. SetForegroundColour is virtual, so the call below still
  // reaches ProgressGauge's version, which makes the platform honour the colour.
  WxGaugeProgress = new ProgressGauge(this, ID_WXGAUGEPROGRESS, 100, wxPoint(5, 30), wxSize(327, 16),
                                wxGA_HORIZONTAL | wxNO_BORDER, wxDefaultValidator,
                                wxT("WxGaugeProgress"));
  WxGaugeProgress->Hide();
  WxGaugeProgress->SetRange(100);
  WxGaugeProgress->SetValue(45);
  WxGaugeProgress->SetForegroundColour(wxColour(255, 0, 255, 255));

  WxTimer1 = new wxTimer();
  // Ticks are sent to the frame under this id, and the event table passes them to WxTimer1Timer
  // once a second.
  WxTimer1->SetOwner(this, ID_WXTIMER1);
  WxTimer1->Start(1000, wxTIMER_CONTINUOUS);

  WxOpenFileDialog = new wxFileDialog(this, wxT("Choose a file"), wxEmptyString, wxEmptyString,
                                      wxT("HEX files (*.hex)|*.hex"), wxFD_OPEN);

  // The bar was created as an ordinary child; this call makes it the frame's own, so the frame
  // keeps it at the bottom edge.
  SetStatusBar(WxStatusBar1);
  SetTitle(wxString::FromUTF8(u8"Velmar Прошивка"));
  SetIcon(wxIcon(Self_projectFrm_XPM));

  SetSize(kInitialPosition.x, kInitialPosition.y, kFullLayoutSize.x, kFullLayoutSize.y);
  Center();

  // From here on the window is compact: only the address field, the two firmware buttons and the
  // status bar stay visible. The second Center is needed because the height drops from 284 to 98.
  CompactLayout = 1;
  WxCheckBoxDebug->Hide();
  WxButtonPing->Hide();
  WxButtonShowArp->Hide();
  WxButtonSNMP->Hide();
  WxMemoLog->Hide();
  SetSize(kInitialPosition.x, kInitialPosition.y, kCompactLayoutSize.x, kCompactLayoutSize.y);
  Center();
  // Must follow the Hide calls, since the fitting sorts the labels by whether their control is
  // shown.
  FitLabelFont();
}

// Works one way only and needs the controls to exist. The new labels differ in width from the
// Russian ones, hence the new fit at the end.
void projectFrm::SetLangEng() {
  LangRussian = 0;
  SetTitle(wxT("Velmar flasher"));
  WxButton4->SetLabel(wxT("Select firmware"));
  WxButton3->SetLabel(wxT("Start Flash"));
  FitLabelFont();
}

// Works in two passes: the visible labels decide the common font, then the hidden ones start from
// that font and may go smaller. The order matters, because setting the common font on all children
// later would undo the second pass.
void projectFrm::FitLabelFont() {
  std::vector<wxWindow *> shownLabels;
  std::vector<wxWindow *> fullLayoutLabels;
  for (wxWindow *control : {static_cast<wxWindow *>(WxButton4), static_cast<wxWindow *>(WxButton3),
                            static_cast<wxWindow *>(WxCheckBoxDebug), static_cast<wxWindow *>(WxButtonPing),
                            static_cast<wxWindow *>(WxButtonShowArp), static_cast<wxWindow *>(WxButtonSNMP)}) {
    (control->IsShown() ? shownLabels : fullLayoutLabels).push_back(control);
  }
  const wxFont font =
      FitLabelsFont(shownLabels, wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT), kReadablePoints);
  for (wxWindow *child : GetChildren()) {
    // The file dialog is among the children but is a window of its own, so the top-level test
    // leaves its font alone.
    if (child != WxMemoLog && !child->IsTopLevel()) child->SetFont(font);
  }
  // The check box's Russian label does not fit its 103 px at 9 pt on GTK:
  // the row only the full layout shows steps on down, as far as the log's size.
  FitLabelsFont(fullLayoutLabels, font, kLogPoints);
}

void projectFrm::OnClose(wxCloseEvent & /*event*/) {
  // Never refused. While a run or a load is using the frame, the close waits
  // for its end: the toolkit's yield would otherwise free the frame under it.
  if (socketHeld || loading) {
    closePending = true;
    return;
  }
  // Destroy puts off the deletion of a top-level window until the event loop is idle, so this
  // handler still returns into a living object.
  Destroy();
}

// Deliberately empty and not skipped: the focus is not put back on activation.
void projectFrm::projectFrmActivate(wxActivateEvent & /*event*/) {}

// A plain flag is enough: the second claim it turns away comes from a click handled during a
// yield, on the same thread.
bool projectFrm::BeginSocketOperation() {
  if (socketHeld) return false;
  socketHeld = true;
  return true;
}

void projectFrm::EndSocketOperation() {
  socketHeld = false;
  FinishPendingClose();
}

void projectFrm::FinishPendingClose() {
  // Either activity may end first. If a load ends while a run still holds the socket, the request
  // stays pending and the end of the run carries it out.
  if (closePending && !socketHeld && !loading) {
    closePending = false;
    Destroy();
  }
}

void projectFrm::ProcessPendingEvents() {
  // With true, a call made inside another yield returns quietly; with false wxWidgets would report
  // it as an error.
  if (wxTheApp) wxTheApp->Yield(true);
}
