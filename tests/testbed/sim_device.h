// pelk-sim started in the device namespace of a NetnsPair, in a temp dir of
// its own, bound to the pair's device address (or, for a many-device sim,
// to the pair's extra device addresses); its flash files, request logs and
// ready file live in that dir.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "flash_file.h"  // sim::ReadHexFile for any HEX file a test wants to look at
#include "netns_pair.h"
#include "process.h"
#include "temp_dir.h"

namespace pelk::testbed {

struct SimOptions {
  std::string simPath;              // empty: the pelk-sim this library was built with
  int blockSize = 256;              // --block-size
  int flashSize = -1;               // --flash-size (bytes); -1: the sim's default 0xE000
  std::string initialHex;           // HEX text the flash starts with; empty: erased
  std::vector<std::string> faults;  // each one --fault argument, e.g. "drop:B@2"
  int replyDelayMs = -1;            // --reply-delay; -1: default
  int bootTimeMs = -1;              // --boot-time;  -1: default
  int appStartMs = -1;              // --app-start-time; -1: default (0)
  bool foreign = false;             // --foreign-addr <pair's 198.18.N.3>
  unsigned seed = 0;                // --seed, used by "lose" faults
  // --ping-follows-state: the sim's namespace answers ping only while the
  // application runs (one device only).
  bool pingFollowsState = false;
  bool neverBoots = false;          // --never-boots: after 'E' nothing answers
  std::string sysDescr;             // --sys-descr; empty: no SNMP agent
  std::vector<std::string> extraArgs;
  // --log: each device's request log, which RequestLog reads. A benchmark
  // that reads none turns it off: the simulator's one write per request
  // would take a share of the host the measured program runs on.
  bool requestLog = true;
  // 0: one device at the pair's DeviceAddr(). N: N devices at the pair's
  // DeviceAddr(0 .. N-1) (the pair must hold that many), each with its own
  // flash file (starting as initialHex) and request log.
  int devices = 0;
  // With devices N: the first of them is the pair's DeviceAddr(firstDevice),
  // so several pelk-sims can share one pair's addresses.
  int firstDevice = 0;
  // Device index -> settings of its own, as in pelk-sim's
  // --device ADDR,KEY=VALUE,... (e.g. "block-size=512,fault=nowrite:B").
  std::map<int, std::string> deviceSettings;
};

class SimDevice {
 public:
  SimDevice(const NetnsPair &net, SimOptions options = {});
  // In any namespace a test made (a unit of a UnitBed, say), at addr; many
  // devices and a foreign sender are a NetnsPair's.
  SimDevice(std::string ns, std::string addr, SimOptions options = {});
  ~SimDevice();
  SimDevice(const SimDevice &) = delete;
  SimDevice &operator=(const SimDevice &) = delete;

  // Starts pelk-sim and waits (at most timeoutMs) until it is ready.
  bool Start(int timeoutMs = 5000);
  // SIGTERM; pelk-sim saves its flash and exits. Returns its result.
  ProcessResult Stop();
  const std::string &Error() const { return error_; }

  // The address of device i (from 0); of the one device when devices is 0.
  std::string Addr(int i = 0) const;
  int DeviceCount() const { return options_.devices > 0 ? options_.devices : 1; }
  // Request log lines so far of device i, one per request it received.
  std::vector<std::string> RequestLog(int i = 0) const;
  // Device i's flash as last saved (on 'E' or at Stop), every byte of it;
  // empty and Error() set when the file is missing or does not load.
  std::vector<unsigned char> Flash(int i = 0);
  std::string FlashFile(int i = 0) const;
  // A file in pelk-sim's directory, which is also its working directory
  // (relative names in extraArgs land there).
  std::string File(const std::string &name) const { return dir_.File(name); }
  std::string Stdout() const { return process_ ? process_->Stdout() : std::string(); }
  std::string Stderr() const { return process_ ? process_->Stderr() : std::string(); }

 private:
  std::string ns_;
  std::vector<std::string> addrs_;  // one per device (DeviceCount())
  std::string foreignAddr_;
  SimOptions options_;
  TempDir dir_{"pelk-sim"};
  std::unique_ptr<Process> process_;
  std::string error_;
};

}  // namespace pelk::testbed
