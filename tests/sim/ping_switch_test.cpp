// The ping setting on a file of our own in place of the namespace's /proc
// entry.
#include "ping_switch.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace pelk::sim {
namespace {

using testbed::ReadFile;
using testbed::TempDir;
using testbed::WriteFile;

std::string Setting(const std::string &path) {
  std::string text;
  EXPECT_TRUE(ReadFile(path, &text));
  return text;
}

TEST(PingSwitch, WritesEachChangeOnlyAndReportsAFailedWriteOnce) {
  TempDir dir;
  const std::string path = dir.File("icmp_echo_ignore_all");
  ASSERT_TRUE(WriteFile(path, "1\n"));
  PingSwitch ping(path);
  ping.Set(true);
  EXPECT_EQ(Setting(path), "0");
  ASSERT_TRUE(WriteFile(path, "someone else's"));
  ping.Set(true);  // no change: not written again
  EXPECT_EQ(Setting(path), "someone else's");
  ping.Set(false);
  EXPECT_EQ(Setting(path), "1");

  PingSwitch missing(dir.File("no-such-dir/icmp_echo_ignore_all"));
  testing::internal::CaptureStderr();
  for (bool answers : {true, false, true}) missing.Set(answers);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("pelk-sim: cannot write " + dir.File("no-such-dir/icmp_echo_ignore_all")), 0u) << err;
  EXPECT_EQ(err.find("pelk-sim:", 1), std::string::npos) << err;
}

}  // namespace
}  // namespace pelk::sim
