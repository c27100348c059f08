// The main window of flasher-gui: every control, the reload timer, the file
// dialog, the firmware image and the state its handlers share. The work is
// spread over files of one concern each:
//   projectFrm.cpp       construction, layouts, language, close, busy state
//   frame_log.cpp        DoLangLog, DoRealLog, NetBytesDebug
//   firmware_loader.cpp  WxButton4Click, SelectFirmware, WxTimer1Timer, LoadFile
//   flashing_run.cpp     WxButton3Click, FlasherInit, WaitForAnswer
//   ping.cpp, arp.cpp, snmp.cpp  the diagnostics' buttons (the work: diag/)
#pragma once

#include <wx/wx.h>
#include <wx/filedlg.h>
#include <wx/gauge.h>
#include <wx/timer.h>

#include <functional>
#include <memory>

#include "log_catalogue.h"
#include "pelk/flash_image.h"
#include "pelk/udp_socket.h"

namespace pelk {
class BootloaderLink;
}

class projectFrm : public wxFrame {
 public:
  projectFrm(wxWindow *parent, wxWindowID id = 1, const wxString &title = wxT("project"),
             const wxPoint &pos = wxDefaultPosition, const wxSize &size = wxDefaultSize,
             long style = wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX);
  virtual ~projectFrm();

  void CreateGUIControls();
  void SetLangEng();
  // Gives the frame's controls (the log keeps its own font) the largest font,
  // not above the toolkit's default and not below 9 pt, at which every label
  // the window shows fits its control. The labels only the full layout shows
  // step on down from there, to no less than the log's 8 pt, until they fit
  // too. Called again when the labels change language.
  void FitLabelFont();

  // --- event handlers (bound in the event table, in its order) ---
  void OnClose(wxCloseEvent &event);
  void projectFrmActivate(wxActivateEvent &event);
  void WxTimer1Timer(wxTimerEvent &event);
  void WxButtonSNMPClick(wxCommandEvent &event);
  void WxButton4Click(wxCommandEvent &event);
  void WxButton3Click(wxCommandEvent &event);
  void WxButton2Click(wxCommandEvent &event);
  void WxButton1Click(wxCommandEvent &event);

  // --- catalogue and log (frame_log.cpp) ---
  void DoLangLog(LogLevel level, LogMessage message, ...);
  void DoRealLog(LogLevel level, wxString text);
  void NetBytesDebug(const char *data, int len);
  // Field 0 of the status bar, as one line (the log keeps the text as given).
  void ShowStatus(const wxString &text);

  // --- firmware selection and reload (firmware_loader.cpp) ---
  // Everything WxButton4Click does after its dialog ended with OK: empties
  // the image, logs the selection, loads path and sets the flash button.
  void SelectFirmware(const wxString &path);
  bool LoadFile();
  int extendMemory(char **buffer, unsigned *size, unsigned newSize);

  // --- flashing run (flashing_run.cpp) ---
  void FlasherInit();
  int WaitForAnswer();

  // --- diagnostics (ping, ARP, SNMP) ---
  int DoPingOperation(void *cookie, char *message);
  unsigned short InternetChksum(unsigned short *data, unsigned short length);
  int ShowArpTable();
  void AddrToStr(unsigned char *bytes, unsigned long count, char *text);
  int DoSNMPRequests();
  int DoSNMPRequest(std::uint32_t device, char *oid, int oidLength);
  int ReadSNMPValueLenght(char *buffer, int *position, unsigned char *tag);
  int ValidSNMPDataType(unsigned char tag);
  int GetSNMPDateLength(char *field, int *octets);
  // Members the diagnostics add go below this line.
  // Size of the message buffer DoPingOperation writes its failure texts into.
  static constexpr std::size_t PingMessageSize = 512;
  // Bytes of the SNMP answer being walked: the walk never reads past them.
  int SnmpAnswerLength = 0;
  // The read community of the SNMP run, six ASCII characters.
  char SnmpCommunity[7] = "public";
  // --- end of diagnostics ---

  // --- shared busy state ---
  // The frame has one datagram socket, held by a flashing run or an SNMP
  // run. BeginSocketOperation claims it and returns false when another run
  // already holds it (the caller then starts nothing). EndSocketOperation
  // releases it and carries out a close that was requested meanwhile; call it
  // last in the handler, after the run's controls are enabled again.
  bool BeginSocketOperation();
  void EndSocketOperation();
  bool SocketHeld() const { return socketHeld; }
  bool Loading() const { return loading; }
  bool Flashing() const { return flashLink != nullptr; }
  // A close requested while a run or a load is in progress waits for its end.
  bool ClosePending() const { return closePending; }

  // Lets pending window events run (timer, close box, enabled buttons).
  // Never nests: inside another yield it does nothing.
  static void ProcessPendingEvents();

  // The read community of the SNMP queries, from the settings.
  wxString SnmpReadCommunity() const { return readCommunity; }

  // Called after every change the flashing run makes to the progress bar.
  void SetProgressObserver(std::function<void(const wxGauge &)> observer) {
    progressObserver = std::move(observer);
  }

  const pelk::FlashImage &Image() const { return FirmwareImage; }

  // Controls and shared state, in the order the window describes them.
  int LangRussian;
  int CompactLayout;
  wxFileDialog *WxOpenFileDialog;
  wxTimer *WxTimer1;
  wxGauge *WxGaugeProgress;
  wxButton *WxButtonSNMP;
  wxCheckBox *WxCheckBoxDebug;
  wxButton *WxButton4;
  wxButton *WxButton3;
  wxButton *WxButtonShowArp;
  wxTextCtrl *WxMemoLog;
  wxButton *WxButtonPing;
  wxTextCtrl *WxEdit1;
  wxStatusBar *WxStatusBar1;
  // The SNMP run's socket; null outside that run.
  std::unique_ptr<pelk::UdpSocket> WxUdpSocket;
  wxString FirmwarePath;
  time_t FirmwareTime;
  pelk::FlashImage FirmwareImage;

  enum {
    ID_WXSTATUSBAR1 = 1001,
    ID_WXEDIT1 = 1002,
    ID_WXBUTTONPING = 1003,
    ID_WXMEMOLOG = 1004,
    ID_WXBUTTONSHOWARP = 1005,
    ID_WXBUTTON3 = 1006,
    ID_WXBUTTON4 = 1008,
    ID_WXCHECKBOXDEBUG = 1009,
    ID_WXBUTTONSNMP = 1010,
    ID_WXTIMER1 = 1011,
    ID_WXGAUGEPROGRESS = 1012,
  };

 private:
  void SetRunControlsEnabled(bool enabled);
  void SetProgress(int value);
  void SetProgressColour(const wxColour &colour);
  void SetProgressShown(bool shown);
  void SetProgressRange(int range);
  void NotifyProgress();
  // One request of the run and its reply: no answer stops the run with
  // LM_NO_ANSWER, a first byte other than expected with wrongReply; the
  // reply is dumped before it is judged. True when the step succeeded.
  bool CommandStep(const std::function<void()> &send, unsigned char expected,
                   LogMessage wrongReply);
  void FinishPendingClose();
  bool ReadFirmwareLines(wxArrayString &lines);

  // The flashing run's link; exists only during a run.
  std::unique_ptr<pelk::BootloaderLink> flashLink;
  bool socketHeld = false;
  bool loading = false;
  bool closePending = false;
  wxString readCommunity;
  std::function<void(const wxGauge &)> progressObserver;

  wxDECLARE_EVENT_TABLE();
};
