// Which request a datagram from the device answers. The protocol has no
// sequence numbers, and five commands share the same 1-byte reply, so this
// is decided in one place, from what is in flight and what was asked before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "pelk/read_pass.h"

namespace pelk {

// What the reply to the request in flight must look like.
enum class ReplyShape {
  None,       // nothing is awaited
  Yes,        // 'Q': first byte 'Y'
  BlockSize,  // 'b': 3 bytes, first 'Y'
  AnyByte,    // 'B': one byte, not examined
  CR,         // 'P', 'e', 'A', 'E': the one byte CR
  Read,       // 'g': exactly the length asked
};

struct InFlight {
  ReplyShape shape = ReplyShape::None;
  unsigned readLength = 0;
  // The request has left (it is not still queued to be sent), so its reply
  // may come; a datagram that arrives before it left answers something else.
  bool onWire = false;
  // An exchange timed out and nothing was sent since: a datagram of its
  // reply's shape now is its late reply.
  ReplyShape timedOut = ReplyShape::None;
  // Some 1-byte-reply request was sent more often than it was answered (a
  // resend, or a reply lost to a timeout): an extra 1-byte reply is its own.
  bool oneByteRepliesOwed = false;
  // An earlier send of the request in flight's kind was overtaken and may
  // still be answered: a 1-byte reply now is its, not the current one's.
  bool earlierReplyOwed = false;
};

enum class Attribution {
  Current,    // the reply to the request in flight
  Late,       // a late reply to an earlier request whose wait ended, or a
              // reply to an earlier send of a request sent again
  Duplicate,  // a copy of a reply already taken
  Stranger,   // nothing we asked explains it
};

struct Classified {
  Attribution attribution = Attribution::Stranger;
  const ReadPass::Record *read = nullptr;  // the read request it answers, if any
  bool ofTimedOut = false;  // Late: the reply to InFlight::timedOut's exchange
  bool conflict = false;  // Stranger: an answered read's length with other bytes
};

Classified Classify(const unsigned char *data, std::size_t length, const InFlight &inFlight,
                    const std::deque<ReadPass::Record> &reads, std::int64_t nowMs);

}  // namespace pelk
