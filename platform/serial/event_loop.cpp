// EventLoop: a mutex-guarded deque and a condition variable.
//
// The running thread takes one function at a time and runs it with the lock
// released, so a function may post again (or another thread may) without
// deadlock; `done()` is asked before each function and after each wake-up.
#include "platform/serial/event_loop.h"

#include <utility>

namespace battery::serial {

void EventLoop::post(std::function<void()> fn) {
  {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(fn));
  }
  m_cv.notify_one();
}

bool EventLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const auto isDone = [&done] { return done && done(); };
  for (;;) {
    if (isDone()) return true;
    std::function<void()> fn;
    {
      std::unique_lock lock(m_mutex);
      if (!m_cv.wait_until(lock, deadline, [this] { return !m_queue.empty(); })) break;
      // A steady stream of posts must not keep us past the deadline.
      if (std::chrono::steady_clock::now() >= deadline) break;
      fn = std::move(m_queue.front());
      m_queue.pop_front();
    }
    if (fn) fn();
  }
  return isDone();
}

void EventLoop::runFor(std::chrono::milliseconds duration) {
  runUntil([] { return false; }, duration);
}

void EventLoop::runPending() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(m_mutex);
    batch.swap(m_queue);
  }
  for (auto& fn : batch) {
    if (fn) fn();
  }
}

std::function<void(std::function<void()>)> EventLoop::dispatcher() {
  return [this](std::function<void()> fn) { post(std::move(fn)); };
}

}  // namespace battery::serial
