// The main window on Qt's offscreen platform: controls found by object name and driven as a user
// would, the dialog answered through its seam, long files held at a chosen read.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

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

#include "app/chksum_u.h"
#include "app/file_layer.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::TempDir;
namespace fs = std::filesystem;

// The real files, and two things a real disk will not do on demand: hold a chosen read of a file
// until the test lets it go, and an endless file whose every read takes a millisecond.
class TestFileLayer final : public FileLayer {
 public:
  static constexpr const char* endless = "/quorvel-test/endless";

  void hold(const std::string& name, int read_index) {
    std::lock_guard lock(mutex_);
    held_name_ = name;
    held_read_ = read_index;
    open_ = false;
  }
  bool held() const {
    std::lock_guard lock(mutex_);
    return holding_;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    gate_.notify_all();
  }
  int reads() const { return reads_; }

  bool FileExists(const std::string& name) override { return name == endless || real_.FileExists(name); }
  int Open(const std::string& name, FileHandle& file) override {
    if (name == endless) {
      file.fd = endless_fd;
    } else if (const int error = real_.Open(name, file); error != 0) {
      return error;
    }
    std::lock_guard lock(mutex_);
    names_[file.fd] = name;
    reads_of_file_[file.fd] = 0;
    return 0;
  }
  int FileSize(FileHandle file, std::int64_t& size) override {
    if (file.fd != endless_fd) return real_.FileSize(file, size);
    size = std::int64_t{1} << 40;
    return 0;
  }
  int BlockRead(FileHandle file, void* buffer, std::int32_t count, std::int32_t& done) override {
    ++reads_;
    {
      std::unique_lock lock(mutex_);
      if (names_[file.fd] == held_name_ && reads_of_file_[file.fd]++ == held_read_ && !open_) {
        holding_ = true;
        gate_.wait(lock, [this] { return open_; });
        holding_ = false;
      }
    }
    if (file.fd != endless_fd) return real_.BlockRead(file, buffer, count, done);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::memset(buffer, 0, static_cast<std::size_t>(count));
    done = count;
    return 0;
  }
  int Close(FileHandle file) override {
    {
      std::lock_guard lock(mutex_);
      names_.erase(file.fd);
    }
    return file.fd == endless_fd ? 0 : real_.Close(file);
  }

 private:
  static constexpr int endless_fd = -100;
  PosixFileLayer real_;
  mutable std::mutex mutex_;
  std::condition_variable gate_;
  std::map<int, std::string> names_;
  std::map<int, int> reads_of_file_;
  std::string held_name_;
  int held_read_ = -1;
  bool open_ = true;
  bool holding_ = false;
  std::atomic<int> reads_{0};
};

// Answers a file dialog with the files queued for it; nothing queued is a cancel. Keeps the
// folder it was opened in each time.
class FakeDialog final : public TOpenDialog {
 public:
  std::deque<std::optional<std::vector<std::string>>> answers;
  int shown = 0;
  std::vector<QString> folders;

  bool Execute(QWidget*, std::vector<std::string>& Files) override {
    ++shown;
    folders.push_back(InitialDir);
    if (answers.empty()) return false;
    std::optional<std::vector<std::string>> answer = answers.front();
    answers.pop_front();
    if (!answer) return false;
    Files = *answer;
    return true;
  }
};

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

// What a message box showed before it was answered with its OK button.
struct SeenBox {
  QString title;
  QString text;
  QMessageBox::Icon icon;
  QMessageBox::StandardButtons buttons;
};

// Runs the action, answering every message box that it shows.
std::vector<SeenBox> answering_boxes(const std::function<void()>& action) {
  std::vector<SeenBox> seen;
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    seen.push_back({box->windowTitle(), box->text(), box->icon(), box->standardButtons()});
    box->button(QMessageBox::Ok)->click();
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
  QPlainTextEdit* memo() const { return child<QPlainTextEdit>("Memo1"); }
  QString memo_text() const { return memo()->toPlainText(); }
  QCheckBox* box(const char* name) const { return child<QCheckBox>(name); }
  void click(const char* name) const { QTest::mouseClick(child<QAbstractButton>(name), Qt::LeftButton); }

  void calc(const std::vector<std::string>& names) {
    dialog->answers.push_back(names);
    click("SB_OpenFile");
  }
  bool wait_idle() const {
    return QTest::qWaitFor([this] { return !window->Running(); }, wait_ms);
  }
  bool wait_held() const {
    return QTest::qWaitFor([this] { return files.held(); }, wait_ms);
  }

  std::string file(const std::string& name, std::string_view content) const { return dir.write(name, content); }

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
    {"SB_OpenFile", {10, 4, 80, 25}, "Calc", "Select files and calculate (Ctrl+O)", -1},
    {"SpeedButton1", {10, 36, 80, 25}, "Clear", "Clear memo area (Ctrl+L)", -1},
    {"SpeedButton2", {10, 68, 80, 25}, "Info", "Just click me! (F1)", -1},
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
  EXPECT_FALSE(window->UseBase64);
  for (QRadioButton* item : format->Items()) EXPECT_TRUE(format->contentsRect().contains(item->geometry()));

  EXPECT_TRUE(memo()->isReadOnly());
  EXPECT_EQ(memo()->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_EQ(memo()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(memo()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(memo()->maximumBlockCount(), 0);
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
  EXPECT_FALSE(window->UseBase64);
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
  EXPECT_FALSE(window->UseBase64);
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
  EXPECT_TRUE(memo()->textCursor().atEnd());
  EXPECT_EQ(memo()->textCursor().position(), memo()->document()->characterCount() - 1);
}

TEST_F(WindowTest, ClearEmptiesTheOutputAreaOnly) {
  calc({file("a", "abc")});
  ASSERT_TRUE(wait_idle());
  ASSERT_FALSE(memo_text().isEmpty());
  const std::string pending = window->PendingText;
  click("SpeedButton1");
  EXPECT_TRUE(memo_text().isEmpty());
  EXPECT_EQ(window->PendingText, pending);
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
  EXPECT_TRUE(window->UseBase64);
  click("RG_Format_Hex");
  EXPECT_FALSE(window->UseBase64);

  format->SetItemIndex(1);  // no click: nothing taken yet
  EXPECT_FALSE(window->UseBase64);
  child<QRadioButton>("RG_Format_Base64")->setFocus();
  box("CB_CRC16")->setFocus();  // the focus leaves the group
  EXPECT_TRUE(window->UseBase64);

  format->SetItemIndex(0);
  window->RG_FormatExit();
  EXPECT_FALSE(window->UseBase64);
}

TEST_F(WindowTest, EachRunTakesTheFormatFromTheGroupAtItsStart) {
  const std::string name = file("a", "123456789");
  child<TRadioGroup>("RG_Format")->SetItemIndex(1);
  ASSERT_FALSE(window->UseBase64);
  calc({name});
  ASSERT_TRUE(wait_idle());
  EXPECT_TRUE(window->UseBase64);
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
  EXPECT_FALSE(window->UseBase64);  // the report still reads it
  files.release();
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(memo_text(), reference.block(first, false) + reference.block(second, true));
  EXPECT_TRUE(window->UseBase64);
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
            "calculated and displayed in the memo area.");
}

// ---- Settings ----

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(WindowTest, TheSettingsFileStandsBesideTheExecutable) {
  TCS_Main fresh(files);
  EXPECT_EQ(fresh.SettingsPath, SettingsPathFor(ExecutablePath()));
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
  EXPECT_TRUE(window->UseBase64);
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
  EXPECT_FALSE(window->UseBase64);
}

TEST_F(WindowTest, AnUnwritableSettingsFileKeepsTheWindowOpenAndEveryCloseTriesAgain) {
  const std::string place = (dir.path() / "missing" / "quorvel.INI").string();
  window->SettingsPath = place;
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool closed = true;
    const std::vector<SeenBox> seen = answering_boxes([&] { closed = window->close(); });
    EXPECT_FALSE(closed);
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, QString::fromStdString("Unable to write to " + place + "."));
    EXPECT_EQ(seen[0].icon, QMessageBox::Critical);
    EXPECT_EQ(seen[0].buttons, QMessageBox::Ok);
  }
  window->SettingsPath = settings_path;
  EXPECT_TRUE(window->close());
  EXPECT_FALSE(window->isVisible());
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

}  // namespace

int main(int argc, char** argv) {
  // The tests run without a display, whatever the session has.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
