// Tform1 on Win32: the controls as app/window_layout.h lays them out at 96
// dpi, scaled to the window's DPI (classes and styles:
// app/win32/control_styles.h), and the four handlers, which pass each event on
// to the shared battery::app::Handlers.
//
// Text: the device speaks Windows-1252. Captions are decoded with control
// bytes made visible and shown with SS_NOPREFIX, so "&" and "<b>" show as
// received; the boxes' typed text leaves as Windows-1252 ('?' for what it
// cannot hold, never a look-alike). Reports go to OutputDebugStringW (a window
// program has no console); the last one on each port shows in the port box's
// tooltip, and the window has no other place for errors.
#include "app/win32/tform1.h"

#include <commctrl.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "app/serial_port_adapter.h"
#include "app/win32/control_styles.h"
#include "app/win32/window_fonts.h"
#include "app/window_layout.h"
#include "device/cp1252.h"
#include "device/line_settings.h"
#include "platform/serial/com_name.h"
#include "platform/serial/port_details.h"
#include "platform/serial/win32/wide_text.h"

namespace {

constexpr wchar_t kClassName[] = L"Tform1";
// One wake-up per call posted by port1's receiver.
constexpr UINT kRunPostedCall = WM_APP + 1;
// The port box's tooltip goes to sleep, once it has finished hiding its tip.
constexpr UINT kToolTipSleep = WM_APP + 2;
// The port box's tooltip is made, once the window shows.
constexpr UINT kToolTipWake = WM_APP + 3;
constexpr UINT kToolTipMaxWidth = 600;

enum ControlId : int {
  kGroupBox1 = 100,
  kLabel1,
  kComboBox1,
  kLabel4,
  kCb2,
  kButton1,
  kLabel3,
  kButton2,
  kLabel2,
};

namespace layout = battery::app::layout;
using battery::app::win32::kWindowExStyle;
using battery::app::win32::kWindowStyle;

// UTF-8 to the UTF-16 every W call takes.
constexpr auto wide = &battery::serial::win32::toWide;

std::wstring fromWindows1252(std::string_view bytes) {
  return wide(battery::device::cp1252ToUtf8(bytes, battery::device::ControlBytes::MakeVisible));
}

// Through the device layer, never WideCharToMultiByte: its best fit would send a typed
// Arabic-Indic or fullwidth digit to the line as an ASCII digit.
std::string toWindows1252(const std::wstring& text) {
  return battery::device::utf16ToCp1252(std::u16string(text.begin(), text.end()));
}

std::wstring windowText(HWND window) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

void debugLine(const std::string& line) { ::OutputDebugStringW(wide("battery-age: " + line + "\n").c_str()); }

// GetDpiForWindow and AdjustWindowRectExForDpi exist from Windows 10 1607 on;
// earlier systems get the screen's DPI.
template <typename Fn>
Fn user32Function(const char* name) {
  const HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  return user32 ? reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(user32, name))) : nullptr;
}

UINT screenDpi() {
  const HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

UINT dpiOf(HWND window) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto getDpiForWindow = user32Function<GetDpiForWindowFn>("GetDpiForWindow");
  if (getDpiForWindow) {
    if (const UINT dpi = getDpiForWindow(window); dpi != 0) return dpi;
  }
  return screenDpi();
}

// The DPI a new window most likely gets: the primary monitor's.
UINT systemDpi() {
  using GetDpiForSystemFn = UINT(WINAPI*)();
  static const auto getDpiForSystem = user32Function<GetDpiForSystemFn>("GetDpiForSystem");
  if (getDpiForSystem) {
    if (const UINT dpi = getDpiForSystem(); dpi != 0) return dpi;
  }
  return screenDpi();
}

RECT windowRectFor(int clientWidth, int clientHeight, UINT dpi) {
  using AdjustFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const auto adjustForDpi = user32Function<AdjustFn>("AdjustWindowRectExForDpi");
  RECT rect{0, 0, clientWidth, clientHeight};
  if (!adjustForDpi || !adjustForDpi(&rect, kWindowStyle, FALSE, kWindowExStyle, dpi)) {
    ::AdjustWindowRectEx(&rect, kWindowStyle, FALSE, kWindowExStyle);
  }
  return rect;
}

// Wine's buttons track the mouse (TrackMouseEvent) with a hover time of 1 ms, and any tracking
// there polls the pointer some 30 times a second: with the pointer resting on a button, or on a
// label over GroupBox1 (a button too), the window woke a thousand times a second. So a button
// sees the mouse move only while it holds the capture, i.e. while pressed, which is all a click
// needs; it shows no hover highlight.
LRESULT CALLBACK buttonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR /*id*/,
                            DWORD_PTR /*data*/) {
  if (message == WM_MOUSEMOVE && ::GetCapture() != window) return 0;
  return ::DefSubclassProc(window, message, wParam, lParam);
}

// The device behind COM`com`, or "no device": a listing of every port (SetupAPI), so only
// when a tooltip is about to show.
std::wstring deviceText(int com) {
  for (const auto& port : battery::serial::listPorts({})) {
    if (port.number != com) continue;
    std::string text = port.friendlyName.empty() ? port.device : port.friendlyName;
    if (port.usb) text += "\nusb " + battery::serial::describeUsb(*port.usb);
    return wide(text);
  }
  return L"no device";
}

// The handlers' view of the window.
class WindowView : public battery::app::View {
 public:
  explicit WindowView(Tform1& form) : m_form(form) {}
  std::string portNumberText() const override { return m_form.boxText(m_form.ComboBox1); }
  std::string addressText() const override { return m_form.boxText(m_form.cb2); }
  void setLabel2Caption(std::string_view text) override { m_form.setCaption(m_form.Label2, text); }
  void setLabel3Caption(std::string_view text) override { m_form.setCaption(m_form.Label3, text); }
  void enableButton2() override { ::EnableWindow(m_form.Button2, TRUE); }
  // The window's own click path: the notification Button1 sends when clicked.
  void clickButton1() override {
    ::SendMessageW(m_form.handle, WM_COMMAND, MAKEWPARAM(kButton1, BN_CLICKED),
                   reinterpret_cast<LPARAM>(m_form.Button1));
  }

 private:
  Tform1& m_form;
};

}  // namespace

bool Tform1::registerClass(HINSTANCE instance) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &Tform1::windowProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
  if (!windowClass.hIcon) windowClass.hIcon = ::LoadIconW(nullptr, IDI_APPLICATION);
  windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = kClassName;
  return ::RegisterClassExW(&windowClass) != 0;
}

Tform1* Tform1::create(HINSTANCE instance, int show) {
  auto* form = new Tform1();
  // Everything is made at its final size, as each resize before the window shows costs time under
  // Wine (some 5 ms for a combo box and its list). The frame is sized for the system's DPI; in the
  // rare case the window gets another one (another monitor), WM_CREATE lays the controls out at the
  // window's and the frame follows.
  form->m_dpi = systemDpi();
  const RECT frame = form->frameRect();
  const HWND window = ::CreateWindowExW(kWindowExStyle, kClassName, layout::kWindowTitle, kWindowStyle,
                                        layout::kWindowLeft, layout::kWindowTop, frame.right - frame.left,
                                        frame.bottom - frame.top, nullptr, nullptr, instance, form);
  if (!window) return nullptr;  // WM_NCDESTROY has freed the form
  form->sizeFrame();
  ::ShowWindow(window, show);
  ::UpdateWindow(window);
  // What the first paint does not need comes after it, before any input can arrive.
  form->fitLists();
  // Wine's combo boxes track the mouse for their arrow's hot look as its buttons do (some 25 wake-ups a
  // second with the pointer on the arrow, a plain Win32 window alike); a list dropped down holds the capture.
  for (HWND control : {form->Button1, form->Button2, form->ComboBox1, form->cb2}) {
    ::SetWindowSubclass(control, &buttonProc, 1, 0);
  }
  // Made before the window showed, the tooltip delayed it by some 10 ms under Wine; its tip
  // cannot show before the pointer has rested on the box for half a second anyway.
  ::PostMessageW(window, kToolTipWake, 0, 0);
  return form;
}

Tform1::Tform1() = default;

Tform1::~Tform1() {
  for (HFONT font : {m_windowFont, m_labelFont, m_boldFont}) {
    if (font) ::DeleteObject(font);
  }
}

LRESULT CALLBACK Tform1::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* form = static_cast<Tform1*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    form->handle = window;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
  }
  auto* form = reinterpret_cast<Tform1*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!form) return ::DefWindowProcW(window, message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    delete form;
    return ::DefWindowProcW(window, message, wParam, lParam);
  }
  return form->handle_message(message, wParam, lParam);
}

// GroupBox1 holds the controls; their notifications are the window's.
LRESULT CALLBACK Tform1::groupProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR /*id*/,
                                   DWORD_PTR data) {
  switch (message) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
      return ::SendMessageW(reinterpret_cast<Tform1*>(data)->handle, message, wParam, lParam);
    case WM_ERASEBKGND: {
      // A group box paints only its frame; the window clips its children, so the face is drawn here.
      RECT area{};
      ::GetClientRect(window, &area);
      ::FillRect(reinterpret_cast<HDC>(wParam), &area, ::GetSysColorBrush(COLOR_BTNFACE));
      return 1;
    }
    case WM_NCHITTEST:
      // A group box lets the mouse through to what lies beneath; here that would be the window itself.
      return HTCLIENT;
    case WM_MOUSEMOVE: {
      // The pointer is off the port box: its tooltip wakes again.
      auto* form = reinterpret_cast<Tform1*>(data);
      if (form->m_toolTipAsleep) form->setToolTipAwake(true);
      return ::GetCapture() == window ? ::DefSubclassProc(window, message, wParam, lParam) : 0;  // see buttonProc
    }
    default:
      return ::DefSubclassProc(window, message, wParam, lParam);
  }
}

LRESULT Tform1::handle_message(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      createControls();
      return 0;
    case kRunPostedCall:
      if (m_calls) m_calls->runOne();
      return 0;
    case kToolTipSleep:
      if (!m_toolTipAsleep) setToolTipAwake(false);
      return 0;
    case kToolTipWake:
      if (m_toolTipAsleep) setToolTipAwake(true);
      return 0;
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      const int code = HIWORD(wParam);
      if (id == kButton1 && code == BN_CLICKED) {
        Button1Click();
      } else if (id == kButton2 && code == BN_CLICKED) {
        Button2Click();
      } else if (id == kComboBox1 && (code == CBN_EDITCHANGE || code == CBN_SELCHANGE)) {
        m_deviceTexts.clear();
      }
      return 0;
    }
    case WM_NOTIFY: {
      auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
      if (info->hdr.hwndFrom == m_toolTip && info->hdr.code == TTN_GETDISPINFOW) {
        m_toolTipText = portToolTipText();
        info->lpszText = m_toolTipText.data();
      } else if (info->hdr.hwndFrom == m_toolTip && info->hdr.code == TTN_POP) {
        // Wine's tooltip polls the pointer ten times a second for as long as it rests on the box,
        // shown or not; once the tip has gone, it sleeps until the pointer leaves the box. Not
        // from inside this notification: Wine's tooltip goes on with the tool it is hiding, and
        // with its tools taken off here it crashed at the next click in the window.
        ::PostMessageW(handle, kToolTipSleep, 0, 0);
      }
      return 0;
    }
    case WM_CTLCOLORSTATIC: {
      const auto dc = reinterpret_cast<HDC>(wParam);
      const auto control = reinterpret_cast<HWND>(lParam);
      ::SetBkMode(dc, TRANSPARENT);
      constexpr layout::Colour result = layout::kResultColour;
      ::SetTextColor(dc, control == Label2 ? RGB(result.red, result.green, result.blue) : ::GetSysColor(COLOR_BTNTEXT));
      ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_DPICHANGED: {
      // Any program can post this message: one without a suggested frame (a null pointer) crashed
      // the window, one with DPI 0 shrank every control to nothing.
      const UINT dpi = HIWORD(wParam);
      if (dpi == 0) return 0;
      if (const auto* suggested = reinterpret_cast<const RECT*>(lParam)) {
        ::SetWindowPos(handle, nullptr, suggested->left, suggested->top, 0, 0,
                       SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSIZE);
      }
      layout(dpi);
      return 0;
    }
    case WM_CLOSE:
      FormClose();
      ::DestroyWindow(handle);
      return 0;
    case WM_DESTROY:
      // Announcements still on their way are dropped unrun; then the receiver stops.
      if (m_calls) m_calls->close();
      port1.reset();
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcW(handle, message, wParam, lParam);
  }
}

void Tform1::createControls() {
  m_dpi = dpiOf(handle);
  makeFonts();
  ::SendMessageW(handle, WM_SETFONT, reinterpret_cast<WPARAM>(m_windowFont), FALSE);
  const HINSTANCE instance = reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(handle, GWLP_HINSTANCE));
  const HDC measuring = ::GetDC(handle);
  auto make = [&](HWND parent, const layout::Control& control, int id) {
    const auto [cls, style] = battery::app::win32::controlClass(control);
    // A box's text goes in once its list is filled.
    const wchar_t* text = control.kind == layout::Kind::ComboBox ? L"" : control.text;
    RECT box = boxOf(control);
    if (control.kind == layout::Kind::Label) {
      const SIZE size = labelSize(measuring, fontFor(control), text, {box.right - box.left, box.bottom - box.top});
      box.right = box.left + size.cx;
      box.bottom = box.top + size.cy;
    }
    const HWND made = ::CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, box.left, box.top,
                                        box.right - box.left, box.bottom - box.top, parent,
                                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    ::SendMessageW(made, WM_SETFONT, reinterpret_cast<WPARAM>(fontFor(control)), FALSE);
    if (control.kind == layout::Kind::ComboBox) {
      // Filled right after its font: filled later, once the other controls were made, the lists
      // took three times as long under Wine.
      for (const std::wstring& item : layout::itemTexts(control.items)) {
        ::SendMessageW(made, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
      }
      ::SetWindowTextW(made, control.text);
      requestFieldHeight(made, control);
    }
    return made;
  };
  GroupBox1 = make(handle, layout::kGroupBox1, kGroupBox1);
  ::SetWindowLongPtrW(GroupBox1, GWL_EXSTYLE, ::GetWindowLongPtrW(GroupBox1, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);
  ::SetWindowSubclass(GroupBox1, &Tform1::groupProc, 1, reinterpret_cast<DWORD_PTR>(this));

  // In the layout's order (layout::kControls): the order they are made in is the tab order.
  Label1 = make(GroupBox1, layout::kLabel1, kLabel1);
  ComboBox1 = make(GroupBox1, layout::kComboBox1, kComboBox1);
  Button1 = make(GroupBox1, layout::kButton1, kButton1);
  Button2 = make(GroupBox1, layout::kButton2, kButton2);
  Label4 = make(GroupBox1, layout::kLabel4, kLabel4);
  cb2 = make(GroupBox1, layout::kCb2, kCb2);
  Label3 = make(GroupBox1, layout::kLabel3, kLabel3);
  Label2 = make(GroupBox1, layout::kLabel2, kLabel2);
  ::ReleaseDC(handle, measuring);
  fitBoxes();

  m_calls = std::make_shared<battery::app::win32::PostedCalls>(handle, kRunPostedCall);
  m_view = std::make_unique<WindowView>(*this);
  m_port =
      std::make_unique<battery::app::OpeningAdapter>([this]() -> battery::serial::SerialPort& { return serialPort(); },
                                                     [this](const std::string& name) {
                                                       {
                                                         const std::lock_guard lock(m_failuresMutex);
                                                         if (m_portFailures.erase(name) == 0) return;
                                                       }
                                                       if (m_toolTip) ::SendMessageW(m_toolTip, TTM_UPDATE, 0, 0);
                                                     });
  m_handlers = std::make_unique<battery::app::Handlers>(*m_view, *m_port);
  m_handlers->report = debugLine;
}

// port1 is made when a handler first needs it, not while the window starts: its receiver thread
// cost the start under Wine some 1 MiB of memory and the processor time of a second thread.
battery::serial::SerialPort& Tform1::serialPort() {
  if (!port1) {
    port1 = std::make_unique<battery::serial::SerialPort>(
        [calls = m_calls](std::function<void()> fn) { calls->post(std::move(fn)); });
    port1->OnRxClusterEvent = [this](battery::serial::SerialPort& sender) { port1RxClusterEvent(sender); };
    port1->OnProcessError = [this](const battery::serial::SerialReport& report) { notePortReport(report); };
  }
  return *port1;
}

int Tform1::scale(int value) const { return ::MulDiv(value, static_cast<int>(m_dpi), 96); }

RECT Tform1::boxOf(const layout::Control& control) const {
  const layout::Box& g = control.box;
  // A combo box's window holds its dropped-down list too.
  const int list = control.kind == layout::Kind::ComboBox ? battery::app::win32::kDropDownListHeight : 0;
  return RECT{scale(g.x), scale(g.y), scale(g.x) + scale(g.width), scale(g.y) + scale(g.height) + scale(list)};
}

HFONT Tform1::fontFor(const layout::Control& control) const {
  switch (control.font) {
    case layout::Font::Labels:
      return m_labelFont;
    case layout::Font::Result:
      return m_boldFont;
    case layout::Font::Controls:
      break;
  }
  return m_windowFont;
}

void Tform1::makeFonts() {
  for (HFONT font : {m_windowFont, m_labelFont, m_boldFont}) {
    if (font) ::DeleteObject(font);
  }
  using battery::app::win32::makeWindowFont;
  using battery::app::win32::WindowFont;
  m_windowFont = makeWindowFont(WindowFont::Controls, m_dpi);
  m_labelFont = makeWindowFont(WindowFont::Labels, m_dpi);
  m_boldFont = makeWindowFont(WindowFont::Result, m_dpi);
}

RECT Tform1::frameRect() const {
  return windowRectFor(scale(layout::kClientWidth), scale(layout::kClientHeight), m_dpi);
}

void Tform1::sizeFrame() {
  const RECT frame = frameRect();
  RECT now{};
  ::GetWindowRect(handle, &now);
  if (now.right - now.left == frame.right - frame.left && now.bottom - now.top == frame.bottom - frame.top) return;
  ::SetWindowPos(handle, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
}

void Tform1::layout(UINT dpi) {
  m_dpi = dpi;
  makeFonts();
  sizeFrame();
  ::SendMessageW(handle, WM_SETFONT, reinterpret_cast<WPARAM>(m_windowFont), FALSE);
  const std::pair<HWND, const layout::Control*> controls[] = {
      {GroupBox1, &layout::kGroupBox1}, {Label1, &layout::kLabel1},   {ComboBox1, &layout::kComboBox1},
      {Label4, &layout::kLabel4},       {cb2, &layout::kCb2},         {Button1, &layout::kButton1},
      {Label3, &layout::kLabel3},       {Button2, &layout::kButton2}, {Label2, &layout::kLabel2}};
  for (const auto& [control, description] : controls) {
    const RECT box = boxOf(*description);
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(fontFor(*description)), FALSE);
    ::SetWindowPos(control, nullptr, box.left, box.top, box.right - box.left, box.bottom - box.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    if (description->kind == layout::Kind::ComboBox) requestFieldHeight(control, *description);
  }
  fitLabels();
  fitBoxes();
  fitLists();
  ::InvalidateRect(handle, nullptr, TRUE);
}

void Tform1::fitLabels() {
  // Each caption is measured in the font it is shown in: scaled text need not
  // fit the scaled box (at 144 dpi "Com-Port" would break to "Com-"). A label
  // is its layout box or its text's size, whichever is larger; one set since
  // creation takes its text's size.
  const auto scaledSize = [&](const layout::Control& c) { return SIZE{scale(c.box.width), scale(c.box.height)}; };
  fitLabel(Label1, scaledSize(layout::kLabel1));
  fitLabel(Label4, scaledSize(layout::kLabel4));
  fitLabel(Label3, m_label3Fitted ? SIZE{} : scaledSize(layout::kLabel3));
  fitLabel(Label2, m_label2Fitted ? SIZE{} : scaledSize(layout::kLabel2));
}

// A closed box's height follows its selection field, which a new font sets from its own height. An
// explicit request gets the field's height plus the box's frame, 6 px on Windows and Wine alike, so
// this first one usually gives the layout's height; fitBoxes() checks.
void Tform1::requestFieldHeight(HWND box, const layout::Control& description) {
  constexpr int kBoxFrameHeight = 6;
  LRESULT& request = fieldRequestOf(description);
  request = scale(description.box.height) - kBoxFrameHeight;
  ::SendMessageW(box, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), request);
}

LRESULT& Tform1::fieldRequestOf(const layout::Control& box) { return m_fieldRequests[&box == &layout::kCb2 ? 1 : 0]; }

void Tform1::fitLists() {
  for (HWND box : {ComboBox1, cb2}) {
    ::SendMessageW(box, CB_SETITEMHEIGHT, 0, scale(layout::kItemHeight));
    // Some systems (Wine) take a list item height only for owner-drawn boxes: tell the list itself.
    COMBOBOXINFO parts{};
    parts.cbSize = sizeof parts;
    if (::SendMessageW(box, CB_GETITEMHEIGHT, 0, 0) != scale(layout::kItemHeight) && ::GetComboBoxInfo(box, &parts) &&
        parts.hwndList) {
      ::SendMessageW(parts.hwndList, LB_SETITEMHEIGHT, 0, scale(layout::kItemHeight));
    }
    // With version 6 of the common controls the list drops down to this many rows (30 unless
    // told), whatever the box's window height says: cb2 showed 30 of its 32 addresses.
    ::SendMessageW(box, CB_SETMINVISIBLE, layout::kDropDownRows, 0);
  }
}

void Tform1::fitBoxes() {
  LRESULT fitted = CB_ERR;  // the request that gave the first box its height
  for (HWND box : {ComboBox1, cb2}) {
    const layout::Control& description = box == ComboBox1 ? layout::kComboBox1 : layout::kCb2;
    LRESULT& request = fieldRequestOf(description);
    // What a request gives differs between systems, so a request that missed is corrected by what
    // it gave. Each request resizes the box and its list, some 2.5 ms under Wine before the window
    // can show: same font, same height, so the second box starts from the first one's answer.
    if (fitted != CB_ERR && request != fitted) {
      request = fitted;
      ::SendMessageW(box, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), request);
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
      RECT shown{};
      ::GetWindowRect(box, &shown);
      const int missing = scale(description.box.height) - (shown.bottom - shown.top);
      if (missing == 0 || request + missing <= 0) break;
      request += missing;
      ::SendMessageW(box, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), request);
    }
    fitted = request;
  }
}

SIZE Tform1::labelSize(HDC dc, HFONT font, std::wstring_view text, SIZE atLeast) {
  const HGDIOBJ old = ::SelectObject(dc, font);
  RECT extent{0, 0, 0, 0};
  ::DrawTextW(dc, text.data(), static_cast<int>(text.size()), &extent,
              DT_CALCRECT | DT_NOPREFIX | DT_SINGLELINE | DT_EXPANDTABS);
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(dc, &metrics);
  ::SelectObject(dc, old);
  return SIZE{std::max<LONG>(extent.right - extent.left, atLeast.cx), std::max<LONG>(metrics.tmHeight, atLeast.cy)};
}

void Tform1::fitLabel(HWND label, SIZE atLeast) {
  const HDC dc = ::GetDC(label);
  const SIZE size =
      labelSize(dc, reinterpret_cast<HFONT>(::SendMessageW(label, WM_GETFONT, 0, 0)), windowText(label), atLeast);
  ::ReleaseDC(label, dc);
  ::SetWindowPos(label, nullptr, 0, 0, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
}

void Tform1::setCaption(HWND label, std::string_view bytes) {
  ::SetWindowTextW(label, fromWindows1252(bytes).c_str());
  (label == Label2 ? m_label2Fitted : m_label3Fitted) = true;
  fitLabel(label);
  // Transparent text over an old, longer text would leave that behind.
  ::RedrawWindow(GroupBox1, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

std::string Tform1::boxText(HWND box) const { return toWindows1252(windowText(box)); }

// Asleep, the tooltip does not exist: taking its tools off left Wine's tooltip polling the pointer
// (a timer of the tool it had last seen), and a window that is gone has no timers. Awake, the box
// and the edit inside it are its tools (the mouse over the text is over the edit).
void Tform1::setToolTipAwake(bool awake) {
  m_toolTipAsleep = !awake;
  if (!awake) {
    if (!m_toolTip) return;
    // Its tools off first: that also takes its subclass off them (without, the port box kept
    // polling the pointer); then the window, and its timers with it.
    for (HWND part : {ComboBox1, ::GetWindow(ComboBox1, GW_CHILD)}) {
      TOOLINFOW tool{};
      tool.cbSize = sizeof tool;
      tool.hwnd = handle;
      tool.uId = reinterpret_cast<UINT_PTR>(part);
      if (part) ::SendMessageW(m_toolTip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
    ::DestroyWindow(m_toolTip);
    m_toolTip = nullptr;
    return;
  }
  if (m_toolTip) return;
  const HINSTANCE instance = reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(handle, GWLP_HINSTANCE));
  m_toolTip = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, 0, 0,
                                0, 0, handle, nullptr, instance, nullptr);
  if (!m_toolTip) return;
  ::SendMessageW(m_toolTip, TTM_SETMAXTIPWIDTH, 0, kToolTipMaxWidth);
  for (HWND part : {ComboBox1, ::GetWindow(ComboBox1, GW_CHILD)}) {
    if (!part) continue;
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = handle;
    tool.uId = reinterpret_cast<UINT_PTR>(part);
    // Asked for (TTN_GETDISPINFOW) only when the tip is about to show.
    tool.lpszText = LPSTR_TEXTCALLBACKW;
    ::SendMessageW(m_toolTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  }
}

std::wstring Tform1::portToolTipText() {
  const std::wstring number = windowText(ComboBox1);
  const std::string name = battery::serial::comPortName(toWindows1252(number));
  std::wstring text = L"no device";
  if (const auto com = battery::serial::comNumber(name)) {
    auto known = m_deviceTexts.find(*com);
    if (known == m_deviceTexts.end()) known = m_deviceTexts.emplace(*com, deviceText(*com)).first;
    text = known->second;
  }
  const std::lock_guard lock(m_failuresMutex);
  const auto kept = m_portFailures.find(name);
  if (kept != m_portFailures.end()) text += L"\nlast failure: " + wide(kept->second);
  return text;
}

// May run on port1's receiver thread: the tooltip is redone on the window's.
void Tform1::notePortReport(const battery::serial::SerialReport& report) {
  debugLine(report.message);
  {
    const std::lock_guard lock(m_failuresMutex);
    m_portFailures[report.portName] = report.message;
  }
  // A tip on show takes the new text.
  if (m_calls)
    m_calls->post([this] {
      if (m_toolTip) ::SendMessageW(m_toolTip, TTM_UPDATE, 0, 0);
    });
}

void Tform1::Button1Click() { m_handlers->Button1Click(); }

void Tform1::Button2Click() { m_handlers->Button2Click(); }

void Tform1::port1RxClusterEvent(battery::serial::SerialPort& sender) {
  battery::app::SerialPortAdapter port(sender);
  m_handlers->port1RxClusterEvent(port);
}

void Tform1::FormClose() {
  // A port never made was never opened: nothing to close.
  if (port1) m_handlers->FormClose();
}
