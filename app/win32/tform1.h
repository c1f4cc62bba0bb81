// Tform1: the battery-age window on Windows, native Win32 controls at the
// same positions, sizes, texts and tab order as the Qt window.
//
// The controls are children of GroupBox1, which fills the 225 x 233 client
// area; GroupBox1 passes their notifications on to the window. Positions are
// in 96-dpi units and scaled by the window's DPI (per-monitor aware, redone on
// WM_DPICHANGED). The four handlers pass each event on to the shared
// battery::app::Handlers through a View of the controls and port1. port1's
// receiver posts its announcements through PostedCalls, so they run on this
// thread between other messages, one at a time.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/handlers.h"
#include "app/win32/posted_calls.h"
#include "app/window_layout.h"
#include "platform/serial/serial_port.h"

class Tform1 {
 public:
  // Registers the class; false when that fails.
  static bool registerClass(HINSTANCE instance);
  // Creates and shows the window; nullptr when that fails.
  static Tform1* create(HINSTANCE instance, int show);

  HWND handle = nullptr;
  HWND GroupBox1 = nullptr;
  HWND Label1 = nullptr;
  HWND ComboBox1 = nullptr;
  HWND Label4 = nullptr;
  HWND cb2 = nullptr;
  HWND Button1 = nullptr;
  HWND Label3 = nullptr;
  HWND Button2 = nullptr;
  HWND Label2 = nullptr;

  // Made at the first click (serialPort()); null until then.
  std::unique_ptr<battery::serial::SerialPort> port1;

  void Button1Click();
  void Button2Click();
  void port1RxClusterEvent(battery::serial::SerialPort& sender);
  void FormClose();

  // Captions in Windows-1252, shown as text; the label takes its text's size.
  void setCaption(HWND label, std::string_view bytes);
  std::string boxText(HWND box) const;

 private:
  Tform1();
  ~Tform1();
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK groupProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                    DWORD_PTR data);
  LRESULT handle_message(UINT message, WPARAM wParam, LPARAM lParam);
  void createControls();
  battery::serial::SerialPort& serialPort();
  // The controls' boxes and fonts at m_dpi.
  RECT boxOf(const battery::app::layout::Control& control) const;
  HFONT fontFor(const battery::app::layout::Control& control) const;
  void makeFonts();
  // The frame around the layout's client area at m_dpi, and the window sized to it.
  RECT frameRect() const;
  void sizeFrame();
  // Everything again at a new DPI.
  void layout(UINT dpi);
  // The labels at their text's size (fitLabel), the boxes at the layout's height, their dropped
  // lists at the layout's rows.
  void fitLabels();
  void fitBoxes();
  void fitLists();
  // After its font: the height of `box`'s selection field that should give it the layout's height.
  void requestFieldHeight(HWND box, const battery::app::layout::Control& description);
  LRESULT& fieldRequestOf(const battery::app::layout::Control& box);
  // `text`'s size in `font`, and at least `atLeast`.
  static SIZE labelSize(HDC dc, HFONT font, std::wstring_view text, SIZE atLeast);
  // Sizes `label` to its text in its font, and at least to `atLeast`.
  void fitLabel(HWND label, SIZE atLeast = {});
  int scale(int value) const;
  // The port box's tooltip: the device behind its COM number and the last failure on that port.
  std::wstring portToolTipText();
  void setToolTipAwake(bool awake);
  void notePortReport(const battery::serial::SerialReport& report);

  UINT m_dpi = 96;
  HFONT m_windowFont = nullptr;
  HFONT m_labelFont = nullptr;
  HFONT m_boldFont = nullptr;
  HWND m_toolTip = nullptr;
  // No tooltip: until the window shows or the pointer moves over it, and after its tip went until
  // the pointer leaves the port box.
  bool m_toolTipAsleep = true;
  // Labels set since creation keep their text's size; the others keep their layout size.
  bool m_label2Fitted = false;
  bool m_label3Fitted = false;
  // What each box's field height was last asked for, ComboBox1's first.
  LRESULT m_fieldRequests[2] = {};
  std::wstring m_toolTipText;                 // the tip's text while it shows
  std::map<int, std::wstring> m_deviceTexts;  // COM number -> deviceText(), until the box changes
  std::mutex m_failuresMutex;
  std::map<std::string, std::string> m_portFailures;  // port name -> last failure; under m_failuresMutex
  std::shared_ptr<battery::app::win32::PostedCalls> m_calls;
  std::unique_ptr<battery::app::View> m_view;
  std::unique_ptr<battery::app::Port> m_port;
  std::unique_ptr<battery::app::Handlers> m_handlers;
};
