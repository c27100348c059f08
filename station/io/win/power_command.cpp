#include "power_command.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "win_text.h"

namespace pelk::station {
namespace {

class ShellCommand : public RunningCommand {
 public:
  ShellCommand(HANDLE process, HANDLE job, HANDLE output) : process_(process), job_(job), output_(output) {}
  ~ShellCommand() override {
    if (!ended_) Kill();
    CloseHandle(process_);
    CloseHandle(job_);  // kills what is left in the job
    CloseHandle(output_);
  }

  bool Ended(int *exitCode) override {
    Read();
    if (!ended_) {
      if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) return false;
      DWORD code = 1;
      GetExitCodeProcess(process_, &code);
      ended_ = true;
      exitCode_ = static_cast<int>(code);
      Read();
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
    Read();
  }

  CommandOutput Output() override {
    Read();
    return captured_;
  }

 private:
  // Empties the pipe without waiting, so a chatty command never blocks on it.
  void Read() {
    char buffer[4096];
    for (;;) {
      DWORD available = 0, got = 0;
      if (!PeekNamedPipe(output_, nullptr, 0, nullptr, &available, nullptr) || available == 0) return;
      if (!ReadFile(output_, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr) || got == 0) return;
      const std::size_t room = kCommandOutputBytes - captured_.text.size();
      captured_.text.append(buffer, std::min<std::size_t>(room, got));
      if (got > room) captured_.truncated = true;
    }
  }

  HANDLE process_;
  HANDLE job_;
  HANDLE output_;  // the pipe's reading end
  bool ended_ = false;
  int exitCode_ = 0;
  CommandOutput captured_;
};

}  // namespace

std::unique_ptr<RunningCommand> StartCommand(const std::string &command, std::string *error) {
  const std::wstring wide = WideText(command);
  if (wide.empty()) {
    *error = "the power command is not valid UTF-8";
    return nullptr;
  }
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
    *error = WindowsErrorText("cannot make a pipe for", "the power command's output", GetLastError());
    return nullptr;
  }
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                           nullptr);
  const auto fail = [&](const char *what, const char *name) {
    *error = WindowsErrorText(what, name, GetLastError());
    CloseHandle(readEnd);
    CloseHandle(writeEnd);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    return nullptr;
  };
  if (nul == INVALID_HANDLE_VALUE) return fail("cannot open", "NUL");
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) return fail("cannot make a job object for", "the power command");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);

  // Only the pipe and NUL are inherited, none of the station's own handles.
  SIZE_T listSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  std::vector<unsigned char> listBytes(listSize);
  auto *list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBytes.data());
  HANDLE inherited[] = {writeEnd, nul};
  if (!InitializeProcThreadAttributeList(list, 1, 0, &listSize) ||
      !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                 nullptr)) {
    CloseHandle(job);
    return fail("cannot limit the handles of", "the power command");
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nul;
  startup.StartupInfo.hStdOutput = writeEnd;
  startup.StartupInfo.hStdError = writeEnd;
  startup.lpAttributeList = list;
  std::wstring line = L"cmd.exe /d /c " + wide;
  PROCESS_INFORMATION process{};
  const BOOL started =
      CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                     CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                     &startup.StartupInfo, &process);
  DeleteProcThreadAttributeList(list);
  if (!started) {
    CloseHandle(job);
    return fail("cannot start", "cmd.exe");
  }
  CloseHandle(writeEnd);
  CloseHandle(nul);
  AssignProcessToJobObject(job, process.hProcess);
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  return std::make_unique<ShellCommand>(process.hProcess, job, readEnd);
}

}  // namespace pelk::station
