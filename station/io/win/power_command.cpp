#include "power_command.h"

#include <windows.h>

#include "win_text.h"

namespace pelk::station {
namespace {

class ShellCommand : public RunningCommand {
 public:
  ShellCommand(HANDLE process, HANDLE job) : process_(process), job_(job) {}
  ~ShellCommand() override {
    if (!ended_) Kill();
    CloseHandle(process_);
    CloseHandle(job_);  // kills what is left in the job
  }

  bool Ended(int *exitCode) override {
    if (!ended_) {
      if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) return false;
      DWORD code = 1;
      GetExitCodeProcess(process_, &code);
      ended_ = true;
      exitCode_ = static_cast<int>(code);
    }
    *exitCode = exitCode_;
    return true;
  }

  void Kill() override {
    if (ended_) return;
    TerminateJobObject(job_, 1);
    WaitForSingleObject(process_, 5000);
    ended_ = true;
    exitCode_ = 1;
  }

 private:
  HANDLE process_;
  HANDLE job_;
  bool ended_ = false;
  int exitCode_ = 0;
};

}  // namespace

std::unique_ptr<RunningCommand> StartCommand(const std::string &command, std::string *error) {
  const std::wstring wide = WideText(command);
  if (wide.empty()) {
    *error = "the power command is not valid UTF-8";
    return nullptr;
  }
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) {
    *error = WindowsErrorText("cannot make a job object for", "the power command", GetLastError());
    return nullptr;
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  std::wstring line = L"cmd.exe /d /c " + wide;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &process)) {
    *error = WindowsErrorText("cannot start", "cmd.exe", GetLastError());
    CloseHandle(job);
    return nullptr;
  }
  AssignProcessToJobObject(job, process.hProcess);
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  return std::make_unique<ShellCommand>(process.hProcess, job);
}

}  // namespace pelk::station
