// Where the device's read/write pointer may stand. Read and write blocks
// carry no address: each request that reaches the device moves the pointer
// by its length, and a request whose reply is lost may or may not have
// (the request was lost, or its reply was). 'A' sets it: to 0, or to its
// address on a device proven to take one. The replies that come show which
// places remain (the read pass's judgement); this only keeps them.
#pragma once

#include <cstddef>
#include <vector>

namespace pelk {

class DevicePointer {
 public:
  // More places than this and the pointer is lost: rewind.
  static constexpr std::size_t kMaxPlaces = 8;
  // Against an image, while the places are surely all there are, the next
  // reply's bytes pick its place among more: a walk lost four reads in a
  // row (16 places) once in every few walks at 10 % loss each way, and each
  // time walked again from 0.
  static constexpr std::size_t kMaxPlacesAgainstImage = 32;

  DevicePointer() : places_(1, 0) {}

  // 'A' with `address` was answered: the pointer stands there on a device
  // proven to seek (`seeks`), at 0 on any other.
  void SetAddress(std::size_t address, bool seeks);
  // A request answered from a place in `from` moved the pointer `length`
  // past it: only those places remain.
  void MovedFrom(const std::vector<std::size_t> &from, std::size_t length);
  void At(std::size_t place) { places_.assign(1, place); }
  // A request of `length` bytes went unanswered: it may have moved the
  // pointer, or not.
  void MaybeMoved(std::size_t length);
  // An 'A' whose reply was seen may have been taken again: it may stand
  // at `place` too.
  void MaybeAt(std::size_t place);
  // Nothing explains where it stands.
  void Lose() { places_.clear(); }
  // A block went out since the last 'A': the reads know where they left the
  // pointer, not where the block did.
  void Wrote() { written_ = true; }

  bool Certain() const { return places_.size() == 1; }
  bool Lost(std::size_t most = kMaxPlaces) const { return places_.empty() || places_.size() > most; }
  bool Written() const { return written_; }
  bool Has(std::size_t place) const;
  std::size_t Lowest() const { return places_.empty() ? 0 : places_.front(); }
  std::size_t Highest() const { return places_.empty() ? 0 : places_.back(); }
  const std::vector<std::size_t> &Places() const { return places_; }

 private:
  std::vector<std::size_t> places_;  // ascending
  bool written_ = false;
};

}  // namespace pelk
