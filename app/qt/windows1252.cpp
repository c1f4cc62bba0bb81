// Both directions go through the device layer, the one home of the code page.
#include "app/qt/windows1252.h"

#include "device/cp1252.h"

namespace battery::app {

QString fromWindows1252(std::string_view bytes) {
  return QString::fromStdString(device::cp1252ToUtf8(bytes, device::ControlBytes::MakeVisible));
}

std::string toWindows1252(const QString& text) { return device::utf16ToCp1252(text.toStdU16String()); }

}  // namespace battery::app
