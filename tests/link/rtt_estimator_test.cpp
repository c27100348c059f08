// The round-trip estimate of one kind of exchange: RFC 6298's smoothing and
// backoff, the Eifel response to a spurious timeout, and the patient wait.
#include <gtest/gtest.h>

#include "pelk/rtt_estimator.h"

using pelk::RttEstimator;

TEST(RttEstimator, FollowsTheSmoothedRoundTripWithinItsLimits) {
  RttEstimator estimator(RttEstimator::Limits{300, 3, 2000});
  EXPECT_EQ(estimator.WaitMs(), 300);  // before any sample
  estimator.Sample(100);               // SRTT 100, RTTVAR 50: 100 + 4 * 50
  EXPECT_EQ(estimator.WaitMs(), 300);
  estimator.Sample(200);  // RTTVAR 62.5, SRTT 112.5: 362.5, rounded up
  EXPECT_EQ(estimator.WaitMs(), 363);
  for (int i = 0; i < 200; ++i) estimator.Sample(0.2);
  // A steady LAN round trip: the floor of a few ms, not tens.
  EXPECT_EQ(estimator.WaitMs(), 3);
  RttEstimator slow(RttEstimator::Limits{200, 3, 1000});
  slow.Sample(900);
  EXPECT_EQ(slow.WaitMs(), 1000);
}

TEST(RttEstimator, DoublesOnEveryTimeoutUntilItsOwnKindAnswers) {
  RttEstimator estimator(RttEstimator::Limits{200, 3, 1000});
  estimator.Sample(10);  // 10 + 4 * 5 = 30
  estimator.Timeout();
  estimator.Timeout();
  EXPECT_EQ(estimator.WaitMs(), 120);
  for (int i = 0; i < 40; ++i) estimator.Timeout();
  EXPECT_EQ(estimator.WaitMs(), 1000);
  estimator.Answered();
  EXPECT_EQ(estimator.WaitMs(), 30);
}

TEST(RttEstimator, ASpuriousTimeoutRaisesTheEstimateToTheDelayAtOnce) {
  RttEstimator estimator(RttEstimator::Limits{200, 3, 2000});
  for (int i = 0; i < 50; ++i) estimator.Sample(1);
  const int before = estimator.WaitMs();
  estimator.Spurious(400);
  // The same delay does not time out again.
  EXPECT_GT(estimator.WaitMs(), 400);
  EXPECT_GT(estimator.WaitMs(), before);
  EXPECT_DOUBLE_EQ(estimator.SlowestMs(), 400);
  // Fast samples bring the plain wait back down; the patient wait keeps
  // the slowest reply in mind for a while.
  for (int i = 0; i < 31; ++i) estimator.Sample(1);
  EXPECT_GE(estimator.PatientWaitMs(0), 500);
  for (int i = 0; i < 169; ++i) estimator.Sample(1);
  EXPECT_LT(estimator.WaitMs(), 10);
}

// The slowest reply is forgotten by halves, 32 fast replies in a row each,
// unless it comes again; a reply slower than half of it is no fast one.
TEST(RttEstimator, TheSlowestReplyIsForgottenUnlessItComesAgain) {
  struct Case {
    const char *name;
    int every;       // every this-th reply is slow again (0: never)
    double slowMs;   // how slow
    double slowest;  // after 128 replies
  };
  const Case cases[] = {
      {"one hiccup", 0, 0, 400.0 / 16},
      {"the slow spot every 20th reply", 20, 400, 400},
      {"half as slow every 20th reply", 20, 250, 400},  // over half: the count starts again
      // Forgotten until the spot that repeats is over half of what is kept.
      {"a fifth as slow every 20th reply", 20, 80, 400.0 / 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RttEstimator estimator(RttEstimator::Limits{200, 3, 2000});
    estimator.Sample(1);
    estimator.Late(400);
    for (int i = 1; i <= 128; ++i) {
      estimator.Sample(c.every > 0 && i % c.every == 0 ? c.slowMs : 1);
    }
    EXPECT_DOUBLE_EQ(estimator.SlowestMs(), c.slowest);
  }
  // Forgetting lets the patient wait come back down to the plain one.
  RttEstimator estimator(RttEstimator::Limits{200, 3, 2000});
  estimator.Spurious(400);
  for (int i = 0; i < 32 * 9; ++i) estimator.Sample(1);
  EXPECT_LT(estimator.PatientWaitMs(0), 10);
}

TEST(RttEstimator, APatientWaitCoversTheRecoveryUpToTheCeiling) {
  RttEstimator estimator(RttEstimator::Limits{200, 3, 2000});
  estimator.Sample(1);
  EXPECT_EQ(estimator.PatientWaitMs(40), 40);
  EXPECT_GE(estimator.PatientWaitMs(0), estimator.WaitMs());
  EXPECT_EQ(estimator.PatientWaitMs(1e9), 2000);
}
