#include "pelk/reply_attribution.h"

#include "pelk/protocol.h"

namespace pelk {

namespace {

bool FitsShape(const unsigned char *data, std::size_t length, ReplyShape shape, unsigned readLength) {
  switch (shape) {
    case ReplyShape::None: return false;
    case ReplyShape::Yes: return data[0] == cmd::kYes;
    case ReplyShape::BlockSize: return length == 3 && data[0] == cmd::kYes;
    case ReplyShape::AnyByte: return length == 1;
    case ReplyShape::CR: return length == 1 && data[0] == cmd::kCR;
    case ReplyShape::Read: return length == readLength;
  }
  return false;
}

}  // namespace

Classified Classify(const unsigned char *data, std::size_t length, const InFlight &inFlight,
                    const std::deque<ReadPass::Record> &reads, std::int64_t nowMs) {
  Classified result;
  // An empty datagram can never be a reply, nor be mistaken for one later.
  if (length == 0) return result;

  // A read reply is known by its length: no two reads that may still be
  // answered ask the same length.
  const ReadPass::Record *read = nullptr;
  for (const ReadPass::Record &r : reads) {
    if (r.length == length && (r.state == ReadPass::Record::State::Outstanding || r.heldUntilMs > nowMs)) {
      read = &r;
      break;
    }
  }

  const bool earlier = inFlight.earlierReplyOwed && length == 1 && inFlight.shape != ReplyShape::Read;
  if (inFlight.onWire && !earlier && FitsShape(data, length, inFlight.shape, inFlight.readLength)) {
    if (inFlight.shape != ReplyShape::Read ||
        (read != nullptr && read->state == ReadPass::Record::State::Outstanding)) {
      result.attribution = Attribution::Current;
      result.read = read;
      return result;
    }
  }
  if (read != nullptr) {
    result.read = read;
    switch (read->state) {
      case ReadPass::Record::State::TimedOut: result.attribution = Attribution::Late; break;
      case ReadPass::Record::State::Answered:
        if (ReadPass::Digest(data, static_cast<unsigned>(length)) == read->digest) {
          result.attribution = Attribution::Duplicate;
        } else {
          result.conflict = true;
        }
        break;
      case ReadPass::Record::State::Outstanding: break;  // not yet on the wire
    }
    return result;
  }
  if (inFlight.timedOut != ReplyShape::None && inFlight.timedOut != ReplyShape::Read &&
      FitsShape(data, length, inFlight.timedOut, 0)) {
    result.attribution = Attribution::Late;
    result.ofTimedOut = true;
    return result;
  }
  // 'Q' is polled while the boot-loader starts, and 'b' may be sent again:
  // their extra replies are late ones.
  if (data[0] == cmd::kYes && (length == 1 || length == 3)) {
    result.attribution = Attribution::Late;
    return result;
  }
  if (length == 1 && data[0] == cmd::kCR) {
    // Five commands answer one byte: an extra one is late while some send is
    // still owed its reply, and otherwise a copy of one taken before.
    result.attribution = inFlight.oneByteRepliesOwed
                             ? Attribution::Late
                             : Attribution::Duplicate;
  }
  return result;
}

}  // namespace pelk
