// A scripted PELK for the session tests: the application's reboot port, a
// boot-loader over a small NOR flash (an erase sets every bit, a write can
// only clear bits), and faults chosen per datagram.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace pelk_test {

// What goes wrong with one datagram the session sent, keyed by its index
// among everything the session sent (0 is the first 'X').
struct Fault {
  bool requestLost = false;  // never reaches the device
  bool replyLost = false;    // the device acts, its reply is lost
  int lateMs = 0;            // the reply arrives this much later
  bool duplicated = false;   // the reply arrives twice
  int duplicateLateMs = 0;   // ... the copy this much after the first
  bool emptyBefore = false;  // an empty datagram arrives before the reply
  bool foreignBefore = false;  // garbage of an odd length arrives before it
  bool wrongFirstByte = false;  // the reply's first byte is changed (not a read's data)
};

struct Delivery {
  std::int64_t atMs;
  std::vector<unsigned char> bytes;
};

class FakeDevice {
 public:
  FakeDevice(unsigned blockSize, std::vector<unsigned char> flash);

  // A datagram from the session to `port`, sent at `nowMs` (the one-way
  // delay already added); the replies it causes go to `replies`.
  void Receive(std::uint16_t port, const std::vector<unsigned char> &bytes, std::size_t index,
               std::int64_t nowMs, std::vector<Delivery> *replies);

  const std::vector<unsigned char> &Flash() const { return flash_; }
  unsigned Erases() const { return erases_; }
  bool InApplication() const { return application_; }

  // Faults.
  std::map<std::size_t, Fault> faults;
  int bootMs = 50;               // from 'X' until the boot-loader answers; <0: never
  int eraseMs = 30;              // before the erase's reply
  int replyDelayMs = 1;          // the one-way trip
  unsigned lyingErases = 0;      // the first erases answer CR and erase nothing
  std::set<unsigned> lostWrites;  // 'B' requests (counted from 0) that do not stick
  long badByte = -1;             // an address that always reads back wrong
  // A write that starts a page of this many bytes commits it: the device
  // answers nothing for pageCommitMs, and requests meanwhile wait their turn.
  unsigned pageBytes = 0;
  int pageCommitMs = 0;
  // Every lateEvery-th reply goes out lateEveryMs later; the device goes on.
  unsigned lateEvery = 0;
  int lateEveryMs = 0;

 private:
  std::vector<unsigned char> Answer(const std::vector<unsigned char> &bytes, int *extraDelayMs);
  std::int64_t busyUntilMs_ = 0;
  unsigned replies_ = 0;

  unsigned blockSize_;
  std::vector<unsigned char> flash_;
  std::size_t pointer_ = 0;
  bool application_ = true;
  std::int64_t bootAtMs_ = -1;
  bool programming_ = false;
  unsigned erases_ = 0;
  unsigned writes_ = 0;
};

}  // namespace pelk_test
