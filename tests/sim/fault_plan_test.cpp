#include "fault_plan.h"

#include <gtest/gtest.h>

namespace pelk::sim {
namespace {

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

  f = Parsed("reply:b:590000");
  EXPECT_EQ(f.kind, FaultKind::Reply);
  EXPECT_EQ(f.k, 0u);
  EXPECT_EQ(f.bytes, (std::vector<unsigned char>{0x59, 0x00, 0x00}));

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

TEST(FaultText, RejectsBadSpecs) {
  for (const char *text : {"", "drop", "bogus:B", "drop:Z", "drop:BB", "drop:B@0", "drop:B@x",
                           "drop:B:1", "reply:b", "reply:b:5", "reply:b:5G", "short:g:-1",
                           "short:g", "corrupt:B:1:1", "corrupt:g:0x10000:1", "corrupt:g:1:0x100",
                           "lose:*:101", "lose:*@2:5", "lose:*:x", "noerase:B", "late:P:1:2"}) {
    Fault f;
    std::string error;
    EXPECT_FALSE(ParseFault(text, &f, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

TEST(FaultPlan, PicksTheKthOfACommandOrOfAll) {
  FaultPlan plan;
  plan.Add(Parsed("drop:B@2"));
  plan.Add(Parsed("dup:B"));
  plan.Add(Parsed("empty:*@5"));
  EXPECT_EQ(plan.For('B', 1, 1).size(), 1u);  // dup only
  EXPECT_EQ(plan.For('B', 2, 2).size(), 2u);  // drop and dup
  EXPECT_EQ(plan.For('g', 2, 5).size(), 1u);  // the 5th request of any kind
  EXPECT_TRUE(plan.For('g', 1, 1).empty());
}

TEST(FaultPlan, LossFollowsItsSeed) {
  FaultPlan a(7), b(7);
  int lost = 0;
  for (int i = 0; i < 1000; ++i) {
    const bool la = a.Lose(30);
    EXPECT_EQ(la, b.Lose(30));
    lost += la;
  }
  EXPECT_GT(lost, 200);
  EXPECT_LT(lost, 400);
  EXPECT_FALSE(a.Lose(0));
  EXPECT_TRUE(a.Lose(100));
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
  // X has no reply to shape: only the request faults take it.
  for (const char *text : {"drop:X", "lose:X:5", "nowrite:g", "nowrite:B:101", "nowrite:B:1:2",
                           "lose-request:*@2:5", "lose-request:X", "drop-request:Z",
                           "drop-request:Q:1"}) {
    std::string error;
    EXPECT_FALSE(ParseFault(text, &f, &error)) << text;
  }
}

TEST(FaultPlan, EachRandomFaultDrawsFromItsOwnStream) {
  FaultPlan plain(5), mixed(5);
  int differentRequests = 0;
  for (int i = 0; i < 200; ++i) {
    // Request and write draws in between leave the reply draws as they were.
    differentRequests += mixed.LoseRequest(50) != mixed.SkipWrite(50);
    EXPECT_EQ(plain.Lose(50), mixed.Lose(50)) << i;
  }
  EXPECT_GT(differentRequests, 0);
}

}  // namespace
}  // namespace pelk::sim
