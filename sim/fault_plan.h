// Seeded faults of the simulated device, one per --fault argument:
//
//   KIND:CMD[@K][:ARG...]
//
// CMD is the request's command letter (Q P b e A B g E) or * for any; @K
// limits the fault to the K-th request of that command that the device
// answers, counted from 1 (for *: the K-th answered request of any kind);
// without @K it hits every one. The request faults (drop-request,
// lose-request) act before the device sees the request, so their K counts
// the requests that arrive, and their CMD may also be X, the reboot request.
//
//   drop:CMD[@K]            no reply at all
//   reply:CMD[@K]:HEX       reply these bytes instead (hex pairs, e.g. 59 or 590000)
//   short:CMD[@K]:LEN       reply only the first LEN bytes
//   corrupt:g[@K]:ADDR:XOR  flash byte ADDR reads back XORed with XOR (the flash keeps it)
//   empty:CMD[@K]           an empty datagram just before the reply
//   late:CMD[@K]:MS         the reply goes out MS ms later than it would
//   late:CMD:K:MS           the K-th, 2K-th, ... reply MS ms later (every)
//   dup:CMD[@K]             the reply goes out twice
//   foreign:CMD[@K][:HEX]   before the reply, a datagram from the foreign address
//                           (--foreign-addr) to the requester; content HEX or the reply
//   big:CMD[@K]             the reply padded with 0xAA to a 1500-byte datagram
//   lose:CMD:PERCENT        each reply lost with this chance (0-100, --seed)
//   lose-reply:CMD:PERCENT  the same as lose
//   drop-request:CMD[@K]    the request never reaches the device: no state
//                           change, no reply
//   lose-request:CMD:PERCENT  each request lost so with this chance
//   dup-request:CMD[@K][:PERCENT[:LO:HI]]  the request reaches the device
//                           twice (every hit one, or each with this chance),
//                           the copy LO..HI ms after it (default 0:0); the
//                           device acts on both and answers both
//   noerase:e[@K]           'e' answered CR but the flash is not erased
//   nowrite:B[@K][:PERCENT] 'B' answered CR but its data not stored (every hit
//                           block, or each with this chance)
//   commit:B[@K]:N:MS       a write starting at a multiple of N bytes (0 too)
//                           commits a flash page: the device answers nothing for
//                           MS ms, its reply and every request that arrives
//                           meanwhile wait for the end, in arrival order
//   jitter:CMD[@K]:LO:HI    each reply MS ms later, MS uniform in LO..HI
//   tail:CMD[@K]:PERCENT:MS each reply MS ms later with this chance
//   every:CMD:K:MS          the K-th, 2K-th, ... reply MS ms later
//   dups:CMD:PERCENT[:LO:HI] each reply sent twice with this chance, the copy
//                           LO..HI ms after it (default 0:0)
//   link:MS                 a long link: every reply of the boot-loader MS ms
//                           later, in order
//
// The reply delays (late, jitter, tail, every, link) hold back the reply
// only: the device goes on with the next request, so replies may overtake
// each other.
//
// Numbers are decimal or 0x-prefixed hex.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace pelk::sim {

enum class FaultKind {
  Drop, Reply, Short, Corrupt, Empty, Late, Duplicate, Foreign, Big, Lose, NoErase,
  DropRequest, LoseRequest, NoWrite, Commit, Jitter, Tail, Every, Dups, DupRequest, Link
};

// Faults that act on a request as it arrives, before the device sees it.
inline bool ActsOnRequest(FaultKind kind) {
  return kind == FaultKind::DropRequest || kind == FaultKind::LoseRequest ||
         kind == FaultKind::DupRequest;
}

struct Fault {
  FaultKind kind = FaultKind::Drop;
  char command = '*';
  unsigned k = 0;                   // 0: every request of the command
  std::vector<unsigned char> bytes; // Reply, Foreign (empty: the right reply)
  // Short: length; Late, Tail, Link: ms; Corrupt: address; Commit: page
  // bytes; Jitter, Dups, DupRequest: lowest ms; Every: period
  unsigned value = 0;
  // Corrupt: XOR mask; Commit, Every: ms; Jitter, Dups, DupRequest: highest ms
  unsigned value2 = 0;
  double percent = 100;  // Lose, LoseRequest, NoWrite, Tail, Dups, DupRequest
};

// Parses one KIND:CMD[@K][:ARG] fault; false with *error on a bad one.
bool ParseFault(const std::string &text, Fault *fault, std::string *error);

// Each random fault draws from a stream of its own, so adding request loss
// to a plan leaves the pattern of its reply loss as it was.
class FaultPlan {
 public:
  explicit FaultPlan(std::uint32_t seed = 0)
      : random_(seed), requestRandom_(seed ^ 0x5EEDF00Du), writeRandom_(seed ^ 0x0B10C5EEu),
        jitterRandom_(seed ^ 0x717E4D1Au), tailRandom_(seed ^ 0x7A11D1CEu),
        dupRandom_(seed ^ 0xD0B1E5EDu), dupDelayRandom_(seed ^ 0xC0B1E5D7u),
        dupRequestRandom_(seed ^ 0x2EC0E57Du), dupRequestDelayRandom_(seed ^ 0x2EC0DE1Au) {}

  void Add(const Fault &fault) { faults_.push_back(fault); }
  // The faults that hit the k-th answered request of command (nth overall).
  std::vector<Fault> For(unsigned char command, unsigned k, unsigned nth) const;
  bool Uses(FaultKind kind) const;
  // One draw for a Lose fault: true when this reply is lost.
  bool Lose(double percent);
  // One draw for a LoseRequest fault: true when this request is lost.
  bool LoseRequest(double percent);
  // One draw for a NoWrite fault: true when this block is not stored.
  bool SkipWrite(double percent);
  // One draw for a Jitter fault: its delay in lo..hi ms.
  unsigned Jitter(unsigned lo, unsigned hi);
  // One draw for a Tail fault: true when this reply is held back.
  bool Tail(double percent);
  // Draws for a Dups fault: whether this reply goes twice, and the copy's
  // delay in lo..hi ms (drawn only for a copy).
  bool Duplicate(double percent);
  unsigned DuplicateDelay(unsigned lo, unsigned hi);
  // The same for a DupRequest fault: whether this request arrives twice, and
  // the copy's delay.
  bool DuplicateRequest(double percent);
  unsigned DuplicateRequestDelay(unsigned lo, unsigned hi);

 private:
  std::vector<Fault> faults_;
  std::mt19937 random_;
  std::mt19937 requestRandom_;
  std::mt19937 writeRandom_;
  std::mt19937 jitterRandom_;
  std::mt19937 tailRandom_;
  std::mt19937 dupRandom_;
  std::mt19937 dupDelayRandom_;
  std::mt19937 dupRequestRandom_;
  std::mt19937 dupRequestDelayRandom_;
};

}  // namespace pelk::sim
