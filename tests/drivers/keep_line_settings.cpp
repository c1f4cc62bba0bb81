// A fault planted from outside for scripts/test-drivers --keep-line-settings:
// preloaded into battery-age-cli, it passes on every tcsetattr() that sets
// the device's 2400 baud and silently drops every other one, above all the
// one that puts a port's own settings back at close. The driver cases must
// then fail; the program itself carries no switch for this.
#include <dlfcn.h>
#include <termios.h>

extern "C" int tcsetattr(int fd, int action, const termios* settings) {
  using Real = int (*)(int, int, const termios*);
  static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "tcsetattr"));
  if (cfgetospeed(settings) != B2400) return 0;
  return real(fd, action, settings);
}
