// Namespace test bed for the end-to-end and GUI tests.
//
// Everything lives in namespace pelk::testbed; link the static library
// `pelk-testbed` and include "testbed.h" (tests/testbed is on its include path).
//
//   std::string why;
//   if (!NamespacesAvailable(&why)) GTEST_SKIP() << why;
//   NetnsPair net;                       // two namespaces joined by a veth pair
//   ASSERT_TRUE(net.Ok()) << net.Error();
//   //  net.HostNs()  / net.HostAddr()      198.18.N.1  (program under test)
//   //  net.DeviceNs()/ net.DeviceAddr()    198.18.N.2  (pelk-sim)
//   //  net.ForeignAddr()                   198.18.N.3  (foreign sender, device ns)
//
//   SimOptions opt;                      // see sim_device.h for every field
//   opt.blockSize = 512;
//   opt.faults = {"drop:B@3", "reply:e:59"};   // pelk-sim --fault syntax
//   SimDevice sim(net, opt);
//   ASSERT_TRUE(sim.Start()) << sim.Error();   // waits until its sockets are bound
//
//   TempDir work;
//   Process cli({PELK_FLASHER_CLI, "fw.hex", net.DeviceAddr()},
//               {net.HostNs(), work.Path()});
//   ProcessResult r = cli.Run(20000);    // start, wait at most 20 s
//   ASSERT_FALSE(r.timedOut) << r.Describe();
//
//   sim.Stop();                          // SIGTERM: pelk-sim saves its flash
//   std::vector<unsigned char> flash = sim.Flash();     // whole flash, byte for byte
//   std::vector<std::string> log = sim.RequestLog();    // "B len=260 n=256 at=0x0000"
//
// Many devices: NetnsPair net(64) adds 198.18.N.10 .. 198.18.N.73 to the
// device namespace; SimOptions::devices = 64 serves them from one pelk-sim,
// deviceSettings gives one of them settings of its own, and sim.Addr(i),
// sim.Flash(i), sim.RequestLog(i) are device i's.
//
// NetnsScope / OpenUdpSocketIn let the test process itself speak UDP inside
// a namespace (the socket keeps its namespace after the scope ends).
// UnitBed (unit_bed.h): a station namespace with one interface per fixture
// and a unit namespace behind each, every unit at the same address.
//
// The pelk-sim binary is passed in SimOptions::simPath (default: the
// PELK_SIM_PATH compile definition that the library exports).
#pragma once

#include "netns_pair.h"
#include "process.h"
#include "sim_device.h"
#include "temp_dir.h"
#include "unit_bed.h"
#include "wine.h"
