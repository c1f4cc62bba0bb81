// The window's fixed layout: every control's name, kind, place, text, font and
// tab position, checked from one table; plus the window itself and the
// program's metadata.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <algorithm>
#include <vector>

#include "app/qt/application.h"
#include "app/qt/tform1.h"

namespace {

// One expected control per row. The layout test looks each row up by name among the direct
// children of GroupBox1, so geometry is relative to that box, and tabOrder is a zero-based index
// into the focus order it collects.
struct ControlRow {
  const char* name;
  const char* kind;
  QRect geometry;  // within GroupBox1
  QString text;
  int fontPixels;
  bool enabled;
  int tabOrder;  // -1: takes no focus
};

// Tries each supported kind in turn; a combo box gives its current text, not its item list. Any
// other widget yields an empty string, so a new kind in the table needs its own branch here.
QString textOf(const QWidget* w) {
  if (auto* label = qobject_cast<const QLabel*>(w)) return label->text();
  if (auto* button = qobject_cast<const QPushButton*>(w)) return button->text();
  if (auto* box = qobject_cast<const QComboBox*>(w)) return box->currentText();
  return {};
}

TEST(WindowLayout, ControlsAreAsDesigned) {
  Tform1 form;
  const std::vector<ControlRow> table = {
      {"Label1", "QLabel", {16, 24, 56, 16}, "Com-Port", 13, true, -1},
      {"ComboBox1", "QComboBox", {144, 16, 49, 21}, "1", 11, true, 0},
      {"Label4", "QLabel", {16, 48, 88, 16}, "Slave adresse", 13, true, -1},
      {"cb2", "QComboBox", {144, 40, 49, 21}, "00", 11, true, 3},
      {"Button1", "QPushButton", {16, 72, 185, 25}, "read battery age", 11, true, 1},
      {"Label3", "QLabel", {16, 112, 22, 16}, "Zeit", 13, true, -1},
      {"Button2", "QPushButton", {16, 144, 185, 25}, "set battery age to 0", 11, false, 2},
      {"Label2", "QLabel", {16, 176, 5, 16}, "", 13, true, -1},
  };

  // Tab order: the first time each control turns up in the focus chain.
  std::vector<QString> focusOrder;
  // The focus chain is a ring, so the walk starts after the form and ends on coming back to it.
  for (QWidget* w = form.nextInFocusChain(); w != &form; w = w->nextInFocusChain()) {
    // The parent test leaves out inner widgets, such as the line edit of an editable combo box,
    // whose parent is the combo box.
    const bool control = w->parentWidget() == form.GroupBox1 && (w->focusPolicy() & Qt::TabFocus);
    if (control && std::find(focusOrder.begin(), focusOrder.end(), w->objectName()) == focusOrder.end())
      focusOrder.push_back(w->objectName());
  }

  for (const ControlRow& row : table) {
    SCOPED_TRACE(row.name);
    auto* w = form.GroupBox1->findChild<QWidget*>(QString::fromLatin1(row.name), Qt::FindDirectChildrenOnly);
    // Fatal, because the checks below dereference w; the remaining rows then go unchecked.
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->metaObject()->className(), row.kind);
    EXPECT_EQ(w->geometry(), row.geometry);
    EXPECT_EQ(textOf(w), row.text);
    // pixelSize() is -1 for a font set in points, so this also demands a size given in pixels.
    EXPECT_EQ(w->font().pixelSize(), row.fontPixels);
    // QFontInfo tells which font was really matched, not the one asked for. The width checks below
    // depend on it, since a substitute has other metrics.
    EXPECT_EQ(QFontInfo(w->font()).family(), "Liberation Sans") << "install fonts-liberation2";
    EXPECT_EQ(w->isEnabled(), row.enabled);
    if (row.tabOrder < 0) {
      EXPECT_EQ(w->focusPolicy(), Qt::NoFocus);
    } else {
      // Guards the index on the next line.
      ASSERT_LT(row.tabOrder, static_cast<int>(focusOrder.size()));
      EXPECT_EQ(focusOrder[static_cast<std::size_t>(row.tabOrder)], row.name);
    }
    // Every text fits its control in the font the window is drawn with.
    const QFontMetrics metrics(w->font());
    if (qobject_cast<QLabel*>(w)) {
      EXPECT_LE(metrics.horizontalAdvance(row.text), row.geometry.width());
      EXPECT_LE(metrics.height(), row.geometry.height());
      EXPECT_EQ(static_cast<QLabel*>(w)->textFormat(), Qt::PlainText);
    } else if (qobject_cast<QPushButton*>(w)) {
      // With 12 pixels kept free, a button 185 wide may hold text of at most 173.
      EXPECT_LE(metrics.horizontalAdvance(row.text) + 12, row.geometry.width());
    }
  }
  // The loop looks only at listed controls, so a fifth one that takes tab focus is caught here.
  EXPECT_EQ(focusOrder.size(), 4u);
}

TEST(WindowLayout, BoxesAreEditableWithTheirItems) {
  Tform1 form;
  const struct {
    QComboBox* box;
    QStringList items;
  } boxes[] = {
      {form.ComboBox1, {"1", "2", "3", "4", "5", "6", "7", "8", "9"}},
      {form.cb2,
       [] {
         QStringList items;
         // Two digits with a leading zero: 0 gives "00", 7 gives "07" and 31 gives "31", 32 items
         // in all.
         for (int i = 0; i <= 31; ++i) items << QString::asprintf("%02d", i);
         return items;
       }()},
  };
  for (const auto& [box, items] : boxes) {
    SCOPED_TRACE(box->objectName().toStdString());
    EXPECT_TRUE(box->isEditable());
    QStringList actual;
    for (int i = 0; i < box->count(); ++i) actual << box->itemText(i);
    EXPECT_EQ(actual, items);
    // Measures the first row only.
    EXPECT_EQ(box->view()->sizeHintForRow(0), 13) << "item height";
  }
}

TEST(WindowLayout, WindowIsItsGroupBoxAtItsDesignedPlace) {
  Tform1 form;
  EXPECT_EQ(form.objectName(), "form1");
  EXPECT_EQ(form.windowTitle(), "Batterie");
  EXPECT_EQ(form.GroupBox1->geometry(), QRect(0, 0, 225, 233));
  EXPECT_TRUE(form.GroupBox1->title().isEmpty());
  // Equal minimum and maximum sizes are what fix the window's size.
  EXPECT_EQ(form.minimumSize(), QSize(225, 233));
  EXPECT_EQ(form.maximumSize(), QSize(225, 233)) << "not resizable";
  // The form is never shown here, so this is the position it was given, before a window manager
  // could move it.
  EXPECT_EQ(form.pos(), QPoint(424, 287));
  EXPECT_EQ(form.font().pixelSize(), 11);
  EXPECT_EQ(form.Label2->palette().color(QPalette::WindowText), QColor(255, 0, 0));
  EXPECT_TRUE(form.Label2->font().bold());
  // Constructing the window must not open the port.
  EXPECT_FALSE(form.port1->Active());
}

TEST(WindowLayout, ProgramMetadata) {
  // Has to run first: until a name is set, Qt reports the executable's name.
  battery::app::setApplicationMetadata();
  EXPECT_EQ(QCoreApplication::applicationName(), "battery-age");
  EXPECT_EQ(QCoreApplication::applicationVersion(), "1.0.0.0");
  EXPECT_STREQ(battery::app::applicationDescription(), "Reset battery lifetime");
}

}  // namespace
