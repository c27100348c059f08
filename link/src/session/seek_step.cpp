#include "session/seek_step.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "pelk/protocol.h"
#include "session/core.h"

namespace pelk::session {

SeekStep::SeekStep(Core &core) : core_(core) {}
SeekStep::~SeekStep() = default;

void SeekStep::AfterBackup(std::int64_t nowMs) {
  // The old flash is known: the last chance to learn about 'A' before the erase.
  if (!StartProbe(core_.reads.ReadBackData(), nowMs)) core_.write.StartErase(nowMs);
}

bool SeekStep::Resume(std::int64_t nowMs) {
  if (AtBlock(nowMs)) return true;
  if (walked_ == 0) return false;
  const std::vector<unsigned char> &image = core_.config.image;
  return StartProbe({image.begin(), image.begin() + static_cast<long>(walked_)}, nowMs);
}

bool SeekStep::AtBlock(std::int64_t nowMs) {
  const std::size_t at = core_.write.BlockAddress();
  if (!seeks_ || at == 0 || at > kMaxSetAddress) return false;
  // No read between the 'A' and the block: the block waits for a quiet
  // period of its own, as after a rewind to block 0.
  atBlock_ = true;
  core_.write.QuietBeforeBlock();
  core_.reads.SetAddress(at, nowMs);
  return true;
}

bool SeekStep::OnRewound(std::int64_t nowMs) {
  if (!atBlock_) return false;
  atBlock_ = false;
  seekedThisRound_ = true;
  ++core_.progress.seekResumes;
  core_.write.SendBlock(nowMs);  // the pointer stands at the block
  return true;
}

bool SeekStep::OnRewindExhausted(std::int64_t nowMs) {
  if (!atBlock_) return false;
  atBlock_ = false;
  Stop("no answer to 'A' at " + Hex4(core_.write.BlockAddress()));
  core_.write.Walk(nowMs);
  return true;
}

void SeekStep::Walked(std::size_t end) { walked_ = std::max(walked_, end); }

void SeekStep::NewRound() {
  walked_ = 0;
  seekedThisRound_ = false;
}

void SeekStep::OnDifference() {
  // Perhaps a block went where 'A' did not take it: the device answered
  // the probe, not every address since.
  if (seekedThisRound_ && seeks_) Stop("a difference after resumes at their blocks");
}

void SeekStep::Stop(const std::string &why) {
  seeks_ = false;
  core_.progress.seek = SeekUse::Unproven;
  core_.Note(why + ": resuming from 0 from now on");
}

// ---------------------------------------------------------------- the probe

bool SeekStep::StartProbe(const std::vector<unsigned char> &known, std::int64_t nowMs) {
  if (core_.progress.seek != SeekUse::Untried) return false;
  const auto lengthFree = [&](unsigned length) {
    std::int64_t freeAt = INT64_MAX;
    return core_.ledger.LengthFree(length, nowMs, &freeAt);
  };
  SeekProbe::Site site;
  if (!SeekProbe::Choose(known, core_.blockSize, lengthFree, &site)) return false;
  probe_ = std::make_unique<SeekProbe>(known, site);
  core_.Note("does 'A' take its address? reading at " + Hex4(site.address));
  Next(nowMs);
  return true;
}

void SeekStep::Next(std::int64_t nowMs) {
  SeekProbe::Request request = probe_->Next();
  if (request.ask == SeekProbe::Ask::Nothing) {
    AfterProbe(nowMs);
    return;
  }
  ++core_.progress.seekProbeRequests;
  if (request.ask == SeekProbe::Ask::SetAddress) {
    core_.exchanges.Begin(Exchange::SeekAddress, std::move(request.bytes), nowMs);
    return;
  }
  // Where it read is the probe's to judge; the ledger knows it by its
  // length, so no pass asks that length while its reply may come.
  probeReads_.push_back(core_.ledger.SentRead(request.bytes[1] * 256u + request.bytes[2], {}, nowMs));
  core_.exchanges.Begin(Exchange::SeekRead, std::move(request.bytes), nowMs);
}

void SeekStep::OnAnswered(const unsigned char *data, std::size_t length, std::int64_t nowMs) {
  if (core_.exchanges.Current() == Exchange::SeekRead) {
    core_.ledger.Held().clear();
    if (ReadRequest *read = core_.ledger.FindRead(probeReads_.back())) {
      read->state = ReadRequest::State::Answered;
      read->digest = RequestLedger::Digest(data, length);
      read->answeredMs = nowMs;
      read->heldUntilMs = core_.reads.HoldUntil(true, nowMs);
    }
  }
  probe_->Answered(data, length);
  Next(nowMs);
}

void SeekStep::OnTimeout(std::int64_t nowMs) {
  // The probe's silence may be the device's answer: no backoff. A late
  // reply may still come.
  core_.exchanges.SetDirty(true);
  if (core_.exchanges.Current() == Exchange::SeekRead) {
    if (ReadRequest *read = core_.ledger.FindRead(probeReads_.back())) {
      read->state = ReadRequest::State::TimedOut;
      read->heldUntilMs = core_.reads.HoldUntil(false, nowMs);
    }
  }
  probe_->Unanswered();
  Next(nowMs);
}

bool SeekStep::IsProbeRead(const ReadRequest &read) const {
  return std::find(probeReads_.begin(), probeReads_.end(), read.id) != probeReads_.end();
}

void SeekStep::AfterProbe(std::int64_t nowMs) {
  core_.progress.seek = probe_->Verdict();
  seeks_ = core_.progress.seek == SeekUse::Used;
  core_.Note(std::string("'A' with an address: ") + SeekUseName(core_.progress.seek));
  probe_.reset();
  core_.exchanges.Clear();
  // The pointer stands where the probe left it: what follows sets it again.
  if (core_.step != SessionStep::Write) {
    core_.write.StartErase(nowMs);
  } else if (!AtBlock(nowMs)) {
    core_.write.Walk(nowMs);
  }
}

}  // namespace pelk::session
