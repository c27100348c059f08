#include "pelk/device_pointer.h"

#include <algorithm>

namespace pelk {

void DevicePointer::SetAddress(std::size_t address, bool seeks) {
  places_.assign(1, seeks ? address : 0);
  written_ = false;
}

void DevicePointer::MovedFrom(const std::vector<std::size_t> &from, std::size_t length) {
  places_.clear();
  for (const std::size_t at : from) places_.push_back(at + length);
  std::sort(places_.begin(), places_.end());
}

void DevicePointer::MaybeMoved(std::size_t length) {
  const std::size_t count = places_.size();
  for (std::size_t i = 0; i < count; ++i) places_.push_back(places_[i] + length);
  std::sort(places_.begin(), places_.end());
  places_.erase(std::unique(places_.begin(), places_.end()), places_.end());
}

void DevicePointer::MaybeAt(std::size_t place) {
  if (!Has(place)) places_.insert(std::upper_bound(places_.begin(), places_.end(), place), place);
}

bool DevicePointer::Has(std::size_t place) const {
  return std::binary_search(places_.begin(), places_.end(), place);
}

}  // namespace pelk
