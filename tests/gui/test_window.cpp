// The main window on Qt's offscreen platform: controls found by object name and driven as a user
// would, the dialog answered through its seam, long files held at a chosen read.
#include <gtest/gtest.h>

#include <QApplication>
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "app/core/file_replace.h"
#include "app/sums/check.h"
#include "app/window/chksum_u.h"
#include "app/window/output_view.h"
#include "app/core/file_layer.h"
#include "app/sums/sum_file.h"
#include "tests/gui/window_fakes.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

// Failures show texts as texts.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

using test_support::FakeDialog;
using test_support::TempDir;
using test_support::TestFileLayer;
namespace fs = std::filesystem;

class FakeSaveDialog final : public TSaveDialog {
 public:
  std::deque<std::string> answers;
  int shown = 0;

  bool Execute(QWidget*, std::string& File) override {
    ++shown;
    if (answers.empty()) return false;
    File = answers.front();
    answers.pop_front();
    return true;
  }
};

// The report as the core makes it, for the expected text of the output area.
class Reference final : public ReportWindow {
 public:
  Reference() : ReportWindow(files_) {}

  QString block(const std::string& name, bool base64) {
    UseBase64 = base64;
    PendingText.clear();
    ReportFile(name);
    QString text = QFile::decodeName(QByteArray::fromStdString(PendingText));
    text.replace("\r\n", "\n");
    return text;
  }

 private:
  PosixFileLayer files_;
};

// What a message box showed before it was answered.
struct SeenBox {
  QString title;
  QString text;
  QMessageBox::Icon icon;
  QMessageBox::StandardButtons buttons;
  // The texts of its buttons of our own, sorted, and the object name of its default button.
  QStringList own_buttons;
  QString default_button;
};

// Runs the action, answering every message box that it shows with its OK button, with the button
// of the given object name, or, for "Escape", with that key.
std::vector<SeenBox> answering_boxes(const std::function<void()>& action, const QString& answer = {}) {
  std::vector<SeenBox> seen;
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    SeenBox shown{box->windowTitle(), box->text(), box->icon(), box->standardButtons(), {}, {}};
    for (QAbstractButton* button : box->buttons())
      if (box->standardButton(button) == QMessageBox::NoButton) shown.own_buttons << button->text();
    if (box->defaultButton() != nullptr) shown.default_button = box->defaultButton()->objectName();
    shown.own_buttons.sort();  // their order on screen is the platform's
    seen.push_back(shown);
    if (answer == "Escape") {
      QTest::keyClick(box, Qt::Key_Escape);
      return;
    }
    QAbstractButton* button = answer.isEmpty() ? box->button(QMessageBox::Ok) : box->findChild<QPushButton*>(answer);
    if (button == nullptr) {
      ADD_FAILURE() << "no button " << answer.toStdString();
      box->reject();
      return;
    }
    button->click();
  });
  timer.start();
  action();
  timer.stop();
  return seen;
}

constexpr int wait_ms = 20000;

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { open_window(); }
  void TearDown() override { close_window(); }

  void open_window() {
    window = std::make_unique<TCS_Main>(files);
    window->SettingsPath = settings_path;
    auto fake = std::make_unique<FakeDialog>();
    dialog = fake.get();
    window->SetOpenDialog(std::move(fake));
    auto sum_file = std::make_unique<FakeDialog>();
    sum_file_dialog = sum_file.get();
    window->SetSumFileDialog(std::move(sum_file));
    auto save = std::make_unique<FakeSaveDialog>();
    save_dialog = save.get();
    window->SetSaveDialog(std::move(save));
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  }
  void close_window() {
    files.release();
    window.reset();
  }

  template <class Widget>
  Widget* child(const char* name) const {
    auto* widget = window->findChild<Widget*>(name);
    if (widget == nullptr) ADD_FAILURE() << "no " << name;
    return widget;
  }
  OutputView* memo() const { return child<OutputView>("Memo1"); }
  QString memo_text() const { return memo()->Text(); }
  QCheckBox* box(const char* name) const { return child<QCheckBox>(name); }
  void click(const char* name) const { QTest::mouseClick(child<QAbstractButton>(name), Qt::LeftButton); }

  void calc(const std::vector<std::string>& names) {
    dialog->answers.push_back(names);
    click("SB_OpenFile");
  }
  bool wait_idle() const {
    return QTest::qWaitFor([this] { return !window->Running(); }, wait_ms);
  }
  // Waits until the held read is reached, then lets the window take the results of the files before
  // it (the runner reads ahead of what is shown, and posts each result before it opens the next
  // file), so that the held file is the one the window is at.
  bool wait_held() const {
    if (!QTest::qWaitFor([this] { return files.held(); }, wait_ms)) return false;
    QCoreApplication::sendPostedEvents();
    return true;
  }

  std::string file(const std::string& name, std::string_view content) const { return dir.write(name, content); }
  // Saves the report to the target as the dialog names it, which must fail with one message box;
  // that box.
  SeenBox failed_save(const std::string& target) {
    save_dialog->answers.push_back(target);
    bool saved = true;
    const std::vector<SeenBox> seen = answering_boxes([&] { saved = window->SaveReportClick(); });
    EXPECT_FALSE(saved);
    EXPECT_EQ(seen.size(), 1u);
    return seen.empty() ? SeenBox{} : seen.front();
  }

  TestFileLayer files;
  TempDir dir;
  std::string settings_path = (dir.path() / "quorvel.INI").string();
  std::unique_ptr<TCS_Main> window;
  FakeDialog* dialog = nullptr;
  FakeDialog* sum_file_dialog = nullptr;
  FakeSaveDialog* save_dialog = nullptr;
  Reference reference;
};

// ---- The form ----

struct ControlRow {
  const char* name;
  QRect geometry;
  const char* caption;
  const char* hint;
  int ticked;  // -1: no check box
};

const ControlRow control_rows[] = {
    {"SB_OpenFile", {10, 4, 80, 25}, "Calc", "Select files and calculate (Ctrl+O)\nCheck a sum file: Ctrl+Shift+O", -1},
    {"SpeedButton1", {10, 36, 80, 25}, "Clear", "Clear memo area (Ctrl+L)\nSave report as: Ctrl+S", -1},
    {"SpeedButton2", {10, 68, 80, 25}, "Info",
     "Just click me! (F1)\nFind a value: Ctrl+F; the memo area's menu: right click or Shift+F10", -1},
    {"CB_Upcase", {10, 101, 97, 17}, "Upcase", "Display HEX in uppercase characters", 0},
    {"RG_Format", {4, 121, 92, 57}, "Format", "Select display format", -1},
    {"CB_CRC64", {10, 197, 80, 17}, "CRC64", "", 1},
    {"CB_CRC32", {10, 217, 80, 17}, "CRC32", "", 1},
    {"CB_Adler32", {10, 237, 80, 17}, "Adler32", "", 1},
    {"CB_CRC16", {10, 257, 80, 17}, "CRC16", "", 1},
    {"CB_MD5", {10, 277, 80, 17}, "MD5", "", 1},
    {"CB_SHA1", {10, 297, 80, 17}, "SHA1", "", 1},
    {"CB_SHA224", {10, 317, 80, 17}, "SHA224", "", 1},
    {"CB_SHA256", {10, 337, 80, 17}, "SHA256", "", 1},
    {"CB_SHA384", {10, 357, 80, 17}, "SHA384", "", 1},
    {"CB_SHA512", {10, 377, 80, 17}, "SHA512", "", 1},
    {"CB_Whirl", {10, 397, 97, 17}, "Whirlpool", "", 1},
};

TEST_F(WindowTest, ControlsStandWhereTheFormPutsThem) {
  EXPECT_EQ(window->windowTitle(), "File check sum calculator");
  EXPECT_EQ(window->size(), QSize(772, 454));
  EXPECT_EQ(window->objectName(), "CS_Main");
  auto* panel = child<QWidget>("Panel1");
  EXPECT_EQ(panel->geometry(), QRect(0, 0, 100, 454));
  EXPECT_EQ(memo()->geometry(), QRect(100, 0, 672, 454));

  for (const ControlRow& row : control_rows) {
    SCOPED_TRACE(row.name);
    auto* control = child<QWidget>(row.name);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->parentWidget(), panel);
    EXPECT_EQ(control->geometry(), row.geometry);
    EXPECT_EQ(control->toolTip(), row.hint);
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
      EXPECT_EQ(button->text(), row.caption);
    }
    if (auto* group = qobject_cast<QGroupBox*>(control)) {
      EXPECT_EQ(group->title(), row.caption);
    }
    if (row.ticked >= 0) {
      EXPECT_EQ(qobject_cast<QCheckBox*>(control)->isChecked(), row.ticked == 1);
    }
  }

  auto* format = child<TRadioGroup>("RG_Format");
  ASSERT_EQ(format->Items().size(), 2);
  EXPECT_EQ(format->Items()[0]->text(), "Hex");
  EXPECT_EQ(format->Items()[1]->text(), "Base64");
  EXPECT_EQ(format->ItemIndex(), 0);
  EXPECT_FALSE(window->UseBase64());
  for (QRadioButton* item : format->Items()) EXPECT_TRUE(format->contentsRect().contains(item->geometry()));

  EXPECT_EQ(memo()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(memo()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  // Read-only: what is typed there changes nothing.
  QTest::keyClicks(memo(), "typed");
  QTest::keyClick(memo(), Qt::Key_Return);
  EXPECT_TRUE(memo_text().isEmpty());
  EXPECT_FALSE(child<QProgressBar>("progress_bar")->isVisible());
  EXPECT_FALSE(child<QLabel>("progress_label")->isVisible());
}

TEST_F(WindowTest, SpeedButtonsShowAsButtonsBoldPicturedAndTakeNoFocus) {
  const std::pair<const char*, int> buttons[] = {{"SB_OpenFile", 16}, {"SpeedButton1", 16}, {"SpeedButton2", 20}};
  for (const auto& [name, picture] : buttons) {
    SCOPED_TRACE(name);
    auto* button = child<QToolButton>(name);
    // A button's outline, not a label's: raised without the mouse over it.
    EXPECT_FALSE(button->autoRaise());
    EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(button->font().bold());
    EXPECT_EQ(button->iconSize(), QSize(picture, picture));
    EXPECT_FALSE(button->icon().pixmap(picture, picture).isNull());
  }
  const QIcon calc = child<QToolButton>("SB_OpenFile")->icon();
  EXPECT_NE(calc.pixmap(16, 16, QIcon::Normal).toImage(), calc.pixmap(16, 16, QIcon::Disabled).toImage());
  EXPECT_FALSE(window->windowIcon().isNull());
}

TEST_F(WindowTest, FontsAreThirteenPixelsWithAFixedPitchOutputArea) {
  EXPECT_EQ(window->font().pixelSize(), 13);
  EXPECT_EQ(window->font().families().value(0), "MS Sans Serif");
  EXPECT_FALSE(child<QCheckBox>("CB_CRC16")->font().bold());
  const QFont fixed = memo()->font();
  EXPECT_EQ(fixed.families().value(0), "Courier New");
  EXPECT_EQ(fixed.pixelSize(), 13);
  // Whatever family stands in for it, the columns of the report line up.
  const QFontMetrics metrics(fixed);
  EXPECT_EQ(metrics.horizontalAdvance('i'), metrics.horizontalAdvance('W')) << QFontInfo(fixed).family().toStdString();
  EXPECT_EQ(QFontInfo(fixed).pixelSize(), 13);
}

// The widgets that Tab visits from CB_CRC16 on, in order, up to the output area.
std::vector<QString> tab_chain(QWidget* start) {
  std::vector<QString> chain;
  QWidget* widget = start;
  do {
    if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisible()) chain.push_back(widget->objectName());
    widget = widget->nextInFocusChain();
  } while (widget != start && chain.size() < 40 && (chain.empty() || chain.back() != "Memo1"));
  return chain;
}

TEST_F(WindowTest, FocusMovesInTheFormsOrder) {
  const std::vector<QString> expected = {"CB_CRC16", "CB_CRC32", "CB_MD5", "CB_SHA1", "CB_SHA256", "CB_Adler32",
                                         "CB_CRC64", "CB_SHA384", "CB_SHA512", "CB_SHA224", "RG_Format_Hex",
                                         "CB_Upcase", "CB_Whirl", "Memo1"};
  EXPECT_EQ(tab_chain(box("CB_CRC16")), expected);
}

TEST_F(WindowTest, TabIntoTheFormatGroupLandsOnTheSelectedItem) {
  for (const char* item : {"RG_Format_Base64", "RG_Format_Hex"}) {
    SCOPED_TRACE(item);
    click(item);
    box("CB_SHA224")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), item);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "CB_Upcase");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), item);
  }
  // The arrow keys still move the choice within the group, and Tab follows it.
  child<QRadioButton>("RG_Format_Hex")->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  EXPECT_EQ(child<TRadioGroup>("RG_Format")->ItemIndex(), 1);
  box("CB_SHA224")->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget()->objectName(), "RG_Format_Base64");
}

// ---- Runs ----

TEST_F(WindowTest, ARunShowsOneBlockPerFileInTheDialogsOrder) {
  const std::vector<std::string> names = {
      file("abc.txt", "abc"),
      file("digits", "123456789"),
      file("empty", ""),
      (dir.path() / "missing").string(),
      dir.path().string(),  // a folder
      file("Grüße €.txt", "abc"),
      file("two-blocks", std::string(61441, 'x')),
  };
  calc(names);
  ASSERT_TRUE(wait_idle());
  QString expected;
  for (const std::string& name : names) expected += reference.block(name, false);
  EXPECT_EQ(memo_text(), expected);
  EXPECT_TRUE(memo_text().startsWith(QString::fromStdString(names[0]) + "\n    CRC16: 9dd6\n    CRC32: 352441c2\n"));
  EXPECT_TRUE(memo_text().contains("Grüße €.txt\n    CRC16: 9dd6\n"));
  EXPECT_TRUE(memo_text().contains(QString::fromStdString(names[3]) + "\n*** file not found\n\n"));
  EXPECT_EQ(dialog->shown, 1);
  EXPECT_FALSE(window->UseBase64());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(child<QProgressBar>("progress_bar")->isVisible());
}

TEST_F(WindowTest, ACancelledDialogChangesNothing) {
  calc({file("a", "abc")});
  ASSERT_TRUE(wait_idle());
  const QString before = memo_text();
  const int redraws = window->RedrawCount();
  child<TRadioGroup>("RG_Format")->SetItemIndex(1);  // selected, not yet taken
  dialog->answers.push_back(std::nullopt);
  click("SB_OpenFile");
  EXPECT_EQ(dialog->shown, 2);
  EXPECT_FALSE(window->Running());
  EXPECT_EQ(memo_text(), before);
  EXPECT_FALSE(window->UseBase64());
  EXPECT_EQ(window->RedrawCount(), redraws);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(WindowTest, SeventeenFilesRedrawAfterTheFirstNinthSeventeenthAndAtTheEnd) {
  std::vector<std::string> names;
  for (int i = 0; i < 17; ++i) {
    std::string name = "f";
    name += std::to_string(i);
    names.push_back(file(name, std::string(i, 'q')));
  }
  const QString prefix = QString::fromStdString((dir.path() / "f").string());
  std::vector<int> blocks_at_redraw;
  QObject::connect(window.get(), &TCS_Main::MemoRedrawn,
                   [&] { blocks_at_redraw.push_back(static_cast<int>(memo_text().count(prefix))); });
  calc(names);
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(blocks_at_redraw, (std::vector<int>{1, 9, 17, 17}));
  EXPECT_EQ(window->RedrawCount(), 4);
}

// A Calc during a file is a run inside the run: its files neither redraw (the outer run holds the
// area) nor count towards the outer run's redraw points, which stay after its own 1st, 9th and
// 17th file.
TEST_F(WindowTest, ARunInsideARunLeavesTheOuterRunsRedrawPointsWhereTheyWere) {
  std::vector<std::string> outer, inner;
  for (int i = 0; i < 10; ++i) outer.push_back(file("o" + std::to_string(i), std::string(i + 1, 'o')));
  for (int i = 0; i < 7; ++i) inner.push_back(file("n" + std::to_string(i), std::string(i, 'n')));
  std::vector<int> blocks_at_redraw;
  QObject::connect(window.get(), &TCS_Main::MemoRedrawn,
                   [&] { blocks_at_redraw.push_back(static_cast<int>(memo_text().count("\n\n"))); });
  files.hold(outer[0], 0);
  calc(outer);
  ASSERT_TRUE(wait_held());
  calc(inner);
  files.release();
  ASSERT_TRUE(wait_idle());
  // After o0; after o8, the outer run's 9th file, with the seven inner blocks before o1; at the end.
  EXPECT_EQ(blocks_at_redraw, (std::vector<int>{1, 16, 17}));
  QString expected = reference.block(outer[0], false);
  for (const std::string& name : inner) expected += reference.block(name, false);
  for (std::size_t i = 1; i < outer.size(); ++i) expected += reference.block(outer[i], false);
  EXPECT_EQ(memo_text(), expected);
}

TEST_F(WindowTest, BlocksBetweenRedrawPointsShowAtTheNextAndClearTakesThemToo) {
  const std::string a = file("a", "abc"), b = file("b", ""), c = file("c", "123456789"), d = file("d", "");
  files.hold(c, 0);
  calc({a, b, c, d});
  ASSERT_TRUE(wait_held());
  EXPECT_EQ(memo_text(), reference.block(a, false));  // b waits for the next redraw
  EXPECT_EQ(window->RedrawCount(), 1);
  click("SpeedButton1");
  EXPECT_TRUE(memo_text().isEmpty());
  files.release();
  ASSERT_TRUE(wait_idle());
  // The click is handled once c's block is in: c goes with a and b, d follows.
  EXPECT_EQ(memo_text(), reference.block(d, false));
  EXPECT_EQ(window->RedrawCount(), 2);
}
TEST_F(WindowTest, AfterARunTheCaretStandsAtTheEndOfTheFocusedOutputArea) {
  box("CB_CRC16")->setFocus();
  calc({file("a", "abc"), file("b", "")});
  ASSERT_TRUE(wait_idle());
  EXPECT_TRUE(memo()->hasFocus());
  EXPECT_EQ(QApplication::focusWidget(), memo());
  EXPECT_EQ(memo()->CaretPosition(), memo()->Text().size());
  EXPECT_EQ(memo()->AnchorPosition(), memo()->CaretPosition());
}

// While a run appends, the output area follows its end where it stands at the end, and stays where
// the user has scrolled back to; at the run's end the caret, and the view, go to the end.
TEST_F(WindowTest, DuringARunTheOutputAreaFollowsTheEndUnlessScrolledBack) {
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back(file("f" + std::to_string(i), "abc"));
  QScrollBar* down = memo()->verticalScrollBar();
  const struct {
    const char* what;
    bool scrolled_back;
  } rows[] = {{"at the end", false}, {"scrolled back", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.scrolled_back) down->setValue(0);
    files.hold(names[30], 0);
    calc(names);
    ASSERT_TRUE(wait_held());
    ASSERT_GT(down->maximum(), 0);
    if (row.scrolled_back)
      EXPECT_EQ(down->value(), 0);
    else
      EXPECT_EQ(down->value(), down->maximum());
    files.release();
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(down->value(), down->maximum());
    EXPECT_EQ(memo()->CaretPosition(), memo()->Text().size());
  }
}

TEST_F(WindowTest, ClearEmptiesTheOutputAreaOnly) {
  calc({file("a", "abc")});
  ASSERT_TRUE(wait_idle());
  ASSERT_FALSE(memo_text().isEmpty());
  const std::string pending = window->PendingText();
  click("SpeedButton1");
  EXPECT_TRUE(memo_text().isEmpty());
  EXPECT_EQ(window->PendingText(), pending);
  click("SpeedButton1");
  EXPECT_TRUE(memo_text().isEmpty());
  // The next block goes into the empty area.
  const std::string next = file("b", "123456789");
  calc({next});
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(memo_text(), reference.block(next, false));
}

TEST_F(WindowTest, ClearDuringAFileTakesThatFilesBlockToo) {
  calc({file("old", "abc")});
  ASSERT_TRUE(wait_idle());
  const std::string slow = file("slow", "abc"), next = file("next", "123456789");
  files.hold(slow, 0);
  calc({slow, next});
  ASSERT_TRUE(wait_held());
  click("SpeedButton1");
  EXPECT_TRUE(memo_text().isEmpty());
  EXPECT_TRUE(window->ReportText().empty());
  files.release();
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(memo_text(), reference.block(next, false));

  // Clear during the last file of a run leaves the area empty, and the next run starts afresh.
  files.hold(slow, 0);
  calc({slow});
  ASSERT_TRUE(wait_held());
  click("SpeedButton1");
  files.release();
  ASSERT_TRUE(wait_idle());
  EXPECT_TRUE(memo_text().isEmpty());
  calc({next});
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(memo_text(), reference.block(next, false));
}

TEST_F(WindowTest, TheFormatFollowsClicksAndTheFocusLeavingTheGroup) {
  auto* format = child<TRadioGroup>("RG_Format");
  click("RG_Format_Base64");
  EXPECT_TRUE(window->UseBase64());
  click("RG_Format_Hex");
  EXPECT_FALSE(window->UseBase64());

  format->SetItemIndex(1);  // no click: nothing taken yet
  EXPECT_FALSE(window->UseBase64());
  child<QRadioButton>("RG_Format_Base64")->setFocus();
  box("CB_CRC16")->setFocus();  // the focus leaves the group
  EXPECT_TRUE(window->UseBase64());

  format->SetItemIndex(0);
  window->RG_FormatExit();
  EXPECT_FALSE(window->UseBase64());
}

TEST_F(WindowTest, EachRunTakesTheFormatFromTheGroupAtItsStart) {
  const std::string name = file("a", "123456789");
  child<TRadioGroup>("RG_Format")->SetItemIndex(1);
  ASSERT_FALSE(window->UseBase64());
  calc({name});
  ASSERT_TRUE(wait_idle());
  EXPECT_TRUE(window->UseBase64());
  EXPECT_EQ(memo_text(), reference.block(name, true));
  EXPECT_TRUE(memo_text().contains("    CRC32: Jjn0yw==\n"));
}

TEST_F(WindowTest, ChoicesChangedDuringAFileApplyFromTheNextFile) {
  const std::string first = file("first", "abc");
  const std::string second = file("second", "123456789");
  files.hold(first, 0);
  calc({first, second});
  ASSERT_TRUE(wait_held());
  click("CB_MD5");
  click("CB_Upcase");
  EXPECT_FALSE(box("CB_MD5")->isChecked());
  files.release();
  ASSERT_TRUE(wait_idle());
  QString expected = reference.block(first, false);
  reference.Ticked.set(Algorithm::MD5, false);
  reference.Upcase = true;
  expected += reference.block(second, false);
  EXPECT_EQ(memo_text(), expected);
  EXPECT_TRUE(memo_text().contains("    CRC32: CBF43926\n"));

  // The format too: a click during the file is for the next one.
  click("SpeedButton1");
  files.hold(first, 0);
  calc({first, second});
  ASSERT_TRUE(wait_held());
  click("RG_Format_Base64");
  EXPECT_FALSE(window->UseBase64());  // the report still reads it
  files.release();
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(memo_text(), reference.block(first, false) + reference.block(second, true));
  EXPECT_TRUE(window->UseBase64());
}

TEST_F(WindowTest, CalcDuringAFileOpensTheDialogAtOnceAndItsFilesFollowThatFile) {
  const std::string a = file("a", "abc"), b = file("b", ""), c = file("c", "123456789");
  files.hold(a, 0);
  calc({a, b});
  ASSERT_TRUE(wait_held());
  dialog->answers.push_back(std::vector<std::string>{c});
  click("SB_OpenFile");
  EXPECT_EQ(dialog->shown, 2);  // while a is still being read
  click("SB_OpenFile");         // cancelled: nothing more to do
  EXPECT_EQ(dialog->shown, 3);
  EXPECT_TRUE(files.held());
  files.release();
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(dialog->shown, 3);
  // As the second run of a run done between events: inside the first, after the file it came in.
  EXPECT_EQ(memo_text(), reference.block(a, false) + reference.block(c, false) + reference.block(b, false));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(WindowTest, DuringARunTheCursorIsTheHourglassAndProgressIsShown) {
  const std::string big = file("big", std::string(3 * 61440, 'z'));
  const std::string small = file("small", "abc");
  files.hold(big, 1);
  calc({big, small});
  ASSERT_TRUE(wait_held());
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  auto* bar = child<QProgressBar>("progress_bar");
  auto* label = child<QLabel>("progress_label");
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(label->text(), "File 1 of 2");
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar->value() == 333; }, wait_ms)) << bar->value();
  EXPECT_GE(bar->y(), 414);  // below the last check box
  EXPECT_LE(bar->geometry().bottom(), child<QWidget>("Panel1")->height());
  files.release();
  ASSERT_TRUE(wait_idle());
  EXPECT_FALSE(bar->isVisible());
  EXPECT_FALSE(label->isVisible());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(WindowTest, EscapeStopsTheRun) {
  const std::string after = file("after", "abc");
  calc({TestFileLayer::endless, after});
  ASSERT_TRUE(QTest::qWaitFor([&] { return files.reads() > 3; }, wait_ms));
  QTest::keyClick(window.get(), Qt::Key_Escape);
  ASSERT_TRUE(wait_idle());
  const QString text = memo_text();
  EXPECT_TRUE(text.startsWith(QString(TestFileLayer::endless) + "\n*** stopped\n\n    CRC16: ")) << text.toStdString();
  EXPECT_TRUE(text.endsWith("\n\n"));
  EXPECT_FALSE(text.contains("after"));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(memo()->hasFocus());
  const int reads = files.reads();
  QTest::qWait(30);
  EXPECT_EQ(files.reads(), reads);

  // Ready at once for the next run, which is not stopped.
  calc({after});
  ASSERT_TRUE(wait_idle());
  EXPECT_TRUE(memo_text().endsWith(reference.block(after, false)));
}

// Escape at once after "Calc" may come before the worker has taken the file; the run ends all the
// same, with that file's block and no other.
TEST_F(WindowTest, EscapeAtOnceAfterCalcStillEndsTheRun) {
  const std::string a = file("a", "abc"), b = file("b", "def");
  constexpr int attempts = 20;
  for (int i = 0; i < attempts; ++i) {
    calc({a, b});
    QTest::keyClick(window.get(), Qt::Key_Escape);
    ASSERT_TRUE(wait_idle()) << "attempt " << i;
  }
  EXPECT_EQ(memo_text().count(QString::fromStdString(a) + "\n"), attempts);
  EXPECT_FALSE(memo_text().contains(QString::fromStdString(b)));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(WindowTest, DroppedFilesAreReportedInTheirOrder) {
  const std::string a = file("a", "abc"), b = file("b", ""), c = file("c", "123456789");
  auto* data = new QMimeData;
  data->setUrls({QUrl::fromLocalFile(QString::fromStdString(c)), QUrl::fromLocalFile(QString::fromStdString(a)),
                 QUrl::fromLocalFile(QString::fromStdString(b))});
  const QPoint spot = memo()->geometry().center();
  QDragEnterEvent enter(spot, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window.get(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(spot), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window.get(), &drop);
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(memo_text(), reference.block(c, false) + reference.block(a, false) + reference.block(b, false));
  EXPECT_EQ(dialog->shown, 0);
  delete data;
}

TEST_F(WindowTest, TheInformationMessage) {
  const std::vector<SeenBox> seen = answering_boxes([&] { click("SpeedButton2"); });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].title, "Information");
  EXPECT_EQ(seen[0].icon, QMessageBox::Information);
  EXPECT_EQ(seen[0].buttons, QMessageBox::Ok);
  EXPECT_EQ(seen[0].text,
            "Quorvel Version 0.67\r\n"
            "Open source freeware demo for Hash/CRC units\r\n"
            "\r\n"
            "To calculate hash und CRC check sums:\r\n"
            "\r\n"
            "1. Select the display format: Hex (and Upcase) or Base64\r\n"
            "2. Check the items you want to calculate,\r\n"
            "3. Press the calculator button, select the files to process, and press open. Check sums will be "
            "calculated and displayed in the memo area.\r\n"
            "\r\n"
            "Files dropped on the window are calculated too. Keys: Calc Ctrl+O, Clear Ctrl+L, this message F1, "
            "stop a run Escape.\r\n"
            "Right-click the memo area (or press Shift+F10) for: Find a value (Ctrl+F; next match Enter or F3, "
            "previous Shift+Enter or Shift+F3), Check a sum file (Ctrl+Shift+O; next failure F8, previous Shift+F8), "
            "Save report as (Ctrl+S).");
}

// ---- Settings ----

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(WindowTest, TheSettingsFileHasTheExecutablesName) {
  TCS_Main fresh(files);
  EXPECT_EQ(fresh.SettingsPath, ChooseSettingsPath(ExecutablePath()));
  EXPECT_EQ(fs::path(fresh.SettingsPath).filename(), "test_window.INI");
}

TEST_F(WindowTest, WithNoSettingsFileTheDefaultsShowAndClosingWritesThem) {
  for (const ControlRow& row : control_rows)
    if (row.ticked >= 0) {
      EXPECT_EQ(box(row.name)->isChecked(), row.ticked == 1) << row.name;
    }
  EXPECT_EQ(child<TRadioGroup>("RG_Format")->ItemIndex(), 0);
  EXPECT_TRUE(window->close());
  EXPECT_EQ(read_all(settings_path),
            "[Options]\nAdler32=1\nCRC16=1\nCRC32=1\nCRC64=1\nMD5=1\nSHA1=1\nSHA224=1\nSHA256=1\nSHA384=1\n"
            "SHA512=1\nWhirlpool=1\nUpcase=0\nBase64=0\n");
}

TEST_F(WindowTest, TheChoicesAreFoundAgainAtTheNextStart) {
  close_window();
  std::ofstream(settings_path) << "[Options]\nCRC16=0\nWhirlpool=0x0\nUpcase=1\nBase64=$1\nSHA1=yes\n";
  open_window();
  EXPECT_FALSE(box("CB_CRC16")->isChecked());
  EXPECT_FALSE(box("CB_Whirl")->isChecked());
  EXPECT_TRUE(box("CB_SHA1")->isChecked());
  EXPECT_TRUE(box("CB_Upcase")->isChecked());
  EXPECT_TRUE(window->UseBase64());
  EXPECT_EQ(child<TRadioGroup>("RG_Format")->ItemIndex(), 1);

  click("CB_CRC16");
  click("CB_MD5");
  click("RG_Format_Hex");
  EXPECT_TRUE(window->close());
  EXPECT_EQ(read_all(settings_path),
            "[Options]\nAdler32=1\nCRC16=1\nCRC32=1\nCRC64=1\nMD5=0\nSHA1=1\nSHA224=1\nSHA256=1\nSHA384=1\n"
            "SHA512=1\nWhirlpool=0\nUpcase=1\nBase64=0\n");

  close_window();
  open_window();
  EXPECT_TRUE(box("CB_CRC16")->isChecked());
  EXPECT_FALSE(box("CB_MD5")->isChecked());
  EXPECT_FALSE(window->UseBase64());
}

TEST_F(WindowTest, AnUnwritableSettingsFileAsksWhetherToStayAndEveryCloseTriesAgain) {
  const std::string place = (dir.path() / "missing" / "quorvel.INI").string();
  window->SettingsPath = place;
  // "Stay", and Escape as the user's other way to stay, keep the window open.
  for (const char* answer : {"Stay", "Escape"}) {
    SCOPED_TRACE(answer);
    bool closed = true;
    const std::vector<SeenBox> seen = answering_boxes([&] { closed = window->close(); }, answer);
    EXPECT_FALSE(closed);
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, QString::fromStdString("Unable to write to " + place + "."));
    EXPECT_EQ(seen[0].icon, QMessageBox::Critical);
    EXPECT_EQ(seen[0].own_buttons, QStringList({"Close without saving", "Stay"}));
    EXPECT_EQ(seen[0].default_button, "Stay");
  }
  // The file can be written again: the next close saves and closes without asking.
  window->SettingsPath = settings_path;
  EXPECT_TRUE(answering_boxes([&] { EXPECT_TRUE(window->close()); }).empty());
  EXPECT_FALSE(window->isVisible());
  EXPECT_NE(read_all(settings_path).find("[Options]"), std::string::npos);
}

TEST_F(WindowTest, CloseWithoutSavingLeavesTheWindowAndWritesNothing) {
  const std::string place = (dir.path() / "missing" / "quorvel.INI").string();
  window->SettingsPath = place;
  bool closed = false;
  const std::vector<SeenBox> seen = answering_boxes([&] { closed = window->close(); }, "CloseWithoutSaving");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(closed);
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(fs::exists(fs::path(place).parent_path()));
}

TEST_F(WindowTest, ClosingDuringARunSavesTheSettingsThenStopsTheRun) {
  calc({TestFileLayer::endless, file("after", "abc")});
  ASSERT_TRUE(QTest::qWaitFor([&] { return files.reads() > 3; }, wait_ms));
  click("CB_SHA1");
  EXPECT_TRUE(window->close());
  EXPECT_FALSE(window->Running());
  EXPECT_NE(read_all(settings_path).find("\nSHA1=0\n"), std::string::npos);
  const int reads = files.reads();
  QTest::qWait(30);
  EXPECT_EQ(files.reads(), reads);
  EXPECT_FALSE(memo_text().contains("after"));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// The format clicked during a file is for the next file, yet it is the user's choice: a close
// before that file ends saves it, whichever way it went.
TEST_F(WindowTest, ClosingDuringAFileSavesTheFormatClickedDuringIt) {
  struct Case {
    const char* click;
    bool base64_before;
    const char* saved;
  };
  for (const Case& c : {Case{"RG_Format_Base64", false, "\nBase64=1\n"}, Case{"RG_Format_Hex", true, "\nBase64=0\n"}}) {
    SCOPED_TRACE(c.click);
    close_window();
    open_window();  // the settings of the case before: Base64=1 for the second
    calc({TestFileLayer::endless});
    ASSERT_TRUE(QTest::qWaitFor([&] { return files.reads() > 3; }, wait_ms));
    ASSERT_EQ(window->UseBase64(), c.base64_before);
    click(c.click);
    EXPECT_EQ(window->UseBase64(), c.base64_before);  // the file still being read keeps its format
    EXPECT_TRUE(window->close());
    EXPECT_NE(read_all(settings_path).find(c.saved), std::string::npos) << read_all(settings_path);
  }
}

// ---- Shortcuts, size and place ----

TEST_F(WindowTest, ShortcutsDoWhatTheButtonsAndMenuEntriesDo) {
  QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->shown == 1; }, wait_ms));

  calc({file("a", "abc")});
  ASSERT_TRUE(wait_idle());
  ASSERT_FALSE(memo_text().isEmpty());
  QTest::keyClick(window.get(), Qt::Key_L, Qt::ControlModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return memo_text().isEmpty(); }, wait_ms));

  QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(sum_file_dialog->shown, 1);
  calc({file("b", "abc")});
  ASSERT_TRUE(wait_idle());
  QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(save_dialog->shown, 1);
  QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_TRUE(child<QWidget>("find_bar")->isVisible());
  EXPECT_TRUE(child<QLineEdit>("find_edit")->hasFocus());

  const std::vector<SeenBox> seen = answering_boxes([&] {
    QTest::keyClick(window.get(), Qt::Key_F1);
    QTest::qWait(400);
  });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].title, "Information");
}

TEST_F(WindowTest, TheOutputAreasMenuHoldsTheNewEntries) {
  std::vector<std::pair<QString, QString>> entries;
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) return;
    for (QAction* action : menu->actions())
      if (!action->isSeparator()) entries.emplace_back(action->text(), action->shortcut().toString());
    menu->close();
  });
  timer.start();
  emit memo()->customContextMenuRequested(QPoint(10, 10));
  timer.stop();
  const auto has = [&](const QString& text, const QString& key) {
    return std::find(entries.begin(), entries.end(), std::pair(text, key)) != entries.end();
  };
  EXPECT_TRUE(has("Find a value...", "Ctrl+F"));
  EXPECT_TRUE(has("Check a sum file...", "Ctrl+Shift+O"));
  EXPECT_TRUE(has("Save report as...", "Ctrl+S"));
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const auto& e) { return e.first.contains("Copy"); }));
}

TEST_F(WindowTest, TheWindowCannotBeMadeSoSmallThatAControlOrTheProgressIsCutOrCovered) {
  window->resize(170, 70);
  QApplication::processEvents();
  EXPECT_GE(window->height(), child<QWidget>("CB_Whirl")->geometry().bottom() + 1);
  EXPECT_EQ(window->size(), window->minimumSize());
  auto* panel = child<QWidget>("Panel1");
  EXPECT_GE(memo()->width(), 200);
  const std::string big = file("big", std::string(2 * 61440, 'z'));
  files.hold(big, 1);
  calc({big});
  ASSERT_TRUE(wait_held());
  for (const char* name : {"progress_label", "progress_bar"}) {
    SCOPED_TRACE(name);
    auto* progress = child<QWidget>(name);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_TRUE(panel->rect().contains(progress->geometry()));
    for (const ControlRow& row : control_rows) {
      auto* control = child<QWidget>(row.name);
      EXPECT_LE(control->geometry().bottom(), panel->rect().bottom()) << row.name;
      EXPECT_FALSE(control->geometry().intersects(progress->geometry())) << row.name;
    }
  }
  EXPECT_FALSE(child<QWidget>("progress_label")->geometry().intersects(child<QWidget>("progress_bar")->geometry()));
  files.release();
  ASSERT_TRUE(wait_idle());
}

// A placement: the screen's available area, the frame's size, where its top-left corner goes.
struct PlaceRow {
  QRect available;
  QSize frame;
  QPoint top_left;
};

TEST(WindowPlace, TheFrameIsCentredTitleBarAndAll) {
  const PlaceRow rows[] = {
      {{0, 0, 1280, 800}, {772, 454}, {254, 173}},
      {{0, 0, 1280, 800}, {780, 485}, {250, 157}},  // a 4-pixel border and a 27-pixel title bar
      {{0, 32, 1920, 1048}, {780, 485}, {570, 313}},
      {{1280, 0, 1280, 1024}, {781, 486}, {1529, 269}},
  };
  for (const PlaceRow& row : rows) {
    const QPoint place = CentredFramePosition(row.available, row.frame);
    EXPECT_EQ(place, row.top_left) << row.frame.width() << "x" << row.frame.height();
    const QRect frame(place, row.frame);
    EXPECT_LE(std::abs((frame.top() - row.available.top()) - (row.available.bottom() - frame.bottom())), 1);
    EXPECT_LE(std::abs((frame.left() - row.available.left()) - (row.available.right() - frame.right())), 1);
  }
}

// A frame larger than the area (a 2x scale on a 1280x800 screen: 640x400 logical pixels with a
// panel of 32) keeps its title bar on the screen.
TEST(WindowPlace, AFrameLargerThanTheAreaKeepsItsTitleBarOnIt) {
  const PlaceRow rows[] = {
      {{0, 0, 640, 368}, {780, 485}, {0, 0}},
      {{0, 32, 640, 368}, {600, 485}, {20, 32}},
      {{1280, 0, 640, 400}, {700, 300}, {1280, 50}},
  };
  for (const PlaceRow& row : rows) {
    const QPoint place = CentredFramePosition(row.available, row.frame);
    EXPECT_EQ(place, row.top_left) << row.frame.width() << "x" << row.frame.height();
    EXPECT_TRUE(row.available.contains(place));
  }
}

TEST(WindowPlace, AFrameOffTheAreaIsMovedBackAsLittleAsItCanBe) {
  const QRect available(0, 0, 1280, 800);
  const struct {
    QRect frame;
    QPoint top_left;
  } rows[] = {
      {{-132, -48, 780, 485}, {0, 0}},
      {{900, 500, 780, 485}, {500, 315}},
      {{100, 100, 780, 485}, {100, 100}},  // inside: not moved
      {{-50, 100, 1400, 485}, {0, 100}},   // wider than the area: its left edge in
  };
  for (const auto& row : rows) EXPECT_EQ(KeptFramePosition(available, row.frame), row.top_left) << row.frame.x();
}

// Every control of the left column, and the progress, can be reached on a screen lower than the
// window's minimum: the column scrolls, and only there; no control moves within it.
TEST_F(WindowTest, OnAScreenLowerThanItsMinimumTheLeftColumnScrolls) {
  // The screen it has here, and 1280x800 at 1x and at 1.5x: nothing changes but the place.
  for (const QRect& fits : {window->screen()->availableGeometry(), QRect(0, 0, 1280, 800), QRect(0, 0, 853, 533)}) {
    window->FitToScreen(fits);
    EXPECT_EQ(window->findChild<QScrollArea*>("column_scroll"), nullptr) << fits.height();
    EXPECT_EQ(window->size(), QSize(772, 454));
    EXPECT_TRUE(fits.contains(window->frameGeometry())) << fits.height();
  }

  const QRect small(0, 0, 640, 368);  // 1280x800 at 2x, less a panel
  window->FitToScreen(small);
  QApplication::processEvents();
  auto* scroll = window->findChild<QScrollArea*>("column_scroll");
  ASSERT_NE(scroll, nullptr);
  EXPECT_TRUE(small.contains(window->frameGeometry())) << window->frameGeometry().height();
  auto* panel = child<QWidget>("Panel1");
  EXPECT_EQ(panel->width(), 100);
  for (const ControlRow& row : control_rows) EXPECT_EQ(child<QWidget>(row.name)->geometry(), row.geometry) << row.name;
  // The lowest check box comes into view by scrolling.
  EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
  scroll->ensureWidgetVisible(box("CB_Whirl"));
  // (Its box is wider than the column, as the form has it: only its height counts here.)
  const int whirl_top = box("CB_Whirl")->mapTo(scroll->viewport(), QPoint(0, 0)).y();
  const QRect whirl(0, whirl_top, 1, box("CB_Whirl")->height());
  EXPECT_TRUE(scroll->viewport()->rect().contains(whirl))
      << whirl.y() << " in " << scroll->viewport()->height() << ", scrolled " << scroll->verticalScrollBar()->value()
      << " of " << scroll->verticalScrollBar()->maximum() << ", window " << window->height();
  // The output area keeps its room beside the column.
  EXPECT_GE(memo()->width(), 200);
  EXPECT_FALSE(memo()->geometry().intersects(scroll->geometry()));
  // A run still works and shows its progress at the column's foot.
  calc({file("a", "abc")});
  ASSERT_TRUE(wait_idle());
  EXPECT_TRUE(memo_text().startsWith(QString::fromStdString(dir.path().string())));
}

TEST(WindowProgress, TheFileCountIsWholeAtEveryCount) {
  QFont font;
  font.setPixelSize(13);
  const QFontMetrics metrics(font);
  const std::pair<std::size_t, std::size_t> rows[] = {{1, 1}, {697, 2000}, {6297, 10000}, {999999, 1000000},
                                                      {1000000, 1000000}};
  for (const auto& [k, n] : rows) {
    SCOPED_TRACE(n);
    const QString wide = ProgressText(k, n, metrics, 1000);
    EXPECT_EQ(wide, QString("File %1 of %2").arg(k).arg(n));
    for (const int width : {92, 60}) {
      const QString text = ProgressText(k, n, metrics, width);
      if (text.isEmpty()) continue;  // the window then shrinks the font
      EXPECT_LE(metrics.horizontalAdvance(text), width);
      EXPECT_TRUE(text.contains(QString::number(k)) && text.contains(QString::number(n))) << text.toStdString();
    }
  }
  EXPECT_TRUE(ProgressText(1000000, 1000000, metrics, 10).isEmpty());
}

TEST_F(WindowTest, TheProgressLabelShowsTheWholeCountAndTheBarTheRunsFilesWhereThereAreMany) {
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) names.push_back(file("f" + std::to_string(i), "x"));
  const std::string big = file("big", std::string(3 * 61440, 'z'));
  names[15] = big;
  files.hold(big, 1);
  calc(names);
  ASSERT_TRUE(wait_held());
  auto* label = child<QLabel>("progress_label");
  EXPECT_EQ(label->toolTip(), "File 16 of 20");
  EXPECT_EQ(label->text(), "File 16 of 20");
  EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()), label->width());
  // Over the run's files: 15 of 20 done, a third of the current one.
  auto* bar = child<QProgressBar>("progress_bar");
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar->value() == (15 * 1000 + 333) / 20; }, wait_ms)) << bar->value();
  files.release();
  ASSERT_TRUE(wait_idle());

  // One large file: its bytes.
  files.hold(big, 1);
  calc({big});
  ASSERT_TRUE(wait_held());
  EXPECT_EQ(label->text(), "File 1 of 1");
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar->value() == 333; }, wait_ms)) << bar->value();
  files.release();
  ASSERT_TRUE(wait_idle());
}

TEST_F(WindowTest, TheEmptyOutputAreaSaysWhereTheEntriesAre) {
  const QString hint = memo()->PlaceholderText();
  for (const char* part : {"Calc", "drop", "Find a value (Ctrl+F)", "Check a sum file (Ctrl+Shift+O)",
                           "Save report as (Ctrl+S)", "Right-click"})
    EXPECT_TRUE(hint.contains(part)) << part;
  EXPECT_TRUE(memo()->IsEmpty());
}

TEST_F(WindowTest, ShiftF10OpensTheOutputAreasMenu) {
  QString opened;
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      opened = menu->objectName();
      menu->close();
    }
  });
  timer.start();
  memo()->setFocus();
  QTest::keyClick(memo(), Qt::Key_F10, Qt::ShiftModifier);
  timer.stop();
  EXPECT_EQ(opened, "memo_menu");
}

TEST_F(WindowTest, TheOutputAreaTheProgressAndTheFindBarHaveAccessibleNames) {
  const std::pair<const char*, const char*> rows[] = {
      {"Memo1", "Output area"},         {"progress_bar", "Progress of the run"},
      {"find_edit", "Value to find"},   {"find_status", "Find result"},
      {"find_close", "Close the find bar"},
  };
  for (const auto& [name, accessible] : rows) EXPECT_EQ(child<QWidget>(name)->accessibleName(), accessible) << name;
}

TEST_F(WindowTest, LeftAndRightMoveInTheFormatGroupAsUpAndDownDo) {
  const struct {
    Qt::Key key;
    const char* from;
    int index;
  } rows[] = {
      {Qt::Key_Right, "RG_Format_Hex", 1},
      {Qt::Key_Left, "RG_Format_Base64", 0},
      {Qt::Key_Down, "RG_Format_Hex", 1},
      {Qt::Key_Up, "RG_Format_Base64", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.from);
    click(row.from);
    child<QRadioButton>(row.from)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), row.key);
    EXPECT_EQ(child<TRadioGroup>("RG_Format")->ItemIndex(), row.index);
    EXPECT_EQ(QApplication::focusWidget(), child<TRadioGroup>("RG_Format")->Items()[row.index]);
  }
}

TEST_F(WindowTest, TheWindowIsCentredOnItsScreen) {
  const QRect available = window->screen()->availableGeometry();
  const QRect frame = window->frameGeometry();
  EXPECT_LE(std::abs(frame.center().x() - available.center().x()), 1);
  EXPECT_LE(std::abs(frame.center().y() - available.center().y()), 1);
}

TEST_F(WindowTest, TheDialogsOpenWhereTheUserLastPickedFiles) {
  fs::create_directories(dir.path() / "sub");
  const std::string inner = file("sub/x", "abc");
  dialog->answers.push_back(std::nullopt);
  click("SB_OpenFile");
  calc({inner});
  ASSERT_TRUE(wait_idle());
  dialog->answers.push_back(std::nullopt);
  click("SB_OpenFile");
  window->CheckSumFileClick();
  ASSERT_EQ(dialog->folders.size(), 3u);
  EXPECT_EQ(dialog->folders[0], ".");
  EXPECT_EQ(dialog->folders[1], ".");  // a cancel picks nothing
  EXPECT_EQ(dialog->folders[2], QString::fromStdString((dir.path() / "sub").string()));
  ASSERT_EQ(sum_file_dialog->folders.size(), 1u);
  EXPECT_EQ(sum_file_dialog->folders[0], dialog->folders[2]);
}

// ---- Names as bytes ----

TEST(WindowNames, ADroppedUrlGivesTheBytesOfItsPath) {
  const std::pair<QByteArray, std::string> rows[] = {
      {"file:///tmp/a%20b.txt", "/tmp/a b.txt"},
      {"file:///tmp/caf%E9.txt", "/tmp/caf\xe9.txt"},
      {"file:///tmp/%FF%FE", "/tmp/\xff\xfe"},
      {"file:///tmp/Gr%C3%BC%C3%9Fe%20%23%25%3F", "/tmp/Grüße #%?"},
      {"file://localhost/etc/hosts", "/etc/hosts"},
      {"file://server/share/x", "//server/share/x"},
  };
  for (const auto& [url, name] : rows) EXPECT_EQ(LocalNameOf(QUrl::fromEncoded(url)), name) << url.toStdString();
  EXPECT_EQ(LocalNameOf(QUrl::fromLocalFile("/tmp/Grüße #1%.txt")), "/tmp/Grüße #1%.txt");
}

QString shown_name_of(const std::string& name) { return QFile::decodeName(QByteArray::fromStdString(name)); }

// What a file manager puts on a drop: a URI list whose paths hold the names' bytes, percent-encoded.
void drop_names(QWidget* window, const std::vector<std::string>& names) {
  QByteArray list;
  for (const std::string& name : names)
    list += "file://" + QByteArray::fromStdString(name).toPercentEncoding("/") + "\r\n";
  QMimeData data;
  data.setData("text/uri-list", list);
  const QPoint spot = window->rect().center();
  QDragEnterEvent enter(spot, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(spot), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window, &drop);
}

TEST_F(WindowTest, ANameThatIsNotUtf8IsReportedFromADrop) {
  const std::string latin1 = file("caf\xe9.txt", "abc");
  const std::string plain = file("plain name.txt", "123456789");
  drop_names(window.get(), {latin1, plain});
  ASSERT_TRUE(wait_idle());
  const std::string text = window->ReportText();
  EXPECT_EQ(text.find("*** file not found"), std::string::npos) << text;
  EXPECT_EQ(text.find(latin1 + "\r\n    CRC16: 9dd6\r\n    CRC32: 352441c2\r\n"), 0u) << text;
  EXPECT_NE(text.find(plain + "\r\n    CRC16: 31c3\r\n"), std::string::npos);
  EXPECT_TRUE(memo_text().contains("\n    CRC32: 352441c2\n"));
}

// ---- Find a value ----

TEST(WindowFind, CandidatesOfAValue) {
  using A = Algorithm;
  const std::string sha256_abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const std::string sha512_abc =
      "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f";
  struct Row {
    std::string text;
    std::vector<A> algorithms;
  };
  const Row rows[] = {
      {"cbf43926", {A::CRC32, A::Adler32}},
      {"CBF43926", {A::CRC32, A::Adler32}},
      {"  cbf43926\t", {A::CRC32, A::Adler32}},
      {"    CRC32: cbf43926", {A::CRC32, A::Adler32}},
      {"Jjn0yw==", {A::CRC32, A::Adler32}},
      {"31c3", {A::CRC16}},
      {"wzE=", {A::CRC16}},
      {"0af0a4f1e359ec62", {A::CRC64}},
      {"CvCk8eNZ7GI=", {A::CRC64}},
      {"900150983cd24fb0d6963f7d28e17f72", {A::MD5}},
      {"kAFQmDzST7DWlj99KOF/cg==", {A::MD5}},
      {sha256_abc, {A::SHA256, A::SHA384}},  // 64 hexadecimal digits are Base64 of 48 bytes too
      {sha512_abc, {A::SHA512, A::Whirlpool}},
      {"", {}},
      {"   ", {}},
      {"cbf4392", {}},
      {"cbf43926a", {}},
      {"cbf4392g", {}},
      {"Jjn0yw=", {}},
      {"hello", {}},
      {"cbf4392\xc3\xa9", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    std::vector<A> found;
    for (const auto& [algorithm, value] : FindCandidates(QString::fromUtf8(row.text))) found.push_back(algorithm);
    EXPECT_EQ(found, row.algorithms);
  }
  // The bytes as held: CRC32's hexadecimal text is most significant byte first, its Base64 not.
  const auto hex = FindCandidates("cbf43926");
  const auto base64 = FindCandidates("Jjn0yw==");
  ASSERT_EQ(hex.size(), 2u);
  ASSERT_EQ(base64.size(), 2u);
  EXPECT_EQ(hex[0].second, base64[0].second);
  EXPECT_EQ(hex[0].second.held()[0], 0x26);
  EXPECT_EQ(FindCandidates("900150983cd24fb0d6963f7d28e17f72")[0].second.held()[0], 0x90);
}

class FindTest : public WindowTest {
 protected:
  QWidget* bar() const { return child<QWidget>("find_bar"); }
  // The find bar's whole result, as its tooltip holds it (the label elides it to its room).
  QString status() const { return child<QLabel>("find_status")->toolTip(); }
  // The lines marked in the output area, as their text.
  std::vector<QString> marked() const {
    std::vector<QString> lines;
    for (const int line : memo()->FoundLines()) lines.push_back(memo()->LineText(line));
    return lines;
  }
  std::vector<int> marked_lines() const { return memo()->FoundLines(); }
  int line_of(const QString& text, int from = 0) const {
    for (int line = from; line < memo()->LineCount(); ++line)
      if (memo()->LineText(line) == text) return line;
    return -1;
  }
};

// A whole sum line pasted: its value is looked up, and the name the line gives is said beside the
// result.
TEST_F(FindTest, AWholeSumLineIsLookedUpByItsValue) {
  const std::string plain = file("plain.txt", "abc");
  calc({plain, file("digits", "123456789")});
  ASSERT_TRUE(wait_idle());
  const QString shown = QString::fromStdString(plain);
  const QString sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const struct {
    QString line;
    QString marked;  // the end of the one line marked; empty: none
    QString status;
  } rows[] = {
      {sha256 + "  plain.txt", sha256, "SHA256 of " + shown + " (line names plain.txt)"},
      {sha256 + " *plain.txt", sha256, "SHA256 of " + shown + " (line names plain.txt)"},
      {"  SHA256 (plain.txt) = " + sha256 + "  ", sha256, "SHA256 of " + shown + " (line names plain.txt)"},
      {"MD5 (my file.txt) = 900150983CD24FB0D6963F7D28E17F72", "900150983cd24fb0d6963f7d28e17f72",
       "MD5 of " + shown + " (line names my file.txt)"},
      {"plain.txt 352441c2", "352441c2", "CRC32 of " + shown + " (line names plain.txt)"},
      {QString(64, '0') + "  other.txt", "", "No value in the output area equals it (line names other.txt)"},
      // A line of which the value alone is no value of ours is no sum line either.
      {"0123a  plain.txt", "", "Not a value: hexadecimal digits or Base64"},
      {"plain.txt", "", "Not a value: hexadecimal digits or Base64"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line.toStdString());
    window->FindValue(row.line);
    const std::vector<QString> lines = marked();
    if (row.marked.isEmpty()) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(lines[0].endsWith(row.marked)) << lines[0].toStdString();
    }
    EXPECT_EQ(status(), row.status);
  }
}

TEST_F(FindTest, TheBarMarksEveryValueLineThatEqualsTheValue) {
  const std::string abc = file("abc", "abc"), digits = file("digits", "123456789"), again = file("again", "abc");
  calc({abc, digits, again});
  ASSERT_TRUE(wait_idle());
  EXPECT_FALSE(bar()->isVisible());
  const QString shown_abc = QString::fromStdString(abc), shown_digits = QString::fromStdString(digits);

  struct Row {
    QString value;
    std::vector<int> lines;
    QString status;
  };
  const int abc_block = 0, digits_block = line_of(shown_digits), again_block = line_of(QString::fromStdString(again));
  ASSERT_GT(digits_block, 0);
  ASSERT_GT(again_block, digits_block);
  const Row rows[] = {
      // Upper case finds lower-case lines; both files of "abc" match.
      {"352441C2", {abc_block + 2, again_block + 2}, "CRC32 of " + shown_abc + ": match 1 of 2"},
      // Eight digits are looked up as CRC32 and as Adler32.
      {"091e01de", {digits_block + 3}, "Adler32 of " + shown_digits},
      {"cbf43926", {digits_block + 2}, "CRC32 of " + shown_digits},
      // Base64 finds hexadecimal lines.
      {"JfnnlDI7RTiF9RgfG2JNCw==", {digits_block + 5}, "MD5 of " + shown_digits},
      {"    CRC64: 0af0a4f1e359ec62", {digits_block + 4}, "CRC64 of " + shown_digits},
      {"00000000", {}, "No value in the output area equals it"},
      {"not a sum", {}, "Not a value: hexadecimal digits or Base64"},
      {"", {}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value.toStdString());
    window->FindValue(row.value);
    EXPECT_TRUE(bar()->isVisible());
    EXPECT_EQ(marked_lines(), row.lines);
    EXPECT_EQ(status(), row.status);
    if (!row.lines.empty()) {
      EXPECT_EQ(memo()->CaretLine(), row.lines.front());
    }
  }
  // Typing in the field looks up as it goes.
  window->FindValue("");
  QTest::keyClicks(child<QLineEdit>("find_edit"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(marked(), (std::vector<QString>{"      MD5: 900150983cd24fb0d6963f7d28e17f72",
                                            "      MD5: 900150983cd24fb0d6963f7d28e17f72"}));

  // Escape closes the bar when no run goes, and takes the marks with it.
  QTest::keyClick(child<QLineEdit>("find_edit"), Qt::Key_Escape);
  EXPECT_FALSE(bar()->isVisible());
  EXPECT_TRUE(memo()->FoundLines().empty());
  // The output area has its room back.
  EXPECT_TRUE(QTest::qWaitFor([&] { return memo()->geometry() == QRect(100, 0, 672, 454); }, wait_ms))
      << memo()->geometry().height();
}

TEST_F(FindTest, EnterAndF3StepToTheNextMatchShiftToThePrevious) {
  const std::string a = file("a", "abc"), b = file("b", "abc"), c = file("c", "abc");
  calc({a, file("other", "123"), b, c});
  ASSERT_TRUE(wait_idle());
  window->FindValue("352441c2");
  const std::vector<int> lines = marked_lines();
  ASSERT_EQ(lines.size(), 3u);
  const auto status_of = [](const std::string& name, int k) {
    return "CRC32 of " + QString::fromStdString(name) + QString(": match %1 of 3").arg(k);
  };
  EXPECT_EQ(status(), status_of(a, 1));
  auto* edit = child<QLineEdit>("find_edit");
  const struct {
    QWidget* target;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int match;  // from 1
  } rows[] = {
      {edit, Qt::Key_Return, Qt::NoModifier, 2},
      {edit, Qt::Key_Enter, Qt::NoModifier, 3},
      {edit, Qt::Key_Return, Qt::NoModifier, 1},  // round to the first
      {edit, Qt::Key_Return, Qt::ShiftModifier, 3},
      {window.get(), Qt::Key_F3, Qt::NoModifier, 1},
      {window.get(), Qt::Key_F3, Qt::NoModifier, 2},
      {window.get(), Qt::Key_F3, Qt::ShiftModifier, 1},
  };
  const std::string names[] = {a, b, c};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    QTest::keyClick(row.target, row.key, row.modifiers);
    EXPECT_EQ(status(), status_of(names[row.match - 1], row.match));
    EXPECT_EQ(memo()->CaretLine(), lines[static_cast<std::size_t>(row.match - 1)]);
  }
  EXPECT_EQ(edit->text(), "352441c2");  // Enter leaves the field as it is
}

TEST_F(FindTest, AtTheMinimumWidthTheFindBarFitsAndItsResultElides) {
  const std::string deep = file(std::string(60, 'n'), "abc");
  calc({deep, file("again", "abc")});
  ASSERT_TRUE(wait_idle());
  window->resize(window->minimumSize());
  window->FindValue("352441c2");
  QApplication::processEvents();
  auto* find_bar = bar();
  const char* parts[] = {"find_label", "find_edit", "find_status", "find_close"};
  for (std::size_t i = 0; i < std::size(parts); ++i) {
    auto* part = child<QWidget>(parts[i]);
    EXPECT_TRUE(find_bar->rect().contains(part->geometry())) << parts[i];
    EXPECT_GT(part->width(), 0) << parts[i];
    for (std::size_t j = i + 1; j < std::size(parts); ++j)
      EXPECT_FALSE(part->geometry().intersects(child<QWidget>(parts[j])->geometry())) << parts[i] << " " << parts[j];
  }
  EXPECT_GE(child<QWidget>("find_edit")->width(), 60);
  auto* result = child<QLabel>("find_status");
  const QString whole = "CRC32 of " + QString::fromStdString(deep) + ": match 1 of 2";
  EXPECT_EQ(result->toolTip(), whole);
  EXPECT_NE(result->text(), whole);
  EXPECT_LE(result->fontMetrics().horizontalAdvance(result->text()), result->width());
  // Too narrow for the name: which match it is, at the least.
  EXPECT_TRUE(result->text().endsWith("1 of 2")) << result->text().toStdString();
  // Wider, the whole text shows.
  window->resize(1400, window->height());
  QApplication::processEvents();
  EXPECT_EQ(result->text(), whole);
}

TEST_F(FindTest, ValueLinesAfterNamesWithLineBreaksAreMarkedWhereTheyStand) {
  // One redraw point takes all of them in one insertion; each name's breaks shift the lines after it.
  const std::string names[] = {file("line\nfeed", "abc"), file("carriage\rreturn", "abc"), file("both\r\nends", "abc"),
                               file("plain", "abc")};
  dialog->answers.push_back(std::vector<std::string>(std::begin(names), std::end(names)));
  window->SpeedButton1Click();
  QTest::mouseClick(child<QAbstractButton>("SB_OpenFile"), Qt::LeftButton);
  ASSERT_TRUE(wait_idle());
  window->FindValue("352441c2");
  EXPECT_EQ(marked(), std::vector<QString>(4, "    CRC32: 352441c2"));
}

TEST_F(FindTest, TheMarksFollowTheOutputArea) {
  const std::string abc = file("abc", "abc");
  child<TRadioGroup>("RG_Format")->SetItemIndex(1);  // Base64 lines, found by hexadecimal text
  calc({abc});
  ASSERT_TRUE(wait_idle());
  window->FindValue("352441c2");
  EXPECT_EQ(marked(), std::vector<QString>{"    CRC32: wkEkNQ=="});
  // Blocks that come while the bar is open are marked too.
  calc({file("more", "abc")});
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(marked().size(), 2u);
  click("SpeedButton1");
  EXPECT_TRUE(marked().empty());
  EXPECT_EQ(status(), "No value in the output area equals it");
}

TEST_F(FindTest, CtrlVWithAValueOnTheClipboardOpensTheBarWithIt) {
  calc({file("abc", "abc")});
  ASSERT_TRUE(wait_idle());
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setText("some words");
  QTest::keyClick(memo(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_FALSE(bar()->isVisible());

  clipboard->setText("  900150983CD24FB0D6963F7D28E17F72\n");
  QTest::keyClick(memo(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_TRUE(bar()->isVisible());
  EXPECT_EQ(child<QLineEdit>("find_edit")->text(), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(marked(), std::vector<QString>{"      MD5: 900150983cd24fb0d6963f7d28e17f72"});

  // In the field, Ctrl+V pastes where the caret stands.
  auto* edit = child<QLineEdit>("find_edit");
  edit->setText("3524");
  edit->end(false);
  clipboard->setText("41c2");
  QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(edit->text(), "352441c2");
  EXPECT_EQ(marked(), std::vector<QString>{"    CRC32: 352441c2"});
}

TEST_F(FindTest, EscapeStopsARunFirstAndClosesTheBarAfter) {
  window->FindValue("352441c2");
  calc({TestFileLayer::endless});
  ASSERT_TRUE(QTest::qWaitFor([&] { return files.reads() > 3; }, wait_ms));
  QTest::keyClick(child<QLineEdit>("find_edit"), Qt::Key_Escape);
  ASSERT_TRUE(wait_idle());
  EXPECT_TRUE(bar()->isVisible());
  EXPECT_TRUE(memo_text().contains("*** stopped"));
  QTest::keyClick(window.get(), Qt::Key_Escape);
  EXPECT_FALSE(bar()->isVisible());
}

// ---- Save report as, check a sum file ----

// What quorvel-cli -c shows for the sum file, standard output and error as a terminal shows them,
// the program's name taken off its messages.
struct CliCheck {
  int status = -1;
  QString lines;
};

CliCheck cli_check(const std::string& sums) {
  const test_support::ProgramResult run =
      test_support::run_program("/bin/sh", {"-c", "cd \"${1%/*}\" && exec \"$0\" -c \"$1\" 2>&1", QUORVEL_CLI, sums});
  std::string text;
  const std::string_view prefix = "quorvel-cli: ";
  for (std::size_t start = 0; start < run.out.size();) {
    const std::size_t end = std::min(run.out.find('\n', start), run.out.size());
    std::string_view line = std::string_view(run.out).substr(start, end - start);
    if (line.starts_with(prefix)) line.remove_prefix(prefix.size());
    text += std::string(line) + "\n";
    start = end + 1;
  }
  return {run.status, QFile::decodeName(QByteArray::fromStdString(text))};
}

TEST_F(WindowTest, SaveReportWritesTheOutputAreasTextWithCrLfAndItChecksClean) {
  EXPECT_FALSE(child<QAction>("action_save")->isEnabled());
  const std::string latin1 = file("caf\xe9.txt", "abc");
  drop_names(window.get(), {latin1});
  ASSERT_TRUE(wait_idle());
  calc({file("digits", "123456789"), file("empty", "")});
  ASSERT_TRUE(wait_idle());
  child<TRadioGroup>("RG_Format")->SetItemIndex(1);
  click("CB_Upcase");
  calc({file("base64", "abc")});
  ASSERT_TRUE(wait_idle());
  ASSERT_TRUE(child<QAction>("action_save")->isEnabled());

  const std::string report = (dir.path() / "report.txt").string();
  save_dialog->answers.push_back(report);
  child<QAction>("action_save")->trigger();
  const std::string saved = read_all(report);
  EXPECT_EQ(saved, window->ReportText());
  QString shown = memo_text();
  shown.replace("\n", "\r\n");
  EXPECT_EQ(QFile::decodeName(QByteArray::fromStdString(saved)), shown);
  EXPECT_EQ(saved.find(latin1 + "\r\n"), 0u);
  const CliCheck check = cli_check(report);
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.lines, shown_name_of(latin1) + ": OK\n" + QString::fromStdString(dir.path().string()) +
                             "/digits: OK\n" + QString::fromStdString(dir.path().string()) + "/empty: OK\n" +
                             QString::fromStdString(dir.path().string()) + "/base64: OK\n");

  // Saved again over it, after Clear and one more block.
  click("SpeedButton1");
  EXPECT_FALSE(child<QAction>("action_save")->isEnabled());
  const std::string last = file("last", "x");
  calc({last});
  ASSERT_TRUE(wait_idle());
  save_dialog->answers.push_back(report);
  EXPECT_TRUE(window->SaveReportClick());
  EXPECT_EQ(read_all(report).find(last + "\r\n"), 0u);
  EXPECT_EQ(cli_check(report).lines, QString::fromStdString(last + ": OK\n"));
}

TEST_F(WindowTest, AFailedSaveSaysSoInAMessageBox) {
  calc({file("a", "abc")});
  ASSERT_TRUE(wait_idle());
  const std::string place = (dir.path() / "missing" / "report.txt").string();
  const SeenBox seen = failed_save(place);
  EXPECT_EQ(seen.icon, QMessageBox::Critical);
  EXPECT_TRUE(seen.text.startsWith(QString::fromStdString("Unable to write to " + place + ": "))) << seen.text.toStdString();
  EXPECT_FALSE(fs::exists(place));
  // A cancelled dialog writes nothing and shows nothing.
  EXPECT_TRUE(answering_boxes([&] { EXPECT_FALSE(window->SaveReportClick()); }).empty());
}

// Fails one step of the save's replacement with a given error, as a full disk or a failing rename.
class FailingStep final : public ReplaceSeam {
 public:
  FailingStep(ReplaceStep step, int error) : step_(step), error_(error) {}
  int Before(ReplaceStep step, const std::string&) override { return step == step_ ? error_ : 0; }

 private:
  ReplaceStep step_;
  int error_;
};

TEST_F(WindowTest, AFailedReplaceKeepsTheOldReportWholeAndLeavesNoTemporary) {
  const struct {
    ReplaceStep step;
    int error;
  } rows[] = {
      {ReplaceStep::CreateTemporary, ENOSPC},
      {ReplaceStep::Write, ENOSPC},
      {ReplaceStep::Sync, EIO},
      {ReplaceStep::Close, ENOSPC},
      {ReplaceStep::Rename, EACCES},
  };
  calc({file("a", std::string(20000, 'a'))});
  ASSERT_TRUE(wait_idle());
  const std::string report = (dir.path() / "old report.txt").string();
  const std::string old_report = "an old report\r\n" + std::string(100000, 'o');
  dir.write("old report.txt", old_report);
  ::chmod(report.c_str(), 0640);
  for (const auto& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.step));
    FailingStep seam(row.step, row.error);
    window->SetReplaceSeam(&seam);
    const SeenBox seen = failed_save(report);
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_EQ(seen.text, QString::fromStdString("Unable to write to " + report + ": " + std::strerror(row.error) + "."));
    EXPECT_EQ(read_all(report), old_report);
    for (const auto& entry : fs::directory_iterator(dir.path()))
      EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  }
  // Without a failure the new report replaces the old one and keeps its mode.
  window->SetReplaceSeam(nullptr);
  save_dialog->answers.push_back(report);
  EXPECT_TRUE(window->SaveReportClick());
  EXPECT_EQ(read_all(report), window->ReportText());
  struct stat info {};
  ASSERT_EQ(::stat(report.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(WindowTest, ASaveOntoAFifoADeviceOrAFolderIsRefusedAtOnce) {
  calc({file("a", "abc")});
  ASSERT_TRUE(wait_idle());
  const std::string fifo = (dir.path() / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(dir.path() / "folder");
  for (const std::string& target : {fifo, std::string("/dev/null"), (dir.path() / "folder").string()}) {
    SCOPED_TRACE(target);
    // A FIFO opened for writing would block here until a reader came: the test would hang.
    EXPECT_EQ(failed_save(target).text, QString::fromStdString("Unable to write to " + target + ": not a regular file."));
  }
  struct stat info {};
  ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

class CheckTest : public WindowTest {
 protected:
  // A sum file beside the files, with a right value, a wrong one, a missing file, a line that is
  // no sum line, a tagged line and an ambiguous CRC32/Adler32 value.
  std::string sum_file() {
    file("abc", "abc");
    file("digits", "123456789");
    file("changed", std::string(61441, 'c'));  // two blocks: a stop during the first one tells
    return file("SUMS.txt",
                "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  abc\n"
                "900150983cd24fb0d6963f7d28e17f72  changed\n"
                "d41d8cd98f00b204e9800998ecf8427e  gone\n"
                "this is no sum line\n"
                "MD5 (digits) = 25f9e794323b453885f5181f1b624d0b\n"
                "091e01de  digits\n");
  }
};

TEST_F(CheckTest, ASumFileCheckAppendsTheLinesOfTheCommandLine) {
  const std::string sums = sum_file();
  const CliCheck cli = cli_check(sums);
  EXPECT_EQ(cli.status, 1);
  EXPECT_EQ(cli.lines,
            "abc: OK\nchanged: FAILED\ngone: No such file or directory\ngone: FAILED open or read\ndigits: OK\n"
            "digits: OK (Adler32)\nWARNING: 1 line is improperly formatted\n"
            "WARNING: 1 listed file could not be read\nWARNING: 1 computed checksum did NOT match\n");
  // The same lines after one that names the sum file and the folder of its names, with the counts
  // before the warnings, and an empty line to part them from what follows.
  const qsizetype warnings = cli.lines.indexOf("WARNING");
  const QString expected = QString::fromStdString("Checking " + sums + ", names read from " + dir.path().string() + ":\n") +
                           cli.lines.left(warnings) + "3 OK, 1 FAILED, 1 missing\n" + cli.lines.mid(warnings) + "\n";
  calc({file("before", "abc")});
  ASSERT_TRUE(wait_idle());
  const QString before = memo_text();
  sum_file_dialog->answers.push_back(std::vector<std::string>{sums});
  child<QAction>("action_check")->trigger();
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(memo_text(), before + expected);
  EXPECT_EQ(memo()->CaretPosition(), memo()->Text().size());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // A file with nothing to check says so.
  const std::string empty = file("nothing.txt", "no sums here\n");
  click("SpeedButton1");
  window->CheckSumFile(empty);
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(memo_text(), QString::fromStdString("Checking " + empty + ":\n" + empty + ": no properly formatted lines found\n\n"));
  EXPECT_EQ(QString::fromStdString("Checking " + empty + ":\n") + cli_check(empty).lines + "\n", memo_text());
}

// The lines of the output area shown bold in a colour of their own, as their text.
std::vector<QString> emphasised_lines(const OutputView* memo) {
  std::vector<QString> lines;
  for (int line = 0; line < memo->LineCount(); ++line)
    if (memo->LineFormat(line).fontWeight() == QFont::Bold) lines.push_back(memo->LineText(line));
  return lines;
}

TEST_F(CheckTest, FailedAndMissingFilesStandOutAndF8StepsThroughThem) {
  const std::string sums = sum_file();
  window->CheckSumFile(sums);
  ASSERT_TRUE(wait_idle());
  const std::vector<QString> failures = {"changed: FAILED", "gone: FAILED open or read"};
  EXPECT_EQ(emphasised_lines(memo()), failures);
  ASSERT_EQ(window->FailureLines().size(), 2u);
  // The colour stands out from the base it is drawn on, light or dark.
  const QColor colour = memo()->LineFormat(window->FailureLines()[0]).foreground().color();
  const QColor base = memo()->palette().color(QPalette::Base);
  EXPECT_GT(std::abs(colour.lightness() - base.lightness()), 100);
  EXPECT_GT(colour.red(), 2 * std::max(colour.green(), colour.blue()));

  const struct {
    Qt::KeyboardModifiers modifiers;
    int failure;
  } rows[] = {{Qt::NoModifier, 0}, {Qt::NoModifier, 1}, {Qt::NoModifier, 0}, {Qt::ShiftModifier, 1}};
  for (const auto& row : rows) {
    QTest::keyClick(window.get(), Qt::Key_F8, row.modifiers);
    EXPECT_EQ(memo()->CaretLine(), window->FailureLines()[static_cast<std::size_t>(row.failure)]);
    EXPECT_EQ(memo()->SelectedText(), failures[static_cast<std::size_t>(row.failure)]);
    EXPECT_EQ(child<QLabel>("find_status")->toolTip(),
              QString("Failure %1 of 2: ").arg(row.failure + 1) + failures[static_cast<std::size_t>(row.failure)]);
  }
  // "Clear" takes the marks with the text.
  click("SpeedButton1");
  EXPECT_TRUE(window->FailureLines().empty());
  QTest::keyClick(window.get(), Qt::Key_F8);
  EXPECT_EQ(child<QLabel>("find_status")->toolTip(), "No failure in the output area");
}

// Verdicts of names that are plain ASCII, UTF-8 and not UTF-8, failed and passed in turn: every
// line reads as the command line's and the marks fall on the failed lines, whichever way each line
// was decoded.
TEST_F(CheckTest, TheMarksFallOnTheFailedLinesWhateverTheNames) {
  file("plain", "abc");
  file("caf\xc3\xa9", "abc");
  file("bad\xff", "abc");
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  ";
  const std::string wrong = "0000000000000000000000000000000000000000000000000000000000000000  ";
  const std::string sums = file("SUMS", abc + "caf\xc3\xa9\n" + wrong + "plain\n" + abc + "bad\xff\n" + wrong +
                                            "bad\xff\n" + abc + "plain\n" + abc + "gone\xc3\xa9\n" + wrong + "caf\xc3\xa9\n");
  window->CheckSumFile(sums);
  ASSERT_TRUE(wait_idle());
  std::vector<QString> failed;
  for (int line = 0; line < memo()->LineCount(); ++line)
    if (memo()->LineText(line).contains(": FAILED")) failed.push_back(memo()->LineText(line));
  ASSERT_EQ(failed.size(), 4u);
  EXPECT_EQ(emphasised_lines(memo()), failed);
  const CliCheck cli = cli_check(sums);
  for (const QString& line : failed) EXPECT_TRUE(cli.lines.contains(line + "\n")) << line.toStdString();
}

TEST_F(CheckTest, InADarkPaletteTheFailuresAreLight) {
  QPalette dark = memo()->palette();
  dark.setColor(QPalette::Base, QColor(0x20, 0x20, 0x20));
  dark.setColor(QPalette::Text, QColor(0xe0, 0xe0, 0xe0));
  memo()->setPalette(dark);
  window->CheckSumFile(sum_file());
  ASSERT_TRUE(wait_idle());
  ASSERT_FALSE(window->FailureLines().empty());
  const QColor colour = memo()->LineFormat(window->FailureLines()[0]).foreground().color();
  EXPECT_GT(colour.lightness() - 0x20, 100);
}

TEST_F(CheckTest, ASavedReportOfACheckStillChecks) {
  // The check's own lines (its first line and its counts too) are no sum lines: quorvel-cli -c on
  // the saved report checks the report block in it and passes over the rest as it did before.
  window->CheckSumFile(sum_file());
  ASSERT_TRUE(wait_idle());
  const std::string abc = (dir.path() / "abc").string();
  calc({abc});
  ASSERT_TRUE(wait_idle());
  const std::string report = (dir.path() / "report.txt").string();
  save_dialog->answers.push_back(report);
  ASSERT_TRUE(window->SaveReportClick());
  const CliCheck check = cli_check(report);
  EXPECT_EQ(check.status, 0) << check.lines.toStdString();
  const QStringList lines = check.lines.split('\n', Qt::SkipEmptyParts);
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(lines[0], QString::fromStdString(abc + ": OK"));
  for (qsizetype i = 1; i < lines.size(); ++i) EXPECT_TRUE(lines[i].startsWith("WARNING: ")) << lines[i].toStdString();
}

TEST_F(CheckTest, ACheckRunsOffTheUserInterfaceThreadAndEscapeStopsIt) {
  const std::string sums = sum_file();
  files.hold((dir.path() / "changed").string(), 0);
  window->CheckSumFile(sums);
  ASSERT_TRUE(wait_held());
  EXPECT_TRUE(window->Running());
  EXPECT_TRUE(child<QProgressBar>("progress_bar")->isVisible());
  EXPECT_EQ(child<QLabel>("progress_label")->text(), "File 2 of 4");
  QTest::keyClick(window.get(), Qt::Key_Escape);
  files.release();
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(memo_text(),
            QString::fromStdString("Checking " + sums + ", names read from " + dir.path().string() + ":\n") +
                "abc: OK\nchanged: not checked (stopped)\n1 OK, 4 not checked\n"
                "WARNING: 1 line is improperly formatted\nWARNING: 4 listed files were not checked (stopped)\n\n");
}

// A sum file whose writer holds (a FIFO the test writes): the check starts at once and the window
// stays usable while the list is read; Escape ends the check there, or the writer's end lets it go
// on with the lines of the same list in a regular file.
TEST_F(CheckTest, ASumFileWhoseWriterHoldsLeavesTheWindowUsable) {
  for (const bool escape : {true, false}) {
    SCOPED_TRACE(escape ? "Escape" : "the writer ends");
    click("SpeedButton1");
    const std::string sums = sum_file();
    const std::string fifo = (dir.path() / (escape ? "fifo1" : "fifo2")).string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Read and write, so that neither this open nor the window's waits for the other end.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const std::string text = read_all(sums);
    const std::size_t first_lines = text.find("d41d8cd9");  // two lines
    ASSERT_EQ(::write(writer, text.data(), first_lines), static_cast<ssize_t>(first_lines));
    window->CheckSumFile(fifo);
    EXPECT_TRUE(window->Running());
    // The window takes events: a box is ticked and unticked by the user meanwhile.
    QCheckBox* md5 = box("CB_MD5");
    const bool ticked = md5->isChecked();
    QTest::mouseClick(md5, Qt::LeftButton);
    EXPECT_NE(md5->isChecked(), ticked);
    QTest::mouseClick(md5, Qt::LeftButton);
    auto* label = child<QLabel>("progress_label");
    EXPECT_TRUE(QTest::qWaitFor([&] { return label->toolTip().startsWith(QString::fromStdString("Reading " + fifo + ": 1 ")); }, wait_ms))
        << label->toolTip().toStdString();
    EXPECT_TRUE(label->isVisible());
    EXPECT_TRUE(label->text().startsWith("Reading")) << label->text().toStdString();
    EXPECT_TRUE(window->Running());
    if (escape) {
      QTest::keyClick(window.get(), Qt::Key_Escape);
      EXPECT_FALSE(window->Running());
      EXPECT_EQ(memo_text(), QString::fromStdString("Checking " + fifo + ":\n") +
                                 "*** stopped while reading the sum file, after 1 entry\n\n");
      ::close(writer);
      QTest::qWait(100);
      EXPECT_EQ(memo_text(), QString::fromStdString("Checking " + fifo + ":\n") +
                                 "*** stopped while reading the sum file, after 1 entry\n\n");
      continue;
    }
    ASSERT_EQ(::write(writer, text.data() + first_lines, text.size() - first_lines),
              static_cast<ssize_t>(text.size() - first_lines));
    ::close(writer);
    ASSERT_TRUE(wait_idle());
    const QString through_fifo = memo_text();
    click("SpeedButton1");
    window->CheckSumFile(sums);
    ASSERT_TRUE(wait_idle());
    QString expected = memo_text();
    expected.replace(QString::fromStdString("Checking " + sums), QString::fromStdString("Checking " + fifo));
    EXPECT_EQ(through_fifo, expected);
  }
}

// A file without line ends picked by mistake (read whole, /dev/zero would never end) is refused at
// its first long line, with the message of quorvel-cli -c.
TEST_F(CheckTest, AFileWithoutLineEndsIsRefusedAsTheCommandLineRefusesIt) {
  window->CheckSumFile("/dev/zero");
  ASSERT_TRUE(wait_idle());
  const CliCheck cli = cli_check("/dev/zero");
  EXPECT_EQ(cli.status, 1);
  EXPECT_EQ(cli.lines, "/dev/zero: line 1 is longer than 1048576 bytes: not a sum file\n");
  EXPECT_EQ(memo_text(), "Checking /dev/zero:\n" + cli.lines + "\n");
}

// A list of more entries than the reading thread parses at a time, most of them missing, checks
// with the lines of quorvel-cli -c.
TEST_F(CheckTest, ALargeListChecksWithTheLinesOfTheCommandLine) {
  std::string list;
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  file("abc", "abc");
  file("other", "other");
  for (int i = 0; i < 6000; ++i) {
    if (i % 1000 == 7) list += abc + "  abc\n";
    else if (i % 1000 == 8) list += abc + "  other\n";
    else list += abc + "  gone " + std::to_string(i) + "\n";
  }
  const std::string sums = file("SHA256SUMS", list);
  window->CheckSumFile(sums);
  ASSERT_TRUE(wait_idle());
  const CliCheck cli = cli_check(sums);
  EXPECT_EQ(cli.status, 1);
  const qsizetype warnings = cli.lines.indexOf("WARNING");
  EXPECT_EQ(memo_text(), QString::fromStdString("Checking " + sums + ", names read from " + dir.path().string() + ":\n") +
                             cli.lines.left(warnings) + "6 OK, 6 FAILED, 5988 missing\n" + cli.lines.mid(warnings) + "\n");
  EXPECT_EQ(window->FailureLines().size(), 6u + 5988u);
}

// ---- Requests during a file, on purpose ----

// A file of two blocks, held at its first read: Escape during that read stops it at the second.
class RaceTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    slow = file("slow", std::string(61441, 's'));
    after = file("after", "");
    files.hold(slow, 0);
    calc({slow, after});
    ASSERT_TRUE(wait_held());
  }
  // The slow file's block as Escape leaves it, and the rest of the text behind it.
  void expect_stopped_then(const QString& rest) {
    const QString text = memo_text();
    const QString prefix = QString::fromStdString(slow) + "\n*** stopped\n\n";
    EXPECT_TRUE(text.startsWith(prefix)) << text.toStdString();
    EXPECT_EQ(text.count("*** stopped"), 1);
    const qsizetype end = text.indexOf("\n\n", prefix.size());
    ASSERT_GE(end, 0);
    EXPECT_EQ(text.mid(end + 2), rest);
    EXPECT_FALSE(text.contains(QString::fromStdString(after)));
  }
  std::string slow, after;
};

// Files asked for after Escape, by "Calc" or by a drop.
enum class Request { Calc, Drop };

class AfterEscapeTest : public RaceTest, public ::testing::WithParamInterface<Request> {
 protected:
  void ask(const std::string& name) {
    if (GetParam() == Request::Calc)
      calc({name});
    else
      drop_names(window.get(), {name});
  }
};

TEST_P(AfterEscapeTest, TheFilesAreReportedOnceTheStoppedFileEndsAndNotInALaterRun) {
  QTest::keyClick(window.get(), Qt::Key_Escape);
  const std::string asked = file("asked", "abc");
  const int dialogs = dialog->shown;
  ask(asked);
  EXPECT_TRUE(files.held());
  files.release();
  ASSERT_TRUE(wait_idle());
  expect_stopped_then(reference.block(asked, false));
  // A later run is its own: no dialog of an earlier click, none of the earlier files.
  const std::string later = file("later", "123456789");
  calc({later});
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(dialog->shown, dialogs + (GetParam() == Request::Calc ? 2 : 1));
  expect_stopped_then(reference.block(asked, false) + reference.block(later, false));
}

INSTANTIATE_TEST_SUITE_P(CalcOrDrop, AfterEscapeTest, ::testing::Values(Request::Calc, Request::Drop),
                         [](const auto& info) { return info.param == Request::Calc ? "Calc" : "Drop"; });

TEST_F(RaceTest, WhatWasAskedForBeforeEscapeGoesWithTheRun) {
  calc({file("asked", "abc")});
  drop_names(window.get(), {file("dropped", "abc")});
  QTest::keyClick(window.get(), Qt::Key_Escape);
  files.release();
  ASSERT_TRUE(wait_idle());
  expect_stopped_then("");
  const std::string later = file("later", "123456789");
  calc({later});
  ASSERT_TRUE(wait_idle());
  expect_stopped_then(reference.block(later, false));
}

TEST_F(RaceTest, ClearDuringTheFileAndACalcAfterItLeaveOnlyTheNewRun) {
  click("SpeedButton1");
  const std::string asked = file("asked", "abc");
  calc({asked});
  files.release();
  ASSERT_TRUE(wait_idle());
  // As between events: the slow block is in before Clear empties the area, then the new run.
  EXPECT_EQ(memo_text(), reference.block(asked, false) + reference.block(after, false));
}

}  // namespace
