#include "fault_plan.h"

#include <gtest/gtest.h>

#include <functional>

namespace pelk::sim {
namespace {

// Uses EXPECT_TRUE because gtest's fatal assertions need a function that returns void. After a
// failed parse the caller goes on with whatever f holds, so the message carries the text and the
// parser's error.
Fault Parsed(const std::string &text) {
  Fault f;
  std::string error;
  EXPECT_TRUE(ParseFault(text, &f, &error)) << text << ": " << error;
  return f;
}

TEST(FaultText, ParsesEveryKind) {
  Fault f = Parsed("drop:B@3");
  EXPECT_EQ(f.kind, FaultKind::Drop);
  EXPECT_EQ(f.command, 'B');
  EXPECT_EQ(f.k, 3u);

  // Without @K the field k is 0. The hex digits pair up into bytes, so 590000 gives 0x59, 0x00,
  // 0x00.
  f = Parsed("reply:b:590000");
  EXPECT_EQ(f.kind, FaultKind::Reply);
  EXPECT_EQ(f.k, 0u);
  EXPECT_EQ(f.bytes, (std::vector<unsigned char>{0x59, 0x00, 0x00}));

  // The closing colon matters: it gives an empty reply, while "reply:b" without one is rejected
  // below.
  EXPECT_TRUE(Parsed("reply:e@2:").bytes.empty());
  EXPECT_EQ(Parsed("short:g@4:100").value, 100u);
  f = Parsed("corrupt:g:0x0123:0x80");
  EXPECT_EQ(f.value, 0x123u);
  EXPECT_EQ(f.value2, 0x80u);
  EXPECT_EQ(Parsed("late:*@7:2000").value, 2000u);
  EXPECT_EQ(Parsed("late:*@7:2000").command, '*');
  EXPECT_EQ(Parsed("foreign:Q").bytes.size(), 0u);
  EXPECT_EQ(Parsed("foreign:Q:4E").bytes, (std::vector<unsigned char>{0x4E}));
  EXPECT_EQ(Parsed("lose:*:12.5").percent, 12.5);
  EXPECT_EQ(Parsed("empty:A").kind, FaultKind::Empty);
  EXPECT_EQ(Parsed("dup:E").kind, FaultKind::Duplicate);
  EXPECT_EQ(Parsed("big:g@1").kind, FaultKind::Big);
  EXPECT_EQ(Parsed("noerase:e").kind, FaultKind::NoErase);
}

TEST(FaultText, ParsesTimingFaults) {
  const struct {
    const char *text;
    FaultKind kind;
    char command;
    unsigned value, value2;
    double percent;
  } cases[] = {
      {"commit:B:4096:150", FaultKind::Commit, 'B', 4096, 150, 100},
      {"commit:B@3:0x100:0", FaultKind::Commit, 'B', 256, 0, 100},
      {"jitter:*:0:50", FaultKind::Jitter, '*', 0, 50, 100},
      {"jitter:g:7:7", FaultKind::Jitter, 'g', 7, 7, 100},
      {"tail:*:1:300", FaultKind::Tail, '*', 300, 0, 1},
      {"every:B:13:400", FaultKind::Every, 'B', 13, 400, 100},
      {"dups:*:8:15:45", FaultKind::Dups, '*', 15, 45, 8},
      {"dups:g:2.5", FaultKind::Dups, 'g', 0, 0, 2.5},  // the copy at once
      {"late:B:7:400", FaultKind::Every, 'B', 7, 400, 100},  // every K-th
      {"late:*:5:150", FaultKind::Every, '*', 5, 150, 100},
      {"link:20", FaultKind::Link, '*', 20, 0, 100},
  };
  for (const auto &c : cases) {
    const Fault f = Parsed(c.text);
    EXPECT_EQ(f.kind, c.kind) << c.text;
    EXPECT_EQ(f.command, c.command) << c.text;
    EXPECT_EQ(f.value, c.value) << c.text;
    EXPECT_EQ(f.value2, c.value2) << c.text;
    EXPECT_EQ(f.percent, c.percent) << c.text;
  }
}

TEST(FaultText, RejectsBadSpecs) {
  for (const char *text : {"", "drop", "bogus:B", "drop:Z", "drop:BB", "drop:B@0", "drop:B@x",
                           "drop:B:1", "reply:b", "reply:b:5", "reply:b:5G", "short:g:-1",
                           "short:g", "corrupt:B:1:1", "corrupt:g:0x10000:1", "corrupt:g:1:0x100",
                           "lose:*:101", "lose:*@2:5", "lose:*:x", "noerase:B",
                           // late with a period: as every, no @K beside it
                           "late:P@2:1:2", "late:P:0:2", "late:P:1:2:3",
                           // a link names no command
                           "link", "link:*:20", "link:B", "link:-1",
                           // page commits: on writes only, a page of at least one byte
                           "commit:g:4096:10", "commit:B:0:10", "commit:B:4096", "commit:B:0x10000:1",
                           // reply delays: LO <= HI, a period from 1, no @K beside a period
                           "jitter:*:50:10", "jitter:*:5", "tail:*:101:300", "tail:*:1",
                           "every:*:0:60", "every:*@2:5:60", "every:*:5",
                           "dups:*", "dups:*:101", "dups:*:5:10", "dups:*:5:45:15", "dups:*@2:5"}) {
    Fault f;
    std::string error;
    EXPECT_FALSE(ParseFault(text, &f, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

TEST(FaultPlan, PicksTheKthOfACommandOrOfAll) {
  // For takes the command, the request's number among those of that command, and its number among
  // all requests. "drop:B@2" compares K with the first number, "empty:*@5" with the second, and
  // "dup:B", having no K, hits each B.
  FaultPlan plan;
  plan.Add(Parsed("drop:B@2"));
  plan.Add(Parsed("dup:B"));
  plan.Add(Parsed("empty:*@5"));
  EXPECT_EQ(plan.For('B', 1, 1).size(), 1u);  // dup only
  EXPECT_EQ(plan.For('B', 2, 2).size(), 2u);  // drop and dup
  EXPECT_EQ(plan.For('g', 2, 5).size(), 1u);  // the 5th request of any kind
  EXPECT_TRUE(plan.For('g', 1, 1).empty());
}

// The share of draws that hit is the percent asked for, and a plan repeats
// its draws for the same seed.
TEST(FaultPlan, DrawsHitAtTheirRateAndRepeatForASeed) {
  FaultPlan a(7), b(7);
  const struct {
    const char *name;
    bool (FaultPlan::*draw)(double);
  } draws[] = {{"lose", &FaultPlan::Lose},       {"lose-request", &FaultPlan::LoseRequest},
               {"nowrite", &FaultPlan::SkipWrite}, {"tail", &FaultPlan::Tail},
               {"dups", &FaultPlan::Duplicate},
               {"dup-request", &FaultPlan::DuplicateRequest}};
  for (const auto &d : draws) {
    int hits = 0;
    for (int i = 0; i < 4000; ++i) {
      const bool hit = (a.*d.draw)(30);
      EXPECT_EQ(hit, (b.*d.draw)(30)) << d.name << " " << i;
      hits += hit;
    }
    EXPECT_NEAR(hits, 1200, 150) << d.name;  // 30 %, about 5 standard deviations
    EXPECT_FALSE((a.*d.draw)(0)) << d.name;
    EXPECT_TRUE((a.*d.draw)(100)) << d.name;
  }
}

TEST(FaultPlan, DrawnDelaysSpreadOverTheirWholeRange) {
  FaultPlan plan(3);
  for (unsigned (FaultPlan::*draw)(unsigned, unsigned) :
       {&FaultPlan::Jitter, &FaultPlan::DuplicateDelay, &FaultPlan::DuplicateRequestDelay}) {
    std::vector<int> seen(11);
    for (int i = 0; i < 2000; ++i) {
      const unsigned ms = (plan.*draw)(20, 30);
      ASSERT_GE(ms, 20u);
      ASSERT_LE(ms, 30u);
      ++seen[ms - 20];
    }
    for (int count : seen) EXPECT_GT(count, 100);  // each about 182 times
    EXPECT_EQ((plan.*draw)(9, 9), 9u);
  }
}

TEST(FaultText, RequestLossAndWritesThatDoNotStick) {
  Fault f = Parsed("drop-request:X@1");
  EXPECT_EQ(f.kind, FaultKind::DropRequest);
  EXPECT_EQ(f.command, 'X');
  EXPECT_EQ(f.k, 1u);
  f = Parsed("lose-request:*:2.5");
  EXPECT_EQ(f.kind, FaultKind::LoseRequest);
  EXPECT_EQ(f.percent, 2.5);
  f = Parsed("lose-reply:g:10");
  EXPECT_EQ(f.kind, FaultKind::Lose);
  EXPECT_EQ(f.percent, 10);
  f = Parsed("nowrite:B@4");
  EXPECT_EQ(f.kind, FaultKind::NoWrite);
  EXPECT_EQ(f.k, 4u);
  EXPECT_EQ(f.percent, 100);  // every block it hits
  EXPECT_EQ(Parsed("nowrite:B:30").percent, 30);
  f = Parsed("dup-request:B@3");
  EXPECT_EQ(f.kind, FaultKind::DupRequest);
  EXPECT_EQ(f.k, 3u);
  EXPECT_EQ(f.percent, 100);  // every request it hits
  EXPECT_EQ(f.value2, 0u);    // the copy at once
  f = Parsed("dup-request:*:0.5:20:40");
  EXPECT_EQ(f.percent, 0.5);
  EXPECT_EQ(f.value, 20u);
  EXPECT_EQ(f.value2, 40u);
  EXPECT_EQ(Parsed("dup-request:X").command, 'X');
  // X has no reply to shape: only the request faults take it.
  for (const char *text : {"drop:X", "lose:X:5", "nowrite:g", "nowrite:B:101", "nowrite:B:1:2",
                           "lose-request:*@2:5", "lose-request:X", "drop-request:Z",
                           "drop-request:Q:1", "dup-request:B:101", "dup-request:B:1:5",
                           "dup-request:B:1:9:5", "dup-request:Z"}) {
    std::string error;
    EXPECT_FALSE(ParseFault(text, &f, &error)) << text;
  }
}

// Draws of one stream leave every other stream as it was, whatever the seed.
TEST(FaultPlan, EachRandomFaultDrawsFromItsOwnStream) {
  const std::vector<std::function<int(FaultPlan &)>> streams = {
      [](FaultPlan &p) { return int(p.Lose(50)); },
      [](FaultPlan &p) { return int(p.LoseRequest(50)); },
      [](FaultPlan &p) { return int(p.SkipWrite(50)); },
      [](FaultPlan &p) { return int(p.Tail(50)); },
      [](FaultPlan &p) { return int(p.Duplicate(50)); },
      [](FaultPlan &p) { return int(p.Jitter(0, 1000)); },
      [](FaultPlan &p) { return int(p.DuplicateDelay(0, 1000)); },
      [](FaultPlan &p) { return int(p.DuplicateRequest(50)); },
      [](FaultPlan &p) { return int(p.DuplicateRequestDelay(0, 1000)); },
  };
  for (std::uint32_t seed : {0u, 5u, 0xFFFFFFFFu}) {
    for (std::size_t watched = 0; watched < streams.size(); ++watched) {
      FaultPlan plain(seed), mixed(seed);
      for (int i = 0; i < 100; ++i) {
        for (std::size_t other = 0; other < streams.size(); ++other) {
          if (other != watched) streams[other](mixed);
        }
        ASSERT_EQ(streams[watched](plain), streams[watched](mixed)) << seed << " " << watched << " " << i;
      }
    }
  }
}

}  // namespace
}  // namespace pelk::sim
