// Two passes, merged by COM number: the present devices of the Ports class
// and of the COM-port interface through SetupAPI, with their own
// descriptions, and the SERIALCOMM values (what serial drivers registered),
// which add the kernel device's name. Only a port a present device names is
// listed: a SERIALCOMM value alone is no device (Wine lists one for every
// /dev/ttyS* node, with or without a UART behind it). SetupAPI is looked up at
// the first listing, not imported: an import would load setupapi.dll (and
// rpcrt4.dll behind it) at every start of every program that links this
// layer, the window's included, listing or not.
#include "platform/serial/win32/port_listing.h"

#include <windows.h>
// windows.h first: setupapi.h needs its types.
#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <cwctype>
#include <map>
#include <string>

#include "platform/serial/com_name.h"
#include "platform/serial/win32/wide_text.h"

namespace battery::serial {

namespace {

// {4D36E978-E325-11CE-BFC1-08002BE10318}: the Ports (COM & LPT) device class.
constexpr GUID kPortsClass{0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
// {86E0D1E0-8089-11D0-9CE4-08003E301F73}: GUID_DEVINTERFACE_COMPORT, which some USB drivers use alone.
constexpr GUID kComPortInterface{0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};

// The SetupAPI functions a listing uses, from the system's own setupapi.dll; all null when it cannot be loaded.
struct SetupApi {
  decltype(&::SetupDiGetClassDevsW) getClassDevs = nullptr;
  decltype(&::SetupDiEnumDeviceInfo) enumDeviceInfo = nullptr;
  decltype(&::SetupDiGetDeviceRegistryPropertyW) getDeviceRegistryProperty = nullptr;
  decltype(&::SetupDiOpenDevRegKey) openDevRegKey = nullptr;
  decltype(&::SetupDiGetDeviceInstanceIdW) getDeviceInstanceId = nullptr;
  decltype(&::SetupDiDestroyDeviceInfoList) destroyDeviceInfoList = nullptr;

  bool complete() const {
    return getClassDevs && enumDeviceInfo && getDeviceRegistryProperty && openDevRegKey && getDeviceInstanceId &&
           destroyDeviceInfoList;
  }
};

template <typename Fn>
void lookUp(HMODULE module, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// Loaded once, on the first listing, and kept for the program's life.
const SetupApi& setupApi() {
  static const SetupApi api = [] {
    SetupApi found;
    wchar_t system[MAX_PATH] = {};
    const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return found;
    // From the system directory only, never from beside the program or the working directory.
    const HMODULE dll = ::LoadLibraryW((std::wstring(system, length) + L"\\setupapi.dll").c_str());
    if (!dll) return found;
    lookUp(dll, "SetupDiGetClassDevsW", found.getClassDevs);
    lookUp(dll, "SetupDiEnumDeviceInfo", found.enumDeviceInfo);
    lookUp(dll, "SetupDiGetDeviceRegistryPropertyW", found.getDeviceRegistryProperty);
    lookUp(dll, "SetupDiOpenDevRegKey", found.openDevRegKey);
    lookUp(dll, "SetupDiGetDeviceInstanceIdW", found.getDeviceInstanceId);
    lookUp(dll, "SetupDiDestroyDeviceInfoList", found.destroyDeviceInfoList);
    return found;
  }();
  return api;
}

// Registry and SetupAPI strings need not end in a NUL; everything from the first NUL on is dropped.
std::string utf8Of(const wchar_t* text, std::size_t maxLength) {
  std::size_t length = 0;
  while (length < maxLength && text[length] != L'\0') ++length;
  return win32::toUtf8(std::wstring_view(text, length));
}

// The strings of a REG_SZ or REG_MULTI_SZ device property; empty when the device has none.
std::vector<std::string> deviceStrings(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  DWORD type = 0;
  DWORD size = 0;
  const auto getProperty = setupApi().getDeviceRegistryProperty;
  getProperty(set, &device, property, &type, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 2, L'\0');
  if (!getProperty(set, &device, property, &type, reinterpret_cast<BYTE*>(buffer.data()), size, nullptr)) {
    return {};
  }
  if (type != REG_SZ && type != REG_MULTI_SZ) return {};
  std::vector<std::string> strings;
  for (std::size_t at = 0; at < buffer.size() && buffer[at] != L'\0';) {
    std::string text = utf8Of(buffer.data() + at, buffer.size() - at);
    while (at < buffer.size() && buffer[at] != L'\0') ++at;
    ++at;
    strings.push_back(std::move(text));
    if (type == REG_SZ) break;
  }
  return strings;
}

std::string deviceString(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  auto strings = deviceStrings(set, device, property);
  return strings.empty() ? std::string() : std::move(strings.front());
}

// The "PortName" value in the device's own key, e.g. "COM3".
std::string portNameOf(HDEVINFO set, SP_DEVINFO_DATA& device) {
  const HKEY key = setupApi().openDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
  if (key == INVALID_HANDLE_VALUE || key == nullptr) return {};
  wchar_t value[64] = {};
  DWORD type = 0;
  DWORD size = sizeof value - sizeof value[0];  // room for a closing NUL the registry may leave out
  const LONG status = ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  ::RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return {};
  return utf8Of(value, size / sizeof value[0]);
}

// USB\VID_0403&PID_6001\A1B2C3: the last part is the adapter's serial number,
// unless Windows made it up (then it carries '&').
std::string usbSerialOf(const std::string& instanceId) {
  if (instanceId.size() < 4 || instanceId.compare(0, 4, "USB\\") != 0) return {};
  const auto last = instanceId.rfind('\\');
  if (last == std::string::npos || last < 4) return {};
  std::string serial = instanceId.substr(last + 1);
  if (serial.find('&') != std::string::npos) return {};
  return serial;
}

std::string instanceIdOf(HDEVINFO set, SP_DEVINFO_DATA& device) {
  DWORD size = 0;
  const auto getInstanceId = setupApi().getDeviceInstanceId;
  getInstanceId(set, &device, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<wchar_t> buffer(size + 1, L'\0');
  if (!getInstanceId(set, &device, buffer.data(), size, nullptr)) return {};
  return utf8Of(buffer.data(), buffer.size());
}

class Listing {
 public:
  // The entry for COM<number>, made on first use: every one comes from a present device.
  PortDetails& port(int number) {
    auto [at, made] = m_devices.try_emplace(number);
    if (made) at->second.number = number;
    return at->second;
  }

  void addSerialComm() {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS) {
      return;  // no serial driver has registered a port
    }
    DWORD maxName = 0;
    DWORD maxData = 0;
    ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxName, &maxData, nullptr,
                       nullptr);
    std::vector<wchar_t> name(maxName + 2, L'\0');
    std::vector<wchar_t> data(maxData / sizeof(wchar_t) + 2, L'\0');
    for (DWORD index = 0;; ++index) {
      auto nameLength = static_cast<DWORD>(name.size());
      auto dataSize = static_cast<DWORD>((data.size() - 1) * sizeof(wchar_t));
      DWORD type = 0;
      std::fill(data.begin(), data.end(), L'\0');
      const LONG status = ::RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data.data()), &dataSize);
      if (status == ERROR_NO_MORE_ITEMS) break;
      if (status != ERROR_SUCCESS || type != REG_SZ) continue;
      const auto number = comNumber(utf8Of(data.data(), dataSize / sizeof(wchar_t)));
      if (!number) continue;  // "COM1" only; anything else is not ours to open
      m_serialComm[*number] = utf8Of(name.data(), nameLength);
    }
    ::RegCloseKey(key);
  }

  void addDevices(const GUID& guid, DWORD flags) {
    const SetupApi& api = setupApi();
    if (!api.complete()) return;  // no SetupAPI: no device is known to be present
    const HDEVINFO set = api.getClassDevs(&guid, nullptr, nullptr, flags | DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; api.enumDeviceInfo(set, index, &device); ++index) {
      const auto number = comNumber(portNameOf(set, device));
      if (!number) continue;  // LPT ports and devices without a COM name
      PortDetails& p = port(*number);
      if (p.friendlyName.empty()) p.friendlyName = deviceString(set, device, SPDRP_FRIENDLYNAME);
      if (p.driver.empty()) p.driver = deviceString(set, device, SPDRP_SERVICE);
      if (p.usb) continue;
      for (const auto& hardwareId : deviceStrings(set, device, SPDRP_HARDWAREID)) {
        const auto ids = usbIdsOf(hardwareId);
        if (!ids) continue;
        p.usb = UsbDetails{ids->vendorId, ids->productId, deviceString(set, device, SPDRP_MFG),
                           deviceString(set, device, SPDRP_DEVICEDESC), usbSerialOf(instanceIdOf(set, device))};
        break;
      }
    }
    api.destroyDeviceInfoList(set);
  }

  std::vector<PortDetails> take() { return presentPorts(std::move(m_devices), m_serialComm); }

 private:
  std::map<int, PortDetails> m_devices;     // what SetupAPI reports present, by COM number
  std::map<int, std::string> m_serialComm;  // COM number -> kernel device name
};

// Four hex digits right after `key` ("VID_"), matched without regard to case; lower case.
std::optional<std::string> hexAfter(const std::string& text, const std::string& key) {
  std::string upper = text;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  const auto at = upper.find(key);
  if (at == std::string::npos || at + key.size() + 4 > upper.size()) return std::nullopt;
  std::string digits = text.substr(at + key.size(), 4);
  for (char& c : digits) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return digits;
}

}  // namespace

std::optional<UsbIds> usbIdsOf(const std::string& hardwareId) {
  const auto vendor = hexAfter(hardwareId, "VID_");
  const auto product = hexAfter(hardwareId, "PID_");
  if (!vendor || !product) return std::nullopt;
  return UsbIds{*vendor, *product};
}

std::vector<PortDetails> presentPorts(std::map<int, PortDetails> devices,
                                      const std::map<int, std::string>& serialComm) {
  std::vector<PortDetails> ports;
  for (auto& [number, port] : devices) {
    port.number = number;
    port.device = win32DevicePath(number);
    port.tty = comName(number);
    port.present = true;
    if (const auto entry = serialComm.find(number); entry != serialComm.end()) port.node = entry->second;
    // Rights do not decide who may open a COM port here, and whether another
    // program holds it shows only when opening, which can toggle its modem lines.
    port.access = AccessDetails{.known = false};
    ports.push_back(std::move(port));
  }
  return ports;  // in number order, as the map keeps them
}

std::vector<PortDetails> listComPorts() {
  Listing listing;
  listing.addSerialComm();
  listing.addDevices(kPortsClass, 0);
  listing.addDevices(kComPortInterface, DIGCF_DEVICEINTERFACE);
  return listing.take();
}

std::vector<PortDetails> listPorts(const SystemOptions* /*system*/) { return listComPorts(); }

AccessDetails accessOf(const std::string& /*path*/) {
  // Nothing but another program keeps a user from a COM port here, and finding out would mean opening it.
  return AccessDetails{.known = false};
}

std::string accessHint(const AccessDetails& /*access*/) { return {}; }

}  // namespace battery::serial
