// Runs a check with no rights: root opens anything, so as root the check runs
// in a forked child that first drops to nobody. The caller must have no other
// threads running (ThreadSanitizer refuses a fork with threads alive).
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace battery::test {

// Exit status of `check` run as nobody: its own result (0 = passed), 100 when
// the rights could not be dropped, -1 when the child did not exit normally.
inline int runAsNobody(const std::function<int()>& check) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                             ::setresuid(65534, 65534, 65534) != 0)) {
      ::_exit(100);
    }
    ::_exit(check());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace battery::test
