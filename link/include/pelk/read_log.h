// The read requests of one step and what became of them, so that a read
// reply can be told from a late or doubled one. The protocol carries no
// sequence numbers: a late reply to an earlier request of the same length
// looks exactly like the reply to the current one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace pelk {

class ReadLog {
 public:
  static constexpr std::size_t kUnplaced = static_cast<std::size_t>(-1);

  struct Taken {
    std::size_t at;
    unsigned length;
    bool extended;  // bytes that were new (read-back), not compared with anything
  };

  void Clear() { records_.clear(); }
  // A read went out from one of `places` (one when the pointer was sure).
  void Sent(const std::vector<std::size_t> &places, unsigned length);
  // The last request's reply was taken, placed at `at` (or kUnplaced).
  void Answered(const unsigned char *data, std::size_t at, bool extended);
  // The last request's wait ended; a late reply may come until doubtUntilMs.
  void Unanswered(std::int64_t doubtUntilMs);
  // After a quiet period and a rewind, late replies are no longer looked for
  // among the replies that fit.
  void EndDoubts();
  // A late reply of `length` was placed for the latest unanswered request.
  void LateAnswered(const unsigned char *data, unsigned length);

  // A reply that fits the last request: might it rather be the late reply of
  // an earlier unanswered one of the same length? Then that one counts as
  // answered, and the reply must not be taken.
  bool MayBeLate(const unsigned char *data, unsigned length, const unsigned char *reference,
                 std::size_t known, std::int64_t nowMs);
  // A read-sized datagram that fitted nothing: false when it is explained (a
  // late reply whose bytes are where its request read, or a copy of the
  // replies of its length); true when a reply taken earlier may have been
  // its look-alike. `lenient` when no success rests on the replies taken
  // (the read-back): a copy of any earlier reply is then explained.
  bool Suspicious(const unsigned char *data, unsigned length, const unsigned char *reference,
                  std::size_t known, bool lenient);
  // The bytes of a reply already taken for a request of this length, or
  // where an unanswered one read: an echo of an earlier exchange.
  bool Echo(const unsigned char *data, unsigned length, const unsigned char *reference,
            std::size_t known) const;
  // The last `count` replies taken.
  std::vector<Taken> Recent(std::size_t count) const;

 private:
  enum class State { Pending, Answered, Unanswered };
  static constexpr std::size_t kPlaces = 8;
  struct Record {
    std::size_t at;  // kUnplaced unless the pointer was sure
    std::size_t places[kPlaces];
    std::size_t placeCount;
    unsigned length;
    std::int64_t doubtUntilMs;
    State state;
    std::uint64_t reply;  // a digest of the reply's bytes: the log stays small
    std::size_t placedAt;
    bool extended;
  };
  static std::uint64_t Digest(const unsigned char *data, unsigned length);
  // The reply's bytes stand at one of the places the request may have read.
  static bool Holds(const Record &r, const unsigned char *data, const unsigned char *reference,
                    std::size_t known);
  // Every place the request may have read lies within the known bytes.
  static bool Checkable(const Record &r, std::size_t known);

  std::deque<Record> records_;
};

}  // namespace pelk
