// The seek probe against the fake device's three kinds of 'A', with lost
// replies, and its choice of where to probe.
#include "pelk/seek_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fake_device.h"

using pelk::SeekProbe;
using pelk::SeekUse;
using pelk_test::Delivery;
using pelk_test::FakeDevice;
using pelk_test::Fault;
using pelk_test::Seek;
using Bytes = std::vector<unsigned char>;

namespace {

constexpr unsigned kBlock = 16;
const auto kAnyLength = [](unsigned) { return true; };

// 0x110 bytes that repeat every block, so no block start before 0x110
// tells a seeking device from one at 0; then bytes that do.
Bytes Known() {
  std::mt19937 random(11);
  Bytes known(0x200);
  for (std::size_t i = 0; i < known.size(); ++i) {
    known[i] = i < 0x110 ? static_cast<unsigned char>(0x30 + i % kBlock) : static_cast<unsigned char>(random() & 0x7F);
  }
  return known;
}

struct ProbeRun {
  SeekUse verdict = SeekUse::Unproven;
  std::string commands;  // the first byte of each request sent
  std::vector<Bytes> sent;
  bool pointerKnown = false;
  Bytes readAfter;      // 4 bytes read after the probe ...
  Bytes expectedAfter;  // ... and the flash's bytes where the probe says the pointer is
};

// The probe's requests to a device in programming mode, one at a time; a
// request in `lost` (counted from 0) has its reply lost.
ProbeRun Probe(Seek seek, const std::set<std::size_t> &lost, long badByte = -1) {
  const Bytes known = Known();
  Bytes flash = known;
  flash.resize(0x400, 0xFF);
  FakeDevice device(kBlock, flash);
  device.seek = seek;
  device.badByte = badByte;
  std::vector<Delivery> replies;
  device.Receive(1200, {'X'}, 0, 0, &replies);
  device.Receive(3000, {'P'}, 1, 100, &replies);

  SeekProbe::Site site;
  EXPECT_TRUE(SeekProbe::Choose(known, kBlock, kAnyLength, &site));
  SeekProbe probe(known, site);
  ProbeRun run;
  std::int64_t now = 200;
  for (std::size_t n = 0; !probe.Decided() && n < 20; ++n, now += 10) {
    const SeekProbe::Request request = probe.Next();
    run.sent.push_back(request.bytes);
    run.commands += static_cast<char>(request.bytes.at(0));
    replies.clear();
    Fault fault;
    fault.replyLost = lost.count(n) > 0;
    device.faults[n + 2] = fault;
    device.Receive(3000, request.bytes, n + 2, now, &replies);
    if (replies.empty()) {
      probe.Unanswered();
    } else {
      probe.Answered(replies[0].bytes.data(), replies[0].bytes.size());
    }
  }
  run.verdict = probe.Verdict();
  EXPECT_EQ(probe.Requests(), run.sent.size());
  std::size_t at = 0;
  run.pointerKnown = probe.PointerKnown(&at);
  if (run.pointerKnown) {
    replies.clear();
    device.Receive(3000, {'g', 0, 4, 'F'}, run.sent.size() + 2, now, &replies);
    run.readAfter = replies.at(0).bytes;
    run.expectedAfter.assign(flash.begin() + static_cast<long>(at), flash.begin() + static_cast<long>(at + 4));
  }
  return run;
}

TEST(SeekProbe, TellsTheThreeKindsApartWithReadsOnly) {
  const struct {
    const char *name;
    Seek seek;
    std::set<std::size_t> lost;
    long badByte;
    SeekUse verdict;
    const char *commands;
  } cases[] = {
      {"seeks", Seek::On, {}, -1, SeekUse::Used, "Ag"},
      {"ignores", Seek::Off, {}, -1, SeekUse::Ignored, "Ag"},
      {"refuses", Seek::Refuse, {}, -1, SeekUse::Refused, "AAA"},
      {"seeks, 'A' reply lost", Seek::On, {0}, -1, SeekUse::Used, "AAg"},
      {"seeks, read reply lost", Seek::On, {1}, -1, SeekUse::Used, "AgAg"},
      {"ignores, read reply lost", Seek::Off, {1}, -1, SeekUse::Ignored, "AgAg"},
      {"seeks, both reads lost", Seek::On, {1, 3}, -1, SeekUse::Unproven, "AgAg"},
      {"seeks, every 'A' reply lost", Seek::On, {0, 1, 2}, -1, SeekUse::Refused, "AAA"},
      {"reads odd bytes at the site", Seek::On, {}, 0x112, SeekUse::Unproven, "Ag"},
      {"reads odd bytes at 0", Seek::Off, {}, 0x2, SeekUse::Unproven, "Ag"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const ProbeRun run = Probe(c.seek, c.lost, c.badByte);
    EXPECT_EQ(run.verdict, c.verdict);
    EXPECT_EQ(run.commands, c.commands);
    // The site's address, high byte first; reads of a few bytes, never 1.
    std::set<unsigned> lengths;
    for (const Bytes &request : run.sent) {
      if (request[0] == 'A') {
        EXPECT_EQ(request, (Bytes{'A', 0x01, 0x10}));
      } else {
        ASSERT_EQ(request.size(), 4u);
        lengths.insert(request[1] * 256u + request[2]);
      }
    }
    EXPECT_EQ(lengths.size(), std::count(run.commands.begin(), run.commands.end(), 'g'))
        << "a second round reads another length";
    for (unsigned length : lengths) EXPECT_TRUE(length >= 2 && length <= kBlock);
    // The pointer is known only after an answered read that fitted, and then
    // it is right.
    EXPECT_EQ(run.pointerKnown, c.verdict == SeekUse::Used || c.verdict == SeekUse::Ignored);
    EXPECT_EQ(run.readAfter, run.expectedAfter);
  }
}

TEST(SeekProbe, ChoosesABlockStartWhoseBytesOccurNowhereElse) {
  std::mt19937 random(5);
  Bytes varied(0x100);
  for (unsigned char &b : varied) b = static_cast<unsigned char>(random() & 0x7F);
  Bytes copied = varied;  // the bytes at 16 are also at 0x43: a device reading there would pass
  std::copy(varied.begin() + 16, varied.begin() + 24, copied.begin() + 0x43);
  Bytes fiveCopied = varied;  // so are those at the first five block starts
  for (std::size_t site = 1; site <= 5; ++site)
    std::copy(varied.begin() + 16 * site, varied.begin() + 16 * site + 8, fiveCopied.begin() + 0xB3 + 8 * site);
  Bytes erasedFirst = varied;  // the second block erased
  std::fill(erasedFirst.begin() + 16, erasedFirst.begin() + 32, 0xFF);
  const Bytes known = Known();
  const Bytes repeating(known.begin(), known.begin() + 0x110);  // every block as the first
  const auto noEight = [](unsigned length) { return length != 8; };
  const struct {
    const char *name;
    Bytes known;
    unsigned blockSize;
    std::function<bool(unsigned)> lengthFree;
    bool found;
    std::size_t address;
    std::vector<unsigned> lengths;
  } cases[] = {
      {"varied bytes", varied, 16, kAnyLength, true, 16, {8, 7}},
      {"the site's bytes elsewhere too", copied, 16, kAnyLength, true, 32, {8, 7}},
      {"the first five sites' bytes elsewhere too", fiveCopied, 16, kAnyLength, true, 96, {8, 7}},
      {"an erased block", erasedFirst, 16, kAnyLength, true, 32, {8, 7}},
      {"a held length", varied, 16, noEight, true, 16, {7, 6}},
      {"a small block", varied, 4, kAnyLength, true, 4, {4, 3}},
      {"block size 2", varied, 2, kAnyLength, true, 2, {2}},
      {"block size 1: a read would look like a CR", varied, 1, kAnyLength, false, 0, {}},
      {"every length held", varied, 16, [](unsigned) { return false; }, false, 0, {}},
      {"bytes at every block start as at 0", repeating, 16, kAnyLength, false, 0, {}},
      {"erased flash", Bytes(0x100, 0xFF), 16, kAnyLength, false, 0, {}},
      {"nothing known past the first block", Bytes(varied.begin(), varied.begin() + 20), 16, kAnyLength,
       false, 0, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SeekProbe::Site site;
    ASSERT_EQ(SeekProbe::Choose(c.known, c.blockSize, c.lengthFree, &site), c.found);
    if (!c.found) continue;
    EXPECT_EQ(site.address, c.address);
    EXPECT_EQ(site.lengths, c.lengths);
  }
}

}  // namespace
