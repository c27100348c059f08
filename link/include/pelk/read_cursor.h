// Where the device's read pointer may stand during a run of 'g' requests,
// and which bytes a reply proves. Read blocks carry no address and 'A' only
// rewinds to 0, so a lost reply leaves two places the pointer may be: before
// the lost request (the request was lost) or after it (the reply was). The
// next reply, compared with the bytes the device should hold, shows which.
//
// Neighbouring requests ask different lengths (the block size, one less, two
// less, in turn), so a late or duplicated reply to the previous request has
// the wrong length and is never taken for the current one.
#pragma once

#include <cstddef>
#include <vector>

namespace pelk {

class ReadCursor {
 public:
  enum class Verdict {
    Matched,     // one place fits: the reply's bytes equal the reference there
    Extended,    // the pointer is certain and the reply reaches past the reference
    Mismatch,    // the pointer is certain and the reply differs from the reference
    Unresolved,  // several places fit (identical bytes): the pointer is still unsure
    Unplaced,    // the pointer was unsure and no place fits
  };
  struct Result {
    Verdict verdict = Verdict::Unplaced;
    std::size_t at = 0;          // Matched, Extended, Mismatch: where the reply was read
    std::size_t difference = 0;  // Mismatch: the first differing address
  };

  // More places than this and the pointer is lost: rewind.
  static constexpr std::size_t kMaxPlaces = 8;

  explicit ReadCursor(unsigned blockSize = 1);

  // 'A' was answered: the pointer is at 0 for sure.
  void Rewind();
  bool Certain() const { return places_.size() == 1; }
  bool Lost() const { return places_.empty() || places_.size() > kMaxPlaces; }
  std::size_t Lowest() const;
  std::size_t Highest() const;
  const std::vector<std::size_t> &Places() const { return places_; }

  // The length of the next request so that no place reads past `end`; it
  // differs from the previous request's length where the block size allows
  // and avoids leaving a 1-byte rest (a 1-byte reply looks like CR). 0 when
  // some place already stands at `end` or beyond.
  unsigned PlanLength(std::size_t end) const;
  void Sent(unsigned length);
  unsigned Outstanding() const { return outstanding_; }
  // The outstanding request's wait ended without a reply.
  void NoReply();
  // The length a late reply to the last unanswered request would have, 0 if
  // that reply can no longer be placed.
  unsigned LateLength() const { return lateLength_; }

  // A reply of the outstanding request's length; reference holds `known`
  // bytes from address 0.
  Result OnReply(const unsigned char *data, const unsigned char *reference, std::size_t known);
  // A reply of LateLength(): the unanswered request did reach the device.
  Result OnLateReply(const unsigned char *data, const unsigned char *reference, std::size_t known);

 private:
  std::vector<unsigned> lengths_;     // the rotation
  std::size_t turn_ = 0;
  std::vector<std::size_t> places_;   // where the outstanding (or next) request starts
  unsigned outstanding_ = 0;
  unsigned previous_ = 0;             // the length asked before the outstanding one
  std::size_t lateAt_ = 0;            // the unanswered request: where and how long
  unsigned lateLength_ = 0;
  bool lateIsPrevious_ = false;       // it was the request just before the outstanding one
};

}  // namespace pelk
