// Ctrl-C and the like while the station runs, one file per platform (unix/,
// win/). The handlers only count; the main thread asks and acts.
//   Linux:   SIGINT and SIGTERM are interrupts; SIGHUP (the terminal went
//            away) closes.
//   Windows: Ctrl-C and Ctrl-Break are interrupts; closing the console (or a
//            log-off or shut-down) closes, and its handler holds the process
//            until RunEnded, within the few seconds Windows allows.
#pragma once

#include <functional>
#include <thread>

namespace pelk::app {

class InterruptWatch {
 public:
  InterruptWatch();   // installs the handlers
  ~InterruptWatch();  // puts the former ones back
  InterruptWatch(const InterruptWatch &) = delete;
  InterruptWatch &operator=(const InterruptWatch &) = delete;

  int Interrupts() const;  // how many came so far
  bool Closing() const;    // the console or terminal is going away
  // The station's run is over (its last record written): a closing console may end the process.
  void RunEnded();
};

// A --json-lines reader that goes away must not end the station with
// SIGPIPE: its write fails instead, and the station halts with the reason.
// Called before anything is written. Windows has no such signal.
void IgnoreBrokenPipes();

// Runs work on a new thread that takes none of the signals above, so they
// all come to the thread that watches for them.
std::thread StartUninterrupted(std::function<void()> work);

}  // namespace pelk::app
