// The port box's tooltips: each item, and the box for its current text, name
// the device that COM number maps to and the adapter behind it (from a fake
// sysfs), or "no device", followed by the last failure port1 reported on that
// port; the items are worked out again when the list opens.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <QComboBox>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "app/qt/tform1.h"
#include "sim/simulator.h"
#include "tests/app/window_test_support.h"

namespace {

namespace fs = std::filesystem;
using window_test::spinUntil;

// Tooltips as std::string, which a failed comparison shows as text.
std::string itemToolTip(const Tform1& form, int index) {
  return form.ComboBox1->itemData(index, Qt::ToolTipRole).toString().toStdString();
}
std::string boxToolTip(const Tform1& form) { return form.ComboBox1->toolTip().toStdString(); }

constexpr const char* kFailureLine = "\nlast failure: ";
bool hasFailure(const std::string& toolTip) { return toolTip.find(kFailureLine) != std::string::npos; }

// The first tooltip line for a COM link: the link, and the node it leads to.
std::string linkLine(const std::string& link, const std::string& node) { return link + " -> " + node; }

class PortToolTips : public ::testing::Test {
 protected:
  void SetUp() override {
    roots.link("COM1", sim.path());
    form = std::make_unique<Tform1>(battery::serial::linuxPortOptions(roots.roots()));
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  }
  void openAndCloseTheList() {
    form->ComboBox1->showPopup();
    form->ComboBox1->hidePopup();
  }
  std::string com1() const { return linkLine(roots.devPath("COM1"), sim.path()); }

  // A USB adapter in the fake sysfs: the USB device with its descriptor
  // strings, its interface bound to `driver`, the tty under the interface
  // (as CDC-ACM has it), and a node for the tty in the fake /dev.
  void addUsbAdapter(const std::string& tty, const std::string& driver,
                     const std::map<std::string, std::string>& descriptors) const {
    const fs::path usb = roots.dir() / "devices/usb1" / tty;
    const fs::path interface = usb / (tty + ":1.0");
    const fs::path classDir = interface / "tty" / tty;
    fs::create_directories(classDir);
    for (const auto& [name, value] : descriptors) std::ofstream(usb / name) << value << "\n";
    fs::create_directories(roots.dir() / "bus/usb/drivers" / driver);
    fs::create_directory_symlink(roots.dir() / "bus/usb/drivers" / driver, interface / "driver");
    fs::create_directory_symlink("../..", classDir / "device");
    fs::create_directory_symlink(classDir, roots.dir() / "sys" / tty);
    std::ofstream(roots.devPath(tty)).put('\0');
  }

  window_test::TempRoots roots;
  battery::sim::Simulator sim;
  std::unique_ptr<Tform1> form;
};

TEST_F(PortToolTips, ItemsNameTheirDeviceOrNone) {
  ASSERT_EQ(form->ComboBox1->count(), 9);
  EXPECT_EQ(itemToolTip(*form, 0), com1());
  for (int i = 1; i < 9; ++i) EXPECT_EQ(itemToolTip(*form, i), "no device") << "item " << i + 1;
  EXPECT_EQ(boxToolTip(*form), com1());
}

TEST_F(PortToolTips, TheBoxFollowsItsText) {
  form->ComboBox1->setEditText("2");
  EXPECT_EQ(boxToolTip(*form), "no device");
  form->ComboBox1->setEditText("01");  // not a COM number a read would open
  EXPECT_EQ(boxToolTip(*form), "no device");
  form->ComboBox1->setCurrentIndex(1);
  form->ComboBox1->setCurrentIndex(0);
  EXPECT_EQ(form->ComboBox1->currentText(), "1");
  EXPECT_EQ(boxToolTip(*form), com1());
}

TEST_F(PortToolTips, OpeningTheListPicksUpDevicesThatCameAndWent) {
  battery::sim::Simulator second;
  roots.link("COM2", second.path());
  form->ComboBox1->setEditText("2");
  openAndCloseTheList();
  const std::string com2 = linkLine(roots.devPath("COM2"), second.path());
  EXPECT_EQ(itemToolTip(*form, 1), com2);
  EXPECT_EQ(boxToolTip(*form), com2);
  EXPECT_EQ(itemToolTip(*form, 0), com1());

  fs::remove(roots.devPath("COM1"));
  openAndCloseTheList();
  EXPECT_EQ(itemToolTip(*form, 0), "no device");
  EXPECT_EQ(form->ComboBox1->currentText(), "2") << "opening the list changes nothing else";
}

TEST_F(PortToolTips, OpeningTheListKeepsTheTypedText) {
  form->ComboBox1->setEditText("12");  // the current item is still "1"
  fs::remove(roots.devPath("COM1"));
  openAndCloseTheList();
  EXPECT_EQ(itemToolTip(*form, 0), "no device");
  EXPECT_EQ(form->ComboBox1->currentText(), "12");
  EXPECT_EQ(boxToolTip(*form), "no device");
}

TEST_F(PortToolTips, TheAdapterBehindANumberIsNamed) {
  addUsbAdapter("ttyACM0", "cdc_acm",
                {{"idVendor", "2341"}, {"idProduct", "0043"}, {"manufacturer", "Arduino"}, {"product", "Uno"}});
  addUsbAdapter("ttyUSB0", "ftdi_sio",
                {{"idVendor", "0403"},
                 {"idProduct", "6001"},
                 {"manufacturer", "FTDI"},
                 {"product", "FT232R USB UART"},
                 {"serial", "A1B2C3"}});
  roots.link("COM3", roots.devPath("ttyACM0"));  // an administrator's name for the first adapter
  roots.link("COM4", roots.devPath("ttyUSB9"));  // one whose adapter is gone
  openAndCloseTheList();

  EXPECT_EQ(itemToolTip(*form, 0), com1()) << "a pty has no driver or USB device";
  // Where links name the ports, a number without one names none, though ttyUSB0 is present.
  EXPECT_EQ(itemToolTip(*form, 1), "no device");
  EXPECT_EQ(itemToolTip(*form, 2), linkLine(roots.devPath("COM3"), roots.devPath("ttyACM0")) +
                                       "\n"
                                       "driver cdc_acm\n"
                                       "usb 2341:0043 Arduino Uno");
  EXPECT_EQ(itemToolTip(*form, 3), linkLine(roots.devPath("COM4"), roots.devPath("ttyUSB9")) + " (missing)");
  EXPECT_EQ(itemToolTip(*form, 4), "no device");

  form->ComboBox1->setEditText("3");
  EXPECT_EQ(boxToolTip(*form), itemToolTip(*form, 2)) << "the box says what its item says";
}

// The simulator's pty stands for a serial console in the fake sysfs: the
// list marks it, and a read is refused without a byte reaching it.
TEST_F(PortToolTips, TheSystemConsoleIsMarkedAndNeverOpened) {
  ASSERT_TRUE(battery::test::makeSystemConsole(roots.roots().sysClassTty, sim.path()));
  openAndCloseTheList();
  EXPECT_EQ(itemToolTip(*form, 0), com1() + "\nthe system console: never opened");

  testing::internal::CaptureStderr();
  form->Button1->click();
  const bool shown = spinUntil([&] { return hasFailure(boxToolTip(*form)); });
  const std::string errors = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(shown);
  EXPECT_NE(errors.find("is the system console"), std::string::npos) << errors;
  EXPECT_FALSE(form->port1->Active());
  EXPECT_NE(boxToolTip(*form).find("is the system console"), std::string::npos) << boxToolTip(*form);
  EXPECT_EQ(sim.received(), "");
}

TEST_F(PortToolTips, NamesThatLookLikeMarkupShowAsTyped) {
  roots.link("COM2", "<b>gone</b>");
  form->ComboBox1->setEditText("2");
  const std::string tip = boxToolTip(*form);
  EXPECT_NE(tip.find("&lt;b&gt;gone&lt;/b&gt;"), std::string::npos) << tip;
  EXPECT_EQ(tip.find("<b>"), std::string::npos) << tip;
}

TEST_F(PortToolTips, ALockedPortShowsWhyUntilItOpens) {
  const int holder = ::open(sim.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

  testing::internal::CaptureStderr();
  form->Button1->click();
  const bool shown = spinUntil([&] { return hasFailure(boxToolTip(*form)); });
  const std::string errors = testing::internal::GetCapturedStderr();
  ::close(holder);
  ASSERT_TRUE(shown) << errors;
  EXPECT_FALSE(form->port1->Active());

  const std::string tip = boxToolTip(*form);
  const std::string prefix = com1() + kFailureLine;
  ASSERT_EQ(tip.rfind(prefix, 0), 0u) << tip;
  const std::string failure = tip.substr(prefix.size());
  EXPECT_NE(failure.find("COM1"), std::string::npos) << failure;
  EXPECT_NE(failure.find("port busy"), std::string::npos) << failure;
  EXPECT_EQ(errors.find("battery-age: " + failure + "\n"), 0u) << "the same line on standard error first\n" << errors;
  EXPECT_EQ(itemToolTip(*form, 0), tip);
  EXPECT_EQ(itemToolTip(*form, 1), "no device") << "a failure belongs to its port";
  form->ComboBox1->setEditText("2");
  EXPECT_EQ(boxToolTip(*form), "no device");
  form->ComboBox1->setEditText("1");
  EXPECT_EQ(boxToolTip(*form), tip) << "kept while the port stays closed";

  form->Button1->click();
  ASSERT_TRUE(form->port1->Active());
  EXPECT_EQ(boxToolTip(*form), com1()) << "an opening that worked settles it";
  EXPECT_EQ(itemToolTip(*form, 0), com1());
  EXPECT_TRUE(spinUntil([&] { return window_test::kCounterShown.match(form->Label3->text()).hasMatch(); }));
  EXPECT_EQ(boxToolTip(*form), com1());
}

TEST_F(PortToolTips, AHangUpSeenOnTheReceiverThreadIsShown) {
  form->Button1->click();
  ASSERT_TRUE(spinUntil([&] { return window_test::kCounterShown.match(form->Label3->text()).hasMatch(); }));
  ASSERT_EQ(boxToolTip(*form), com1());

  testing::internal::CaptureStderr();
  sim.hangUp();
  const bool shown = spinUntil([&] { return hasFailure(boxToolTip(*form)); });
  const std::string errors = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(shown) << errors;
  EXPECT_FALSE(form->port1->Active());
  const std::string tip = boxToolTip(*form);
  ASSERT_EQ(tip.rfind(com1() + kFailureLine, 0), 0u) << tip;
  const std::string failure = tip.substr(com1().size() + std::string(kFailureLine).size());
  EXPECT_NE(failure.find("hung up"), std::string::npos) << failure;
  EXPECT_NE(errors.find("battery-age: " + failure + "\n"), std::string::npos) << errors;
}

}  // namespace
