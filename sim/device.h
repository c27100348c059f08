// The simulated device without sockets: the application's reboot port and
// SNMP agent, and the boot-loader's command port. Each request goes in with the time it
// arrived; what comes out is the request's log line, the datagrams to send
// (after a delay) and whether the flash is to be saved.
//
// An erase keeps the boot-loader busy for the erase time: it answers 'e'
// when the erase is done, and requests that arrive meanwhile wait their turn
// (as in the socket buffer of a device that reads one request at a time).
// A page commit (the commit fault) keeps it busy the same way, and so does
// every request for the service time. The requests waiting meanwhile sit in
// a receive queue; one that finds the queue full (queueDepth) is dropped.
//
// A device that never boots hands over to an application that does not
// start after 'E' (Hung): from then on nothing answers.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "fault_plan.h"
#include "nor_flash.h"

namespace pelk::sim {

enum class Port { Application, Bootloader, Snmp };

// What 'A' does with its two address bytes: set the pointer to 0 whatever
// they say (Off), to the address they give (On), or answer only 0 0 and
// refuse any other address (Refuse).
enum class Seek { Off, On, Refuse };

struct DeviceConfig {
  unsigned flashSize = kDefaultFlashSize;
  unsigned blockSize = 256;
  int bootTimeMs = 100;
  int appStartMs = 0;  // from 'E' until the application runs (and answers ping, SNMP, 'X')
  int replyDelayMs = 0;
  int eraseTimeMs = 0;
  int serviceTimeMs = 0;    // every request keeps the boot-loader busy this long
  unsigned queueDepth = 0;  // requests that may wait while it is busy; 0: any number
  Seek seek = Seek::Off;
  bool neverBoots = false;
  std::optional<std::string> sysDescr;  // the SNMP agent's sysDescr.0; none: no agent
  // sysDescr.0 is the text the flash holds here instead (the version a
  // firmware carries), up to a NUL, an erased byte or 255 bytes.
  std::optional<unsigned> sysDescrAt;
  bool HasSnmpAgent() const { return sysDescr || sysDescrAt; }
};

struct Outgoing {
  bool fromForeign = false;  // sent from the foreign address, else the boot-loader's
  std::vector<unsigned char> bytes;
  int delayMs = 0;
};

struct Response {
  std::string logLine;  // "B len=260 n=256 at=0x0000", plus " -- note" when one applies
  std::vector<Outgoing> sends;
  bool saveFlash = false;
  // The request arrives again (dup-request) after each of these ms; the
  // copy goes to HandleCopy.
  std::vector<int> requestCopies;
};

// The delay the faults added to a flasher's run: page commits (their full
// time each) and held-back replies, each counted from when the reply would
// have gone out until it went, or until the next request arrived if that was
// sooner (the flasher had stopped waiting for it).
struct AddedDelay {
  unsigned commits = 0;
  std::int64_t commitMs = 0;
  unsigned heldReplies = 0;
  std::int64_t replyMs = 0;
  std::int64_t TotalMs() const { return commitMs + replyMs; }
};

class Device {
 public:
  enum class State { Application, Booting, Bootloader, Starting, Hung };

  Device(const DeviceConfig &config, FaultPlan faults);

  // A request from the flasher, as it arrives.
  Response Handle(Port port, const unsigned char *data, std::size_t len, std::int64_t nowMs);
  // A copy of a request that the way made (Response::requestCopies): the
  // device acts on it as on any request, but the request faults and the
  // counts of arriving requests do not see it again.
  Response HandleCopy(Port port, const unsigned char *data, std::size_t len, std::int64_t nowMs);

  State StateAt(std::int64_t nowMs);
  // When the state will change by itself (the boot-loader starting), if it will.
  std::optional<std::int64_t> NextStateChangeAt() const;
  bool Programming() const { return programming_; }
  unsigned Pointer() const { return pointer_; }
  NorFlash &Flash() { return flash_; }
  // What the faults added up to nowMs.
  AddedDelay AddedDelayAt(std::int64_t nowMs) const;

 private:
  Response Application(const unsigned char *data, std::size_t len, std::int64_t nowMs);
  Response Snmp(const unsigned char *data, std::size_t len, std::int64_t nowMs);
  std::string SysDescr() const;
  // The right reply to a boot-loader request, or a note why there is none.
  bool Answer(const unsigned char *data, std::size_t len, std::vector<unsigned char> *reply,
              std::string *note, std::string *applied, bool *save, std::int64_t nowMs);
  // What the request faults do to a request before the device sees it.
  struct OnTheWay {
    bool lost = false;
    std::vector<int> copies;  // delays of the copies that arrive after it
  };
  OnTheWay Travel(const unsigned char *data, std::size_t len);
  // The device takes in a request that reached it.
  Response Serve(Port port, const unsigned char *data, std::size_t len, std::int64_t nowMs);
  // False when the receive queue has no room for a request arriving at nowMs.
  bool Queue(std::int64_t nowMs);
  // What the reply faults did besides shaping the sends.
  struct Shaped {
    std::int64_t lateMs = 0;  // the reply held back this long (the link's delay too)
    std::int64_t commitMs = 0;  // busy with a page commit this long
  };
  Shaped ApplyFaults(unsigned char command, unsigned readFrom, std::vector<unsigned char> reply,
                     std::string applied, Response *response);
  // How long the held-back reply had kept the flasher waiting by nowMs.
  std::int64_t HeldFor(std::int64_t nowMs) const;

  DeviceConfig config_;
  FaultPlan faults_;
  NorFlash flash_;
  State state_ = State::Application;
  std::int64_t bootAt_ = 0;
  std::int64_t appAt_ = 0;  // Starting: when the application runs
  bool programming_ = false;
  unsigned pointer_ = 0;
  std::int64_t busyUntil_ = 0;  // end of the erase, page commit or service in progress
  std::deque<std::int64_t> waiting_;  // when each request in the receive queue is read
  struct Held {
    std::int64_t from = 0, until = 0;
  } held_;  // the last reply the faults held back
  AddedDelay added_;
  std::int64_t addedReplyMs_ = 0;
  unsigned answeredCount_[256] = {};
  unsigned answeredTotal_ = 0;
  unsigned arrivedCount_[256] = {};
  unsigned arrivedTotal_ = 0;
};

}  // namespace pelk::sim
