// PostedCalls: runs functions on a window's thread, for port1's dispatcher.
//
// post() may be called from any thread: it queues the function and posts one
// wake-up message (no payload) to the window; the window's procedure calls
// runOne() for each such message. close() (on the window's thread, when the
// window goes) drops every queued function unrun and makes later posts drop
// theirs, so nothing runs against a dead window and nothing leaks, and no
// thread ever waits on the window to take a message.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace battery::app::win32 {

class PostedCalls {
 public:
  PostedCalls(HWND window, UINT message) : m_window(window), m_message(message) {}

  void post(std::function<void()> fn) {
    std::unique_lock lock(m_mutex);
    if (m_closed) return;
    m_queue.push_back(std::move(fn));
    if (!::PostMessageW(m_window, m_message, 0, 0)) {
      // The window is gone or its queue is full: the call cannot run.
      auto dropped = std::move(m_queue.back());
      m_queue.pop_back();
      lock.unlock();
    }
  }

  void runOne() {
    std::function<void()> fn;
    {
      std::lock_guard lock(m_mutex);
      if (m_closed || m_queue.empty()) return;
      fn = std::move(m_queue.front());
      m_queue.pop_front();
    }
    fn();
  }

  void close() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(m_mutex);
      m_closed = true;
      dropped.swap(m_queue);
    }
    // Destroyed here, outside the lock: a function's captures may post again.
  }

 private:
  const HWND m_window;
  const UINT m_message;
  std::mutex m_mutex;
  std::deque<std::function<void()>> m_queue;
  bool m_closed = false;
};

}  // namespace battery::app::win32
