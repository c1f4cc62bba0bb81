// A minimal thread-safe queue of functions run on one thread.
//
// Serves as the "user-interface thread" for programs and tests without a
// toolkit: SerialPort's dispatcher posts announcements here, and the owning
// thread runs them with runFor()/runUntil().
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace battery::serial {

class EventLoop {
 public:
  void post(std::function<void()> fn);
  // Runs posted functions until `done()` holds or `timeout` has passed; true if done.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // Runs posted functions for `duration`.
  void runFor(std::chrono::milliseconds duration);
  // Runs what has been posted so far, without waiting for more.
  void runPending();
  // A dispatcher for SerialPort that posts to this loop.
  std::function<void(std::function<void()>)> dispatcher();

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::function<void()>> m_queue;
};

}  // namespace battery::serial
