// A production line on a fake clock, behind the station engine's StationIo:
// fixtures by interface, each holding at most one simulated unit (pelk-sim's
// device, without sockets), whose boot-loader, reboot port and SNMP agent
// answer the engine's datagrams after a one-way delay; ARP presence from the
// unit's MAC, ICMP echo from its running application, 'Y' to 'Q' from its
// boot-loader; power commands that write their own command line and
// end at once. Time moves only when the engine waits, to its next wake or
// the next answer due, so a test runs the whole station in no time.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "device.h"
#include "station_io.h"

namespace pelk::station::fake {

class FakeLine : public StationIo {
 public:
  FakeLine();
  ~FakeLine() override;

  // A fixture on interfaceName whose units take address (dotted).
  void AddFixture(const std::string &interfaceName, const std::string &address);
  // Puts a unit into the fixture: MAC text, its device, and whether its
  // flash holds content already.
  void Insert(const std::string &interfaceName, const std::string &mac, const sim::DeviceConfig &config,
              const std::vector<unsigned char> &flash = {});
  void Remove(const std::string &interfaceName);
  sim::Device *UnitIn(const std::string &interfaceName);

  std::int64_t now = 0;
  int oneWayMs = 1;
  std::vector<std::string> powerCommands;  // every command started, in order
  std::uint64_t freeBytes = 1ull << 40;    // on the log's disk (the files are real)
  bool logDiskFails = false;               // every write and open of the log fails, as on a dead disk

  // StationIo.
  std::int64_t NowMs() override { return now; }
  std::int64_t UtcNowMs() override { return kUtcStartMs + now; }
  bool WallClockSynced() override { return true; }
  void Wait(const std::vector<NativeSocket> &handles, int timeoutMs) override;
  std::unique_ptr<UdpSocket> OpenUdp(const std::string &interfaceName, std::uint16_t localPort,
                                     OpenResult *result) override;
  std::unique_ptr<PresenceProber> OpenPresence(const PresenceTarget &target, std::string *error) override;
  std::unique_ptr<PresenceProber> OpenArp(const PresenceTarget &target, std::string *error) override;
  std::unique_ptr<PresenceProber> OpenEcho(const PresenceTarget &target, std::string *error) override;
  std::unique_ptr<PresenceProber> OpenQuery(const PresenceTarget &target, std::string *error) override;
  // No link state: removals are seen by silence, as behind a switch.
  std::unique_ptr<InterfaceCarrier> OpenCarrier(const std::string &) override { return nullptr; }
  std::unique_ptr<RunningCommand> StartPower(const std::string &command, std::string *error) override;
  LogStorage &Storage() override { return storage_; }
  std::unique_ptr<LogLock> LockFolder(const std::string &folder, std::string *error) override {
    return LockLogFolder(folder, error);
  }

  static constexpr std::int64_t kUtcStartMs = 1797422400000;  // 2026-12-16T12:00:00Z

  // What the sockets and probers queue for the engine, for Wait's sake.
  struct Inbox {
    struct Item {
      std::int64_t atMs = 0;
      Sender from;
      std::vector<unsigned char> bytes;
      PresenceAnswer answer;
    };
    std::deque<Item> items;
    bool Take(std::int64_t nowMs, Item *item);
  };

  struct Fixture {
    std::uint32_t addr = 0;
    std::string mac;
    std::unique_ptr<sim::Device> unit;
  };
  Fixture *FixtureOn(const std::string &interfaceName);

 private:
  friend class FakeSocket;
  friend class FakeProber;
  class DiskOfTheLine : public LogStorage {
   public:
    explicit DiskOfTheLine(FakeLine &line) : line_(line) {}
    bool MakeFolder(const std::string &folder, std::string *error) override {
      return SystemLogStorage().MakeFolder(folder, error);
    }
    std::unique_ptr<AppendFile> OpenAppend(const std::string &path, bool *created, std::string *error) override {
      if (line_.logDiskFails) {
        *error = "cannot open " + path + ": Input/output error";
        return nullptr;
      }
      std::unique_ptr<AppendFile> real = SystemLogStorage().OpenAppend(path, created, error);
      return real ? std::make_unique<File>(std::move(real), line_) : nullptr;
    }
    bool SyncFolder(const std::string &folder, std::string *error) override {
      return SystemLogStorage().SyncFolder(folder, error);
    }
    std::optional<std::uint64_t> FreeBytes(const std::string &, std::string *) override { return line_.freeBytes; }

   private:
    class File : public AppendFile {
     public:
      File(std::unique_ptr<AppendFile> real, FakeLine &line) : real_(std::move(real)), line_(line) {}
      bool AppendSynced(const std::string &bytes, std::string *error) override {
        if (!line_.logDiskFails) return real_->AppendSynced(bytes, error);
        *error = "cannot write to the log: Input/output error";
        return false;
      }

     private:
      std::unique_ptr<AppendFile> real_;
      FakeLine &line_;
    };

    FakeLine &line_;
  };
  DiskOfTheLine storage_{*this};
  std::map<std::string, Fixture> fixtures_;
  std::set<Inbox *> inboxes_;
};

}  // namespace pelk::station::fake
