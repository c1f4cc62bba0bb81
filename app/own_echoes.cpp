// Finding the window's own commands in a cluster: every exact copy, and the
// two halves of one cut between two clusters; the rest is the device's.
#include "app/own_echoes.h"

#include <algorithm>

namespace battery::app {

namespace {

struct Span {
  std::size_t begin;
  std::size_t end;
};

}  // namespace

void OwnEchoes::wrote(std::string_view command) {
  if (command.empty()) return;
  if (const auto same = std::find(m_commands.begin(), m_commands.end(), command); same != m_commands.end()) {
    m_commands.erase(same);
  }
  m_commands.emplace_back(command);
  if (m_commands.size() > kRemembered) m_commands.pop_front();
}

std::vector<std::string_view> OwnEchoes::deviceParts(std::string_view cluster) {
  std::vector<Span> echoes;
  std::vector<std::string> rests;
  // How an echo the last cluster ended in goes on: exactly its rest, or the
  // whole of this cluster when the echo is cut once more.
  for (const std::string& rest : m_rests) {
    if (cluster.starts_with(rest)) {
      echoes.push_back({0, rest.size()});
    } else if (std::string_view(rest).starts_with(cluster)) {
      echoes.push_back({0, cluster.size()});
      rests.push_back(rest.substr(cluster.size()));
    }
  }
  const auto leaveOut = [&](std::string_view copy) {
    for (auto at = cluster.find(copy); at != std::string_view::npos; at = cluster.find(copy, at + 1)) {
      echoes.push_back({at, at + copy.size()});
    }
  };
  for (const std::string& command : m_commands) {
    leaveOut(command);
    // A line that turns round loses or garbles an echo's first byte, and may
    // lose its CR: the command without them is still our echo.
    if (command.size() > 2) {
      const std::string_view whole = command;
      leaveOut(whole.substr(1));
      leaveOut(whole.substr(0, whole.size() - 1));
      leaveOut(whole.substr(1, whole.size() - 2));
    }
    // An echo the cut ended: the cluster ends in the command's first part.
    for (std::size_t length = std::min(command.size() - 1, cluster.size()); length > 0; --length) {
      if (cluster.ends_with(std::string_view(command).substr(0, length))) {
        echoes.push_back({cluster.size() - length, cluster.size()});
        rests.push_back(command.substr(length));
        break;
      }
    }
  }
  m_rests = std::move(rests);

  std::sort(echoes.begin(), echoes.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  for (const Span& echo : echoes) {
    if (echo.begin > from) parts.push_back(cluster.substr(from, echo.begin - from));
    from = std::max(from, echo.end);
  }
  if (from < cluster.size()) parts.push_back(cluster.substr(from));
  return parts;
}

}  // namespace battery::app
