/*
 * Turns SimOptions into a pelk-sim command line and runs it through Process inside the device
 * namespace. Start writes the initial flash files, launches the simulator and polls for its ready
 * file. The accessors later read flash and request logs back from the same temp directory, so the
 * file names built here and those passed on the command line must agree.
 */
#include "sim_device.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "flash_file.h"

namespace pelk::testbed {

SimDevice::SimDevice(const NetnsPair &net, SimOptions options)
    : ns_(net.DeviceNs()), foreignAddr_(net.ForeignAddr()), options_(std::move(options)) {
  if (options_.devices == 0) addrs_.push_back(net.DeviceAddr());
  // With firstDevice 4 and devices 3 this takes DeviceAddr(4) to DeviceAddr(6), hosts .14 to .16.
  // Either way addrs_ gets at least one entry when devices is 0 or more.
  for (int i = 0; i < options_.devices; ++i) addrs_.push_back(net.DeviceAddr(options_.firstDevice + i));
}

SimDevice::SimDevice(std::string ns, std::string addr, SimOptions options)
    : ns_(std::move(ns)), addrs_{std::move(addr)}, options_(std::move(options)) {
  // Only one address is known here and no foreign one, so both options are switched off whatever
  // the caller set.
  options_.devices = 0;
  options_.foreign = false;
}

SimDevice::~SimDevice() {
  // Stopping here gives the simulator Terminate's default 3000 ms of grace rather than the 1000 ms
  // of Process's own destructor.
  if (process_) process_->Terminate();
}

bool SimDevice::Start(int timeoutMs) {
  if (dir_.Path().empty()) {
    error_ = "no temp directory";
    return false;
  }
  // Must happen before the launch, as the simulator is handed these paths. Without initialHex no
  // file is written.
  for (int i = 0; i < DeviceCount(); ++i) {
    if (!options_.initialHex.empty() && !WriteFile(FlashFile(i), options_.initialHex)) {
      error_ = "cannot write " + FlashFile(i);
      return false;
    }
  }
  // In many-device mode the names carry an {addr} placeholder; FlashFile and RequestLog build the
  // same names with the device's address in its place.
  const bool many = options_.devices > 0;
  const std::string readyFile = dir_.File("ready");
  std::vector<std::string> argv = {
      options_.simPath.empty() ? std::string(PELK_SIM_PATH) : options_.simPath,
      "--addr", Addr(0),
      "--flash", many ? dir_.File("flash-{addr}.hex") : FlashFile(),
      "--ready-file", readyFile,
      "--block-size", std::to_string(options_.blockSize),
      "--seed", std::to_string(options_.seed),
  };
  if (options_.requestLog) {
    argv.insert(argv.end(), {"--log", many ? dir_.File("requests-{addr}.log") : dir_.File("requests.log")});
  }
  auto add = [&argv](const char *name, int value) {
    // A negative value leaves the option out, so the simulator's default applies; 0 is passed on
    // as a real value.
    if (value >= 0) argv.insert(argv.end(), {name, std::to_string(value)});
  };
  add("--flash-size", options_.flashSize);
  add("--reply-delay", options_.replyDelayMs);
  add("--boot-time", options_.bootTimeMs);
  add("--app-start-time", options_.appStartMs);
  if (options_.foreign) argv.insert(argv.end(), {"--foreign-addr", foreignAddr_});
  if (options_.pingFollowsState) argv.push_back("--ping-follows-state");
  if (options_.neverBoots) argv.push_back("--never-boots");
  if (!options_.sysDescr.empty()) argv.insert(argv.end(), {"--sys-descr", options_.sysDescr});
  for (const std::string &f : options_.faults) argv.insert(argv.end(), {"--fault", f});
  if (many) argv.insert(argv.end(), {"--devices", std::to_string(options_.devices)});
  for (const auto &entry : options_.deviceSettings)
    argv.insert(argv.end(), {"--device", Addr(entry.first) + "," + entry.second});
  argv.insert(argv.end(), options_.extraArgs.begin(), options_.extraArgs.end());

  process_ = std::make_unique<Process>(argv, ProcessOptions{ns_, dir_.Path(), {}});
  if (!process_->Start()) {
    error_ = "pelk-sim did not start: " + process_->Error();
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The ready file is the signal that Start may return. Checking Running on each pass reports an
  // early exit at once instead of after the full timeout.
  while (access(readyFile.c_str(), F_OK) != 0) {
    if (!process_->Running()) {
      // Running has already reaped the process, so Wait(0) just returns the stored result.
      error_ = "pelk-sim ended before it was ready: " + process_->Wait(0).Describe();
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      error_ = "pelk-sim not ready in time: " + process_->Terminate().Describe();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

ProcessResult SimDevice::Stop() {
  if (!process_) return ProcessResult();
  return process_->Terminate();
}

std::string SimDevice::Addr(int i) const {
  // An index out of range falls back to the first address, which needs addrs_ to be non-empty.
  return i >= 0 && static_cast<std::size_t>(i) < addrs_.size() ? addrs_[static_cast<std::size_t>(i)] : addrs_[0];
}

std::string SimDevice::FlashFile(int i) const {
  // With a single device the index is ignored and the name has no address in it.
  return options_.devices > 0 ? dir_.File("flash-" + Addr(i) + ".hex") : dir_.File("flash.hex");
}

std::vector<std::string> SimDevice::RequestLog(int i) const {
  std::string text;
  ReadFile(options_.devices > 0 ? dir_.File("requests-" + Addr(i) + ".log")
                                : dir_.File("requests.log"),
           &text);
  return SplitLines(text);
}

std::vector<unsigned char> SimDevice::Flash(int i) {
  std::vector<unsigned char> bytes;
  // Cleared on failure so that a partly loaded image is not taken for the device's flash.
  if (!sim::ReadHexFile(FlashFile(i), &bytes, &error_)) bytes.clear();
  return bytes;
}

}  // namespace pelk::testbed
