// The records' schema: every field present with its type and no other, the
// common fields on every kind, outside text kept on one line, UTC times.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "log_samples.h"
#include "record_json.h"

namespace pelk::station {
namespace {

using test::kNoonUtcMs;
using test::SampleIdentity;
using test::SampleUnit;

enum class Type { String, Integer, Boolean, Object, Array, Null };

// An unsigned number is an Integer as well, because nlohmann's is_number_integer() holds for both
// signs; the image size therefore passes whichever way it was stored.
Type TypeOf(const nlohmann::json &value) {
  if (value.is_string()) return Type::String;
  if (value.is_number_integer()) return Type::Integer;
  if (value.is_boolean()) return Type::Boolean;
  if (value.is_object()) return Type::Object;
  if (value.is_array()) return Type::Array;
  if (value.is_null()) return Type::Null;
  return Type::Null;  // a float: never expected, so the type check fails on it below
}

using Schema = std::map<std::string, Type>;  // JSON pointer -> type

// Takes the map by value and returns it extended, so the helpers nest:
// UnitFields(RunFields(WithCommon({})), true) gathers the fields of a unit kind. A key that is
// already there gets the type set here.
Schema WithCommon(Schema fields) {
  for (const char *key : {"/kind", "/station", "/host", "/tool_version"}) fields[key] = Type::String;
  fields["/schema"] = Type::Integer;
  fields["/seq"] = Type::Integer;
  return fields;
}

// The image, the configuration's hash and the sample's two overrides.
Schema RunFields(Schema fields) {
  // Containers are listed along with their members, because ExpectSchema looks up each object and
  // array itself before it goes into it.
  fields["/image"] = Type::Object;
  for (const char *key : {"/image/name", "/image/sha256", "/image/content_sha256"}) fields[key] = Type::String;
  fields["/image/size"] = Type::Integer;
  fields["/image/pinned"] = fields["/image/pin_overridden"] = Type::Boolean;
  fields["/config_sha256"] = Type::String;
  fields["/overrides"] = Type::Array;
  // Array elements go by index, so this schema fits a run with exactly two overrides: a third
  // would be reported as not in the schema, and a missing one as missing.
  fields["/overrides/0"] = fields["/overrides/1"] = Type::Object;
  fields["/overrides/0/option"] = fields["/overrides/1/option"] = fields["/overrides/1/value"] = Type::String;
  fields["/overrides/0/value"] = Type::Null;  // a flag
  return fields;
}

// The unit's slot and identity.
Schema UnitFields(Schema fields, bool optionalsGiven) {
  for (const char *key : {"/slot", "/interface", "/address", "/mac_source"}) fields[key] = Type::String;
  // Only the MAC and the serial turn null; mac_source stays a string even when there is no MAC.
  fields["/mac"] = fields["/serial"] = optionalsGiven ? Type::String : Type::Null;
  return fields;
}

// Every value in the record is listed with its type, and every listed one is there.
void ExpectSchema(const nlohmann::json &record, const Schema &schema) {
  std::set<std::string> seen;
  // A std::function, since the lambda calls itself by name. `at` is the path walked so far: the
  // size inside image is reached as "" -> "/image" -> "/image/size", the form the schema's keys
  // have.
  const std::function<void(const nlohmann::json &, const std::string &)> walk = [&](const nlohmann::json &value,
                                                                                      const std::string &at) {
    // The record itself has the empty path, which no schema lists, so only what lies below it is
    // checked.
    if (!at.empty()) {
      seen.insert(at);
      const auto expected = schema.find(at);
      if (expected == schema.end()) {
        // A non-fatal failure, so the walk goes on and one run reports every wrong field. The
        // members of an unlisted object are still visited and reported one by one.
        ADD_FAILURE() << "field not in the schema: " << at;
      } else {
        EXPECT_EQ(TypeOf(value), expected->second) << at << " = " << value.dump();
      }
    }
    if (value.is_object()) {
      for (auto it = value.begin(); it != value.end(); ++it) walk(it.value(), at + "/" + it.key());
    } else if (value.is_array()) {
      for (std::size_t i = 0; i < value.size(); ++i) walk(value[i], at + "/" + std::to_string(i));
    }
  };
  walk(record, "");
  // The walk finds fields that are extra or of the wrong type; this pass finds the ones that never
  // turned up. Both are needed for the record and the schema to match exactly.
  for (const auto &field : schema) EXPECT_TRUE(seen.count(field.first)) << "missing: " << field.first;
}

// One flag stands for two whole situations: a pass with its optional fields filled in, or a
// failure with none of them. An optional field that is not given must still be present as null, so
// it keeps its entry and only its type changes.
Schema UnitSchema(bool optionalsGiven) {
  Schema schema = UnitFields(RunFields(WithCommon({})), optionalsGiven);
  for (const char *key : {"/result", "/step", "/started", "/finished"}) schema[key] = Type::String;
  schema["/running_version"] = optionalsGiven ? Type::String : Type::Null;
  schema["/error"] = optionalsGiven ? Type::Null : Type::String;  // a pass has no error, the bare fail one
  for (const char *key : {"/attempt", "/duration_ms", "/requests", "/retransmissions", "/timeouts", "/erase_rounds"}) {
    schema[key] = Type::Integer;
  }
  schema["/clock_synced"] = schema["/final_attempt"] = Type::Boolean;
  schema["/backup"] = optionalsGiven ? Type::Object : Type::Null;
  schema["/start_seq"] = optionalsGiven ? Type::Integer : Type::Null;
  // A null backup has nothing below it to visit, so listing these two for that case would report
  // them as missing.
  if (optionalsGiven) schema["/backup/path"] = schema["/backup/sha256"] = Type::String;
  return schema;
}

TEST(LogRecordSchema, UnitWithEveryOptionalGiven) {
  UnitRecord unit = SampleUnit();
  // SampleUnit() leaves startSeq unset, but UnitSchema(true) expects an integer. The value differs
  // from the record's own seq, 7, so a mix-up of the two would show.
  unit.startSeq = 6;
  const nlohmann::json record = RecordJson(SampleIdentity(), 7, unit);
  ExpectSchema(record, UnitSchema(true));
  EXPECT_EQ(record["start_seq"], 6);
  EXPECT_EQ(record["kind"], "unit");
  EXPECT_EQ(record["schema"], kLogSchema);
  EXPECT_EQ(record["seq"], 7);
  EXPECT_EQ(record["station"], "line-3");
  EXPECT_EQ(record["host"], "bench-pc");
  EXPECT_EQ(record["tool_version"], "1.0");
  EXPECT_EQ(record["result"], "pass");
  EXPECT_EQ(record["started"], "2026-12-16T12:34:56.789Z");
  // The sample finishes 9000 ms after it starts: 12:34:56.789 plus 9 s is 12:35:05.789, which also
  // carries into the next minute.
  EXPECT_EQ(record["finished"], "2026-12-16T12:35:05.789Z");
  // Not the 9000 ms between started and finished: the record must carry the unit's own durationMs
  // and not work it out from the two times.
  EXPECT_EQ(record["duration_ms"], 8995);
  EXPECT_EQ(record["image"]["size"], 57344);
  EXPECT_EQ(record["backup"]["path"], "backups/fw-192.168.15.20.back");
  EXPECT_EQ(record["running_version"], "PELK app 2.1");
  // SampleUnit() does not set finalAttempt, so this also checks that a unit record is final unless
  // told otherwise.
  EXPECT_EQ(record["final_attempt"], true);
  EXPECT_EQ(record["overrides"][1]["option"], "--slot");
  EXPECT_EQ(record["overrides"][1]["value"], "A=eth1/192.168.15.20");
}

TEST(LogRecordSchema, UnitWithoutOptionalsHasNulls) {
  UnitRecord unit = SampleUnit();
  // Clears the optional fields that SampleUnit() fills in; startSeq is unset already. The result
  // becomes a failure with an error text because UnitSchema(false) expects the error to be a
  // string.
  unit.unit.mac.reset();
  unit.unit.serial.reset();
  unit.backup.reset();
  unit.runningVersion.reset();
  unit.result = UnitResult::Fail;
  unit.step = "write";
  unit.error = "no reply to 'B' after 8 tries";
  const nlohmann::json record = RecordJson(SampleIdentity(), 1, unit);
  ExpectSchema(record, UnitSchema(false));
  EXPECT_EQ(record["result"], "fail");
  EXPECT_EQ(record["error"], "no reply to 'B' after 8 tries");
}

// Runs one record of each remaining kind through RecordJson and compares it with a schema built
// here. Kinds with an optional lot or slot come twice, once with it and once without.
TEST(LogRecordSchema, OtherKinds) {
  struct Case {
    LogRecord record;
    const char *kind;
    Schema schema;
  };
  StationStart start;
  start.timeUtcMs = kNoonUtcMs;
  start.run = SampleUnit().run;
  start.slots = {{"A", "eth1", "192.168.15.20"}, {"B", "eth2", "192.168.15.20"}};
  start.lot = "L7";
  Schema startSchema = RunFields(WithCommon({{"/time", Type::String}, {"/lot", Type::String}, {"/slots", Type::Array}}));
  for (const char *slot : {"/slots/0", "/slots/1"}) {
    startSchema[slot] = Type::Object;
    // One operand has to be a std::string, as two char pointers cannot be added: "/slots/0" +
    // "/name" gives "/slots/0/name".
    for (const char *key : {"/name", "/interface", "/address"}) startSchema[std::string(slot) + key] = Type::String;
  }
  // An empty lot is how a start without a lot is given, and it must be written as null, not as "".
  // With a single slot left, the four paths of the second one have to leave the schema too, or
  // ExpectSchema would report them as missing.
  StationStart perDay = start;
  perDay.lot.clear();
  perDay.slots.resize(1);
  Schema perDaySchema = startSchema;
  perDaySchema["/lot"] = Type::Null;
  for (const char *key : {"/slots/1", "/slots/1/name", "/slots/1/interface", "/slots/1/address"}) {
    perDaySchema.erase(key);
  }
  const Schema unitStartSchema =
      UnitFields(RunFields(WithCommon({{"/time", Type::String}, {"/attempt", Type::Integer}})), true);
  const Schema powerSchema = WithCommon({{"/time", Type::String},
                                         {"/slot", Type::String},
                                         {"/power", Type::String},
                                         {"/command", Type::String},
                                         {"/exit_code", Type::Integer},
                                         {"/output", Type::String},
                                         {"/output_truncated", Type::Boolean}});
  Acknowledgement ack{kNoonUtcMs, "A", "fail", "02:00:00:00:00:01", std::nullopt, "no reply to 'B'", AckSource::AckFile};
  const Schema ackSchema = WithCommon({{"/time", Type::String},
                                       {"/slot", Type::String},
                                       {"/released", Type::String},
                                       {"/mac", Type::String},
                                       {"/serial", Type::Null},
                                       {"/reason", Type::String},
                                       {"/source", Type::String}});
  const Schema resumeSchema = WithCommon({{"/time", Type::String}, {"/reason", Type::String}, {"/source", Type::String}});
  const Schema haltSchema = WithCommon({{"/time", Type::String}, {"/slot", Type::String}, {"/reason", Type::String}});
  Schema stationHaltSchema = haltSchema;
  // A halt with an empty slot name concerns no single slot, and its record says so with null.
  stationHaltSchema["/slot"] = Type::Null;
  const Schema stopSchema = WithCommon({{"/time", Type::String},
                                        {"/reason", Type::String},
                                        {"/pass", Type::Integer},
                                        {"/fail", Type::Integer},
                                        {"/skipped", Type::Integer},
                                        {"/aborted", Type::Integer}});
  const Case cases[] = {
      {start, "station_start", startSchema},
      {perDay, "station_start", perDaySchema},
      {test::SampleStart(), "unit_start", unitStartSchema},
      {PowerRecord{kNoonUtcMs, "A", "off", "relay 1 off", 0, "relay 1: off\n", false}, "power", powerSchema},
      {ack, "ack", ackSchema},
      {Resume{kNoonUtcMs, "5 failures in a row", AckSource::Window}, "resume", resumeSchema},
      {Halt{kNoonUtcMs, "B", "3 failures in a row"}, "halt", haltSchema},
      {Halt{kNoonUtcMs, "", "the log's disk is nearly full"}, "halt", stationHaltSchema},
      {StationStop{kNoonUtcMs, "drained", 10, 2, 1, 1}, "station_stop", stopSchema},
  };
  for (const Case &c : cases) {
    // Failures in ExpectSchema name only the field's path, so the trace adds which kind of record
    // it was in.
    SCOPED_TRACE(c.kind);
    const nlohmann::json record = RecordJson(SampleIdentity(), 3, c.record);
    ExpectSchema(record, c.schema);
    EXPECT_EQ(record["kind"], c.kind);
    // One expectation serves every case because all the records are stamped kNoonUtcMs;
    // SampleStart() gets it from the sample unit's start time.
    EXPECT_EQ(record["time"], "2026-12-16T12:34:56.789Z");
  }
}

// A running version or error text comes from the device: quotes, line ends,
// escapes and broken UTF-8 stay inside one line that parses back.
TEST(LogRecordLine, OutsideTextStaysOnOneLine) {
  UnitRecord unit = SampleUnit();
  // The NUL is appended as a counted string, because a plain literal would end there. The bytes FF
  // and FE can never occur in valid UTF-8.
  const std::string hostile = std::string("v1\"}\n{\"kind\":\"unit\"\r\x1b[2J\t", 23) + std::string(1, '\0') +
                              "\xff\xfe end";
  unit.runningVersion = hostile;
  unit.unit.serial = "Ger\xc3\xa4t-\xe2\x82\xac";  // valid UTF-8 stays as it is
  // nlohmann's dump() throws on invalid UTF-8 by default, so RecordLine has to choose another way
  // of handling it for this record to be written at all.
  const std::string line = RecordLine(RecordJson(SampleIdentity(), 1, unit));
  // An empty line would slip through the next check: find() returns npos, and size() - 1 wraps
  // round to the same value.
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  EXPECT_EQ(line.find('\r'), std::string::npos);
  EXPECT_EQ(line.find('\x1b'), std::string::npos);
  const nlohmann::json back = nlohmann::json::parse(line);
  EXPECT_EQ(back["serial"], "Ger\xc3\xa4t-\xe2\x82\xac");
  // Everything comes back unchanged except the two invalid bytes, each replaced by U+FFFD, which
  // is EF BF BD in UTF-8.
  EXPECT_EQ(back["running_version"], std::string("v1\"}\n{\"kind\":\"unit\"\r\x1b[2J\t", 23) + std::string(1, '\0') +
                                         "\xef\xbf\xbd\xef\xbf\xbd end");
}

// The cases sit on the edges of the calendar: the last millisecond of a leap day, 2000 as a leap
// year although it divides by 100, and -1, which must round down to the second before 1970 with
// 999 ms, where plain integer division would give second 0.
TEST(UtcTime, FormatsAndParsesBack) {
  const struct {
    std::int64_t ms;
    const char *text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {kNoonUtcMs, "2026-12-16T12:34:56.789Z"},
      {1709251199999, "2024-02-29T23:59:59.999Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {951782400000, "2000-02-29T00:00:00.000Z"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(FormatUtc(c.ms), c.text);
    EXPECT_EQ(ParseUtc(c.text), c.ms) << c.text;
  }
  EXPECT_EQ(UtcDate(kNoonUtcMs), "2026-12-16");
}

// Only the exact form that FormatUtc writes is accepted. Some texts lack a part, others hold a
// field out of range, such as 29 February in 2026, which is no leap year. The last two have the
// right length, 24 characters, so only a check of each digit catches the "x" and the "+".
TEST(UtcTime, RefusesOtherText) {
  for (const char *text : {"", "2026-12-16T12:34:56.789", "2026-12-16 12:34:56.789Z", "2026-12-16T12:34:56Z",
                           "2026-13-01T00:00:00.000Z", "2026-02-29T00:00:00.000Z", "2026-04-31T00:00:00.000Z",
                           "2026-12-16T24:00:00.000Z", "2026-12-16T12:60:00.000Z", "2026-12-00T12:00:00.000Z",
                           "2026-12-16T12:34:56.78xZ", "+026-12-16T12:34:56.789Z"}) {
    EXPECT_FALSE(ParseUtc(text)) << text;
  }
}

}  // namespace
}  // namespace pelk::station
