// One step's reads ('g' after 'A'): where the device's read pointer may
// stand, which lengths may be asked, which requests may still be answered,
// and what their replies proved.
//
// Read blocks carry no address and 'A' only rewinds to 0, so a lost reply
// leaves two places the pointer may be: before the lost request (the request
// was lost) or after it (the reply was). The next reply, compared with the
// bytes the device should hold, shows which.
//
// A reply is told from a late or doubled one by its length: a length is not
// asked again while a request of that length may still be answered
// (ReadRequest::heldUntilMs, in the ledger), and no read asks 1 byte where
// the block size allows more, since a 1-byte reply looks like a CR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "pelk/device_pointer.h"
#include "pelk/request_ledger.h"

namespace pelk {

// The reads' requests live in the ledger (which says what a reply
// answers); the pass places their replies and plans the next read.
class ReadPass final : public ReadFit {
 public:
  enum class Target {
    Image,    // the device should hold known bytes (verify, resume): replies prove them
    Unknown,  // the device's bytes are read for the first time (read-back): replies collect them
  };

  enum class Verdict {
    Proved,      // placed at one address, equal to what the device should hold
    Extended,    // Unknown: placed at one address, new bytes collected
    Mismatch,    // placed at one address, differs from what the device should hold
    Unresolved,  // several addresses still fit (identical bytes)
    Unplaced,    // no address fits, or new bytes with the pointer unsure
  };
  struct Result {
    Verdict verdict = Verdict::Unplaced;
    std::size_t at = 0;          // Proved, Extended, Mismatch
    std::size_t difference = 0;  // Mismatch: the first differing address
  };

  struct Plan {
    enum class Kind { Read, Rewind, Wait, End } kind = Kind::End;
    unsigned length = 0;     // Read
    std::int64_t untilMs = 0;  // Wait: when a length is free again
  };

  // Image: `reference` is the image. Unknown: up to `limit` bytes are
  // collected. The pass's requests go into `ledger`, which outlives it.
  ReadPass(RequestLedger &ledger, Target target, unsigned blockSize,
           const std::vector<unsigned char> *reference, std::size_t limit);
  ~ReadPass();
  ReadPass(const ReadPass &) = delete;
  ReadPass &operator=(const ReadPass &) = delete;

  // 'A' was answered: the pointer is at 0 for sure and the pass is clean.
  void Rewind();
  // Something odd happened in this pass: a mismatch no longer proves a
  // difference. (Bytes collected always need a second look.)
  void Doubt();
  bool Clean() const override { return clean_; }
  // Against an image: the flash may differ. Not in a read-back: at a sure
  // place a misfit differs from bytes read twice alike, and the flash does
  // not change under the reads. (With the pointer unsure it might be the
  // device's; doubting there cost about one run in 150 of the soak of
  // misbehaving replies, and a wrong byte kept needs its second look
  // mis-taken too.)
  bool MisfitMayBeTrue() const override { return target_ == Target::Image; }
  // No doubt but the pass's own unanswered reads.
  bool Undoubted() const { return !doubted_; }
  bool Certain() const { return pointer_.Certain(); }
  std::size_t Lowest() const { return pointer_.Lowest(); }
  std::size_t Highest() const { return pointer_.Highest(); }
  const std::vector<std::size_t> &Places() const { return pointer_.Places(); }
  // Where the device's pointer may stand: moved by the pass's reads, by
  // blocks written (DeviceSession) and by 'A'.
  DevicePointer &Pointer() { return pointer_; }
  const DevicePointer &Pointer() const { return pointer_; }

  // The next request of a pass that stops at `end`. With `mayPassEnd`, a
  // last single byte is read together with the byte after it.
  Plan Next(std::size_t end, bool mayPassEnd, std::int64_t nowMs) const;
  // A read went out; its id (the ledger's). Reads may follow the
  // outstanding one before it is answered (as the read window allows): the
  // outstanding one is the oldest, each behind it starts where the ones
  // before would leave the pointer, and the next request is planned past
  // them all.
  std::uint64_t Sent(unsigned length, std::int64_t nowMs);
  bool Outstanding() const { return outstandingId_ != 0; }
  std::uint64_t OutstandingId() const { return outstandingId_; }
  unsigned OutstandingLength() const;
  unsigned InFlight() const { return (outstandingId_ != 0 ? 1u : 0u) + static_cast<unsigned>(ahead_.size()); }
  // What the reads in flight move the pointer by, all answered.
  std::size_t AheadBytes() const;
  // Would the outstanding request read past the bytes known so far?
  bool AtFrontier() const;
  Target TargetOf() const { return target_; }
  // Its wait ended without a reply; its length stays held until holdUntilMs.
  // The read behind it is the outstanding one now.
  void TimedOut(std::int64_t holdUntilMs);
  // A reply of `length`, a read's behind the outstanding one: the device
  // answers in order, so every read before that one went unanswered (each
  // as TimedOut). Their ids, oldest first; the read answered is then the
  // outstanding one.
  std::vector<std::uint64_t> Overtaken(unsigned length, std::int64_t holdUntilMs);
  // Would a reply of `length` show a read lost past the bytes known (one
  // before it that reads beyond what was collected)? Any bytes fit there,
  // so such a reply could be read where its request was planned or one
  // lost length earlier: it cannot be collected, and the pass rewinds, as
  // it does when a read there times out.
  bool LossPastKnown(unsigned length) const;
  // Is such a reply judged at once (Fits says so), or held back while the
  // lost read's wait runs, in case it comes late after all? At once by
  // default.
  void JudgeLossPastKnownAtOnce(bool atOnce) { lossPastKnownAtOnce_ = atOnce; }
  // Does a read-back's read over bytes it collected leave the whole block
  // unasked, as reads against an image do (see Next)? Not by default: on
  // small blocks the lengths are too few to spare one.
  void SpareWholeBlocksOverKnown(bool spare) { spareWholeBlocks_ = spare; }
  // An 'A' goes out: every read in flight is given up (their lengths held
  // until holdUntilMs), and where the pointer stands is unknown until it is
  // answered. Their replies prove nothing: they were cut off on purpose,
  // and one read where the device differs would cast a doubt on the pass.
  void GiveUp(std::int64_t holdUntilMs);
  bool GivenUp(std::uint64_t id) const;

  // Image: the first address where a reply read at the sure pointer (of the
  // read in flight of its length) differs from the image, or kNowhere.
  static constexpr std::size_t kNowhere = static_cast<std::size_t>(-1);
  std::size_t FirstDifference(const unsigned char *data, unsigned length) const;
  // What the reply to the outstanding request would show, taking nothing.
  Verdict Preview(const unsigned char *data, unsigned length) const;
  // Does it fit where the pass stands? (Unknown: bytes that differ only
  // where collected bytes still wait for their second look fit too.)
  bool Fits(const unsigned char *data, unsigned length) const override;
  // The reply to the outstanding request.
  Result TakeCurrent(const unsigned char *data, unsigned length, std::int64_t nowMs,
                     std::int64_t holdUntilMs);
  // A late reply to `read`, which timed out.
  Result TakeLate(const ReadRequest &read, const unsigned char *data, std::int64_t nowMs,
                  std::int64_t holdUntilMs);
  // A reply of an answered request's length with other bytes: one of the
  // two was not what it seemed, so the request's proof is taken back.
  void Conflict(const ReadRequest &read);
  // An unexplained read-sized datagram: the last `count` replies taken may
  // have been its look-alikes, so their proofs are taken back.
  void TakeBackRecent(std::size_t count);
  // It may have been the reply to a read that reached the device twice:
  // the pointer may stand `length` further than the replies showed, and so
  // may every read not yet answered have started (it answers in order).
  // The pass holds both places until a reply fits at one only.
  void MayHaveRead(unsigned length);
  // It may have been the reply to an 'A' that reached the device twice: the
  // pointer may stand at `address` (where that 'A' set it, the replies since
  // read from there), and so may every read not yet answered have started.
  void MayHaveRewound(std::size_t address);
  // Unknown: is `data`, a copy of answered `read`'s reply, surely no reply
  // to that read's request taken twice? The pointer moved on only from
  // where `read` ended (no 'A' went out since it was sent) up to where it
  // may stand now, and the confirmed bytes at every place there differ
  // from the copy's.
  bool RereadRuledOut(const ReadRequest &read, const unsigned char *data) const;

  // Requests whose length is no longer held are forgotten.
  void Forget(std::int64_t nowMs);

  // Image: bytes proved; the address after the last byte not yet proved.
  std::size_t Unproved() const { return unproved_; }
  // Image: bytes proved, and those whose proof waits for an open place to
  // be ruled out (progress, not proof).
  std::size_t ProvedOrPending() const;
  std::size_t UnprovedEnd() const;
  // Unknown: the bytes collected, and the end after the last one that
  // still needs a second look (0 when all are confirmed).
  const std::vector<unsigned char> &Collected() const { return collected_; }
  std::size_t UnconfirmedEnd() const;
  bool Confirmed(std::size_t from, std::size_t to) const;
  std::size_t ConfirmedCount() const;
  // Unknown: keep only the first `size` bytes collected.
  void Truncate(std::size_t size);
  // Unknown: the reply to the outstanding request, read at one address,
  // differs from what was collected only where bytes still wait for a
  // second look: the collected bytes are cut where they first differ and
  // the reply's taken instead. False (nothing taken) where it differs from
  // confirmed bytes.
  bool OnlyUnconfirmedDiffer(const unsigned char *data, unsigned length) const;
  bool Overwrite(const unsigned char *data, unsigned length, std::int64_t nowMs, std::int64_t holdUntilMs);

 private:
  const std::vector<unsigned char> &Known() const;
  // Is `data`, `read`'s reply, no evidence of where or what it read?
  bool Shadowed(const ReadRequest &read, const unsigned char *data) const;
  // Where the read in flight of `length` may have started: the pointer for
  // the outstanding one, forked by each before it for one behind.
  std::vector<std::size_t> PlacesFor(unsigned length) const;
  Verdict Preview(const std::vector<std::size_t> &places, const unsigned char *data, unsigned length) const;
  // The read behind a finished outstanding one becomes outstanding.
  void Promote();
  void Answer(ReadRequest &read, const unsigned char *data, unsigned length, std::int64_t nowMs,
              std::int64_t holdUntilMs, const Result &result);
  Result Place(const std::vector<std::size_t> &places, const unsigned char *data, unsigned length,
               bool current);
  // Image: proves the bytes, or, after a reply in this sweep that left a
  // place open, keeps the proof until that place is ruled out.
  void Prove(std::size_t at, unsigned length);
  void ProveNow(std::size_t at, unsigned length);
  void SettleOpenPlaces();
  void Collect(std::size_t at, const unsigned char *data, unsigned length);
  // Its proof is taken back; with `secondLooks`, the confirmations it gave
  // too (Conflict: a reply of its length with other bytes came).
  void TakeBack(ReadRequest &read, bool secondLooks);
  bool ShiftAmbiguous(const std::vector<std::size_t> &places, std::size_t fit) const;
  // Image, after MayHaveRead: does a reply that fits several places keep
  // those where it `differs` among the pointer's?
  bool ReadTwiceHides(bool differs) const;
  // Image: does a reply read at `at` differ from the image where bytes
  // were proved? Then it was not read there.
  bool ProvedOtherwise(const unsigned char *data, unsigned length, std::size_t at) const;
  // Unknown: is a reply of `length` that equals the bytes collected at `at`
  // late (not `current`) and resting on bytes that await their second look
  // there? It then places and confirms nothing.
  bool FitsOnlyUnconfirmed(unsigned length, std::size_t at, bool current) const;
  // Unknown: a reply fits bytes collected at `fit` that wait for their
  // second look. A read whose own reply was lost, and whose copy's reply
  // (the device took the request twice) was taken for it, left there the
  // bytes from one length further on. The place of `open` (where the reply
  // differs only from such bytes) that lies one such read's length past
  // `fit`, or kNowhere; kNowhere too until a datagram came twice.
  std::size_t ShiftedLook(const std::vector<std::size_t> &open, std::size_t fit, unsigned length) const;
  // Unknown: does a reply read at `at` differ from the bytes collected only
  // where they wait for a second look?
  bool DiffersOnlyUnconfirmed(const unsigned char *data, unsigned length, std::size_t at) const;

  RequestLedger &ledger_;
  Target target_;
  unsigned blockSize_;
  const std::vector<unsigned char> *reference_;
  std::size_t limit_;

  DevicePointer pointer_;  // where the next (or outstanding) request starts
  bool clean_ = true;
  bool doubted_ = false;  // Doubt(): something odd, not just a read unanswered
  bool readTwice_ = false;  // MayHaveRead() since the last Rewind()
  std::uint64_t outstandingId_ = 0;
  // Reads sent behind the outstanding one, oldest first, with their lengths:
  // a pass sums and searches them several times per reply, and with many
  // devices finding each in the ledger was a share of the loop's time.
  struct Ahead {
    std::uint64_t id;
    unsigned length;
  };
  std::deque<Ahead> ahead_;
  std::vector<std::uint64_t> givenUp_;
  std::uint64_t timedOutBefore_ = 0;  // the request just before the outstanding one, if it timed out
  bool lossPastKnownAtOnce_ = true;
  bool spareWholeBlocks_ = false;  // Unknown: no read over collected bytes asks a whole block

  std::vector<char> proved_;  // Image
  // Image: a reply that fitted one place may have been read at `at`
  // instead, where the flash would then differ; ruled out once a byte
  // where `bytes` differ from the image there is proved.
  struct OpenPlace {
    std::size_t at;
    std::vector<unsigned char> bytes;
    bool ruledOut;
  };
  std::vector<OpenPlace> openPlaces_;
  std::vector<std::size_t> sweepOpen_;  // openPlaces_ raised since the last 'A'
  struct Pending {
    std::size_t at;
    unsigned length;
    std::vector<std::size_t> restsOn;  // openPlaces_ that must be ruled out
  };
  std::vector<Pending> pending_;  // proofs waiting for their open places
  std::size_t unproved_ = 0;
  std::vector<unsigned char> collected_;  // Unknown
  std::vector<char> confirmed_;
  std::vector<unsigned> lookLength_;  // the length of the read whose reply collected each byte
  std::vector<std::size_t> confirmedNow_;  // by the reply being taken (Answer hands them to its read)
};

}  // namespace pelk
