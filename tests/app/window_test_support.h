// Shared pieces of the window tests: a temporary /dev root whose COM links
// point at simulators, event-loop spinning with generous bounds (they catch
// hangs, not speed) and a fixture that opens the window on COM1.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/qt/tform1.h"
#include "sim/simulator.h"
#include "tests/support/temp_roots.h"

namespace window_test {

using namespace std::chrono_literals;

// The simulated counter runs with real time from 0123:04:05:06.
inline const QRegularExpression kCounterShown(QStringLiteral("^0123 Tage 04:05:\\d\\d Stunden$"));

using battery::test::TempRoots;

// Runs the event loop until `done` holds or `timeout` has passed.
inline bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QTest::qSleep(5);
  }
  return true;
}

inline void spinFor(std::chrono::milliseconds duration) {
  spinUntil([] { return false; }, duration);
}

class WindowTest : public ::testing::Test {
 protected:
  // A window whose COM1 is a simulator started with `options`.
  void open(battery::sim::SimOptions options = {},
            std::unique_ptr<battery::serial::ErrorCounterSource> counters = nullptr) {
    sim = std::make_unique<battery::sim::Simulator>(options);
    roots.link("COM1", sim->path());
    form = std::make_unique<Tform1>(battery::serial::linuxPortOptions(roots.roots(), std::move(counters)));
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  }
  void click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
  bool shows(const QString& text) {
    return spinUntil([&] { return form->Label3->text() == text; });
  }
  bool shows(const QRegularExpression& pattern) {
    return spinUntil([&] { return pattern.match(form->Label3->text()).hasMatch(); });
  }

  TempRoots roots;
  std::unique_ptr<battery::sim::Simulator> sim;
  std::unique_ptr<Tform1> form;
};

}  // namespace window_test
