// Whether a device's 'A' takes its address, found out with reads only.
//
// 'A' is "set address to start" and carries two address bytes, but the exact
// programs only ever send 00 00. A boot-loader may go to the address, go to
// 0 whatever it says, or refuse it. The probe sets a block's start A whose
// bytes the session already knows, reads a few bytes there and compares:
// the bytes known at A prove a device that seeks, those at 0 one that
// ignores the address. No CR, or bytes that fit neither, and the device is
// used as the exact programs use it. The probe never writes.
//
// The bytes read at A occur nowhere else in the known bytes and are not
// erased flash, so a device that reads somewhere else (a block or word
// address, a page's start) cannot pass for one that seeks.
//
// The probe decides what to ask and judges each answer; the session sends,
// waits, and tells which request a datagram answers, as for any request.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace pelk {

// How a run used 'A' with an address, and what it found out about it.
enum class SeekUse {
  Off,       // not asked for (--seek off)
  Untried,   // no chance to find out: no known bytes at a block's start that
             // tell it from 0, or the run ended first
  Used,      // 'A' takes its address: resumes and rereads may set one
  Ignored,   // 'A' goes to 0 whatever its address
  Refused,   // 'A' with an address got no CR
  Unproven,  // the read after it fitted neither place, or its replies were lost
};

// "off", "untried", "used", "ignored", "refused", "unproven".
const char *SeekUseName(SeekUse use);

class SeekProbe {
 public:
  // Where to probe, and the read of each round: a lost read reply costs a
  // second round with another length, since the first may still come.
  struct Site {
    std::size_t address = 0;        // a block's start, 1 to kMaxSetAddress
    std::vector<unsigned> lengths;  // one or two, longest first, each at least 2
  };

  // Sends of one round's 'A' before the device counts as refusing it.
  static constexpr int kSetAddressSends = 3;

  // Where in `known` (bytes from address 0, every one confirmed) a probe
  // tells the kinds of device apart; false when nowhere. `lengthFree` says
  // which read lengths no reply in flight may have.
  static bool Choose(const std::vector<unsigned char> &known, unsigned blockSize,
                     const std::function<bool(unsigned)> &lengthFree, Site *site);

  SeekProbe(const std::vector<unsigned char> &known, Site site);

  enum class Ask { SetAddress, Read, Nothing };
  struct Request {
    Ask ask = Ask::Nothing;
    std::vector<unsigned char> bytes;  // the frame to send
  };
  // What to send next; Nothing once decided.
  Request Next() const;
  // The reply to the request Next() gave, or its wait ended without one.
  void Answered(const unsigned char *data, std::size_t length);
  void Unanswered();

  bool Decided() const { return decided_; }
  SeekUse Verdict() const { return verdict_; }  // Unproven until decided
  const Site &Where() const { return site_; }
  unsigned Requests() const { return requests_; }  // sends answered or not
  // Where the device's pointer stands now, when that is known (after an
  // answered read); otherwise the next read must follow 'A' 00 00.
  bool PointerKnown(std::size_t *at) const;

 private:
  void Decide(SeekUse verdict);

  Site site_;
  std::vector<unsigned char> atAddress_;  // the longest read's bytes at the site
  std::vector<unsigned char> atZero_;     // ... and at 0
  std::size_t round_ = 0;
  bool addressSet_ = false;  // this round's 'A' was answered
  int setAddressSends_ = 0;  // this round's
  unsigned requests_ = 0;
  bool decided_ = false;
  SeekUse verdict_ = SeekUse::Unproven;
  bool pointerKnown_ = false;
  std::size_t pointer_ = 0;
};

}  // namespace pelk
