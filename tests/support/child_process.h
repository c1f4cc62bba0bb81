// Runs one of our programs as a child process with its standard output and
// error on pipes, for tests of what a program prints and how it exits. The
// child is started with posix_spawn (no fork of a threaded test) with default
// signal actions and an empty signal mask, may have
// variables taken out of its environment, and is killed by its pid and
// reaped if a test leaves it running.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace battery::test {

class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // argv[0] is the program's path. `unset` names environment variables the child must not see.
  explicit ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& unset = {}) {
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    if (::pipe2(err, O_CLOEXEC) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (char** entry = environ; *entry; ++entry) {
      const std::string_view text = *entry;
      const bool dropped = std::any_of(unset.begin(), unset.end(), [&](const std::string& name) {
        return text.size() > name.size() && text.substr(0, name.size()) == name && text[name.size()] == '=';
      });
      if (!dropped) env.push_back(*entry);
    }
    env.push_back(nullptr);

    // The child starts as from a shell: default signal actions, nothing blocked,
    // whatever the test runner ignores or blocks.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    if (::posix_spawn(&m_pid, args[0], &actions, &attributes, args.data(), env.data()) != 0) m_pid = -1;
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    m_out = out[0];
    m_err = err[0];
  }
  ~ChildProcess() {
    if (m_pid > 0 && m_status == kRunning) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    for (const int fd : {m_out, m_err}) {
      if (fd >= 0) ::close(fd);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return m_pid > 0; }
  pid_t pid() const { return m_pid; }

  // The first line on standard output without its newline, once it is complete; nothing if
  // it did not come within `timeout`.
  std::optional<std::string> firstLine(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (m_outText.find('\n') == std::string::npos) {
      if (!gather(deadline)) return std::nullopt;
    }
    return m_outText.substr(0, m_outText.find('\n'));
  }

  // Gathers all output until both pipes close, then the exit status; false when
  // that took longer than `timeout`.
  bool finish(std::chrono::milliseconds timeout) {
    if (!started()) return false;
    const auto deadline = Clock::now() + timeout;
    while (m_out >= 0 || m_err >= 0) {
      if (!gather(deadline)) return false;
    }
    for (;;) {
      int status = 0;
      const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
      if (done == m_pid) {
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : kNotExited;
        return true;
      }
      if (done < 0 || Clock::now() > deadline) return false;
      ::usleep(10'000);
    }
  }

  // The exit status after finish(); kNotExited when a signal ended it.
  int status() const { return m_status; }
  const std::string& out() const { return m_outText; }
  const std::string& err() const { return m_errText; }

  static constexpr int kRunning = -2;
  static constexpr int kNotExited = -1;

 private:
  // One round of reading; false when the deadline has passed.
  bool gather(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    struct pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
    drain(fds[0], m_out, m_outText);
    drain(fds[1], m_err, m_errText);
    return true;
  }
  static void drain(const pollfd& polled, int& fd, std::string& text) {
    if (fd < 0 || !(polled.revents & (POLLIN | POLLHUP | POLLERR))) return;
    char buffer[4096];
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count > 0) {
      text.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0 || errno != EINTR) {
      ::close(fd);
      fd = -1;
    }
  }

  pid_t m_pid = -1;
  int m_out = -1;
  int m_err = -1;
  int m_status = kRunning;
  std::string m_outText;
  std::string m_errText;
};

}  // namespace battery::test
