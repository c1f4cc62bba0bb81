// The window's workflow against the simulated device: the real SerialPort on
// a pseudo-terminal, with COM1 (and COM2) mapped to simulators through a
// temporary /dev root. Replies are awaited by spinning the Qt event loop with
// generous bounds; they catch hangs, not speed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/tform1.h"
#include "sim/simulator.h"
#include "tests/app/window_test_support.h"

namespace {

using namespace std::chrono_literals;
using battery::serial::ErrorCounterSource;
using battery::serial::ErrorCounts;
using window_test::kCounterShown;
using window_test::spinFor;
using window_test::spinUntil;

using battery::test::FakeCounters;

// True when some of the widget's pixels are clearly red, as drawn.
bool drawsInRed(QWidget* widget) {
  const QImage image = widget->grab().toImage();
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() > 180 && c.green() < 80 && c.blue() < 80) return true;
    }
  }
  return false;
}

class WindowWorkflow : public window_test::WindowTest {};

TEST_F(WindowWorkflow, ReadWithTheDefaultsShowsTheCounter) {
  open();
  click(form->Button1);
  EXPECT_EQ(form->port1->CommPort(), "COM1");
  EXPECT_TRUE(form->port1->Active());
  EXPECT_EQ(form->Label3->text(), "") << "cleared by the read";
  ASSERT_TRUE(shows(kCounterShown)) << form->Label3->text().toStdString();
  EXPECT_EQ(sim->received(), "DRC,00\r");
  EXPECT_EQ(battery::app::lastReply().substr(0, 15), "DRC:0123:04:05:");
  EXPECT_EQ(battery::app::lastReply().substr(17), ",00\r");
  EXPECT_EQ(form->Label2->text(), "");
  EXPECT_EQ(form->Label3->width(), form->Label3->sizeHint().width()) << "sizes itself to its text";
}

TEST_F(WindowWorkflow, ResetWritesResetThenReadAndConfirms) {
  open();
  click(form->Button1);
  ASSERT_TRUE(shows(kCounterShown));
  click(form->Button2);
  ASSERT_TRUE(shows(QRegularExpression("^0000 Tage 00:00:\\d\\d Stunden$"))) << form->Label3->text().toStdString();
  EXPECT_EQ(sim->received(), "DRC,00\rSRC0000:00:00:00,00\rDRC,00\r");
  EXPECT_EQ(form->Label2->text(), QString::fromUtf8(u8"Erfolgreich zurückgesetzt"));
  const QFontMetrics metrics(form->Label2->font());
  EXPECT_GE(form->Label2->width(), metrics.horizontalAdvance(form->Label2->text()));
  EXPECT_TRUE(drawsInRed(form->Label2));
}

TEST_F(WindowWorkflow, ResetButtonWaitsForTheFirstTakenReplyThenStaysEnabled) {
  battery::sim::SimOptions options;
  options.addresses = {"00"};
  open(options);
  EXPECT_FALSE(form->Button2->isEnabled());

  form->cb2->setEditText("07");  // no device there: no answer
  click(form->Button1);
  ASSERT_TRUE(spinUntil([&] { return sim->received() == "DRC,07\r"; }));
  spinFor(800ms);
  EXPECT_FALSE(form->Button2->isEnabled());
  EXPECT_EQ(form->Label3->text(), "");

  form->cb2->setEditText("00");
  click(form->Button1);
  ASSERT_TRUE(spinUntil([&] { return form->Button2->isEnabled(); }));

  form->cb2->setEditText("07");
  click(form->Button1);
  spinFor(800ms);
  EXPECT_EQ(sim->received(), "DRC,07\rDRC,00\rDRC,07\r");
  EXPECT_EQ(form->Label3->text(), "");
  EXPECT_TRUE(form->Button2->isEnabled());
}

TEST_F(WindowWorkflow, AReplyInTwoClustersEndsShowingTheSecond) {
  battery::sim::SimOptions options;
  options.splitAt = 8;
  options.splitGapMs = 900;  // several reply windows
  open(options);
  QStringList shown;
  click(form->Button1);
  const QString second = QString::fromUtf8(u8"05:0 Tage ,00\u240D Stunden");  // ":04:05:06,00\r"
  ASSERT_TRUE(spinUntil([&] {
    if (shown.isEmpty() || shown.back() != form->Label3->text()) shown << form->Label3->text();
    return form->Label3->text() == second;
  }));
  EXPECT_EQ(shown, QStringList({"", "0123 Tage  Stunden", second}));
}

TEST_F(WindowWorkflow, AReplyWithLineErrorsIsDroppedAndDoesNotBlockTheNext) {
  auto framing = std::make_shared<std::atomic<std::uint64_t>>(0);
  battery::sim::SimOptions options;
  options.addresses = {"00"};
  open(options, std::make_unique<FakeCounters>(framing));
  form->cb2->setEditText("07");
  click(form->Button1);  // opens the port; nobody answers
  ASSERT_TRUE(spinUntil([&] { return sim->received() == "DRC,07\r"; }));
  form->Label2->setText("unchanged");
  form->Label3->setText("unchanged");

  testing::internal::CaptureStderr();
  framing->store(1);
  sim->sendRaw("DRC:9999:99:99:99,00\r", false);
  const bool announced = spinUntil([&] { return form->Label2->text().isEmpty(); });
  const std::string errors = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(announced);
  EXPECT_EQ(form->Label3->text(), "unchanged");
  EXPECT_FALSE(form->Button2->isEnabled());
  EXPECT_EQ(form->port1->FirstClusterSize(), -1) << "taken out of the queue";
  EXPECT_NE(errors.find("line errors"), std::string::npos) << errors;

  form->cb2->setEditText("00");
  click(form->Button1);
  ASSERT_TRUE(shows(kCounterShown)) << form->Label3->text().toStdString();
  EXPECT_TRUE(form->Button2->isEnabled());
}

TEST_F(WindowWorkflow, DeviceBytesShowAsPlainText) {
  open();
  click(form->Button1);
  ASSERT_TRUE(shows(kCounterShown));
  // Markup, a NUL and 0x80 (the euro sign in Windows-1252).
  const char reply[] = "DRC:<b>\0:<i>\x80</i>,00\r";
  sim->sendRaw(std::string(reply, sizeof reply - 1), false);
  const QString expected = QString::fromUtf8(u8"<b>\u2400 Tage <i>€</i> Stunden");
  ASSERT_TRUE(shows(expected)) << form->Label3->text().toStdString();
  EXPECT_EQ(form->Label3->textFormat(), Qt::PlainText);
  // Rendered as markup, the tags would take no room.
  EXPECT_GE(form->Label3->width(), QFontMetrics(form->Label3->font()).horizontalAdvance(expected));
}

TEST_F(WindowWorkflow, ChangingThePortNumberClosesTheOldPortAndOpensTheNew) {
  battery::sim::SimOptions second;
  second.start = "0042:00:00:01";
  battery::sim::Simulator sim2(second);
  roots.link("COM2", sim2.path());
  open();
  click(form->Button1);
  ASSERT_TRUE(shows(kCounterShown));

  form->ComboBox1->setEditText("2");
  click(form->Button1);
  ASSERT_TRUE(shows(QRegularExpression("^0042 Tage 00:00:\\d\\d Stunden$"))) << form->Label3->text().toStdString();
  EXPECT_EQ(form->port1->CommPort(), "COM2");
  EXPECT_EQ(sim->received(), "DRC,00\r");
  EXPECT_EQ(sim2.received(), "DRC,00\r");

  // COM1 is free again: another opener gets it.
  battery::serial::SerialPort::Options other;
  other.roots = roots.roots();
  battery::serial::SerialPort probe([](std::function<void()>) {}, std::move(other));
  probe.setCommPort("COM1");
  probe.setActive(true);
  EXPECT_TRUE(probe.Active());
  form.reset();  // before sim2 goes away
}

// The device speaks Windows-1252: what the user types goes out in it, one byte a character.
TEST_F(WindowWorkflow, ATypedUmlautLeavesAsOneWindows1252Byte) {
  open();
  QLineEdit* address = form->cb2->lineEdit();
  ASSERT_NE(address, nullptr);
  address->setFocus();
  address->selectAll();
  const QString umlaut(QChar(0x00FC));  // ü
  // The key of a German keyboard (QTest::keyClicks takes ASCII only).
  QTest::sendKeyEvent(QTest::Click, address, Qt::Key_Udiaeresis, umlaut, Qt::NoModifier);
  ASSERT_EQ(form->cb2->currentText(), umlaut) << form->cb2->currentText().toStdString();

  click(form->Button1);
  ASSERT_TRUE(spinUntil([&] { return sim->received().find('\r') != std::string::npos; }))
      << battery::sim::escapeBytes(sim->received());
  EXPECT_EQ(sim->received(), std::string("DRC,\xFC\r")) << battery::sim::escapeBytes(sim->received());
}

// Another script's digit typed into the address is no ASCII digit on the line:
// "0" and ARABIC-INDIC DIGIT THREE must not ask device 03, which is there to answer.
TEST_F(WindowWorkflow, ATypedNonLatinDigitNeverReachesTheLineAsADigit) {
  battery::sim::SimOptions options;
  options.addresses = {"03"};
  open(options);
  QLineEdit* address = form->cb2->lineEdit();
  ASSERT_NE(address, nullptr);
  std::string expected;
  for (const QString& digit :
       {QString(QChar(0x0663)), QString(QChar(0xFF13)), QString(QChar(0x0969)), QString::fromUcs4(U"\U0001D7D1")}) {
    address->setFocus();
    address->selectAll();
    QTest::keyClick(address, Qt::Key_0);
    // No key of ours carries these: the text of an unknown key, as an input method sends it.
    QTest::sendKeyEvent(QTest::Click, address, Qt::Key_unknown, digit, Qt::NoModifier);
    ASSERT_EQ(form->cb2->currentText(), "0" + digit) << form->cb2->currentText().toStdString();
    click(form->Button1);
    expected += "DRC,0?\r";
    ASSERT_TRUE(spinUntil([&] { return sim->received().size() >= expected.size(); }))
        << battery::sim::escapeBytes(sim->received());
  }
  EXPECT_EQ(sim->received(), expected) << battery::sim::escapeBytes(sim->received());
  spinFor(300ms);
  EXPECT_TRUE(form->Label3->text().isEmpty()) << form->Label3->text().toStdString();
}

}  // namespace
