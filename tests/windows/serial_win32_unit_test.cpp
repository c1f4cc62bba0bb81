// The Windows serial layer's parts that need no port: the line-error and
// error-text mappings, USB ids from hardware ids, the port list read from the
// registry, and where a report goes without a handler. They run under Wine
// like any test program; the port itself is tested against the simulator by
// serial_port_win32_test.cpp.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial/port_backend.h"
#include "platform/serial/system_error.h"
#include "platform/serial/win32/line_errors.h"
#include "platform/serial/win32/port_listing.h"

namespace battery::serial {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The comm error word is a set of bits, so the mapping is checked one bit at a time, then
// combined. An input holding only unmapped bits, or none, gives 0.
TEST(LineErrors, EachCommErrorBecomesItsLineErrorAndOthersAreDropped) {
  EXPECT_EQ(lineErrorsFromCommErrors(CE_RXOVER), kBufferOverflow);
  EXPECT_EQ(lineErrorsFromCommErrors(CE_OVERRUN), kOverrun);
  EXPECT_EQ(lineErrorsFromCommErrors(CE_RXPARITY), kParityError);
  EXPECT_EQ(lineErrorsFromCommErrors(CE_FRAME), kFramingError);
  EXPECT_EQ(lineErrorsFromCommErrors(CE_BREAK), kBreak);
  EXPECT_EQ(lineErrorsFromCommErrors(CE_FRAME | CE_BREAK), kFramingError | kBreak);
  EXPECT_EQ(lineErrorsFromCommErrors(0), 0u);
  EXPECT_EQ(lineErrorsFromCommErrors(CE_TXFULL | CE_MODE), 0u) << "errors of sending are no cluster's";
  // The driver's line-error object takes the same word and must agree with the free function: two
  // bits in, their two line errors out.
  EXPECT_EQ(makeDriverLineErrors()->lineErrors(CE_OVERRUN | CE_RXPARITY), kOverrun | kParityError);
}

TEST(ErrorText, IsTheSystemsSentenceWithoutLineEndOrFullStop) {
  // System messages normally end in a full stop and a CR LF, so the text must come back stripped
  // of both and of any space left behind them. Callers can then set it inside a sentence of their
  // own.
  for (int error : {ERROR_ACCESS_DENIED, ERROR_FILE_NOT_FOUND, ERROR_BROKEN_PIPE, ERROR_NOT_READY, ERROR_TIMEOUT,
                    ERROR_OPERATION_ABORTED}) {
    const std::string text = errorText(error);
    EXPECT_FALSE(text.empty()) << error;
    EXPECT_THAT(text, Not(HasSubstr("\r"))) << error;
    EXPECT_THAT(text, Not(HasSubstr("\n"))) << error;
    EXPECT_NE(text.back(), '.') << error;
    EXPECT_NE(text.back(), ' ') << error;
  }
  // The fallback keeps the decimal number, so an unknown error can still be looked up.
  EXPECT_EQ(errorText(987654321), "system error 987654321") << "a number the system has no text for";
}

TEST(ErrorText, TheBackendSpeaksOfTheSameNumbers) {
  // No port is opened here: a fresh backend must report itself ready and yet not open, and its
  // error numbers are the Win32 ones that the free errorText takes.
  const auto backend = makePortBackend({});
  EXPECT_EQ(backend->errorText(ERROR_ACCESS_DENIED), errorText(ERROR_ACCESS_DENIED));
  EXPECT_EQ(backend->timedOutErrorNumber(), ERROR_TIMEOUT);
  PortBackend::Failure why;
  EXPECT_TRUE(backend->ready(why)) << why.message;
  EXPECT_FALSE(backend->isOpen());
}

// Two different error numbers lead to each of the first two answers; one that says nothing about
// the port's existence or use falls to Other.
TEST(OpenProblem, SaysWhatAnOpeningErrorMeans) {
  EXPECT_EQ(openProblem(ERROR_FILE_NOT_FOUND), OpenProblem::NoSuchPort);
  EXPECT_EQ(openProblem(ERROR_PATH_NOT_FOUND), OpenProblem::NoSuchPort);
  EXPECT_EQ(openProblem(ERROR_ACCESS_DENIED), OpenProblem::Busy);
  EXPECT_EQ(openProblem(ERROR_SHARING_VIOLATION), OpenProblem::Busy);
  EXPECT_EQ(openProblem(ERROR_GEN_FAILURE), OpenProblem::Other);
}

TEST(UsbIds, AreReadFromTheHardwareIdInLowerCase) {
  const auto ftdi = usbIdsOf("USB\\VID_0403&PID_6001&REV_0600");
  ASSERT_TRUE(ftdi);
  EXPECT_EQ(ftdi->vendorId, "0403");
  EXPECT_EQ(ftdi->productId, "6001");
  const auto bus = usbIdsOf("FTDIBUS\\COMPORT&VID_0403&PID_6015");
  ASSERT_TRUE(bus);
  EXPECT_EQ(bus->productId, "6015");
  // Here '+' separates the fields instead of '&', and more text follows the product id, so parsing
  // may rely neither on '&' nor on the id ending the string.
  const auto plus = usbIdsOf("FTDIBUS\\VID_0403+PID_6001+A1B2C3A\\0000");
  ASSERT_TRUE(plus);
  EXPECT_EQ(plus->vendorId, "0403");
  // The prefixes match in either case and the hex digits are lowered: 10C4 becomes 10c4.
  const auto lower = usbIdsOf("usb\\vid_10C4&pid_EA60");
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->vendorId, "10c4");
  EXPECT_EQ(lower->productId, "ea60");
  EXPECT_FALSE(usbIdsOf("ACPI\\PNP0501"));
  EXPECT_FALSE(usbIdsOf("USB\\VID_04G3&PID_6001")) << "not hex";
  EXPECT_FALSE(usbIdsOf("USB\\VID_0403")) << "no product id";
  // Both ids need four hex digits; two digits give no result rather than a short id.
  EXPECT_FALSE(usbIdsOf("USB\\VID_0403&PID_60"));
}

// The registry list that serial drivers fill; volatile on Windows, scratch in the test's Wine prefix.
class SerialCommKey : public ::testing::Test {
 protected:
  void SetUp() override {
    // This opens the key if it exists and creates it otherwise. On failure m_key stays null, which
    // TearDown, run after a skip as well, takes as nothing to undo.
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr, REG_OPTION_VOLATILE,
                          KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &m_key, nullptr) != ERROR_SUCCESS) {
      GTEST_SKIP() << "HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM cannot be written here (no administrator)";
    }
  }
  void TearDown() override {
    if (!m_key) return;
    // Only the values this test added are removed. The key itself stays, since it may hold entries
    // of real drivers.
    for (const auto& name : m_added) ::RegDeleteValueW(m_key, name.c_str());
    ::RegCloseKey(m_key);
  }
  void add(const std::wstring& name, const std::wstring& port) {
    // The size is in bytes and counts the terminating null: "COM42" is 5 + 1 characters of 2
    // bytes, so 12.
    ASSERT_EQ(::RegSetValueExW(m_key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(port.c_str()),
                               static_cast<DWORD>((port.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    // Reached only after a successful write, because a failed ASSERT_EQ returns from add, so
    // TearDown deletes just what was written.
    m_added.push_back(name);
  }

  HKEY m_key = nullptr;
  std::vector<std::wstring> m_added;
};

// A SERIALCOMM value is only a name: without a present device behind it (as
// here, and as Wine's values for /dev/ttyS* nodes with no UART) it is not a port.
TEST_F(SerialCommKey, NamesWithoutAPresentDeviceAreNotListed) {
  add(L"\\Device\\BatteryAgeTest7", L"COM987");
  add(L"\\Device\\BatteryAgeTest8", L"COM42");

  const auto ports = listComPorts();
  for (const auto& port : ports) {
    EXPECT_NE(port.number, 987);
    EXPECT_NE(port.number, 42);
    EXPECT_TRUE(port.present);
    EXPECT_FALSE(port.access.known) << "only opening tells";
  }
  EXPECT_EQ(listPorts().size(), ports.size()) << "the shared name gives the same list";
}

TEST(PresentPorts, OnlyPresentDevicesInNumberOrderWithTheirKernelName) {
  // The map sorts by port number, so COM3 comes out first although 42 is entered first.
  std::map<int, PortDetails> devices;
  devices[42].friendlyName = "USB Serial Port (COM42)";
  devices[3].friendlyName = "Communications Port (COM3)";
  devices[3].usb = UsbDetails{"0403", "6001", "FTDI", "FT232R", "A1B2C3"};
  // Only 3 is in both maps. 42 has a device but no entry here, so it is listed with an empty node;
  // 7 and 987 have an entry but no device, so they are dropped.
  const std::map<int, std::string> serialComm = {
      {3, "\\Device\\Serial0"}, {7, "\\Device\\Serial6"}, {987, "\\Device\\VCP0"}};

  const auto ports = presentPorts(devices, serialComm);
  const struct {
    int number;
    std::string node;
    std::string friendlyName;
    bool usb;
  } expected[] = {
      {3, "\\Device\\Serial0", "Communications Port (COM3)", true},
      {42, "", "USB Serial Port (COM42)", false},
  };
  // Fatal on purpose: the loop below indexes expected by the position in ports.
  ASSERT_EQ(ports.size(), std::size(expected)) << "COM7 and COM987 have no device behind them";
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const auto& port = ports[i];
    const auto& want = expected[i];
    SCOPED_TRACE(want.number);
    EXPECT_EQ(port.number, want.number);
    EXPECT_EQ(port.device, "\\\\.\\COM" + std::to_string(want.number));
    EXPECT_EQ(port.tty, "COM" + std::to_string(want.number));
    EXPECT_EQ(port.node, want.node);
    EXPECT_EQ(port.friendlyName, want.friendlyName);
    EXPECT_EQ(port.usb.has_value(), want.usb);
    EXPECT_TRUE(port.present);
    EXPECT_FALSE(port.access.known);
  }
}

TEST(ReportWithoutHandler, WritesOneLineOnStandardErrorWhenThereIsOne) {
  char path[MAX_PATH];
  char dir[MAX_PATH];
  ASSERT_NE(::GetTempPathA(sizeof dir, dir), 0u);
  // With 0 as the unique number the call also creates the file, which is why _open below needs no
  // _O_CREAT.
  ASSERT_NE(::GetTempFileNameA(dir, "bat", 0, path), 0u);
  // Anything still buffered must go to the real standard error before descriptor 2 is redirected,
  // or it would end up in the file.
  std::fflush(stderr);
  const int saved = ::_dup(2);
  const int file = ::_open(path, _O_WRONLY | _O_TRUNC | _O_BINARY);
  ASSERT_GE(file, 0);
  ::_dup2(file, 2);
  reportWithoutHandler("cannot open COM3 (\\\\.\\COM3): port busy");
  // Flushed while descriptor 2 still points to the file; the saved descriptor is put back after
  // that.
  std::fflush(stderr);
  ::_dup2(saved, 2);
  ::_close(file);
  ::_close(saved);
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  in.close();
  ::DeleteFileA(path);
  // MatchesRegex must match the whole text, so a second line or any extra output fails the test.
  EXPECT_THAT(text.str(),
              ::testing::MatchesRegex("battery-age: cannot open COM3 \\(\\\\\\\\\\.\\\\COM3\\): port busy\r?\n"));
}

// Wine and Windows 10 1607 and later keep a thread's description, so where
// these tests run the name must be there to read back.
TEST(NameThisThread, NamesTheThreadWhereWindowsKeepsThreadNames) {
  using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  // Looked up at run time, so the program still starts on a system whose kernel32 lacks the
  // function.
  const auto get = reinterpret_cast<GetThreadDescriptionFn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  ASSERT_NE(get, nullptr) << "this system keeps no thread descriptions";
  std::wstring seen;
  HRESULT got = E_FAIL;
  // A thread of its own keeps the test runner's name untouched. GetCurrentThread refers to
  // whichever thread calls it, so the name is read back inside the lambda; join makes seen and got
  // ready to read afterwards.
  std::thread([&] {
    nameThisThread("serial-io");
    PWSTR description = nullptr;
    got = get(::GetCurrentThread(), &description);
    if (SUCCEEDED(got) && description) {
      // Copied before the system's buffer is freed.
      seen = description;
      ::LocalFree(description);
    }
  }).join();
  ASSERT_TRUE(SUCCEEDED(got)) << std::hex << got;
  EXPECT_TRUE(seen == L"serial-io") << "the thread is described as " << ::testing::PrintToString(seen);
}

}  // namespace
}  // namespace battery::serial
