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
#include <ostream>
#include <string>
#include <vector>

#include "app/qt/tform1.h"
#include "sim/simulator.h"
#include "tests/app/window_test_support.h"
#include "tests/support/case_name.h"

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

class WindowWorkflow : public window_test::WindowTest {
 protected:
  // COM1 as open() makes it, read once; COM2 a second device, counting from 0042 days.
  void openTwoAndReadTheFirst() {
    battery::sim::SimOptions second;
    second.start = "0042:00:00:01";
    sim2 = std::make_unique<battery::sim::Simulator>(second);
    roots.link("COM2", sim2->path());
    open();
    click(form->Button1);
    ASSERT_TRUE(shows(kCounterShown));
  }
  void TearDown() override { form.reset(); }  // before sim2 goes away

  std::unique_ptr<battery::sim::Simulator> sim2;
};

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
  openTwoAndReadTheFirst();
  if (HasFatalFailure()) return;

  form->ComboBox1->setEditText("2");
  click(form->Button1);
  ASSERT_TRUE(shows(QRegularExpression("^0042 Tage 00:00:\\d\\d Stunden$"))) << form->Label3->text().toStdString();
  EXPECT_EQ(form->port1->CommPort(), "COM2");
  EXPECT_EQ(sim->received(), "DRC,00\r");
  EXPECT_EQ(sim2->received(), "DRC,00\r");

  // COM1 is free again: another opener gets it.
  battery::serial::SerialPort::Options other;
  other.system = battery::serial::linuxPortOptions(roots.roots());
  battery::serial::SerialPort probe([](std::function<void()>) {}, std::move(other));
  probe.setCommPort("COM1");
  probe.setActive(true);
  EXPECT_TRUE(probe.Active());
}

// The reset goes to the port the box shows when it is pressed, where its
// read-back goes too; when that port does not open, no reset is written.
struct ResetPortCase {
  const char* name;
  QString shown;       // typed into the port box after a read on 1
  bool reachesSecond;  // the device on COM2 is reset and read back
};

void PrintTo(const ResetPortCase& c, std::ostream* out) { *out << c.name; }

class ResetPort : public WindowWorkflow, public ::testing::WithParamInterface<ResetPortCase> {};

TEST_P(ResetPort, IsTheOneTheBoxShows) {
  openTwoAndReadTheFirst();
  if (HasFatalFailure()) return;

  form->ComboBox1->setEditText(GetParam().shown);
  testing::internal::CaptureStderr();
  click(form->Button2);
  const bool readBack = shows(QRegularExpression("^0000 Tage 00:00:\\d\\d Stunden$"));
  spinFor(300ms);  // whatever else would come
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(sim->received(), "DRC,00\r") << "the device read first keeps its counter";
  if (GetParam().reachesSecond) {
    EXPECT_TRUE(readBack) << form->Label3->text().toStdString();
    EXPECT_EQ(form->Label2->text(), QString::fromUtf8(u8"Erfolgreich zurückgesetzt"));
    EXPECT_EQ(sim2->received(), "SRC0000:00:00:00,00\rDRC,00\r");
  } else {
    EXPECT_EQ(form->Label3->text(), "");
    EXPECT_EQ(form->Label2->text(), "");
    EXPECT_FALSE(form->port1->Active());
    EXPECT_NE(errors.find("no reset written: COM5"), std::string::npos) << errors;
  }
}

INSTANTIATE_TEST_SUITE_P(WindowWorkflow, ResetPort,
                         ::testing::Values(ResetPortCase{"AnotherDevice", "2", true},
                                           ResetPortCase{"NoDevice", "5", false}),
                         battery::test::CaseName());

// On a line that echoes what is sent, the reset and read commands come back
// to the window as clusters of their own; only the device's answer can show
// the success line.
struct EchoingLineCase {
  const char* name;
  battery::sim::SimOptions options;
  bool confirmed;  // the last cluster shows the success line
};

void PrintTo(const EchoingLineCase& c, std::ostream* out) { *out << c.name; }

class EchoingLine : public WindowWorkflow, public ::testing::WithParamInterface<EchoingLineCase> {};

TEST_P(EchoingLine, ShowsTheSuccessLineOnlyForTheDevicesAnswer) {
  open(GetParam().options);
  std::vector<std::string> clusters;
  QStringList label2;
  form->port1->OnRxClusterEvent = [&](battery::serial::SerialPort& sender) {
    form->port1RxClusterEvent(sender);
    clusters.push_back(battery::app::lastReply());
    label2 << form->Label2->text();
  };
  click(form->Button1);
  ASSERT_TRUE(spinUntil([&] { return form->Button2->isEnabled(); }));
  spinFor(600ms);  // the read's clusters are in
  clusters.clear();
  label2.clear();

  click(form->Button2);
  ASSERT_TRUE(sim->waitForReceived(std::string("DRC,00\rSRC0000:00:00:00,00\rDRC,00\r").size(), 5s));
  spinFor(1000ms);  // a few reply windows
  std::string all;
  for (const auto& cluster : clusters) all += cluster;
  ASSERT_EQ(all.rfind("SRC0000:00:00:00,00\rDRC,00\r", 0), 0u) << battery::sim::escapeBytes(all);
  ASSERT_FALSE(label2.isEmpty());
  const QString success = QString::fromUtf8(u8"Erfolgreich zurückgesetzt");
  for (int i = 0; i + 1 < label2.size(); ++i) EXPECT_EQ(label2[i], "") << battery::sim::escapeBytes(clusters[i]);
  EXPECT_EQ(label2.back(), GetParam().confirmed ? success : "") << battery::sim::escapeBytes(clusters.back());
  EXPECT_EQ(form->Label2->text(), label2.back());
}

INSTANTIATE_TEST_SUITE_P(WindowWorkflow, EchoingLine,
                         ::testing::Values(EchoingLineCase{"WithNoDevice", {.addresses = {"03"}, .echo = true}, false},
                                           // Unpaced, so that the answer is never cut inside its "0000".
                                           EchoingLineCase{
                                               "WithADeviceThatResets", {.paced = false, .echo = true}, true}),
                         battery::test::CaseName());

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
