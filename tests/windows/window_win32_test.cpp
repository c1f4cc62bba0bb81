// battery-age.exe driven from outside, as a user would: this program starts
// it, finds its window by the class Tform1, checks every control's place,
// size and text, types into the boxes, presses the buttons with BM_CLICK and
// reads the results back with WM_GETTEXT. The devices are the simulators
// tests/windows/serial-scenarios links as COM ports (see scenario_env.h).
//
// Each case starts a window of its own and sets up what it needs, so the
// cases run in any order (--gtest_shuffle) or alone. A device that one case
// resets ("second", "echo-device") is never read for its counter as it
// started by another. `--shot FILE.png` instead reads and resets on the
// "normal" scenario and saves the window's client area.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/win32/window_fonts.h"
#include "platform/serial/win32/wide_text.h"
#include "tests/windows/png_file.h"
#include "tests/windows/scenario_env.h"

namespace battery::test {
namespace {

using namespace std::chrono_literals;

// Generous: only a hang should miss them.
constexpr auto kStartTimeout = 60s;
constexpr auto kReplyTimeout = 20s;
constexpr DWORD kMessageTimeoutMs = 20000;
// Label2's success line, in UTF-8.
const std::string kConfirmation =
    "Erfolgreich zur\xc3\xbc"
    "ckgesetzt";

struct Program {
  PROCESS_INFORMATION process{};
  HWND window = nullptr;
};
Program g_program;

using serial::win32::toUtf8;
using serial::win32::toWide;

// The text through WM_GETTEXT, which reaches into the other process (GetWindowText does not for controls).
std::string textOf(HWND window) {
  wchar_t buffer[1024]{};
  DWORD_PTR length = 0;
  if (!::SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG,
                             kMessageTimeoutMs, &length)) {
    return "<no answer>";
  }
  return toUtf8(std::wstring(buffer, length));
}

void setText(HWND window, const std::string& text) {
  const std::wstring value = toWide(text);
  DWORD_PTR result = 0;
  ::SendMessageTimeoutW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(value.c_str()), SMTO_ABORTIFHUNG,
                        kMessageTimeoutMs, &result);
}

void click(HWND button) {
  DWORD_PTR result = 0;
  ::SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, kMessageTimeoutMs, &result);
}

struct Box {
  int x, y, width, height;
  bool operator==(const Box&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Box& b) {
  return out << b.x << "," << b.y << " " << b.width << "x" << b.height;
}

// Where `control` is in the window's client area.
Box boxOf(HWND control) {
  RECT rect{};
  ::GetWindowRect(control, &rect);
  ::MapWindowPoints(nullptr, g_program.window, reinterpret_cast<POINT*>(&rect), 2);
  return {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

std::string classOf(HWND window) {
  wchar_t name[64]{};
  ::GetClassNameW(window, name, 64);
  return toUtf8(name);
}

// GroupBox1 and its controls in creation (and tab) order.
struct Controls {
  HWND GroupBox1 = nullptr, Label1 = nullptr, ComboBox1 = nullptr, Button1 = nullptr, Button2 = nullptr,
       Label4 = nullptr, cb2 = nullptr, Label3 = nullptr, Label2 = nullptr;
};

std::vector<HWND> childrenOf(HWND parent) {
  std::vector<HWND> children;
  for (HWND child = ::GetWindow(parent, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    children.push_back(child);
  }
  return children;
}

Controls controls() {
  Controls c;
  const auto top = childrenOf(g_program.window);
  if (top.size() != 1) return c;
  c.GroupBox1 = top[0];
  const auto inner = childrenOf(c.GroupBox1);
  if (inner.size() != 8) return c;
  c.Label1 = inner[0];
  c.ComboBox1 = inner[1];
  c.Button1 = inner[2];
  c.Button2 = inner[3];
  c.Label4 = inner[4];
  c.cb2 = inner[5];
  c.Label3 = inner[6];
  c.Label2 = inner[7];
  return c;
}

bool startProgram(Program& program) {
  std::string path = "Z:" BATTERY_AGE_WINDOW_PROGRAM;  // the build tree, seen through Wine's Z: drive
  for (char& c : path) c = c == '/' ? '\\' : c;
  std::wstring command = L"\"" + toWide(path) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &program.process)) {
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    for (HWND window = ::FindWindowW(L"Tform1", nullptr); window;
         window = ::FindWindowExW(nullptr, window, L"Tform1", nullptr)) {
      DWORD owner = 0;
      ::GetWindowThreadProcessId(window, &owner);
      if (owner == program.process.dwProcessId && ::IsWindowVisible(window)) {
        program.window = window;
        // The message loop runs once the window answers.
        DWORD_PTR result = 0;
        return ::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kMessageTimeoutMs, &result) != 0;
      }
    }
    if (::WaitForSingleObject(program.process.hProcess, 50) == WAIT_OBJECT_0) return false;
  }
  return false;
}

// Waits until `label`'s text satisfies `done`; returns the last text seen.
template <typename Done>
std::string waitForText(HWND label, Done done, std::chrono::milliseconds timeout = kReplyTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string text = textOf(label);
  while (!done(text) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    text = textOf(label);
  }
  return text;
}

bool isReading(const std::string& text, const std::string& days) {
  // e.g. "0123 Tage 04:05:17 Stunden": the clock runs, so the time part's digits are not fixed.
  return text.size() == 26 && text.rfind(days + " Tage ", 0) == 0 && text.compare(18, 8, " Stunden") == 0 &&
         text[12] == ':' && text[15] == ':';
}

std::string comNumber(const std::string& scenario) {
  const std::string com = comOf(scenario);
  return com.size() > 3 ? com.substr(3) : std::string();
}

// A reading of any day count, for a device that another case may have reset.
bool isAnyReading(const std::string& text) { return text.size() >= 4 && isReading(text, text.substr(0, 4)); }

// Reads `scenario`'s device through the window: its COM number typed into ComboBox1, then Button1.
std::string readFrom(const Controls& c, const std::string& scenario, const std::string& days) {
  setText(c.ComboBox1, comNumber(scenario));
  click(c.Button1);
  return waitForText(c.Label3, [&](const std::string& text) { return isReading(text, days); });
}

// The same for a device whose counter does not matter.
std::string readFromAny(const Controls& c, const std::string& scenario) {
  setText(c.ComboBox1, comNumber(scenario));
  click(c.Button1);
  return waitForText(c.Label3, isAnyReading);
}

// Asks `program`'s window to close and waits until the program has ended.
void closeProgram(Program& program) {
  ::PostMessageW(program.window, WM_CLOSE, 0, 0);
  EXPECT_EQ(::WaitForSingleObject(program.process.hProcess, 30000), WAIT_OBJECT_0);
  ::CloseHandle(program.process.hThread);
  ::CloseHandle(program.process.hProcess);
}

// The visible list (class ComboLBox) of `program`'s box that is dropped down.
HWND droppedListOf(const Program& program) {
  for (HWND list = ::FindWindowExW(nullptr, nullptr, L"ComboLBox", nullptr); list;
       list = ::FindWindowExW(nullptr, list, L"ComboLBox", nullptr)) {
    DWORD owner = 0;
    ::GetWindowThreadProcessId(list, &owner);
    if (owner == program.process.dwProcessId && ::IsWindowVisible(list)) return list;
  }
  return nullptr;
}

LRESULT sendTo(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD_PTR result = 0;
  ::SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG, kMessageTimeoutMs, &result);
  return static_cast<LRESULT>(result);
}

class WindowOnWine : public ::testing::Test {
 protected:
  // A window of its own, as the program shows it at start.
  void SetUp() override {
    ASSERT_FALSE(comOf("normal").empty()) << "run through tests/windows/serial-scenarios";
    ASSERT_TRUE(startProgram(g_program)) << "battery-age.exe did not show its window";
    c = controls();
    ASSERT_NE(c.Label2, nullptr) << "GroupBox1 with eight controls expected";
  }
  void TearDown() override {
    if (g_program.process.hProcess) closeProgram(g_program);
    g_program = {};
  }
  Controls c;
};

TEST_F(WindowOnWine, ControlsSitWhereTheLayoutPutsThem) {
  EXPECT_EQ(classOf(g_program.window), "Tform1");
  EXPECT_EQ(textOf(g_program.window), "Batterie");
  RECT client{};
  ::GetClientRect(g_program.window, &client);
  EXPECT_EQ(client.right, 225);
  EXPECT_EQ(client.bottom, 233);

  struct Row {
    const char* name;
    HWND control;
    const char* windowClass;
    Box box;
    const char* text;
    bool tabStop;
  };
  const Row rows[] = {
      {"GroupBox1", c.GroupBox1, "Button", {0, 0, 225, 233}, "", false},
      {"Label1", c.Label1, "Static", {16, 24, 56, 16}, "Com-Port", false},
      {"ComboBox1", c.ComboBox1, "ComboBox", {144, 16, 49, 21}, "1", true},
      {"Label4", c.Label4, "Static", {16, 48, 88, 16}, "Slave adresse", false},
      {"cb2", c.cb2, "ComboBox", {144, 40, 49, 21}, "00", true},
      {"Button1", c.Button1, "Button", {16, 72, 185, 25}, "read battery age", true},
      {"Label3", c.Label3, "Static", {16, 112, 22, 16}, "Zeit", false},
      {"Button2", c.Button2, "Button", {16, 144, 185, 25}, "set battery age to 0", true},
      {"Label2", c.Label2, "Static", {16, 176, 5, 16}, "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(classOf(row.control), row.windowClass);
    // A drop-down box's window is its closed part; the list is a window of its own.
    const Box box = boxOf(row.control);
    EXPECT_EQ(box, row.box);
    EXPECT_EQ(textOf(row.control), row.text);
    const LONG_PTR style = ::GetWindowLongPtrW(row.control, GWL_STYLE);
    EXPECT_EQ((style & WS_TABSTOP) != 0, row.tabStop);
    if (row.windowClass == std::string("Static")) {
      EXPECT_NE(style & SS_NOPREFIX, 0) << "'&' must show as typed";
    }
  }
  EXPECT_FALSE(::IsWindowEnabled(c.Button2));
  EXPECT_TRUE(::IsWindowEnabled(c.Button1));
  // Tab order follows the order of the controls: ComboBox1, Button1, Button2, cb2.
  std::vector<HWND> tabStops;
  for (HWND child : childrenOf(c.GroupBox1)) {
    if (::GetWindowLongPtrW(child, GWL_STYLE) & WS_TABSTOP) tabStops.push_back(child);
  }
  EXPECT_EQ(tabStops, (std::vector<HWND>{c.ComboBox1, c.Button1, c.Button2, c.cb2}));

  const std::pair<HWND, std::vector<std::string>> lists[] = {
      {c.ComboBox1, {"1", "2", "3", "4", "5", "6", "7", "8", "9"}},
      {c.cb2, {}},
  };
  for (const auto& [box, expected] : lists) {
    std::vector<std::string> items;
    DWORD_PTR count = 0;
    ::SendMessageTimeoutW(box, CB_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, kMessageTimeoutMs, &count);
    for (DWORD_PTR i = 0; i < count; ++i) {
      wchar_t item[64]{};
      DWORD_PTR length = 0;
      ::SendMessageTimeoutW(box, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item), SMTO_ABORTIFHUNG, kMessageTimeoutMs,
                            &length);
      items.push_back(toUtf8(item));
    }
    if (box == c.cb2) {
      std::vector<std::string> addresses;
      for (int a = 0; a <= 31; ++a) addresses.push_back((a < 10 ? "0" : "") + std::to_string(a));
      EXPECT_EQ(items, addresses);
    } else {
      EXPECT_EQ(items, expected);
    }
    DWORD_PTR itemHeight = 0;
    ::SendMessageTimeoutW(box, CB_GETITEMHEIGHT, 0, 0, SMTO_ABORTIFHUNG, kMessageTimeoutMs, &itemHeight);
    EXPECT_EQ(itemHeight, 13u);
  }
  // Dropped down, each list shows eight rows under its box (ComboBox1 holds nine, cb2 32).
  for (const auto& [box, list] :
       {std::pair{c.ComboBox1, Box{144, 37, 49, 106}}, std::pair{c.cb2, Box{144, 61, 49, 106}}}) {
    sendTo(box, CB_SHOWDROPDOWN, TRUE, 0);
    const HWND dropped = droppedListOf(g_program);
    EXPECT_EQ(dropped ? boxOf(dropped) : Box{}, list);
    sendTo(box, CB_SHOWDROPDOWN, FALSE, 0);
  }
}

TEST_F(WindowOnWine, ReadShowsTheAgeInLabel3) {
  setText(c.cb2, "00");
  const std::string text = readFrom(c, "normal", "0123");
  EXPECT_TRUE(isReading(text, "0123")) << text;
  EXPECT_TRUE(::IsWindowEnabled(c.Button2));
  EXPECT_EQ(textOf(c.Label2), "");
  // Label3 takes its text's size and keeps its top-left corner.
  const Box box = boxOf(c.Label3);
  EXPECT_EQ(box.x, 16);
  EXPECT_EQ(box.y, 112);
  EXPECT_GT(box.width, 100);
  EXPECT_LE(box.x + box.width, 225);
}

TEST_F(WindowOnWine, ResetShowsTheConfirmationInLabel2) {
  ASSERT_TRUE(isAnyReading(readFromAny(c, "second")));
  click(c.Button2);
  const std::string confirmation = waitForText(c.Label2, [](const std::string& text) { return text == kConfirmation; });
  EXPECT_EQ(confirmation, kConfirmation);
  EXPECT_TRUE(isReading(textOf(c.Label3), "0000")) << textOf(c.Label3);
  const Box box = boxOf(c.Label2);
  EXPECT_EQ(box.x, 16);
  EXPECT_EQ(box.y, 176);
  EXPECT_GT(box.width, 100);
}

TEST_F(WindowOnWine, AnotherPortNumberReadsAnotherDevice) {
  // The device behind "second" counts from 0042 days (or 0000, once reset); the one behind "exact" from 0123.
  const std::string before = readFromAny(c, "second");
  ASSERT_TRUE(isAnyReading(before) && !isReading(before, "0123")) << before;
  const std::string text = readFrom(c, "exact", "0123");
  EXPECT_TRUE(isReading(text, "0123")) << text;
  EXPECT_EQ(textOf(c.Label2), "");
}

TEST_F(WindowOnWine, APortThatIsNotThereShowsNothing) {
  ASSERT_TRUE(isReading(readFrom(c, "normal", "0123"), "0123"));  // something to clear
  setText(c.ComboBox1, comNumber("missing"));
  click(c.Button1);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(textOf(c.Label3), "");
  EXPECT_EQ(textOf(c.Label2), "");
  EXPECT_EQ(textOf(c.ComboBox1), comNumber("missing"));
}

TEST_F(WindowOnWine, MarkupAndAmpersandsInAReplyShowAsReceived) {
  // "ABCD&<b>" comes before the reply, so the day count's place holds "&<b>".
  setText(c.ComboBox1, comNumber("markup"));
  click(c.Button1);
  const std::string expected = "&<b> Tage RC:0123: Stunden";
  EXPECT_EQ(waitForText(c.Label3, [&](const std::string& text) { return text == expected; }), expected);
}

// Typed as an input method types it: one WM_CHAR per UTF-16 unit into the box's edit field.
void typeInto(HWND box, const std::wstring& text) {
  setText(box, "");
  const HWND edit = ::FindWindowExW(box, nullptr, L"Edit", nullptr);
  for (const wchar_t unit : text) {
    DWORD_PTR result = 0;
    ::SendMessageTimeoutW(edit ? edit : box, WM_CHAR, unit, 1, SMTO_ABORTIFHUNG, kMessageTimeoutMs, &result);
  }
}

// What the simulator behind `scenario` logged so far: "received DRC,03\r" for a command to
// its device, "ignored DRC,0?\r" for any other line.
std::string simulatorLog(const std::string& scenario) {
  std::ifstream file(scenarioDir() + "\\" + comOf(scenario) + ".log", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Another script's digit typed into the address is no ASCII digit on the line: "0" and
// ARABIC-INDIC DIGIT THREE (or FULLWIDTH DIGIT THREE, ...) must not ask device 03, which
// is there to answer.
TEST_F(WindowOnWine, ATypedNonLatinDigitNeverReachesTheLineAsADigit) {
  setText(c.ComboBox1, comNumber("digits"));
  const std::wstring digits[] = {L"\u0663", L"\uFF13", L"\u0969", L"\u2083", L"\U0001D7D1"};
  std::size_t sent = 0;
  for (const std::wstring& digit : digits) {
    typeInto(c.cb2, L"0" + digit);
    ASSERT_EQ(textOf(c.cb2), toUtf8(L"0" + digit));
    click(c.Button1);
    ++sent;
    const auto deadline = std::chrono::steady_clock::now() + kReplyTimeout;
    while (countOf(simulatorLog("digits"), "DRC,0") < sent && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
  }
  const std::string log = simulatorLog("digits");
  EXPECT_EQ(countOf(log, "ignored DRC,0?\\r"), sent) << log;
  EXPECT_EQ(countOf(log, "received"), 0u) << log;  // device 03 never asked
}

TEST_F(WindowOnWine, ReadsGoOnAfterTheDeviceHangsUpAndComesBack) {
  // Each simulator behind "hang-up" answers one command and hangs up; a new one takes its COM number.
  const std::string first = readFrom(c, "hang-up", "0123");
  ASSERT_TRUE(isReading(first, "0123")) << first;
  int reads = 1;
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (reads < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(500ms);
    click(c.Button1);
    const std::string text = waitForText(
        c.Label3, [](const std::string& t) { return isReading(t, "0123"); }, 3s);
    if (isReading(text, "0123")) ++reads;
  }
  EXPECT_EQ(reads, 3) << "a read through a re-plugged device";
  EXPECT_TRUE(::IsWindow(g_program.window));
}

// The reset goes to the port the box shows, where its read-back goes too:
// with another number typed since the read, that device is reset and the
// one read before keeps its counter.
TEST_F(WindowOnWine, AResetGoesToThePortTheBoxShows) {
  setText(c.cb2, "00");
  ASSERT_TRUE(isReading(readFrom(c, "exact", "0123"), "0123"));
  setText(c.ComboBox1, comNumber("second"));
  click(c.Button2);
  const std::string text = waitForText(c.Label3, [](const std::string& t) { return isReading(t, "0000"); });
  EXPECT_TRUE(isReading(text, "0000")) << text;
  EXPECT_EQ(textOf(c.Label2), kConfirmation);
  const std::string first = readFrom(c, "exact", "0123");
  EXPECT_TRUE(isReading(first, "0123")) << "the device read before was reset: " << first;
}

// A port that does not open gets no reset, and the device read before keeps its counter.
TEST_F(WindowOnWine, AResetOnAPortThatIsNotThereWritesNothing) {
  ASSERT_TRUE(isReading(readFrom(c, "exact", "0123"), "0123"));
  setText(c.ComboBox1, comNumber("missing"));
  click(c.Button2);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(textOf(c.Label3), "");
  EXPECT_EQ(textOf(c.Label2), "");
  const std::string first = readFrom(c, "exact", "0123");
  EXPECT_TRUE(isReading(first, "0123")) << "the device read before was reset: " << first;
}

// On a line that echoes what is sent, the window's own reset coming back is
// no success; an echoing device that answers with its zero counter still is.
TEST_F(WindowOnWine, OurOwnEchoIsNoSuccess) {
  setText(c.cb2, "00");
  setText(c.ComboBox1, comNumber("echo"));
  click(c.Button1);
  waitForText(c.Label3, [](const std::string& t) { return !t.empty(); });  // the read's own echo
  std::this_thread::sleep_for(500ms);
  click(c.Button2);
  std::string shown;
  const auto until = std::chrono::steady_clock::now() + 2s;
  while (shown.empty() && std::chrono::steady_clock::now() < until) {
    shown = textOf(c.Label2);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(shown, "") << "Label3: " << textOf(c.Label3);

  setText(c.ComboBox1, comNumber("echo-device"));
  click(c.Button1);
  std::this_thread::sleep_for(800ms);
  click(c.Button2);
  EXPECT_EQ(waitForText(c.Label2, [](const std::string& t) { return t == kConfirmation; }), kConfirmation);
}

TEST_F(WindowOnWine, ClosingDuringAFloodEndsTheProgram) {
  setText(c.ComboBox1, comNumber("flood-close"));
  click(c.Button1);
  std::this_thread::sleep_for(1500ms);
  ::PostMessageW(g_program.window, WM_CLOSE, 0, 0);
  ASSERT_EQ(::WaitForSingleObject(g_program.process.hProcess, 30000), WAIT_OBJECT_0) << "still running";
  DWORD code = 99;
  ::GetExitCodeProcess(g_program.process.hProcess, &code);
  EXPECT_EQ(code, 0u);
}

// Starts another copy of the window as if the system ran at `dpi`.
bool startAtDpi(Program& program, DWORD dpi) {
  // Wine takes the system DPI from here when a program starts.
  HKEY desktop = nullptr;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &desktop,
                        nullptr) != ERROR_SUCCESS) {
    return false;
  }
  bool started = ::RegSetValueExW(desktop, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi),
                                  sizeof dpi) == ERROR_SUCCESS &&
                 startProgram(program);
  ::RegDeleteValueW(desktop, L"LogPixels");
  ::RegCloseKey(desktop);
  return started;
}

// At 150 % (144 dpi) the layout is scaled: the window keeps its physical size.
TEST(WindowAtHighDpi, TheLayoutScalesWithTheDpi) {
  Program scaled;
  ASSERT_TRUE(startAtDpi(scaled, 144));
  const Program first = std::exchange(g_program, scaled);
  RECT client{};
  ::GetClientRect(scaled.window, &client);
  EXPECT_EQ(client.right, 338);  // 225 and 233 at 150 %, rounded
  EXPECT_EQ(client.bottom, 350);
  const Controls c = controls();
  ASSERT_NE(c.Label2, nullptr);
  EXPECT_EQ(boxOf(c.Button1), (Box{24, 108, 278, 38}));
  EXPECT_EQ(boxOf(c.ComboBox1), (Box{216, 24, 74, 32}));
  const Box label4 = boxOf(c.Label4);
  EXPECT_EQ(label4.x, 24);
  EXPECT_EQ(label4.y, 72);
  EXPECT_GE(label4.width, 132) << "at least its layout box; wider only for its text";
  g_program = first;
  closeProgram(scaled);
}

// The width and height `caption` takes in one of the window's fonts at `dpi`, measured as the window measures it.
SIZE captionSize(const std::string& caption, app::win32::WindowFont kind, UINT dpi) {
  const std::wstring text = toWide(caption);
  const HDC dc = ::GetDC(nullptr);
  const HFONT font = app::win32::makeWindowFont(kind, dpi);
  const HGDIOBJ old = ::SelectObject(dc, font);
  RECT extent{0, 0, 0, 0};
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &extent, DT_CALCRECT | DT_NOPREFIX | DT_SINGLELINE);
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(dc, &metrics);
  ::SelectObject(dc, old);
  ::DeleteObject(font);
  ::ReleaseDC(nullptr, dc);
  return {extent.right - extent.left, metrics.tmHeight};
}

// The font and its size are scaled together with each control: no caption is
// cut (at 144 dpi "Com-Port" once showed as "Com-").
TEST(WindowAtHighDpi, NoCaptionIsWiderOrTallerThanItsControl) {
  using app::win32::WindowFont;
  for (const DWORD dpi : {96u, 120u, 144u, 192u}) {
    SCOPED_TRACE(std::to_string(dpi) + " dpi");
    Program scaled;
    ASSERT_TRUE(startAtDpi(scaled, dpi));
    const Program first = std::exchange(g_program, scaled);
    const Controls c = controls();
    g_program = first;
    ASSERT_NE(c.Label2, nullptr);
    const struct {
      const char* name;
      HWND control;
      WindowFont font;
    } captions[] = {
        {"Label1", c.Label1, WindowFont::Labels},     {"Label4", c.Label4, WindowFont::Labels},
        {"Label3", c.Label3, WindowFont::Labels},     {"Button1", c.Button1, WindowFont::Controls},
        {"Button2", c.Button2, WindowFont::Controls},
    };
    for (const auto& caption : captions) {
      const std::string text = textOf(caption.control);
      ASSERT_FALSE(text.empty()) << caption.name;
      const SIZE needed = captionSize(text, caption.font, dpi);
      RECT client{};
      ::GetClientRect(caption.control, &client);
      EXPECT_LE(needed.cx, client.right) << caption.name << " \"" << text << "\"";
      EXPECT_LE(needed.cy, client.bottom) << caption.name << " \"" << text << "\"";
    }
    closeProgram(scaled);
  }
}

// g_program's window as a text, one line a part: the frame's size, each control's box and
// text, each combo box's field and item height and its list as it drops down. The edit
// inside a box is left out: its width follows the system's scroll bar width, which Wine
// takes from the DPI the program started at.
std::string layoutOf() {
  std::ostringstream out;
  RECT frame{};
  ::GetWindowRect(g_program.window, &frame);
  out << "frame " << frame.right - frame.left << "x" << frame.bottom - frame.top << "\n";
  const Controls c = controls();
  const std::pair<const char*, HWND> parts[] = {{"GroupBox1", c.GroupBox1},
                                                {"Label1", c.Label1},
                                                {"ComboBox1", c.ComboBox1},
                                                {"Button1", c.Button1},
                                                {"Button2", c.Button2},
                                                {"Label4", c.Label4},
                                                {"cb2", c.cb2},
                                                {"Label3", c.Label3},
                                                {"Label2", c.Label2}};
  for (const auto& [name, control] : parts) {
    out << name << " " << boxOf(control) << " \"" << textOf(control) << "\"\n";
  }
  for (const auto& [name, box] : {std::pair{"ComboBox1", c.ComboBox1}, std::pair{"cb2", c.cb2}}) {
    out << name << " field " << sendTo(box, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0) << " item "
        << sendTo(box, CB_GETITEMHEIGHT, 0, 0);
    sendTo(box, CB_SHOWDROPDOWN, TRUE, 0);
    const HWND list = droppedListOf(g_program);
    out << " list " << (list ? boxOf(list) : Box{}) << " item " << (list ? sendTo(list, LB_GETITEMHEIGHT, 0, 0) : 0)
        << "\n";
    sendTo(box, CB_SHOWDROPDOWN, FALSE, 0);
  }
  return out.str();
}

// A fixed caption in Label3, fitted to its text: the "markup" device's reply.
bool readMarkup(const Controls& c) {
  setText(c.ComboBox1, comNumber("markup"));
  click(c.Button1);
  const std::string expected = "&<b> Tage RC:0123: Stunden";
  return waitForText(c.Label3, [&](const std::string& text) { return text == expected; }) == expected;
}

// g_program is `program` while `fn` runs.
template <typename Fn>
auto with(const Program& program, Fn fn) {
  const Program first = std::exchange(g_program, program);
  auto result = fn();
  g_program = first;
  return result;
}

// A window moved to a monitor of another DPI gets WM_DPICHANGED and lays
// everything out again, a caption set before included: each part ends as in a
// window started at that DPI. Wine never sends it, and a frame sent from
// another process arrives as a pointer into this one, so it comes here without
// one, as any program may send it; the window stays where it is. DPI 0 is no
// DPI: nothing changes.
TEST(WindowAtHighDpi, ADpiChangeLaysTheWindowOutAsAStartAtThatDpi) {
  const struct {
    DWORD from;
    WORD to;       // what the message says
    DWORD expect;  // the DPI whose start the window must then match
  } cases[] = {{96, 144, 144}, {144, 96, 96}, {120, 192, 192}, {96, 0, 96}};
  for (const auto& change : cases) {
    SCOPED_TRACE(std::to_string(change.from) + " dpi to " + std::to_string(change.to));
    Program started;
    ASSERT_TRUE(startAtDpi(started, change.expect));
    const std::string expected = with(started, [] { return readMarkup(controls()) ? layoutOf() : "no reply"; });
    closeProgram(started);

    Program changed;
    ASSERT_TRUE(startAtDpi(changed, change.from));
    const std::string shown = with(changed, [&] {
      if (!readMarkup(controls())) return std::string("no reply");
      DWORD_PTR result = 0;
      if (!::SendMessageTimeoutW(changed.window, WM_DPICHANGED, MAKEWPARAM(change.to, change.to), 0, SMTO_ABORTIFHUNG,
                                 kMessageTimeoutMs, &result)) {
        return std::string("no answer");
      }
      return layoutOf();
    });
    EXPECT_EQ(shown, expected);
    closeProgram(changed);
  }
}

// The window after a read and a reset, as docs/window-windows.png shows it.
int takeShot(const std::string& path) {
  const Controls c = controls();
  if (!c.Label2) return 2;
  setText(c.cb2, "00");
  if (!isReading(readFrom(c, "normal", "0123"), "0123")) return 3;
  click(c.Button2);
  if (waitForText(c.Label2, [](const std::string& t) { return !t.empty(); }).empty()) return 4;
  std::this_thread::sleep_for(500ms);  // painted
  RECT client{};
  ::GetClientRect(g_program.window, &client);
  POINT origin{0, 0};
  ::ClientToScreen(g_program.window, &origin);
  const int width = client.right, height = client.bottom;
  const HDC screen = ::GetDC(nullptr);
  const HDC memory = ::CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  const HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  const HGDIOBJ old = ::SelectObject(memory, bitmap);
  ::BitBlt(memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY);
  ::GdiFlush();
  std::vector<unsigned char> rgb;
  const auto* pixels = static_cast<const unsigned char*>(bits);
  for (int i = 0; i < width * height; ++i) {
    rgb.push_back(pixels[i * 4 + 2]);
    rgb.push_back(pixels[i * 4 + 1]);
    rgb.push_back(pixels[i * 4 + 0]);
  }
  ::SelectObject(memory, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
  ::PostMessageW(g_program.window, WM_CLOSE, 0, 0);
  ::WaitForSingleObject(g_program.process.hProcess, 30000);
  return writePng(path, width, height, rgb) ? 0 : 5;
}

}  // namespace
}  // namespace battery::test

int main(int argc, char** argv) {
  using namespace battery::test;
  int status = 0;
  if (argc == 3 && std::string(argv[1]) == "--shot") {
    status = startProgram(g_program) ? takeShot(argv[2]) : 1;
    if (status != 0) std::fprintf(stderr, "window-shot: failed (%d)\n", status);
  } else {
    ::testing::InitGoogleTest(&argc, argv);
    status = RUN_ALL_TESTS();
  }
  if (g_program.process.hProcess && ::WaitForSingleObject(g_program.process.hProcess, 0) == WAIT_TIMEOUT) {
    ::TerminateProcess(g_program.process.hProcess, 1);
  }
  return status;
}
