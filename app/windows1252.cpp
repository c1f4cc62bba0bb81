// The encoder's table for 0x80-0x9F is built once from the device layer's
// decoder, so both directions always agree.
#include "app/windows1252.h"

#include <array>
#include <cstdint>

#include "device/cp1252.h"

namespace battery::app {

namespace {

// Unicode code points of bytes 0x80-0x9F.
std::array<char16_t, 32> highRange() {
  std::array<char16_t, 32> table{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    const char byte = static_cast<char>(0x80 + i);
    const QString decoded = QString::fromStdString(device::cp1252ToUtf8(std::string_view(&byte, 1)));
    table[i] = decoded.isEmpty() ? u'\0' : decoded.at(0).unicode();
  }
  return table;
}

}  // namespace

QString fromWindows1252(std::string_view bytes) {
  return QString::fromStdString(device::cp1252ToUtf8(bytes, device::ControlBytes::MakeVisible));
}

std::string toWindows1252(const QString& text) {
  static const std::array<char16_t, 32> kHigh = highRange();
  std::string out;
  out.reserve(static_cast<std::size_t>(text.size()));
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
      out.push_back(static_cast<char>(u));
      continue;
    }
    char byte = '?';
    for (std::size_t i = 0; i < kHigh.size(); ++i) {
      if (kHigh[i] == u) {
        byte = static_cast<char>(0x80 + i);
        break;
      }
    }
    out.push_back(byte);
  }
  return out;
}

}  // namespace battery::app
