// The window's layout, once, for every toolkit: the window itself and each
// control's name, kind, box, text, font, state and list items, in pixels at
// 96 dpi. Plain constexpr data, no toolkit: the Qt window (app/qt/), the Win32
// window (app/win32/) and the start-up yardsticks in bench/ all build from it;
// what a toolkit needs beyond it (DPI scaling, font faces, window styles) each
// view works out from these figures.
//
// Texts are wide strings because Win32 takes them as they stand and Qt reads
// them with QString::fromWCharArray: no view converts a caption.
#pragma once

#include <string>
#include <vector>

#include "device/commands.h"

namespace battery::app::layout {

struct Box {
  int x, y, width, height;
};

enum class Kind { GroupBox, Label, ComboBox, Button };

// The pixel sizes were chosen for the bitmap face kFontFace; a toolkit without
// it substitutes a face of the same metrics at the same pixel heights.
enum class Font {
  Controls,  // the window itself, GroupBox1, the boxes and the buttons
  Labels,
  Result,  // the labels' size, bold, drawn in kResultColour
};
inline constexpr const wchar_t* kFontFace = L"MS Sans Serif";
inline constexpr int kControlFontPixels = 11;
inline constexpr int kLabelFontPixels = 13;
constexpr int fontPixels(Font font) { return font == Font::Controls ? kControlFontPixels : kLabelFontPixels; }

struct Colour {
  int red, green, blue;
};
inline constexpr Colour kResultColour{255, 0, 0};

// What a box's list holds.
enum class Items { None, PortNumbers, Addresses };
// The port box offers COM1 to COM9; any other number can be typed.
inline constexpr int kFirstPortItem = 1;
inline constexpr int kLastPortItem = 9;
// One row of a box's list.
inline constexpr int kItemHeight = 13;
// Rows shown when a list drops down (the Win32 window; Qt's list keeps its own default).
inline constexpr int kDropDownRows = 8;

struct Control {
  const char* name;  // the control's name in both windows
  Kind kind;
  Box box;              // within GroupBox1; GroupBox1's own is the client area
  const wchar_t* text;  // a caption, or the text a box starts with
  Font font;
  bool enabled = true;
  // Once a caption is set, the label takes its text's size, keeping its top-left corner.
  bool sizesToText = false;
  Items items = Items::None;
};

// Labels and the group box are passed over by the tab key.
constexpr bool takesFocus(const Control& control) {
  return control.kind == Kind::ComboBox || control.kind == Kind::Button;
}

inline constexpr const char* kFormName = "form1";
inline constexpr const wchar_t* kWindowTitle = L"Batterie";
// Where the window opens on the screen (its frame's top-left corner).
inline constexpr int kWindowLeft = 424;
inline constexpr int kWindowTop = 287;

// The window is exactly GroupBox1, untitled, and cannot be resized.
inline constexpr Control kGroupBox1{
    .name = "GroupBox1", .kind = Kind::GroupBox, .box = {0, 0, 225, 233}, .text = L"", .font = Font::Controls};
inline constexpr int kClientWidth = kGroupBox1.box.width;
inline constexpr int kClientHeight = kGroupBox1.box.height;

inline constexpr Control kLabel1{
    .name = "Label1", .kind = Kind::Label, .box = {16, 24, 56, 16}, .text = L"Com-Port", .font = Font::Labels};
inline constexpr Control kComboBox1{.name = "ComboBox1",
                                    .kind = Kind::ComboBox,
                                    .box = {144, 16, 49, 21},
                                    .text = L"1",
                                    .font = Font::Controls,
                                    .items = Items::PortNumbers};
inline constexpr Control kLabel4{
    .name = "Label4", .kind = Kind::Label, .box = {16, 48, 88, 16}, .text = L"Slave adresse", .font = Font::Labels};
inline constexpr Control kCb2{.name = "cb2",
                              .kind = Kind::ComboBox,
                              .box = {144, 40, 49, 21},
                              .text = L"00",
                              .font = Font::Controls,
                              .items = Items::Addresses};
inline constexpr Control kButton1{.name = "Button1",
                                  .kind = Kind::Button,
                                  .box = {16, 72, 185, 25},
                                  .text = L"read battery age",
                                  .font = Font::Controls};
inline constexpr Control kLabel3{.name = "Label3",
                                 .kind = Kind::Label,
                                 .box = {16, 112, 22, 16},
                                 .text = L"Zeit",
                                 .font = Font::Labels,
                                 .sizesToText = true};
// Enabled by the first reply taken without line errors.
inline constexpr Control kButton2{.name = "Button2",
                                  .kind = Kind::Button,
                                  .box = {16, 144, 185, 25},
                                  .text = L"set battery age to 0",
                                  .font = Font::Controls,
                                  .enabled = false};
inline constexpr Control kLabel2{.name = "Label2",
                                 .kind = Kind::Label,
                                 .box = {16, 176, 5, 16},
                                 .text = L"",
                                 .font = Font::Result,
                                 .sizesToText = true};

// GroupBox1's controls in the order both windows make them. The ones that take
// focus come in tab order: ComboBox1, Button1, Button2, cb2.
inline constexpr const Control* kControls[] = {&kLabel1, &kComboBox1, &kButton1, &kButton2,
                                               &kLabel4, &kCb2,       &kLabel3,  &kLabel2};

// A box's list, top to bottom.
inline std::vector<std::wstring> itemTexts(Items items) {
  std::vector<std::wstring> texts;
  if (items == Items::PortNumbers) {
    for (int i = kFirstPortItem; i <= kLastPortItem; ++i) texts.push_back(std::to_wstring(i));
  } else if (items == Items::Addresses) {
    for (int i = device::kFirstAddress; i <= device::kLastAddress; ++i) {
      const std::string digits = device::addressText(i);
      texts.emplace_back(digits.begin(), digits.end());  // digits only: each widens as it stands
    }
  }
  return texts;
}

}  // namespace battery::app::layout
