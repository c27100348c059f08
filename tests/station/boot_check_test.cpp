/*
 * Runs BootCheck against two fake probers on a simulated clock, and VersionMatches against a table
 * of texts. The loop jumps to the time the check asks for, sets that time on both probers, then
 * calls OnTime and OnReadable. The probers' clock must be set first, because Probe reads it to
 * decide whether the unit answers. No socket or real waiting is involved.
 */
#include "boot_check.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>

#include "version_pattern.h"

namespace pelk::station {
namespace {

// Both the unit the check is given and the sender of each fake answer.
constexpr std::uint32_t kUnit = 0x0200A8C0;

// A prober whose unit answers each probe at once while `answers` says so.
class FakeProber : public PresenceProber {
 public:
  explicit FakeProber(PresenceMethod method) : method_(method) {}
  PresenceMethod Method() const override { return method_; }
  bool Probe() override {
    if (answers && answers(now)) {
      PresenceAnswer answer;
      answer.method = method_;
      answer.from = kUnit;
      queued_.push_back(answer);
    }
    // True even when nothing was queued: the probe went out, the unit just stays silent.
    return true;
  }
  // There is no socket to wait on, so the test calls OnReadable itself.
  NativeSocket Handle() const override { return kNoSocket; }
  bool TakeAnswer(PresenceAnswer *answer) override {
    if (queued_.empty()) return false;
    *answer = queued_.front();
    queued_.pop_front();
    return true;
  }

  std::function<bool(std::int64_t)> answers;
  std::int64_t now = 0;

 private:
  PresenceMethod method_;
  std::deque<PresenceAnswer> queued_;
};

// The boot check's positive evidence: the boot-loader gone ('Q' unanswered
// three times in a row) and the application's echo. Times in ms after 'E'.
TEST(BootCheck, NeedsTheBootloaderGoneAndTheApplicationsAnswer) {
  const auto always = [](std::int64_t) { return true; };
  const auto never = [](std::int64_t) { return false; };
  // The end is exclusive: until(450) still answers at 449 and is silent at 450, while from(600)
  // answers at 600.
  const auto until = [](std::int64_t end) { return [end](std::int64_t t) { return t < end; }; };
  const auto from = [](std::int64_t start) { return [start](std::int64_t t) { return t >= start; }; };
  // Each row gives when the two sides answer and the exact end expected. The last three run to the
  // 2000 ms limit; where the boot-loader answers and the application does not, the error names the
  // missing application.
  const struct {
    const char *what;
    std::function<bool(std::int64_t)> bootloader, application;
    bool ok;
    std::int64_t endMs;
    const char *error;
  } cases[] = {
      {"the application at once", never, always, true, 300, ""},
      {"the boot-loader for a while, then the application", until(450), from(600), true, 800, ""},
      {"a boot-loader that answers ping", always, always, false, 2000,
       "the boot-loader still answers 'Q' on port 3000 after 2000 ms"},
      {"a unit that hangs", never, never, false, 2000, "the application did not answer ICMP echo within 2000 ms"},
      {"a boot-loader that stays", always, never, false, 2000,
       "the application did not answer ICMP echo within 2000 ms"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    FakeProber query(PresenceMethod::BootloaderQuery), echo(PresenceMethod::IcmpEcho);
    query.answers = c.bootloader;
    echo.answers = c.application;
    BootCheckConfig config;
    config.timeLimitMs = 2000;
    BootCheck check(config, kUnit, &query, &echo, nullptr);
    check.Start(0);
    check.OnReadable(0);
    BootCheckResult result;
    std::int64_t now = 0;
    // The cap, five times the limit, turns a check that never finishes into a failed assertion
    // below.
    while (!check.Done(&result) && now <= 10000) {
      now = check.NextWakeMs();
      query.now = echo.now = now;
      check.OnTime(now);
      check.OnReadable(now);
    }
    ASSERT_TRUE(check.Done(&result));
    EXPECT_EQ(result.ok, c.ok);
    // Time moves only by NextWakeMs, so the end can be compared to the exact millisecond.
    EXPECT_EQ(now, c.endMs);
    EXPECT_EQ(result.error, c.error);
  }
}

// Without * or ? the expected text may stand anywhere in the running one; with either, it must
// cover all of it. In "a*b*c" on "axxbyyc" the stars take "xx" and "yy"; a star may also take
// nothing, so "*" matches an empty text, and ? takes exactly one character.
TEST(VersionMatches, ASubstringOrAPatternOfTheWholeText) {
  const struct {
    const char *expected, *running;
    bool matches;
  } cases[] = {
      {"app 2.1", "PELK app 2.1 (build 7)", true},
      {"app 2.1", "PELK app 2.10", true},  // a substring is a substring
      {"app 2.1", "PELK app 2.0", false},
      {"PELK app 2.1 *", "PELK app 2.1 (build 7)", true},
      {"PELK app 2.1*", "PELK app 2.10", true},
      {"PELK app 2.1", "", false},
      {"PELK app 2.? *", "PELK app 2.1 (build 7)", true},
      {"PELK app 2.?", "PELK app 2.10", false},  // a pattern covers the whole text
      {"*2.1", "PELK app 2.1", true},
      {"*2.1", "PELK app 2.1 ", false},
      {"*", "", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(VersionMatches(c.expected, c.running), c.matches) << c.expected << " / " << c.running;
  }
}

}  // namespace
}  // namespace pelk::station
