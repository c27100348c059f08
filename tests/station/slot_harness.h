// A slot machine driven on a fake clock: a fixture whose units answer the
// probes by their MACs, sessions and boot checks the test ends by hand, and
// a log that writes (or fails to).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "slot_machine.h"

namespace pelk::station {

class SlotHarness : public testing::Test {
 protected:
  SlotHarness();

  void Begin();
  // The answer of the unit with MAC text mac to the latest probe.
  ProbeAnswer AnswerOf(const std::string &mac, int probe) const;
  // Forgets the fixture's and the log's state, for the next row of a table.
  void Reset();
  // Carries out every action the machine has, answering probes at once.
  void Carry();
  // Runs the clock for ms, waking the machine whenever it asks.
  void RunFor(std::int64_t ms);
  void EndSession(SessionOutcome outcome, SessionStep step, long firstDifference = -1,
                  const std::string &error = "");
  void BootCheck(bool ok, const std::string &error = "");
  // Runs until a session starts (or ms passes); true if one did.
  bool RunUntilSession(std::int64_t ms);

  std::vector<SessionJob> Jobs() const;
  std::size_t Count(SlotAction::Kind kind) const;
  SlotState State() const { return machine->View().state; }

  SlotSettings settings;
  std::shared_ptr<StationImage> image;
  std::unique_ptr<SlotMachine> machine;
  std::int64_t now = 0;

  // The fixture.
  std::vector<std::string> units;  // MACs ("02:00:00:00:00:0a") answering at the slot's address
  PresenceMethod method = PresenceMethod::Arp;
  bool routed = false;
  bool recordsFail = false;
  bool powerFails = false;

  std::vector<SlotAction> actions;  // every action, in order
  std::vector<UnitStart> starts;  // written before each flash
  std::vector<UnitRecord> records;
  std::vector<bool> unitDone;
  bool sessionRunning = false;
  bool bootCheckRunning = false;
};

}  // namespace pelk::station
