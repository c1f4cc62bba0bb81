// The window's own commands coming back to it, as on a line that echoes what
// is sent (an RS-485 adapter with local echo on a shared line).
//
// OwnEchoes remembers the last few distinct commands the window wrote and
// finds their exact copies in a cluster (also without the first byte and the
// CR, which a line turning round loses or garbles): anywhere in it, and across a cut,
// where one cluster ends in the first part of a command and the next begins
// with exactly the rest. What is left are the pieces the device itself sent,
// each on its own, so that leaving an echo out never joins the bytes on its
// two sides into something new. A copy is only ever left out, never added:
// a device's own bytes are found in the pieces as before.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace battery::app {

class OwnEchoes {
 public:
  // A reset's echo is looked at only after its read-back has gone out, and
  // clicks queued meanwhile may send more: a few commands are kept, not one.
  static constexpr std::size_t kRemembered = 8;

  // `command` has been handed to the port.
  void wrote(std::string_view command);

  // The parts of `cluster` that are no echo of a remembered command, in order,
  // as views into `cluster`; empty parts are left out. Remembers how an echo
  // cut at the cluster's end would go on, for the next cluster.
  std::vector<std::string_view> deviceParts(std::string_view cluster);

 private:
  std::deque<std::string> m_commands;  // most recent last
  std::vector<std::string> m_rests;    // what would complete an echo the last cluster ended in
};

}  // namespace battery::app
