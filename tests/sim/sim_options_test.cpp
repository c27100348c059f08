/*
 * Checks how a pelk-sim command line turns into a SimOptions: the defaults, the settings shared by
 * the devices, the entries of --device, and the command lines that are refused. The tests go
 * through Parse and then look in two places: the shared fields such as o.device, and the list
 * o.devices, which holds the setup of each simulated device after the shared values and its own
 * have been put together. File names are compared as text. A refusal has to come with a non-empty
 * error text.
 */
#include "sim_options.h"

#include <gtest/gtest.h>

namespace pelk::sim {
namespace {

// The vector is taken by value so that the program name can go in front, where argv[0] belongs,
// without changing the caller's list. Only pointers are kept, so the texts must outlive the call.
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
  EXPECT_EQ(o.snmpPort, 161);
  EXPECT_FALSE(o.pingFollowsState);
  EXPECT_FALSE(o.device.neverBoots);
  EXPECT_FALSE(o.device.sysDescr);
  EXPECT_EQ(o.device.seek, Seek::Off);
  EXPECT_EQ(o.device.queueDepth, 0u);
  EXPECT_EQ(o.device.serviceTimeMs, 0);

  // This parses into the same object a second time, and o.devices must then hold one device, not
  // one per call. 65535 and 0x10000 are the largest sizes accepted here; the next test refuses
  // each of them plus one.
  ASSERT_TRUE(Parse({"--block-size", "65535", "--flash-size", "0x10000", "--flash", "f.hex",
                     "--fault", "drop:B@1", "--fault", "foreign:Q", "--foreign-addr", "198.18.1.3",
                     "--boot-time", "0", "--never-boots", "--reply-delay", "20", "--seed", "9",
                     "--ping-follows-state", "--sys-descr", "PELK 2.1, build 7", "--snmp-port", "1161",
                     "--seek", "on", "--queue", "1", "--service-time", "3"},
                    &o, &error))
      << error;
  EXPECT_EQ(o.device.blockSize, 65535u);
  EXPECT_EQ(o.device.flashSize, 0x10000u);
  // No --save is given, so the save name comes from --flash.
  EXPECT_EQ(o.saveFile, "f.hex");
  EXPECT_EQ(o.faults.size(), 2u);
  EXPECT_EQ(o.device.bootTimeMs, 0);
  EXPECT_EQ(o.device.replyDelayMs, 20);
  EXPECT_EQ(o.seed, 9u);
  EXPECT_TRUE(o.pingFollowsState);
  EXPECT_EQ(o.snmpPort, 1161);
  ASSERT_EQ(o.devices.size(), 1u);
  // These are read from the device's own setup, not from o.device, to show that the shared options
  // reach it.
  EXPECT_TRUE(o.devices[0].device.neverBoots);
  EXPECT_EQ(o.devices[0].device.sysDescr, "PELK 2.1, build 7");
  EXPECT_EQ(o.devices[0].device.seek, Seek::On);
  EXPECT_EQ(o.devices[0].device.queueDepth, 1u);
  EXPECT_EQ(o.devices[0].device.serviceTimeMs, 3);
}

TEST(SimOptions, RejectsBadCommandLines) {
  // Each entry has one thing wrong: a value just out of range, an unknown word, or an option
  // without its value. The fault foreign:Q is valid in the test above and fails here because no
  // --foreign-addr comes with it.
  const std::vector<std::vector<const char *>> bad = {
      {"--block-size", "65536"}, {"--flash-size", "0"},  {"--flash-size", "0x10001"},
      {"--boot-time", "-1"},     {"--fault", "drop:Z"},  {"--fault", "foreign:Q"},
      {"--seek", "yes"},         {"--seek"},             {"--queue", "-1"},
      {"--service-time", "x"},
      {"--bogus", "1"},          {"--addr"},             {"stray"},
  };
  for (const auto &args : bad) {
    SimOptions o;
    std::string error;
    EXPECT_FALSE(Parse(args, &o, &error)) << args[0];
    EXPECT_FALSE(error.empty());
  }
}

TEST(SimOptions, OneDeviceByDefaultAsBefore) {
  SimOptions o;
  std::string error;
  ASSERT_TRUE(Parse({"--flash", "f.hex", "--log", "-", "--seed", "4", "--fault", "drop:B@1"}, &o,
                    &error))
      << error;
  ASSERT_EQ(o.devices.size(), 1u);
  const DeviceSetup &d = o.devices[0];
  EXPECT_EQ(d.addr, "");  // any address
  EXPECT_EQ(d.flashFile, "f.hex");
  EXPECT_EQ(d.saveFile, "f.hex");
  EXPECT_EQ(d.logFile, "-");
  EXPECT_EQ(d.seed, 4u);
  EXPECT_EQ(d.faults.size(), 1u);

  SimOptions any;
  // Without --addr the device has no address to put into the name, so {addr} becomes "any".
  ASSERT_TRUE(Parse({"--flash", "f-{addr}.hex"}, &any, &error)) << error;
  EXPECT_EQ(any.devices[0].saveFile, "f-any.hex");
}

// Consecutive devices from --addr, then --device changing one of them and
// adding another; file names take each device's address.
TEST(SimOptions, ManyDevicesWithSettingsOfTheirOwn) {
  SimOptions o;
  std::string error;
  ASSERT_TRUE(Parse({"--addr", "198.18.7.254", "--devices", "3", "--flash", "d-{addr}.hex",
                     "--log", "all.log", "--seed", "7", "--fault", "lose:*:5", "--reply-delay", "1",
                     "--device", "198.18.8.0,block-size=512,fault=nowrite:B,seed=99,reply-delay=3,erase-time=40",
                     "--device", "198.18.9.1,flash=x.hex,log={addr}.log,delays=d-{addr}.txt,never-boots=1,sys-descr=v3,seek=refuse,queue=2"},
                    &o, &error))
      << error;
  ASSERT_EQ(o.devices.size(), 4u);
  const std::vector<std::string> addrs = {"198.18.7.254", "198.18.7.255", "198.18.8.0", "198.18.9.1"};
  // A device's seed is the shared seed plus its place in the list: 7, 8, then 10 for the fourth.
  // The third would get 9 but sets 99 itself, which does not shift the one after it.
  const std::vector<unsigned> seeds = {7, 8, 99, 10};
  for (std::size_t i = 0; i < addrs.size(); ++i) {
    EXPECT_EQ(o.devices[i].addr, addrs[i]);
    EXPECT_EQ(o.devices[i].seed, seeds[i]);
  }
  EXPECT_EQ(o.devices[0].flashFile, "d-198.18.7.254.hex");
  EXPECT_EQ(o.devices[1].saveFile, "d-198.18.7.255.hex");
  EXPECT_EQ(o.devices[1].logFile, "all.log");
  EXPECT_EQ(o.devices[1].device.replyDelayMs, 1);
  const DeviceSetup &own = o.devices[2];
  EXPECT_EQ(own.device.blockSize, 512u);
  EXPECT_EQ(own.device.replyDelayMs, 3);
  EXPECT_EQ(own.device.eraseTimeMs, 40);
  // A fault= entry adds to the shared faults instead of replacing them, so the shared one stays at
  // index 0. The device before it must still have just the one.
  ASSERT_EQ(own.faults.size(), 2u);  // the shared one and its own
  EXPECT_EQ(own.faults[1].kind, FaultKind::NoWrite);
  EXPECT_EQ(o.devices[1].faults.size(), 1u);
  EXPECT_EQ(o.devices[3].flashFile, "x.hex");
  EXPECT_EQ(o.devices[3].delaysFile, "d-198.18.9.1.txt");
  EXPECT_EQ(o.devices[1].delaysFile, "");
  EXPECT_EQ(o.devices[3].saveFile, "x.hex");
  EXPECT_EQ(o.devices[3].logFile, "198.18.9.1.log");
  EXPECT_TRUE(o.devices[3].device.neverBoots);
  EXPECT_EQ(o.devices[3].device.sysDescr, "v3");
  EXPECT_EQ(o.devices[3].device.seek, Seek::Refuse);
  EXPECT_EQ(o.devices[3].device.queueDepth, 2u);
  EXPECT_EQ(o.devices[2].device.seek, Seek::Off);
  EXPECT_FALSE(o.devices[2].device.neverBoots);
  EXPECT_FALSE(o.devices[2].device.sysDescr);

  // Only --device: exactly those devices.
  SimOptions only;
  // The third entry repeats the first address, so it changes that device and the list stays at
  // two. Without --addr no device for any address is added.
  ASSERT_TRUE(Parse({"--device", "127.0.0.5", "--device", "127.0.0.9,block-size=16",
                     "--device", "127.0.0.5,boot-time=0"},
                    &only, &error))
      << error;
  ASSERT_EQ(only.devices.size(), 2u);
  EXPECT_EQ(only.devices[0].device.bootTimeMs, 0);
  EXPECT_EQ(only.devices[1].device.blockSize, 16u);
}

TEST(SimOptions, RejectsBadDeviceLists) {
  // One character more than the longest text allowed. Both strings are named variables because the
  // table below keeps only their c_str() pointers.
  const std::string longText(kMaxSysDescrLength + 1, 'v');
  const std::string longEntry = "10.0.0.1,sys-descr=" + longText;
  const std::vector<std::vector<const char *>> bad = {
      {"--devices", "2"},  // no first address
      {"--addr", "10.0.0.1", "--devices", "0"},
      {"--addr", "10.0.0.1", "--devices", "1025"},
      {"--addr", "255.255.255.254", "--devices", "3"},
      {"--addr", "10.0.0.1", "--devices", "2", "--flash", "same.hex"},  // one save file for two
      {"--device", "10.0.0.1", "--device", "10.0.0.2", "--save", "same.hex"},
      {"--device", "10.0.0"},
      {"--device", "10.0.0.1,bogus=1"},
      {"--device", "10.0.0.1,block-size"},
      {"--device", "10.0.0.1,block-size=x"},
      {"--device", "10.0.0.1,fault=drop:Z"},
      {"--device", "10.0.0.1,fault=foreign:Q"},  // no --foreign-addr
      {"--erase-time", "-5"},
      {"--device", "10.0.0.1,never-boots=2"},
      {"--sys-descr", longText.c_str()},
      {"--device", longEntry.c_str()},
      {"--addr", "10.0.0.1", "--devices", "2", "--ping-follows-state"},  // one namespace setting
  };
  for (const auto &args : bad) {
    SimOptions o;
    std::string error;
    EXPECT_FALSE(Parse(args, &o, &error)) << args[0] << " " << (args.size() > 1 ? args[1] : "");
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace pelk::sim
