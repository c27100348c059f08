// Every request whose reply may still come, and the one place that decides
// which of them a datagram from the device answers. Replies carry no
// number and five commands answer the same CR, so a reply is told by its
// shape, by what is awaited now, and by what was asked before:
//
// - current: the reply to the request awaited now;
// - held: a read reply of the awaited length whose bytes do not fit where
//   the pass stands; perhaps a stale one, kept until the wait ends;
// - late: the reply to an earlier request (one whose wait ended, or an
//   earlier send of a request sent again), which the device answers in
//   order, so a 1-byte one is the oldest owed send's;
// - copy: a second copy of a reply already taken;
// - stranger: nothing asked explains it.
//
// Nothing else attributes a reply or withdraws an attribution: the session
// tells the ledger what it sent and when its timers run, and acts on what
// Attribute says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

namespace pelk {

class ExchangeWaits;
class SessionTimers;

enum class RequestKind { Reboot, Find, Programming, BlockSize, Erase, Rewind, Write, Read, Restart };
constexpr std::size_t kRequestKindCount = 9;
// Its command letter: 'X', 'Q', 'P', 'b', 'e', 'A', 'B', 'g', 'E'.
char CommandOf(RequestKind kind);
// The kind of a request whose first byte is `command`; false if none.
bool KindOfCommand(unsigned char command, RequestKind *kind);

// 'P', 'e', 'A', 'B', 'E': all answered by one byte.
bool OneByteReply(RequestKind kind);

// A read ('g') that may still be answered: its length tells its reply.
struct ReadRequest {
  enum class State { Outstanding, Answered, TimedOut };
  std::uint64_t id = 0;
  unsigned length = 0;
  std::vector<std::size_t> places;  // where the device's pointer may have stood
  std::int64_t sentMs = 0;
  bool left = false;  // its request has left (a reply cannot come before)
  // Earlier reads of its length whose late reply, or a copy of their reply,
  // may still come: a reply of that length may be theirs.
  struct Shadow {
    std::vector<std::size_t> places;  // unanswered: where it may have read
    bool answered = false;
    std::uint64_t digest = 0;  // answered: its reply's bytes
  };
  std::vector<Shadow> shadows;
  State state = State::Outstanding;
  // TimedOut by the session, not by a timer: an 'A' gave it up while its
  // reply may still come, and the device answers in order, so that reply
  // comes before the 'A''s and is expected, no sign of anything late.
  bool givenUp = false;
  std::int64_t heldUntilMs = 0;  // its length is not asked again before this
  std::uint64_t digest = 0;      // Answered: the reply's bytes
  std::int64_t answeredMs = 0;
  // What its reply proved (the read pass's): bytes at placedAt, new ones
  // when extended.
  bool placed = false;
  bool extended = false;
  std::size_t placedAt = 0;
  std::vector<std::size_t> confirmed;  // read-back: bytes it was the second look of
};

// Whether a reply to the awaited read fits where the read pass stands.
class ReadFit {
 public:
  virtual bool Fits(const unsigned char *data, unsigned length) const = 0;
  virtual bool Clean() const = 0;  // no doubt in the pass so far
  // Could a reply of the awaited read that does not fit still hold the
  // device's bytes where the pass stands?
  virtual bool MisfitMayBeTrue() const = 0;

 protected:
  ~ReadFit() = default;
};

enum class Attribution { Current, Held, Late, Copy, Stranger };

struct Attributed {
  Attribution attribution = Attribution::Stranger;
  RequestKind kind = RequestKind::Find;  // Current, Late: the request it answers
  const ReadRequest *read = nullptr;     // the read it answers or copies, if any
  // Late: the reply to the request whose wait just ended: it advances that
  // request after all (its wait was spurious).
  bool ofTimedOut = false;
  // Late, 1 byte: the oldest owed send's reply, and one that replies
  // queued behind each other explain: that send is an 'A', 'P' or 'E', or
  // an earlier send of an exchange a later send's reply answered (the
  // device took both). Only the late CR of an 'e' or 'B' never answered
  // otherwise may be a request copy's with the true reply lost: a copy of
  // a change is what the verify hold waits out.
  bool lateOfQueue = false;
  // Late: a block's reply this many ms after its send, -1 if none (a
  // reply that could be a copy teaches nothing).
  std::int64_t lateBlockMs = -1;
  // Copy: how long after the reply it copies; the first copy seen.
  std::int64_t copyDelayMs = -1;
  bool firstCopy = false;
  // Stranger: proofs it may have been taken for, to be taken back.
  enum class Withdraw { None, Read, Recent } withdraw = Withdraw::None;
  // Copy, Stranger: a read-sized datagram no read awaited explains. It is
  // a copy of a reply (the pointer did not move) or the reply to a read
  // that reached the device twice, so the device may have read this many
  // bytes unseen, after every request answered before it and before every
  // one answered after (it answers in order). 0 if not read-sized, or if
  // no read of its length was asked lately.
  unsigned mayHaveRead = 0;
  // Late or Copy, 1 byte, with a block sent lately: it may be the reply to
  // a 'B' that reached the device twice and wrote its block again, where
  // the pointer stood then.
  bool mayHaveWritten = false;
  // Late or Copy, 1 byte, with an 'A' sent lately: it may be the reply to
  // an 'A' that reached the device twice, which set the pointer again after
  // every request answered before it and before every one answered after.
  bool mayHaveRewound = false;
};

class RequestLedger {
 public:
  // `waits` says how late an overtaken block's reply may still come, and
  // after how long an owed send owes nothing; `timers` whether a reply is
  // awaited (the reply timer runs) and whether a gap runs, in which the
  // late reply to a request whose wait ended is taken. Either may be null
  // (nothing awaited, no gap).
  RequestLedger(const ExchangeWaits *waits, const SessionTimers *timers);

  // ---- what the session tells it
  void SetBlockSize(unsigned blockSize) { blockSize_ = blockSize; }
  // A send of the current request (kind `kind`, a block at `position`).
  void Sent(RequestKind kind, std::size_t position, int sends, std::int64_t nowMs);
  void Queued() { onWire_ = false; }  // a datagram waits to be sent
  void Left();                        // every datagram queued has left
  // The current request, of `kind`, was answered.
  void Answered(RequestKind kind, std::int64_t nowMs);
  // The awaited request's wait ended. A 1-byte-reply request's late reply
  // is taken in the gap that follows (unless copies are about).
  void WaitEnded();
  // A new exchange begins: the one whose wait ended is no longer waited for.
  void ForgetTimedOut() { timedOut_ = {}; }
  // The timed-out request, taken late after all.
  struct TimedOut {
    bool set = false;
    RequestKind kind = RequestKind::Find;
    std::int64_t sentMs = 0;
    int sends = 0;
  };
  TimedOut TakeTimedOut();
  // After a difference, 1-byte replies are guarded (GuardMs): a copy may
  // have caused it (only called once `DoublesHinted`).
  void GuardAfterDifference() { guarded_ = true; }

  // ---- reads
  // A read pass begins (the requests of the one before are dropped), or
  // ends (its requests with it, unless another began since).
  void NewPass(const ReadFit *fit);
  // An 'A' was answered, and the device answers in order: a read sent
  // before it whose reply has not come was lost, unless replies come late
  // or twice, which the caller rules out. Its length is free again.
  void UnansweredWereLost(std::int64_t nowMs);
  void EndPass(const ReadFit *fit);
  static std::uint64_t Digest(const unsigned char *data, std::size_t length);
  std::uint64_t SentRead(unsigned length, const std::vector<std::size_t> &places, std::int64_t nowMs);
  ReadRequest *FindRead(std::uint64_t id);
  const ReadRequest *FindRead(std::uint64_t id) const;
  const std::deque<ReadRequest> &Reads() const { return reads_; }
  std::deque<ReadRequest> &Reads() { return reads_; }
  // Is `length` free to ask (no read of it may still be answered)? If not,
  // *freeAtMs is lowered to when it is.
  bool LengthFree(unsigned length, std::int64_t nowMs, std::int64_t *freeAtMs) const;
  // LengthFree's answers for every length at once, from one look over the
  // reads: a read pass tries up to a block's worth of lengths per read, and
  // with many devices each try over every kept read was the loop's cost.
  class LengthUse {
   public:
    bool Free(unsigned length, std::int64_t *freeAtMs) const;

   private:
    friend class RequestLedger;
    // Per length: 0 free, -1 a read of it outstanding, else held until then.
    std::vector<std::int64_t> use_;
  };
  LengthUse LengthsInUse(std::int64_t nowMs) const;
  // Reads no longer held are forgotten, but `keep`.
  void ForgetReads(std::int64_t nowMs, std::uint64_t keep);
  // The awaited read's reply held back, empty if none.
  std::vector<unsigned char> &Held() { return held_; }

  // ---- the one decision
  Attributed Attribute(const unsigned char *data, std::size_t length, std::int64_t nowMs);

  // ---- facts for the waits
  bool CopiesSeen() const { return copiesSeen_; }
  // A read's reply came after its wait ended, or twice: a forgotten read's
  // may come yet.
  bool LateReadsSeen() const { return lateReadsSeen_ || copiesSeen_; }
  // The same, but not the replies of reads an 'A' gave up (the device
  // answers in order: they are expected): a read's reply did come after its
  // wait, so a timed-out read's may still come.
  bool ReadsAnsweredLate() const { return readsAnsweredLate_ || copiesSeen_; }
  std::int64_t CopyDelayMs() const { return copyDelayMs_; }  // the longest seen
  bool CopiesAbout() const { return copiesSeen_ || guarded_; }
  // After a difference: the waits' guard as they stand now, so it forgets
  // a slow reply as the writes' wait does.
  std::int64_t GuardMs() const;
  // When the last 'e' or 'B' went out, -1 before any.
  std::int64_t LastChangeSentMs() const { return changeSentMs_; }
  // A copied reply, an extra CR, a reply a request taken twice may have
  // given, a read's reply after its wait, or a block's reply overtaken was
  // seen in this run. Not the replies of reads given up: they are expected.
  bool DoublesHinted() const { return doublesHinted_ || overtakenBlockMs_ > 0; }
  // A datagram came twice: a copied reply, an extra CR, or a reply that a
  // request taken twice may have given. Lateness alone (a read's reply after
  // its wait, a block's reply overtaken, the late CR of a resent request
  // whose resend was answered or of an 'A', 'P' or 'E') is no such sign.
  bool TwiceSeen() const { return twiceSeen_ || copiesSeen_; }
  std::int64_t LastOneByteReplyMs() const { return lastOneByteReplyMs_; }
  bool OneByteOwed() const { return !owed_.empty(); }
  // The longest a block's reply came after later requests were answered.
  std::int64_t OvertakenBlockMs() const { return overtakenBlockMs_; }

 private:
  struct OwedSend {
    std::int64_t sentMs = 0;
    bool block = false;
    std::size_t blockAt = 0;
    std::uint64_t exchange = 0;  // which exchange sent it
    bool change = false;         // an 'e' or a 'B'
    // A later send of its exchange was answered: its own reply may still
    // come, of its being sent more than once.
    bool resentAndAnswered = false;
  };
  Attributed Decide(const unsigned char *data, std::size_t length, std::int64_t nowMs);
  bool EarlierBlockOwed(std::int64_t nowMs) const;
  // Is `reply` a copy of the reply of an earlier read of `read`'s length?
  static bool CopyOfShadow(const ReadRequest &read, const std::vector<unsigned char> &reply);
  // Could a read of `length` that reached the device twice answer now?
  bool AskedLately(std::size_t length, std::int64_t nowMs) const;

  bool Awaiting() const;
  bool InGap() const;

  const ExchangeWaits *waits_;
  const SessionTimers *timers_;
  unsigned blockSize_ = 0;
  bool onWire_ = true;

  // The request sent last.
  RequestKind kind_ = RequestKind::Find;
  std::size_t position_ = 0;
  std::int64_t sentMs_ = 0;
  int sends_ = 0;
  std::uint64_t exchange_ = 0;  // counts the exchanges begun (a first send)
  TimedOut timedOut_;  // its late reply may come in the gap

  std::deque<OwedSend> owed_;  // 1-byte-reply sends whose reply may still come
  std::int64_t overtakenBlockMs_ = 0;

  // A read is forgotten early: its late reply or a copy may still come.
  void NoteForgotten(const ReadRequest &read);

  std::deque<ReadRequest> reads_;
  // Reads forgotten as their length was asked again (or a pass began) while
  // their late reply or a copy may still come.
  struct LateSource {
    unsigned length;
    ReadRequest::Shadow shadow;
    std::int64_t untilMs;
  };
  std::deque<LateSource> lateSources_;
  std::uint64_t nextReadId_ = 1;
  std::map<unsigned, std::int64_t> askedMs_;  // when each read length was last sent
  std::int64_t blockSentMs_ = -1;              // the last 'B'
  std::int64_t rewindSentMs_ = -1;             // the last 'A'
  std::int64_t changeSentMs_ = -1;             // the last 'e' or 'B'
  const ReadFit *fit_ = nullptr;
  std::vector<unsigned char> held_;

  bool copiesSeen_ = false;
  bool lateReadsSeen_ = false;
  bool readsAnsweredLate_ = false;
  std::int64_t copyDelayMs_ = 0;
  std::int64_t lastOneByteReplyMs_ = -1;
  bool guarded_ = false;  // GuardAfterDifference
  bool doublesHinted_ = false;
  bool twiceSeen_ = false;
};

}  // namespace pelk
