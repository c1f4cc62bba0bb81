// The port box's tooltips: each item, and the box for its current text, name
// the device that COM number maps to, or "no device"; the items are worked out
// again when the list opens.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QTest>
#include <filesystem>
#include <memory>
#include <string>

#include "app/tform1.h"
#include "sim/simulator.h"
#include "tests/app/window_test_support.h"

namespace {

QString itemToolTip(const Tform1& form, int index) {
  return form.ComboBox1->itemData(index, Qt::ToolTipRole).toString();
}

QString path(const std::string& text) { return QString::fromStdString(text); }

class PortToolTips : public ::testing::Test {
 protected:
  void SetUp() override {
    roots.link("COM1", sim.path());
    form = std::make_unique<Tform1>(roots.roots());
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  }
  void openAndCloseTheList() {
    form->ComboBox1->showPopup();
    form->ComboBox1->hidePopup();
  }

  window_test::TempRoots roots;
  battery::sim::Simulator sim;
  std::unique_ptr<Tform1> form;
};

TEST_F(PortToolTips, ItemsNameTheirDeviceOrNone) {
  ASSERT_EQ(form->ComboBox1->count(), 9);
  EXPECT_EQ(itemToolTip(*form, 0), path(roots.devPath("COM1")));
  for (int i = 1; i < 9; ++i) EXPECT_EQ(itemToolTip(*form, i), "no device") << "item " << i + 1;
  EXPECT_EQ(form->ComboBox1->toolTip(), path(roots.devPath("COM1")));
}

TEST_F(PortToolTips, TheBoxFollowsItsText) {
  form->ComboBox1->setEditText("2");
  EXPECT_EQ(form->ComboBox1->toolTip(), "no device");
  form->ComboBox1->setEditText("01");  // not a COM number a read would open
  EXPECT_EQ(form->ComboBox1->toolTip(), "no device");
  form->ComboBox1->setCurrentIndex(1);
  form->ComboBox1->setCurrentIndex(0);
  EXPECT_EQ(form->ComboBox1->currentText(), "1");
  EXPECT_EQ(form->ComboBox1->toolTip(), path(roots.devPath("COM1")));
}

TEST_F(PortToolTips, OpeningTheListPicksUpDevicesThatCameAndWent) {
  battery::sim::Simulator second;
  roots.link("COM2", second.path());
  form->ComboBox1->setEditText("2");
  openAndCloseTheList();
  EXPECT_EQ(itemToolTip(*form, 1), path(roots.devPath("COM2")));
  EXPECT_EQ(form->ComboBox1->toolTip(), path(roots.devPath("COM2")));
  EXPECT_EQ(itemToolTip(*form, 0), path(roots.devPath("COM1")));

  std::filesystem::remove(roots.devPath("COM1"));
  openAndCloseTheList();
  EXPECT_EQ(itemToolTip(*form, 0), "no device");
  EXPECT_EQ(form->ComboBox1->currentText(), "2") << "opening the list changes nothing else";
}

TEST_F(PortToolTips, OpeningTheListKeepsTheTypedText) {
  form->ComboBox1->setEditText("12");  // the current item is still "1"
  std::filesystem::remove(roots.devPath("COM1"));
  openAndCloseTheList();
  EXPECT_EQ(itemToolTip(*form, 0), "no device");
  EXPECT_EQ(form->ComboBox1->currentText(), "12");
  EXPECT_EQ(form->ComboBox1->toolTip(), "no device");
}

}  // namespace
