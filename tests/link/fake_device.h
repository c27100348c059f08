// A scripted PELK for the session tests: the application's reboot port, a
// boot-loader over a small NOR flash (an erase sets every bit, a write can
// only clear bits), and faults chosen per datagram.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace pelk_test {

// What goes wrong with one datagram the session sent, keyed by its index
// among everything the session sent (0 is the first 'X').
struct Fault {
  bool requestLost = false;  // never reaches the device
  bool requestDuplicated = false;  // reaches it twice: the device acts on and answers both
  int requestCopyLateMs = 0;       // ... the copy this much after it
  bool replyLost = false;    // the device acts, its reply is lost
  int lateMs = 0;            // the reply arrives this much later
  bool duplicated = false;   // the reply arrives twice
  int duplicateLateMs = 0;   // ... the copy this much after the first
  bool emptyBefore = false;  // an empty datagram arrives before the reply
  bool foreignBefore = false;  // garbage of an odd length arrives before it
  bool wrongFirstByte = false;  // the reply's first byte is changed (not a read's data)
};

// What 'A' does with an address other than 0 0: the pointer goes to 0 (Off),
// to the address (On), or the request is not answered (Refuse).
enum class Seek { Off, On, Refuse };

struct Delivery {
  std::int64_t atMs;
  std::vector<unsigned char> bytes;
};

class FakeDevice {
 public:
  FakeDevice(unsigned blockSize, std::vector<unsigned char> flash);

  // A datagram from the session to `port`, sent at `nowMs` (the one-way
  // delay already added); the replies it causes go to `replies`. A delayed
  // copy of a duplicated request is handled here too, before the first
  // request that comes after its time (one after the last request is never
  // handled); its replies may then be due before nowMs.
  void Receive(std::uint16_t port, const std::vector<unsigned char> &bytes, std::size_t index,
               std::int64_t nowMs, std::vector<Delivery> *replies);

  const std::vector<unsigned char> &Flash() const { return flash_; }
  unsigned Erases() const { return erases_; }
  bool InApplication() const { return application_; }

  // When set, a line for every request taken and every reply sent (and
  // the driver's for every datagram); with echoLog each is printed too.
  std::vector<std::string> *log = nullptr;
  bool echoLog = false;
  void Log(std::string line);

  // Faults.
  std::map<std::size_t, Fault> faults;
  int bootMs = 50;               // from 'X' until the boot-loader answers; <0: never
  int eraseMs = 30;              // before the erase's reply
  int replyDelayMs = 1;          // the one-way trip (a long link: a large one)
  unsigned lyingErases = 0;      // the first erases answer CR and erase nothing
  std::set<unsigned> lostWrites;  // 'B' requests (counted from 0) that do not stick
  long badByte = -1;             // an address that always reads back wrong
  // A write that starts a page of this many bytes commits it: the device
  // answers nothing for pageCommitMs, and requests meanwhile wait their turn.
  unsigned pageBytes = 0;
  int pageCommitMs = 0;
  // Every lateEvery-th reply (to lateCommand, or to any request when it is 0)
  // goes out lateEveryMs later; the device goes on, or with lateHoldsUp
  // answers nothing meanwhile (requests wait their turn).
  unsigned lateEvery = 0;
  int lateEveryMs = 0;
  unsigned char lateCommand = 0;
  bool lateHoldsUp = false;
  // Every boot-loader request keeps the device busy serviceMs; while it is
  // busy, requests wait in a receive queue of queueDepth (0: any number),
  // and one that finds it full is dropped.
  int serviceMs = 0;
  unsigned queueDepth = 0;
  Seek seek = Seek::Off;
  // Seek::On only for the first this many 'A' with an address; later ones
  // go to 0 as Seek::Off's (a device that lies after the probe). -1: all.
  int seeksHonoured = -1;

 private:
  // The device takes in one request that reached it.
  void Take(std::uint16_t port, const std::vector<unsigned char> &bytes, const Fault &fault,
            std::int64_t nowMs, std::vector<Delivery> *replies, const char *what);
  std::vector<unsigned char> Answer(const std::vector<unsigned char> &bytes, int *extraDelayMs);
  std::int64_t busyUntilMs_ = 0;
  std::deque<std::int64_t> waiting_;  // when each queued request is read
  unsigned lateCounted_ = 0;          // replies counted for lateEvery
  struct Copy {
    std::int64_t atMs;
    std::uint16_t port;
    std::vector<unsigned char> bytes;
  };
  std::multimap<std::int64_t, Copy> copies_;

  unsigned blockSize_;
  std::vector<unsigned char> flash_;
  std::size_t pointer_ = 0;
  bool application_ = true;
  std::int64_t bootAtMs_ = -1;
  bool programming_ = false;
  unsigned erases_ = 0;
  unsigned writes_ = 0;
  int seeks_ = 0;  // 'A' with an address taken
};

}  // namespace pelk_test
