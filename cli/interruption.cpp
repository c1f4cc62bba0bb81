// One flag and the loops to wake, under one mutex: a request that arrives
// while a loop is being added or removed still wakes every loop alive, and
// never one that is gone.
#include "cli/interruption.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace battery::cli {

namespace {

struct State {
  std::mutex mutex;
  std::atomic<bool> requested{false};
  const char* reason = nullptr;  // a literal, so a handler thread need not allocate
  std::vector<serial::EventLoop*> loops;
};

State& state() {
  // Never destroyed: a handler thread may still ask while the process ends.
  static State* const instance = new State;
  return *instance;
}

}  // namespace

void requestInterruption(const char* why) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.requested.exchange(true)) s.reason = why;
  // An empty post is a wake-up: the waiting exchange looks at the flag again.
  for (serial::EventLoop* loop : s.loops) loop->post({});
}

bool interruptionRequested() { return state().requested.load(); }

std::string interruptionReason() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.reason ? s.reason : "";
}

void clearInterruption() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.requested = false;
  s.reason = nullptr;
}

InterruptionWake::InterruptionWake(serial::EventLoop& loop) : m_loop(loop) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.loops.push_back(&m_loop);
}

InterruptionWake::~InterruptionWake() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.loops.erase(std::remove(s.loops.begin(), s.loops.end(), &m_loop), s.loops.end());
}

}  // namespace battery::cli
