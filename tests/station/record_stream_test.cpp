// --json-lines through its queue and writer thread: a reader that reads late
// holds up no Push, a reader far behind or gone is a problem with its
// reason, and what reaches the reader is the log's lines, whole or stopped,
// never with a gap.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "log_samples.h"
#include "production_log.h"
#include "record_stream.h"
#include "temp_dir.h"

namespace pelk::station {
namespace {

using Clock = std::chrono::steady_clock;

// A reader that takes nothing until it is let go, then everything; or one
// that is gone (every write fails).
class GatedReader : public StreamSink {
 public:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool gone = false;
    std::string taken;
    int writesWaiting = 0;
  };
  explicit GatedReader(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  bool Write(const std::string &bytes, std::string *error) override {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    ++shared_->writesWaiting;
    shared_->changed.notify_all();
    shared_->changed.wait(lock, [&] { return shared_->open || shared_->gone; });
    --shared_->writesWaiting;
    if (shared_->gone) {
      *error = "standard output: Broken pipe";
      return false;
    }
    shared_->taken += bytes;
    return true;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

class RecordStreamTest : public ::testing::Test {
 protected:
  std::unique_ptr<RecordStream> Stream(StreamLimits limits = {}) {
    return std::make_unique<RecordStream>(std::make_unique<GatedReader>(reader_), limits);
  }
  void Let(bool open, bool gone = false) {
    std::lock_guard<std::mutex> lock(reader_->mutex);
    reader_->open = open;
    reader_->gone = gone;
    reader_->changed.notify_all();
  }
  // Waits until the writer is stuck in a write the reader does not take.
  void UntilWriting() {
    std::unique_lock<std::mutex> lock(reader_->mutex);
    reader_->changed.wait_for(lock, std::chrono::seconds(5), [&] { return reader_->writesWaiting > 0; });
  }
  std::string Taken() {
    std::lock_guard<std::mutex> lock(reader_->mutex);
    return reader_->taken;
  }

  std::shared_ptr<GatedReader::Shared> reader_ = std::make_shared<GatedReader::Shared>();
};

// The reader gets the very lines of the log, after they are on disk.
TEST_F(RecordStreamTest, TheReaderGetsTheLogsLines) {
  testbed::TempDir dir("pelk-station-stream");
  LogSettings settings;
  settings.folder = dir.File("log");
  settings.lot = "L1";
  settings.identity = test::SampleIdentity();
  settings.minFreeBytes = 0;
  ProductionLog log(settings);
  std::string error;
  ASSERT_TRUE(log.Open(&error)) << error;
  auto stream = Stream();
  log.MirrorTo([&](const std::string &line) { stream->Push(line); });
  Let(true);
  ASSERT_TRUE(log.Append(test::SampleStart(), &error)) << error;
  ASSERT_TRUE(log.Append(test::SampleUnit(), &error)) << error;
  ASSERT_TRUE(log.Append(Halt{test::kNoonUtcMs, "", "stop rule"}, &error)) << error;
  EXPECT_TRUE(stream->Finish(5000));
  std::string onDisk;
  testbed::ReadFile(log.FilePath(), &onDisk);
  EXPECT_EQ(Taken(), onDisk);
  EXPECT_EQ(testbed::SplitLines(onDisk).size(), 3u);
}

// A reader that takes nothing: Push never waits for it; once it is a
// halt's worth behind that is the problem, until it reads again, and then
// it has every line in order.
TEST_F(RecordStreamTest, AReaderThatReadsLateHoldsUpNoPushAndCatchesUp) {
  auto stream = Stream({1000, 100000});
  const std::string line(99, 'r');
  stream->Push(line + "\n");
  UntilWriting();
  const Clock::time_point before = Clock::now();
  std::string expected = line + "\n";
  for (int i = 0; i < 8; ++i) {
    stream->Push(std::to_string(i) + line.substr(1) + "\n");
    expected += std::to_string(i) + line.substr(1) + "\n";
  }
  EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(500)) << "Push waited for the reader";
  EXPECT_EQ(stream->Problem(), "");  // 900 bytes behind: not yet
  stream->Push(line + "\n");
  expected += line + "\n";
  EXPECT_EQ(stream->Problem(), "the --json-lines reader is 0 KiB of records behind: no new unit starts until it reads");
  Let(true);
  EXPECT_TRUE(stream->Finish(5000));
  EXPECT_EQ(stream->Problem(), "");
  EXPECT_EQ(Taken(), expected);
}

// Too far behind, the stream stops for good rather than skip a record; a
// reader that is gone stops it at its first failed write. Either way later
// pushes are dropped and the reason stays.
TEST_F(RecordStreamTest, AReaderTooFarBehindOrGoneStopsTheStreamForGood) {
  {
    auto stream = Stream({100, 300});
    stream->Push(std::string(99, 'a') + "\n");
    UntilWriting();
    for (int i = 0; i < 3; ++i) stream->Push(std::string(99, 'b') + "\n");
    EXPECT_NE(stream->Problem().find("fell 0 KiB of records behind: the stream is stopped"), std::string::npos)
        << stream->Problem();
    stream->Push("late\n");
    Let(true);
    EXPECT_FALSE(stream->Finish(5000));
    for (int waited = 0; waited < 5000 && Taken().empty(); waited += 10) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // room for a write that must not come
    EXPECT_EQ(Taken(), std::string(99, 'a') + "\n")
        << "a stopped stream has no gap: what it has is the start of the log";
  }
  reader_ = std::make_shared<GatedReader::Shared>();
  auto stream = Stream();
  stream->Push("one\n");
  Let(false, true);
  for (int waited = 0; waited < 5000 && stream->Problem().empty(); waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(stream->Problem(),
            "the --json-lines stream cannot be written: standard output: Broken pipe; the log holds every record");
  stream->Push("two\n");
  EXPECT_FALSE(stream->Finish(1000));
  EXPECT_EQ(Taken(), "");
}

// At the end a reader that never reads again costs the station at most the
// wait it was given.
TEST_F(RecordStreamTest, FinishGivesAStuckReaderItsWaitAndNoMore) {
  auto stream = Stream();
  stream->Push("last\n");
  UntilWriting();
  const Clock::time_point before = Clock::now();
  EXPECT_FALSE(stream->Finish(200));
  EXPECT_LT(Clock::now() - before, std::chrono::seconds(2));
  Let(true);  // the detached writer may now end
}

}  // namespace
}  // namespace pelk::station
