#include "interrupts.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>

namespace pelk::app {
namespace {

std::atomic<int> interrupts{0};
std::atomic<bool> closing{false};
struct sigaction formerInt, formerTerm, formerHup;

void OnInterrupt(int) { interrupts.fetch_add(1); }
void OnHangUp(int) { closing.store(true); }

void Install(int signal, void (*handler)(int), struct sigaction *former) {
  struct sigaction action{};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, former);
}

}  // namespace

InterruptWatch::InterruptWatch() {
  Install(SIGINT, OnInterrupt, &formerInt);
  Install(SIGTERM, OnInterrupt, &formerTerm);
  Install(SIGHUP, OnHangUp, &formerHup);
}

InterruptWatch::~InterruptWatch() {
  sigaction(SIGINT, &formerInt, nullptr);
  sigaction(SIGTERM, &formerTerm, nullptr);
  sigaction(SIGHUP, &formerHup, nullptr);
}

void IgnoreBrokenPipes() {
  struct sigaction former{};
  Install(SIGPIPE, SIG_IGN, &former);
}

int InterruptWatch::Interrupts() const { return interrupts.load(); }
bool InterruptWatch::Closing() const { return closing.load(); }
void InterruptWatch::RunEnded() {}

std::thread StartUninterrupted(std::function<void()> work) {
  sigset_t watched, former;
  sigemptyset(&watched);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&watched, signal);
  pthread_sigmask(SIG_BLOCK, &watched, &former);  // the new thread inherits the mask
  std::thread thread(std::move(work));
  pthread_sigmask(SIG_SETMASK, &former, nullptr);
  return thread;
}

}  // namespace pelk::app
