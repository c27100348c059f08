// The log file: lines and seq, a torn end, junk lines, counts rebuilt at
// start, day and lot files, a failed write and a nearly full disk.
#include <gtest/gtest.h>

#include <cstdio>

#include "log_samples.h"
#include "production_log.h"
#include "temp_dir.h"

namespace pelk::station {
namespace {

using testbed::ReadFile;
using testbed::SplitLines;
using testbed::TempDir;
using testbed::WriteFile;
using test::kNoonUtcMs;
using test::SampleIdentity;
using test::SampleUnit;

// The system's calls, with a free space of the test's choosing, writes that
// fail from a given one on (after writing half their bytes, as a full disk
// does), and the folder syncs counted.
class FakeStorage : public LogStorage {
 public:
  // 1 TiB, far above the 1000 bytes OpenLog asks for. An empty value makes FreeBytes report an
  // error instead.
  std::optional<std::uint64_t> freeBytes = 1ull << 40;
  // A positive number counts down with each append and then stays at 0: with 2, two appends go
  // through and the third and later ones fail.
  int writesBeforeFailure = -1;  // -1: never fail
  int folderSyncs = 0;

  bool MakeFolder(const std::string &folder, std::string *error) override {
    return SystemLogStorage().MakeFolder(folder, error);
  }
  std::unique_ptr<AppendFile> OpenAppend(const std::string &path, bool *created, std::string *error) override {
    // The real file is opened first and created is passed straight on, so the log learns from the
    // real folder whether the file is new.
    std::unique_ptr<AppendFile> real = SystemLogStorage().OpenAppend(path, created, error);
    if (!real) return nullptr;
    return std::make_unique<File>(std::move(real), this);
  }
  bool SyncFolder(const std::string &folder, std::string *error) override {
    // Counted before the real call, so a sync that fails counts too.
    ++folderSyncs;
    return SystemLogStorage().SyncFolder(folder, error);
  }
  std::optional<std::uint64_t> FreeBytes(const std::string &, std::string *error) override {
    if (!freeBytes) *error = "cannot read the free space: test";
    return freeBytes;
  }

 private:
  class File : public AppendFile {
   public:
    File(std::unique_ptr<AppendFile> real, FakeStorage *storage) : real_(std::move(real)), storage_(storage) {}
    bool AppendSynced(const std::string &bytes, std::string *error) override {
      if (storage_->writesBeforeFailure == 0) {
        // Half of the bytes really reach the file, so a line of 300 bytes leaves 150 and no line
        // end. The result of this write is ignored, since the next line sets the error the log
        // will see.
        real_->AppendSynced(bytes.substr(0, bytes.size() / 2), error);
        *error = "cannot write to the log: No space left on device";
        return false;
      }
      if (storage_->writesBeforeFailure > 0) --storage_->writesBeforeFailure;
      return real_->AppendSynced(bytes, error);
    }

   private:
    std::unique_ptr<AppendFile> real_;
    // Not owned. Read at each append, so a test can make writes fail, or work again, while the log
    // is open; the storage must outlive the file.
    FakeStorage *storage_;
  };
};

class ProductionLogTest : public ::testing::Test {
 protected:
  // Opens a new log object over the same folder each time, which is how the tests play a restart.
  // An empty lot selects day files.
  std::unique_ptr<ProductionLog> OpenLog(const std::string &lot = "L1") {
    LogSettings settings;
    settings.folder = dir_.File("log");
    settings.lot = lot;
    settings.identity = SampleIdentity();
    settings.minFreeBytes = 1000;
    // The clock reads nowMs_ at each call, so a test moves the log's time by changing that field.
    auto log = std::make_unique<ProductionLog>(settings, storage_, [this] { return nowMs_; });
    std::string error;
    EXPECT_TRUE(log->Open(&error)) << error;
    return log;
  }

  std::string LogPath(const std::string &name = "pelk-station-L1.jsonl") const { return dir_.File("log/" + name); }

  std::string Contents(const std::string &name = "pelk-station-L1.jsonl") const {
    std::string text;
    ReadFile(LogPath(name), &text);
    return text;
  }

  // Reads the file from disk, not through an open log, so it shows what a restart would find. A
  // failed read fails the test.
  LogContents Read(const std::string &name = "pelk-station-L1.jsonl") const {
    LogContents contents;
    std::string error;
    EXPECT_TRUE(ReadLog(LogPath(name), &contents, &error)) << error;
    return contents;
  }

  static void Append(ProductionLog &log, const LogRecord &record) {
    std::string error;
    EXPECT_TRUE(log.Append(record, &error)) << error;
  }

  // The unit record of the start last appended, as the engine writes it.
  static UnitRecord EndOf(const ProductionLog &log) {
    UnitRecord unit = SampleUnit();
    unit.startSeq = log.LastSeq();
    return unit;
  }

  // The exact bytes the log should write for SampleUnit at this seq, line end included, so tests
  // can build files by hand and compare whole contents.
  static std::string UnitLine(std::int64_t seq) {
    return RecordLine(RecordJson(SampleIdentity(), seq, SampleUnit()));
  }

  TempDir dir_{"pelk-station-log"};
  FakeStorage storage_;
  std::int64_t nowMs_ = kNoonUtcMs;
  std::string error_;
};

TEST_F(ProductionLogTest, EachRecordIsOneLineWithTheNextSeq) {
  auto log = OpenLog();
  EXPECT_EQ(storage_.folderSyncs, 1);  // the file was created
  Append(*log, StationStart{kNoonUtcMs, SampleUnit().run, {{"A", "eth1", "192.168.15.20"}}, "L1"});
  Append(*log, SampleUnit());
  Append(*log, StationStop{kNoonUtcMs, "drained", 1, 0, 0});

  const std::vector<std::string> lines = SplitLines(Contents());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(Contents().back(), '\n');
  const char *kinds[] = {"station_start", "unit", "station_stop"};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const nlohmann::json record = nlohmann::json::parse(lines[i]);
    EXPECT_EQ(record["seq"], i + 1);
    EXPECT_EQ(record["kind"], kinds[i]);
  }
  EXPECT_EQ(log->LastSeq(), 3);
  EXPECT_EQ(log->FilePath(), LogPath());
}

TEST_F(ProductionLogTest, SeqGoesOnAfterARestart) {
  // The log is a temporary that is gone at the end of the statement, so each of these two lines is
  // one full run of the station.
  Append(*OpenLog(), SampleUnit());
  Append(*OpenLog(), SampleUnit());
  auto log = OpenLog();
  EXPECT_EQ(log->LastSeq(), 2);
  Append(*log, SampleUnit());
  EXPECT_EQ(Read().records.back()["seq"], 3);
  EXPECT_EQ(storage_.folderSyncs, 1);  // only the first open created the file
}

// A crash mid-write leaves a line without its end: the next open ends it, so
// it stays one skipped line and the next record is whole on a line of its own.
TEST_F(ProductionLogTest, TornLastLineIsEndedOnOpen) {
  // Cut to 150 bytes, the record loses its line end and its closing brace, so it can't parse.
  const std::string torn = UnitLine(3).substr(0, 150);
  ASSERT_TRUE(SystemLogStorage().MakeFolder(dir_.File("log"), &error_));
  ASSERT_TRUE(WriteFile(LogPath(), UnitLine(1) + UnitLine(2) + torn));

  auto log = OpenLog();
  EXPECT_EQ(log->LastSeq(), 2);
  EXPECT_EQ(log->SkippedLines(), 1u);
  // Open adds just the line end; the torn bytes stay as they were.
  EXPECT_EQ(Contents(), UnitLine(1) + UnitLine(2) + torn + "\n");
  Append(*log, SampleUnit());

  const LogContents contents = Read();
  EXPECT_EQ(contents.skippedLines, 1u);
  EXPECT_FALSE(contents.tornEnd);
  ASSERT_EQ(contents.records.size(), 3u);
  // The torn record was to be 3, but it doesn't count, so the next whole record takes that number.
  EXPECT_EQ(contents.records[2]["seq"], 3);
  EXPECT_EQ(SplitLines(Contents())[2], torn);
}

TEST_F(ProductionLogTest, ReaderSkipsLinesThatDoNotParse) {
  const std::string junk[] = {
      "not json",
      "[1,2,3]",
      "{\"seq\":\"9\",\"kind\":\"unit\"}",  // seq of the wrong type
      "{\"kind\":\"unit\"}",                // no seq
      "{\"seq\":9}",                        // no kind
      std::string(40, '\0'),                // what a crash can leave in a file's tail
      "{\"seq\":9,\"kind\":\"unit\"",
  };
  std::string text = UnitLine(1);
  for (const std::string &line : junk) text += line + "\n";
  const std::string second = UnitLine(2);
  text += "\n" + second.substr(0, second.size() - 1) + "\r\n" + UnitLine(3).substr(0, 20) + "\n";
  ASSERT_TRUE(SystemLogStorage().MakeFolder(dir_.File("log"), &error_));
  ASSERT_TRUE(WriteFile(LogPath(), text));

  const LogContents contents = Read();
  ASSERT_EQ(contents.records.size(), 2u);  // a CR before the line end is JSON white space
  EXPECT_EQ(contents.records[1]["seq"], 2);
  EXPECT_EQ(contents.skippedLines, std::size(junk) + 1);  // the empty line is not counted
  auto log = OpenLog();
  EXPECT_EQ(log->LastSeq(), 2);
  EXPECT_EQ(log->Tally().units.passed, 2);
}

TEST_F(ProductionLogTest, MissingFileReadsAsEmpty) {
  // Read itself expects ReadLog to succeed, so a missing file must not be reported as an error.
  const LogContents contents = Read("pelk-station-none.jsonl");
  EXPECT_TRUE(contents.records.empty());
  EXPECT_EQ(contents.skippedLines, 0u);
}

// A unit counts once, by its final attempt: the retried attempt before it
// counts for nothing, an aborted unit only as aborted, and a record of
// schema 1 (no final_attempt) as final. The same counts come back at start.
TEST_F(ProductionLogTest, AUnitCountsOnceByItsFinalAttemptAndTheCountsComeBackAtStart) {
  const struct {
    UnitResult result;
    int attempt;
    bool finalAttempt;
    std::int64_t startOffsetMs;
  } units[] = {
      {UnitResult::Pass, 1, true, 60000},     // first-pass
      {UnitResult::Fail, 1, false, 0},        // retried ...
      {UnitResult::Pass, 2, true, 120000},    // ... and passed: one pass, not first-pass
      {UnitResult::Skipped, 1, true, 180000},
      {UnitResult::Fail, 1, false, 200000},   // retried ...
      {UnitResult::Fail, 2, true, 240000},    // ... and failed: one fail
      {UnitResult::Aborted, 1, true, 300000}, // neither a pass nor a fail, and no time
  };
  UnitTally appended;
  {
    auto log = OpenLog();
    for (const auto &u : units) {
      UnitRecord unit = SampleUnit();
      unit.result = u.result;
      unit.attempt = u.attempt;
      unit.finalAttempt = u.finalAttempt;
      unit.startedUtcMs = kNoonUtcMs + u.startOffsetMs;
      unit.finishedUtcMs = unit.startedUtcMs + 9000;
      Append(*log, unit);
      if (!u.finalAttempt) Append(*log, Halt{kNoonUtcMs, "A", "another record between"});
    }
    appended = log->Tally();
  }
  // A schema 1 unit record, without final_attempt: counted.
  nlohmann::ordered_json old = RecordJson(SampleIdentity(), 99, SampleUnit());
  old.erase("final_attempt");
  old["schema"] = 1;
  ASSERT_TRUE(WriteFile(LogPath(), Contents() + RecordLine(old)));

  const UnitTally tally = OpenLog()->Tally();
  EXPECT_EQ(tally.units.passed, 3);
  EXPECT_EQ(tally.units.failed, 1);
  EXPECT_EQ(tally.units.skipped, 1);
  EXPECT_EQ(tally.units.aborted, 1);
  EXPECT_EQ(tally.units.firstPass, 2);
  EXPECT_EQ(tally.firstStartedUtcMs, kNoonUtcMs);
  EXPECT_EQ(tally.lastFinishedUtcMs, kNoonUtcMs + 249000);
  // What was counted while appending is what a restart reads back, but for the old record.
  EXPECT_EQ(appended.units.passed + 1, tally.units.passed);
  EXPECT_EQ(appended.units.failed, tally.units.failed);
  EXPECT_EQ(appended.units.aborted, tally.units.aborted);
  EXPECT_EQ(appended.units.firstPass + 1, tally.units.firstPass);
}

// A unit_start without its unit record is what a station killed during the
// flash leaves: the next open finds it (and only it), with what the start
// said, and once its crash record is written the one after finds none.
TEST_F(ProductionLogTest, AStartWithoutItsEndIsFoundAtTheNextOpen) {
  {
    auto log = OpenLog();
    Append(*log, test::SampleStart());
    Append(*log, EndOf(*log));
    UnitStart lost = test::SampleStart();
    lost.unit.slot = "B";
    lost.unit.serial.reset();
    lost.attempt = 2;
    Append(*log, lost);
    Append(*log, test::SampleStart());  // slot A's next unit, ended below
    const UnitRecord endOfA = EndOf(*log);
    UnitRecord skipB = SampleUnit();
    skipB.unit.slot = "C";             // another slot's record ends nothing of B's
    Append(*log, skipB);
    Append(*log, endOfA);
  }
  auto log = OpenLog();
  ASSERT_EQ(log->UnfinishedAtOpen().size(), 1u);
  const UnitStart &found = log->UnfinishedAtOpen()[0];
  EXPECT_EQ(found.unit.slot, "B");
  EXPECT_EQ(found.unit.mac, "02:00:00:00:00:01");
  EXPECT_FALSE(found.unit.serial);
  EXPECT_EQ(found.attempt, 2);
  EXPECT_EQ(found.timeUtcMs, SampleUnit().startedUtcMs);
  EXPECT_EQ(found.run.image.name, "fw.hex");
  EXPECT_EQ(found.run.image.size, 57344u);
  EXPECT_TRUE(found.run.image.pinned);
  EXPECT_EQ(found.run.configSha256, std::string(64, 'c'));
  ASSERT_EQ(found.run.overrides.size(), 2u);
  EXPECT_EQ(found.run.overrides[1].value, "A=eth1/192.168.15.20");

  const int failsBefore = log->Tally().units.failed;
  const UnitRecord crashed = CrashedUnit(found);
  EXPECT_EQ(crashed.result, UnitResult::Fail);
  EXPECT_EQ(crashed.step, "crash");
  EXPECT_TRUE(crashed.finalAttempt);
  Append(*log, crashed);
  EXPECT_EQ(log->Tally().units.failed, failsBefore + 1);
  EXPECT_TRUE(OpenLog()->UnfinishedAtOpen().empty());
}

// A unit record ends only its own start: a later attempt of the slot that
// wrote no start (its check failed) leaves a start lost in a crash open;
// records of schema 2, without start_seq, end their slot's latest start.
TEST_F(ProductionLogTest, AUnitRecordEndsOnlyItsOwnStart) {
  {
    auto log = OpenLog();
    Append(*log, test::SampleStart());  // its station died in the flash
    Append(*log, test::SampleStart());  // the next run's unit, ended below
    Append(*log, EndOf(*log));
    UnitRecord checkFailed = SampleUnit();
    checkFailed.result = UnitResult::Fail;
    checkFailed.step = "verify";
    Append(*log, checkFailed);  // no start of its own
  }
  {
    auto log = OpenLog();
    ASSERT_EQ(log->UnfinishedAtOpen().size(), 1u);
    EXPECT_EQ(log->UnfinishedAtOpen()[0].seq, 1);
  }
  nlohmann::ordered_json old = RecordJson(SampleIdentity(), 99, SampleUnit());
  old.erase("start_seq");
  old["schema"] = 2;
  ASSERT_TRUE(WriteFile(LogPath(), Contents() + RecordLine(old)));
  EXPECT_TRUE(OpenLog()->UnfinishedAtOpen().empty());
}

// Per day, a unit started before midnight has its start in the day before's
// file: the next open finds it there, unless its end came after midnight.
TEST_F(ProductionLogTest, AStartBeforeMidnightIsFoundInTheDayBeforesFile) {
  constexpr std::int64_t kDayMs = 24 * 3600 * 1000;
  {
    auto log = OpenLog("");
    Append(*log, test::SampleStart());  // slot A, ended after midnight
    UnitRecord endOfA = EndOf(*log);
    UnitStart b = test::SampleStart();
    b.unit.slot = "B";
    Append(*log, b);
    nowMs_ += kDayMs;
    Append(*log, endOfA);  // in the next day's file, naming the start by its seq there
  }
  nowMs_ += 1000;
  auto log = OpenLog("");
  ASSERT_EQ(log->UnfinishedAtOpen().size(), 1u);
  EXPECT_EQ(log->UnfinishedAtOpen()[0].unit.slot, "B");
  Append(*log, CrashedUnit(log->UnfinishedAtOpen()[0]));
  EXPECT_TRUE(OpenLog("")->UnfinishedAtOpen().empty());
}

TEST_F(ProductionLogTest, DayFilesFollowTheUtcDate) {
  nowMs_ = 1797465599900;  // 2026-12-16T23:59:59.900Z
  auto log = OpenLog("");
  Append(*log, SampleUnit());
  nowMs_ += 200;
  Append(*log, SampleUnit());
  Append(*log, SampleUnit());

  EXPECT_EQ(Read("pelk-station-2026-12-16.jsonl").records.size(), 1u);
  const LogContents next = Read("pelk-station-2026-12-17.jsonl");
  ASSERT_EQ(next.records.size(), 2u);
  EXPECT_EQ(next.records[0]["seq"], 1);  // seq counts each file's records
  EXPECT_EQ(log->FilePath(), LogPath("pelk-station-2026-12-17.jsonl"));
  EXPECT_EQ(log->Tally().units.passed, 2);     // the new day's units only
  EXPECT_EQ(storage_.folderSyncs, 2);  // one per new file
}

TEST_F(ProductionLogTest, LotNamesMustBeSafeFileNames) {
  // 64 characters is the longest name taken; the list below has one of 65.
  for (const std::string &lot : std::vector<std::string>{"A", "lot_7.b-2", std::string(64, 'x')}) {
    std::string error;
    EXPECT_TRUE(CheckLotName(lot, &error)) << lot << ": " << error;
  }
  for (const std::string &lot : std::vector<std::string>{"../up", "a/b", "a\\b", ".hidden", std::string(65, 'x'), "two words", "C:",
                                "lot\x1b[2J", "Gr\xc3\xbc\xc3\x9f"}) {
    std::string error;
    EXPECT_FALSE(CheckLotName(lot, &error)) << lot;
    EXPECT_NE(error.find("lot name"), std::string::npos) << error;
    EXPECT_EQ(error.find('\x1b'), std::string::npos) << "outside text shown raw: " << error;

    LogSettings settings;
    settings.folder = dir_.File("log");
    settings.lot = lot;
    // Open makes the check itself, so a caller that skipped CheckLotName still can't open a log
    // under such a name.
    ProductionLog log(settings, storage_);
    EXPECT_FALSE(log.Open(&error)) << lot;
  }
}

// No record, no flash: a failed write halts the station before its next
// unit; the half-written line it leaves is skipped after the next open.
TEST_F(ProductionLogTest, FailedWriteRefusesTheNextUnit) {
  auto log = OpenLog();
  Append(*log, SampleUnit());
  // From here each append writes half its line and fails.
  storage_.writesBeforeFailure = 0;
  std::string error;
  EXPECT_FALSE(log->Append(SampleUnit(), &error));
  EXPECT_NE(error.find("No space left"), std::string::npos) << error;
  // The disk isn't the question here: free space is ample, and the refusal repeats the error kept
  // from the failed write.
  EXPECT_FALSE(log->ReadyForUnit(&error));
  EXPECT_NE(error.find("No space left"), std::string::npos) << error;
  storage_.writesBeforeFailure = -1;
  EXPECT_FALSE(log->Append(SampleUnit(), &error));  // still failed, even though the disk recovered

  // Opening the same object again clears the failure and reads the file anew. The half line gives
  // no seq, so the last is 1 and the next record gets 2.
  ASSERT_TRUE(log->Open(&error)) << error;
  EXPECT_TRUE(log->ReadyForUnit(&error)) << error;
  EXPECT_EQ(log->LastSeq(), 1);
  Append(*log, SampleUnit());
  const LogContents contents = Read();
  ASSERT_EQ(contents.records.size(), 2u);
  EXPECT_EQ(contents.records[1]["seq"], 2);
  EXPECT_EQ(contents.skippedLines, 1u);
}

TEST_F(ProductionLogTest, NearlyFullDiskRefusesTheNextUnit) {
  auto log = OpenLog();
  std::string error;
  storage_.freeBytes = 1000;  // the threshold itself is enough
  EXPECT_TRUE(log->ReadyForUnit(&error)) << error;

  storage_.freeBytes = 999;
  EXPECT_FALSE(log->ReadyForUnit(&error));
  EXPECT_NE(error.find("has 0 MiB free, the station needs 1 MiB"), std::string::npos) << error;
  EXPECT_NE(error.find(dir_.File("log")), std::string::npos) << error;
  Append(*log, SampleUnit());  // the unit that was under way is still recorded

  storage_.freeBytes.reset();
  EXPECT_FALSE(log->ReadyForUnit(&error));
  EXPECT_NE(error.find("free space"), std::string::npos) << error;
}

TEST_F(ProductionLogTest, UnwritableFolderFailsToOpen) {
  // A plain file in the folder's place makes the open fail even for root, which a folder without
  // write permission would not.
  ASSERT_TRUE(WriteFile(dir_.File("log"), "a file where the folder should be"));
  LogSettings settings;
  settings.folder = dir_.File("log");
  ProductionLog log(settings, storage_);
  std::string error;
  EXPECT_FALSE(log.Open(&error));
  EXPECT_NE(error.find(dir_.File("log")), std::string::npos) << error;
  // A log that never opened refuses units and records alike.
  EXPECT_FALSE(log.ReadyForUnit(&error));
  EXPECT_FALSE(log.Append(SampleUnit(), &error));
}

}  // namespace
}  // namespace pelk::station
