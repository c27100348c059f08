// The console flashing run: reboot, find, programming mode, block size,
// read-back and backup, erase, write and restart, one status line per step.
#pragma once

// Exit statuses of the run.
enum RunResult {
  kRunAllSucceeded = 0,  // every device step succeeded
  kRunNotStarted = 1,    // ended before the erase: address, socket, memory or backup
  kRunStepFailed = 2,    // went through to the restart, but a step failed
};

// Flashes FlashMem[0 .. FlashMemUse) into the device at ip_addr.
int FlasherInit();
