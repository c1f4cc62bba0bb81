// What tests/windows/serial-scenarios hands a Windows test program: the COM
// number of each scenario in BATTERY_AGE_COM_<SCENARIO>, and a directory
// shared with the Linux side in BATTERY_AGE_SCENARIO_DIR.
#pragma once

#include <windows.h>

#include <cctype>
#include <string>

namespace battery::test {

inline std::string environment(const char* name) {
  char value[1024];
  const DWORD length = ::GetEnvironmentVariableA(name, value, sizeof value);
  if (length == 0 || length >= sizeof value) return {};
  return std::string(value, length);
}

// "COM7" for the scenario's port, or empty when the program was started without its scenarios.
inline std::string comOf(const std::string& scenario) {
  std::string variable = "BATTERY_AGE_COM_";
  for (char c : scenario) variable += static_cast<char>(c == '-' ? '_' : std::toupper(static_cast<unsigned char>(c)));
  const std::string number = environment(variable.c_str());
  return number.empty() ? std::string() : "COM" + number;
}

inline std::string scenarioDir() { return environment("BATTERY_AGE_SCENARIO_DIR"); }

}  // namespace battery::test
