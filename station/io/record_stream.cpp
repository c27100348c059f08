#include "record_stream.h"

#include <chrono>

namespace pelk::station {

RecordStream::RecordStream(std::unique_ptr<StreamSink> sink, StreamLimits limits)
    : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
  state_->limits = limits;
  writer_ = std::thread(WriteLines, state_);
}

RecordStream::~RecordStream() { Finish(0); }

void RecordStream::Push(const std::string &line) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  State &s = *state_;
  if (!s.broken.empty() || s.finishing) return;
  if (s.queuedBytes + line.size() > s.limits.dropBytes) {
    // A stream with a record missing would look whole: it ends here instead.
    s.broken = "the --json-lines reader fell " + std::to_string(s.queuedBytes / 1024) +
               " KiB of records behind: the stream is stopped, the log holds every record";
    s.lines.clear();
    s.queuedBytes = 0;
  } else {
    s.lines.push_back(line);
    s.queuedBytes += line.size();
  }
  s.changed.notify_all();
}

std::string RecordStream::Problem() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  const State &s = *state_;
  if (!s.broken.empty()) return s.broken;
  if (s.queuedBytes >= s.limits.haltBytes) {
    return "the --json-lines reader is " + std::to_string(s.queuedBytes / 1024) +
           " KiB of records behind: no new unit starts until it reads";
  }
  return std::string();
}

void RecordStream::WriteLines(const std::shared_ptr<State> &state) {
  State &s = *state;
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    s.changed.wait(lock, [&] { return s.finishing || !s.lines.empty(); });
    if (s.lines.empty() || !s.broken.empty()) break;  // finishing, or nothing more to write
    // Write what is queued in one go, without the lock: Push never waits.
    std::string bytes;
    while (!s.lines.empty()) {
      bytes += s.lines.front();
      s.lines.pop_front();
    }
    s.writing = true;
    lock.unlock();
    std::string error;
    const bool written = s.sink->Write(bytes, &error);
    lock.lock();
    s.writing = false;
    s.queuedBytes -= std::min(s.queuedBytes, bytes.size());
    if (!written && s.broken.empty()) {
      s.broken = "the --json-lines stream cannot be written: " + error + "; the log holds every record";
      s.lines.clear();
      s.queuedBytes = 0;
    }
    s.changed.notify_all();
  }
  s.finishing = true;
  s.changed.notify_all();
}

bool RecordStream::Finish(int waitMs) {
  if (!writer_.joinable()) return true;
  bool drained;
  {
    std::unique_lock<std::mutex> lock(state_->mutex);
    State &s = *state_;
    drained = s.changed.wait_for(lock, std::chrono::milliseconds(waitMs),
                                 [&] { return (s.lines.empty() && !s.writing) || !s.broken.empty(); });
    drained = drained && s.broken.empty();
    s.finishing = true;
    s.changed.notify_all();
  }
  if (drained) {
    writer_.join();
  } else {
    writer_.detach();  // it holds the state; the process's end takes it
  }
  return drained;
}

}  // namespace pelk::station
