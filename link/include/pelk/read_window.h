// The reads under way at once ('g' requests of one pass): how many may be in
// flight, which lengths they may have, which are lost by order, and which
// read must go alone. It does no I/O and keeps no time: the caller says what
// was sent, answered and given up, and asks before each read.
//
// Why each rule:
// - A window of reads, as TCP's and QUIC's congestion window (RFC 5681,
//   RFC 9002 §7). It starts at 2, so a device whose receive queue holds one
//   datagram while it serves another drops nothing. It grows by one per
//   answered read (slow start) up to the threshold, then by one per window
//   of answers (congestion avoidance), and only while it was full: replies
//   to a window that was not used show nothing of what the device takes.
// - A loss halves it (the threshold too), once per loss episode: reads sent
//   before the reduction that turn out lost later belong to the same episode
//   (NewReno, RFC 9002 §7.3.2), and their replies do not grow the window.
//   It never falls below its floor (SetFloor: 1, where reads are
//   stop-and-wait, or 2, QUIC's minimum window, for passes whose lost reads
//   cost little and whose length is all their cost), nor below 1 once a
//   reply came late. A loss at a
//   size the device took whole, in a burst (reads sent back to back) no
//   wider than one it answered every read of, is chance, as on a lossy
//   link: the threshold stays at that size, so the window goes back to it
//   in slow start within a round trip, not by one a window. A loss in a
//   wider burst, as after a rewind against a short receive queue, halves
//   the threshold too; reads paced by answers prove no burst.
// - The device's limit: a receive queue that holds fewer than the window
//   drops a read each time the window grows past it, and halving alone
//   makes it oscillate. A size at which two loss episodes began while no
//   window of that size was ever answered whole (that many reads in flight
//   at once, none lost, three answers in a row: one lucky timing is no
//   proof) is taken for the device's limit: the window never grows past
//   the size below it again, for the session (Reset keeps it). Growth to a
//   size proves nothing (a full window whose last read was dropped grows it
//   too), and random loss rarely starts two episodes at a size it never saw
//   answered whole; the size the window starts at (which a receive queue
//   of one holds) is never a limit: there random loss at 10 % each way
//   often did. A late answer undoes the limit and ends its learning:
//   a read answered late was not dropped by a full queue.
// - Loss by order: reads carry no number, but the device answers in order,
//   so a reply to a later read shows that every read sent at least
//   `lossOrder` before it and still unanswered was lost (RFC 9002 §6.1.1's
//   packet threshold; 1, as the device does not reorder). Its wait need not
//   run out. A reply held back on the way can still be overtaken: its late
//   answer raises the threshold to what would have waited for it (as TCP
//   learns its reordering degree), at most the ceiling. Loss by timer stays
//   the waits' business: the window only hears of it (TimedOut).
// - Distinct lengths: a reply is told from the others only by its length,
//   so no two reads in flight share one, and no length the caller still
//   holds (a read lost or answered whose late reply or copy may still come)
//   is asked. 1 is asked only when nothing longer may be: a 1-byte reply
//   looks like a CR.
// - The end rule: a read that reaches a position the pass must not pass (a
//   pass's end, the block a resume writes at, the read-back's frontier)
//   goes alone. It waits until every read in flight was answered or lost,
//   so the replies have shown where the pointer stands and it can end right
//   there, and nothing follows it until it was answered or lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace pelk {

class ReadWindow {
 public:
  struct Settings {
    unsigned initial = 2;    // reads in flight before anything was answered
    unsigned ceiling = 16;   // the most ever in flight
    unsigned lossOrder = 1;  // a read this many sends before an answered one is lost (at first)
    // A loss the device's size shows was chance grows back in slow start
    // (else every loss halves the threshold too).
    bool chanceRecovery = true;
  };

  struct Counters {
    unsigned lostByOrder = 0;
    unsigned lostByTimer = 0;
    unsigned lateAnswers = 0;  // replies to reads already counted lost
    unsigned reductions = 0;   // loss episodes: times the window was halved
    unsigned largest = 0;      // the widest the window was
  };

  explicit ReadWindow(unsigned blockSize);
  ReadWindow(unsigned blockSize, Settings settings);

  // May the next read go out now? `reachesEnd`: it would reach a position
  // the pass must not pass.
  bool CanSend(bool reachesEnd) const;
  // May a read of `length` go out: within [1, block size], no read in flight
  // has it and the caller does not hold it?
  bool LengthFree(unsigned length, const std::vector<unsigned> &held) const;
  // The longest free length up to `maxLength` (and the block size), 1 only
  // when `maxLength` is 1 or the block size is; 0 when none is free.
  unsigned NextLength(unsigned maxLength, const std::vector<unsigned> &held) const;

  // `id` names the read for the caller; ids are never reused.
  void Sent(std::uint64_t id, unsigned length, bool reachesEnd);
  // Its reply came: returns the reads now lost by order, oldest first. A
  // late reply to a read counted lost only teaches the threshold; one to a
  // read forgotten by Reset, or never sent, changes nothing.
  std::vector<std::uint64_t> Answered(std::uint64_t id);
  // Its wait ran out without a reply.
  void TimedOut(std::uint64_t id);
  // A rewind: the reads in flight are forgotten (their replies are the
  // caller's to judge). The window, its threshold and the learned limit
  // stay: the device is the same.
  void Reset();
  // The fewest reads a loss leaves in flight (at most the learned limit),
  // for the passes to come: 1 or 2.
  void SetFloor(unsigned floor);

  unsigned InFlight() const { return static_cast<unsigned>(flight_.size()); }
  unsigned Window() const { return window_; }
  unsigned Ceiling() const { return settings_.ceiling; }
  // The most the window may grow to: the ceiling, or the device's limit once learned.
  unsigned Limit() const { return limit_; }
  unsigned Threshold() const { return threshold_; }
  unsigned LossOrder() const { return lossOrder_; }
  const Counters &Counts() const { return counts_; }

 private:
  struct Read {
    std::uint64_t id = 0;
    unsigned length = 0;
    std::uint64_t order = 0;  // 1 for the first read sent
    bool alone = false;       // it reaches an end
    std::uint64_t oldestAtSend = 0;  // the order of the oldest read in flight when it went
    unsigned inFlightAtSend = 0;     // it included
    std::uint64_t burst = 0;         // the order of the first read of its burst
  };

  // Reads sent back to back, with no answer or loss between them.
  struct Burst {
    std::uint64_t first = 0;  // the order of its first read
    unsigned size = 0;
    unsigned answered = 0;
    bool spoiled = false;     // one of them was lost
  };

  struct LostRead {
    std::uint64_t id = 0;
    std::uint64_t order = 0;
  };

  void Lost(const Read &read);
  void Reduce(const Read &lost);
  void Grow();
  bool LostSince(std::uint64_t order) const;
  void Whole(unsigned inFlight);
  Burst *BurstOf(std::uint64_t first);
  void BurstAnswered(std::uint64_t first);

  unsigned blockSize_;
  Settings settings_;
  unsigned window_;
  unsigned threshold_;
  unsigned floor_ = 1;
  unsigned lossOrder_;
  unsigned avoidanceCredit_ = 0;     // answers toward the next +1 above the threshold
  std::uint64_t sends_ = 0;
  std::uint64_t episodeUntil_ = 0;   // reads sent up to this order belong to the last loss episode
  std::uint64_t highestAnswered_ = 0;  // the order of the latest read answered
  unsigned limit_;                   // the ceiling, or the device's limit once learned
  unsigned proven_ = 0;              // the widest window answered whole
  unsigned burstProven_ = 0;         // the widest burst answered whole
  bool sending_ = false;             // the last thing heard of was a send: the burst goes on
  std::deque<Burst> bursts_;         // those with reads in flight, oldest first
  std::vector<unsigned> episodesAt_;  // loss episodes begun at each window size
  std::vector<unsigned> wholeInARow_;  // answers in a row sent with at least each size in flight
  std::deque<Read> flight_;          // in the order sent
  std::deque<LostRead> lost_;        // the recent lost, for late answers
  Counters counts_;
};

}  // namespace pelk
