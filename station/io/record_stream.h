// --json-lines: the log's record lines to a reader (a line's test executive
// on standard output) through a bounded queue, written by a thread of its
// own, so a reader that reads late never holds up the station's loop. The
// log on disk is written first and stays whole whatever the reader does.
//
// Problem() tells the station to halt: while the reader is haltBytes or
// more behind (it clears once the reader catches up), or for good once a
// write failed (the reader closed its end) or the reader fell dropBytes
// behind, after which the stream is dropped rather than given a gap.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace pelk::station {

// Where the stream's bytes go: one file per platform (unix/, win/).
class StreamSink {
 public:
  virtual ~StreamSink() = default;
  // Writes all of bytes, waiting for the reader as long as it takes. False,
  // with the reason, when the reader is gone or the write fails.
  virtual bool Write(const std::string &bytes, std::string *error) = 0;
};

// The process's standard output, written with the system's own calls, not
// C's stdio, so no lock of stdout is ever held by the writer.
std::unique_ptr<StreamSink> StandardOutputSink();

struct StreamLimits {
  std::size_t haltBytes = 1024 * 1024;  // about 1500 records: an hour of a busy line
  std::size_t dropBytes = 2 * 1024 * 1024;
};

class RecordStream {
 public:
  RecordStream(std::unique_ptr<StreamSink> sink, StreamLimits limits = {});
  // Finish(0) if Finish was not called.
  ~RecordStream();
  RecordStream(const RecordStream &) = delete;
  RecordStream &operator=(const RecordStream &) = delete;

  // Queues one line; never waits.
  void Push(const std::string &line);
  // Why the station must halt, one line; empty while the stream keeps up.
  std::string Problem() const;
  // Waits at most waitMs for the reader to take what is queued, then stops
  // the writer. False when lines were left (the writer is then left to
  // the process's end: it may be stuck in a write nobody reads).
  bool Finish(int waitMs);

 private:
  struct State {
    std::unique_ptr<StreamSink> sink;
    StreamLimits limits;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> lines;
    std::size_t queuedBytes = 0;
    std::string broken;  // why the stream stopped for good
    bool finishing = false;
    bool writing = false;
  };
  static void WriteLines(const std::shared_ptr<State> &state);

  std::shared_ptr<State> state_;
  std::thread writer_;
};

}  // namespace pelk::station
