#include "sim_options.h"

#include <gtest/gtest.h>

namespace pelk::sim {
namespace {

bool Parse(std::vector<const char *> args, SimOptions *o, std::string *error) {
  args.insert(args.begin(), "pelk-sim");
  return ParseOptions(static_cast<int>(args.size()), args.data(), o, error);
}

TEST(SimOptions, DefaultsAndValues) {
  SimOptions o;
  std::string error;
  ASSERT_TRUE(Parse({}, &o, &error)) << error;
  EXPECT_EQ(o.device.flashSize, 0xE000u);
  EXPECT_EQ(o.device.blockSize, 256u);
  EXPECT_EQ(o.appPort, 1200);
  EXPECT_EQ(o.bootPort, 3000);

  ASSERT_TRUE(Parse({"--block-size", "65535", "--flash-size", "0x10000", "--flash", "f.hex",
                     "--fault", "drop:B@1", "--fault", "foreign:Q", "--foreign-addr", "198.18.1.3",
                     "--boot-time", "0", "--reply-delay", "20", "--seed", "9"},
                    &o, &error))
      << error;
  EXPECT_EQ(o.device.blockSize, 65535u);
  EXPECT_EQ(o.device.flashSize, 0x10000u);
  EXPECT_EQ(o.saveFile, "f.hex");
  EXPECT_EQ(o.faults.size(), 2u);
  EXPECT_EQ(o.device.bootTimeMs, 0);
  EXPECT_EQ(o.device.replyDelayMs, 20);
  EXPECT_EQ(o.seed, 9u);
}

TEST(SimOptions, RejectsBadCommandLines) {
  const std::vector<std::vector<const char *>> bad = {
      {"--block-size", "65536"}, {"--flash-size", "0"},  {"--flash-size", "0x10001"},
      {"--boot-time", "-1"},     {"--fault", "drop:Z"},  {"--fault", "foreign:Q"},
      {"--bogus", "1"},          {"--addr"},             {"stray"},
  };
  for (const auto &args : bad) {
    SimOptions o;
    std::string error;
    EXPECT_FALSE(Parse(args, &o, &error)) << args[0];
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace pelk::sim
