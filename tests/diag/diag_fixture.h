// Shared pieces of the diagnostics' window tests: clicks through the event
// table, commands and scripted peers in the device namespace.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "guitest.h"

namespace diagtest {

namespace testbed = pelk::testbed;

class DiagTest : public pelk::guitest::FrameTest {
 protected:
  // A press of the button with this window identifier.
  void Click(int id) {
    wxWindow *button = frame->FindWindow(id);
    ASSERT_NE(button, nullptr) << id;
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
  }

  // Runs argv inside the device namespace to its end.
  void RunInDevice(const std::vector<std::string> &argv) {
    testbed::Process p(argv, {pelk::guitest::Net().DeviceNs(), "", {}});
    const testbed::ProcessResult r = p.Run(10000);
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.Describe();
  }

  // Starts pelk-diag-peer in the device namespace and waits for its socket.
  std::unique_ptr<testbed::Process> StartPeer(const std::vector<std::string> &args) {
    std::vector<std::string> argv{PELK_DIAG_PEER};
    argv.insert(argv.end(), args.begin(), args.end());
    auto peer = std::make_unique<testbed::Process>(argv, testbed::ProcessOptions{pelk::guitest::Net().DeviceNs(), "", {}});
    EXPECT_TRUE(peer->Start()) << peer->Error();
    EXPECT_TRUE(pelk::guitest::WaitFor([&] { return peer->Stdout().find("ready") != std::string::npos || !peer->Running(); }, 5000));
    EXPECT_TRUE(peer->Running()) << peer->Stderr();
    return peer;
  }
};

// Open descriptors of this process, to see that an operation closed its socket.
inline int OpenDescriptors() {
  int count = 0;
  if (DIR *dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

// The highest descriptor number open in this process.
inline int HighestDescriptor() {
  int highest = -1;
  if (DIR *dir = opendir("/proc/self/fd")) {
    while (dirent *entry = readdir(dir))
      if (entry->d_name[0] != '.') highest = std::max(highest, std::atoi(entry->d_name));
    closedir(dir);
  }
  return highest;
}

}  // namespace diagtest
