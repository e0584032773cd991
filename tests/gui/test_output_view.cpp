// The output area's view on its own, offscreen: its text and line ends, selection by keyboard and
// mouse, copy, marks, following the end, and that painting lays out only the lines in view.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QMenu>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <memory>
#include <string>
#include <vector>

#include "app/window/output_view.h"

namespace {

// Counts the paint events of a widget.
class PaintCounter : public QObject {
 public:
  // The tests set this back to 0 after letting pending events run, so each count covers only what
  // follows the reset.
  int paints = 0;

 protected:
  // It returns false so that the event still reaches the watched widget. Returning true would
  // swallow the paint, and nothing would be drawn while the test counts. The filter goes on the
  // viewport, because that is where a scroll area paints its content.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// The range is half open and each line ends in LF, so lines(0, 50) followed by lines(50, 100)
// joins without a gap or a repeat. Into an empty view, lines(0, 100) gives 101 lines, the last one
// empty after the final LF.
QString lines(int from, int to) {
  QString text;
  for (int i = from; i < to; ++i) text += QString("line %1 of the text\n").arg(i);
  return text;
}

// Gives each test a fresh view that is shown, exposed and focused, with its font, size and scroll
// bars set, so that no test depends on the text, caret or marks another one left.
class OutputViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view = std::make_unique<OutputView>();
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // A size in pixels does not change with the screen's DPI, so the number of lines that fit into
    // the 200 pixel high view stays about the same from one machine to another.
    fixed.setPixelSize(13);
    view->setFont(fixed);
    // With both bars always shown, the viewport keeps its size when text begins to overflow. Page
    // steps and points taken earlier in a test would otherwise shift as lines are added.
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view->resize(400, 200);
    view->show();
    // Painting needs a window that is on screen. A failed ASSERT in SetUp makes GoogleTest skip
    // the test body, so no test runs on a view that never appeared.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    view->setFocus();
  }

  // Where the caret stands at column `column` of the line, in the viewport's coordinates.
  QPoint point_of(int line, int column) {
    // This really moves the caret and drops any selection, so callers collect their points before
    // they start the mouse actions. The column must not exceed the line's length, since Key_Right
    // at the end of a line steps on to the next one.
    view->MoveToLine(line);
    for (int i = 0; i < column; ++i) QTest::keyClick(view.get(), Qt::Key_Right);
    return view->CaretRect().center();
  }
  QWidget* viewport() const { return view->viewport(); }
  QScrollBar* down() const { return view->verticalScrollBar(); }

  std::unique_ptr<OutputView> view;
};

// ---- Text ----

TEST_F(OutputViewTest, TheTextKeepsItsLinesWithEveryLineEndAsLf) {
  // Each row lists the pieces in the order they are appended and the whole text expected
  // afterwards. How the text is cut matters: CR LF within one piece is one line end, but the same
  // two characters split over two pieces are two.
  const struct {
    const char* what;
    std::vector<QString> appends;
    QString text;
  } rows[] = {
      {"nothing", {}, ""},
      {"one line", {"abc"}, "abc"},
      {"a line and its end", {"abc\n"}, "abc\n"},
      {"CR LF is one end", {"a\r\nb\r\n"}, "a\nb\n"},
      {"a lone CR ends a line", {"a\rb"}, "a\nb"},
      {"CR and LF in two appends are two ends", {"a\r", "\nb"}, "a\n\nb"},
      {"separators", {QString("a") + QChar(0x2028) + "b" + QChar(0x2029) + "c"}, "a\nb\nc"},
      {"a line grows across appends", {"ab", "cd\n", "ef"}, "abcd\nef"},
      {"empty lines", {"\n\n\n"}, "\n\n\n"},
      // A name with a line feed, one that is no UTF-8 (decoded as the window decodes names) and one
      // in a right-to-left script keep their characters.
      {"odd names",
       {"/tmp/new\nline: OK\n", QFile::decodeName(QByteArray("/tmp/\xff\xfe.bin")) + "\n",
        QString::fromUtf8("/tmp/\u05e9\u05dc\u05d5\u05dd.txt\n")},
       "/tmp/new\nline: OK\n" + QFile::decodeName(QByteArray("/tmp/\xff\xfe.bin")) + "\n" +
           QString::fromUtf8("/tmp/\u05e9\u05dc\u05d5\u05dd.txt\n")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // One view serves all the rows, so this must also drop a last line that is still open.
    // Otherwise the next row's first piece would grow it.
    view->Clear();
    int ends = 0;
    for (const QString& piece : row.appends) {
      view->AppendText(piece);
      // Ends are counted piece by piece, as the view receives them. For "a\r" then "\nb" that is 1
      // + 1 = 2 ends, hence 3 lines: "a", an empty one and "b".
      ends += OutputView::LineEnds(piece);
    }
    EXPECT_EQ(view->Text(), row.text);
    // The window numbers its lines by LineEnds: it must count what the view holds.
    EXPECT_EQ(view->LineCount(), ends + 1);
    // split keeps empty parts, which matches how the view counts: "abc\n" gives "abc" and "", so 2
    // lines, and an empty text gives one empty line.
    const QStringList split = row.text.split('\n');
    // This has to be an ASSERT, because the loop below indexes split by the view's own line count
    // and would read past its end if the two differed.
    ASSERT_EQ(view->LineCount(), split.size());
    for (int line = 0; line < view->LineCount(); ++line) EXPECT_EQ(view->LineText(line), split[line]) << line;
  }
  view->Clear();
  EXPECT_TRUE(view->IsEmpty());
  EXPECT_EQ(view->LineCount(), 1);
  EXPECT_EQ(view->CaretPosition(), 0);
}

TEST_F(OutputViewTest, ALongLineStaysOneLineAndTheViewScrollsAcrossToItsEnd) {
  // Wide characters take more room than their count says: the range grows once they are laid out.
  const struct {
    const char* what;
    QString line;
  } rows[] = {
      {"ASCII", QString(600, 'x')},
      {"wide characters", QString(300, QChar(0x6f22))},
      {"tabs", QString("a\t").repeated(150)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    view->Clear();
    view->AppendText("short\n" + row.line + "\nshort\n");
    EXPECT_EQ(view->LineCount(), 4);
    EXPECT_GT(view->horizontalScrollBar()->maximum(), 0);
    // The selection covers the line without its LF and leaves the caret where the view must scroll
    // across to show it, which the next checks rely on.
    view->SelectLine(1);
    EXPECT_EQ(view->SelectedText(), row.line);
    EXPECT_GT(view->horizontalScrollBar()->value(), 0);
    EXPECT_TRUE(viewport()->rect().contains(view->CaretRect().center()));
    // The caret goes to the start of a short line, so the view has to scroll all the way back to
    // the left.
    view->MoveToLine(2);
    EXPECT_EQ(view->horizontalScrollBar()->value(), 0);
  }
}

// ---- Keyboard ----

TEST_F(OutputViewTest, KeysMoveTheCaretAndShiftSelects) {
  view->AppendText("alpha beta\ngamma\n\ndelta");
  view->MoveToLine(0);
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    qsizetype caret, anchor;
  } rows[] = {
      {Qt::Key_Right, Qt::NoModifier, 1, 1},
      {Qt::Key_End, Qt::ShiftModifier, 10, 1},
      {Qt::Key_Left, Qt::NoModifier, 1, 1},  // a selection collapses to its edge
      {Qt::Key_Right, Qt::ControlModifier, 6, 6},  // to the next word
      {Qt::Key_Down, Qt::NoModifier, 16, 16},  // column 6 on a line of 5: its end
      {Qt::Key_Down, Qt::NoModifier, 17, 17},  // the empty line
      {Qt::Key_Down, Qt::NoModifier, 23, 23},  // back to column 6 (the end of "delta")
      {Qt::Key_Up, Qt::ShiftModifier, 17, 23},
      {Qt::Key_Home, Qt::NoModifier, 17, 17},
      {Qt::Key_Left, Qt::NoModifier, 16, 16},  // over the line end
      {Qt::Key_Home, Qt::ControlModifier | Qt::ShiftModifier, 0, 16},
      {Qt::Key_End, Qt::ControlModifier, 23, 23},
      {Qt::Key_PageUp, Qt::NoModifier, 0, 0},  // past the first line: the start
      {Qt::Key_PageDown, Qt::ShiftModifier, 23, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(QKeySequence(row.key | row.modifiers).toString().toStdString());
    QTest::keyClick(view.get(), row.key, row.modifiers);
    EXPECT_EQ(view->CaretPosition(), row.caret);
    EXPECT_EQ(view->AnchorPosition(), row.anchor);
  }
}

TEST_F(OutputViewTest, CtrlASelectsAllAndCtrlCCopiesTheSelection) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  // A known text on the clipboard shows whether a copy without a selection leaves it alone or
  // overwrites it with an empty string.
  clipboard->setText("before");
  view->AppendText("one\ntwo\n");
  QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard->text(), "before");  // nothing selected, nothing copied
  QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(view->SelectedText(), "one\ntwo\n");
  QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard->text(), "one\ntwo\n");
  view->MoveToLine(1);
  QTest::keyClick(view.get(), Qt::Key_End, Qt::ShiftModifier);
  QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard->text(), "two");
}

TEST_F(OutputViewTest, PageDownMovesAPageAndTheCaretStaysInView) {
  view->AppendText(lines(0, 200));
  view->MoveToLine(0);
  // The vertical bar counts in lines, not pixels, so its page step can be compared directly with
  // line numbers.
  const int page = down()->pageStep();
  ASSERT_GT(page, 1);
  QTest::keyClick(view.get(), Qt::Key_PageDown);
  EXPECT_EQ(view->CaretLine(), page);
  EXPECT_EQ(down()->value(), page);
  for (int i = 0; i < 300; ++i) QTest::keyClick(view.get(), Qt::Key_Down);
  EXPECT_EQ(view->CaretLine(), 200);
  EXPECT_EQ(down()->value(), down()->maximum());
  EXPECT_TRUE(viewport()->rect().contains(view->CaretRect()));
}

// ---- Mouse ----

TEST_F(OutputViewTest, TheMouseSelectsByPressDragShiftClickAndDoubleClick) {
  view->AppendText("first line\nsecond words here\nthird\n");
  // The points are taken first because finding them moves the caret. They stay valid during the
  // clicks because these few short lines fit into the view, so nothing scrolls.
  const QPoint at_first_3 = point_of(0, 3), at_second_6 = point_of(1, 6), at_third_2 = point_of(2, 2);
  const QPoint in_words = point_of(1, 9);
  view->MoveToEnd();

  QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, at_first_3);
  EXPECT_EQ(view->CaretPosition(), 3);
  EXPECT_TRUE(view->SelectedText().isEmpty());

  QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, at_first_3);
  // The move is built by hand so that it says the left button is held down. The first button
  // argument is NoButton because a move changes no button; the second holds the pressed ones.
  QMouseEvent drag(QEvent::MouseMove, QPointF(at_second_6), viewport()->mapToGlobal(QPointF(at_second_6)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport(), &drag);
  QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, at_second_6);
  EXPECT_EQ(view->SelectedText(), "st line\nsecond");

  QTest::mouseClick(viewport(), Qt::LeftButton, Qt::ShiftModifier, at_third_2);
  EXPECT_EQ(view->SelectedText(), "st line\nsecond words here\nth");

  // Column 9 lies inside "words", which covers columns 7 to 11 of its line. The double click
  // replaces the earlier selection with that word.
  QTest::mouseDClick(viewport(), Qt::LeftButton, Qt::NoModifier, in_words);
  EXPECT_EQ(view->SelectedText(), "words");
  EXPECT_EQ(view->CaretLine(), 1);
}

TEST_F(OutputViewTest, TheWheelScrollsByLines) {
  view->AppendText(lines(0, 100));
  // Appending to a fresh view leaves it scrolled to the end, where a wheel turn down could not
  // move it.
  down()->setValue(0);
  const QPoint centre = viewport()->rect().center();
  // An angle delta of 120 is one notch of a common wheel, and the negative sign scrolls down. The
  // bar counts lines, so one notch must add exactly the application's wheelScrollLines.
  QWheelEvent wheel(centre, viewport()->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(viewport(), &wheel);
  EXPECT_EQ(down()->value(), QApplication::wheelScrollLines());
}

// ---- Marks ----

TEST_F(OutputViewTest, FailuresAreBoldInARedThatStandsOutFromTheBaseLightOrDark) {
  view->AppendText("a: OK\nb: FAILED\nc: OK\nd: FAILED open or read\n");
  view->MarkFailures({3, 1, 99});
  std::vector<int> bold;
  for (int line = 0; line < view->LineCount(); ++line)
    if (view->LineFormat(line).fontWeight() == QFont::Bold) bold.push_back(line);
  EXPECT_EQ(bold, (std::vector<int>{1, 3}));
  EXPECT_FALSE(view->LineFormat(0).hasProperty(QTextFormat::ForegroundBrush));

  const QColor bases[] = {QColor(Qt::white), QColor(0x20, 0x20, 0x20), QColor(0xf0, 0xe8, 0xd0), QColor(Qt::black)};
  for (const QColor& base : bases) {
    SCOPED_TRACE(base.name().toStdString());
    QPalette palette = view->palette();
    palette.setColor(QPalette::Base, base);
    view->setPalette(palette);
    // The format is read again after each palette change without marking the line anew, so the red
    // has to be derived from the current base colour. Lightness runs from 0 to 255: on white it
    // must be below 155, on black above 100.
    const QColor colour = view->LineFormat(1).foreground().color();
    EXPECT_GT(std::abs(colour.lightness() - base.lightness()), 100);
    // Red well above its green and blue, also where it is light.
    EXPECT_GE(colour.red() - std::max(colour.green(), colour.blue()), 0x60);
  }
  view->Clear();
  view->AppendText("a\nb\n");
  EXPECT_NE(view->LineFormat(1).fontWeight(), QFont::Bold);
}

TEST_F(OutputViewTest, TheFoundLinesAreKeptInOrderAndPaintedAcrossTheWholeWidth) {
  view->AppendText("zero\none\ntwo\n");
  view->SetFoundLines({2, 0});
  EXPECT_EQ(view->FoundLines(), (std::vector<int>{0, 2}));
  // The mark's colour reaches the right edge of the view, on the marked lines only.
  const QImage image = viewport()->grab().toImage();
  const int right = image.width() - 2;
  // The caret is moved only to learn the height at which the line stands. The picture was taken
  // before, so these moves cannot change the pixels that are read.
  const auto marked_at = [&](int line) {
    view->MoveToLine(line);
    return image.pixelColor(right, view->CaretRect().center().y()) == QColor(0xff, 0xe0, 0x60);
  };
  EXPECT_TRUE(marked_at(0));
  EXPECT_FALSE(marked_at(1));
  EXPECT_TRUE(marked_at(2));
  view->SetFoundLines({});
  EXPECT_TRUE(view->FoundLines().empty());
}

TEST_F(OutputViewTest, ThePlaceholderShowsWhileTheViewIsEmpty) {
  // Counts the pixels that differ from the base colour, so any drawn text gives a count above 0
  // and a blank view gives 0.
  const auto placeholder_pixels = [&] {
    const QImage image = viewport()->grab().toImage();
    const QColor base = view->palette().color(QPalette::Base);
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) count += image.pixelColor(x, y) != base;
    return count;
  };
  view->clearFocus();  // no caret in the picture
  EXPECT_EQ(placeholder_pixels(), 0);
  view->SetPlaceholderText("Press Calc");
  EXPECT_EQ(view->PlaceholderText(), "Press Calc");
  EXPECT_GT(placeholder_pixels(), 20);
  // A space draws no pixels, yet the view is no longer empty. A count of 0 therefore means the
  // placeholder itself has gone.
  view->AppendText(" ");
  EXPECT_EQ(placeholder_pixels(), 0);
}

TEST_F(OutputViewTest, TheMenuHoldsCopyAndSelectAll) {
  view->AppendText("one\ntwo");
  // The caller owns the menu. It is never shown here; its actions are triggered directly.
  std::unique_ptr<QMenu> menu(view->StandardContextMenu());
  QAction* copy = nullptr;
  QAction* select_all = nullptr;
  for (QAction* action : menu->actions()) {
    if (action->objectName() == "edit-copy") copy = action;
    if (action->objectName() == "select-all") select_all = action;
  }
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(select_all, nullptr);
  EXPECT_EQ(copy->shortcut(), QKeySequence(QKeySequence::Copy));
  EXPECT_FALSE(copy->isEnabled());
  select_all->trigger();
  EXPECT_EQ(view->SelectedText(), "one\ntwo");
  // It is the same action that was disabled above, so it must follow the selection while the menu
  // exists, not only when the menu is built.
  EXPECT_TRUE(copy->isEnabled());
  copy->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "one\ntwo");
}

TEST_F(OutputViewTest, AScreenReaderSeesReadOnlyTextWithItsCaretAndSelection) {
  view->setAccessibleName("Output area");
  view->AppendText("one\ntwo\n");
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(view.get());
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->role(), QAccessible::EditableText);
  EXPECT_EQ(accessible->text(QAccessible::Name), "Output area");
  EXPECT_TRUE(accessible->state().readOnly);
  EXPECT_TRUE(accessible->state().multiLine);
  QAccessibleTextInterface* text = accessible->textInterface();
  ASSERT_NE(text, nullptr);
  // The LF characters count too: "one\ntwo\n" has 8. Ranges leave out their end, so 4 to 7 is
  // "two", and the caret at 8 has followed the appended text.
  EXPECT_EQ(text->characterCount(), 8);
  EXPECT_EQ(text->text(4, 7), "two");
  EXPECT_EQ(text->cursorPosition(), 8);
  text->setSelection(0, 4, 7);
  EXPECT_EQ(view->SelectedText(), "two");
  // Starting from -1 makes the comparison fail if the call leaves the two values unset.
  int start = -1, end = -1;
  text->selection(0, &start, &end);
  EXPECT_EQ(std::pair(start, end), std::pair(4, 7));
  EXPECT_EQ(text->selectionCount(), 1);
  text->removeSelection(0);
  EXPECT_EQ(text->selectionCount(), 0);
  // The character under a point is the one whose rectangle holds it.
  const QRect t = text->characterRect(4);
  EXPECT_EQ(text->offsetAtPoint(t.topLeft() + QPoint(1, t.height() / 2)), 4);
}

// ---- Following the end, and what is laid out ----

TEST_F(OutputViewTest, AtTheEndTheViewFollowsScrolledBackItStays) {
  view->AppendText(lines(0, 50));
  EXPECT_GT(down()->maximum(), 0);
  EXPECT_EQ(down()->value(), down()->maximum());
  view->AppendText(lines(50, 100));
  EXPECT_EQ(down()->value(), down()->maximum());
  EXPECT_EQ(view->CaretPosition(), view->Text().size());  // a caret at the end stays at it

  down()->setValue(10);
  view->MoveToLine(12);
  view->AppendText(lines(100, 150));
  EXPECT_EQ(down()->value(), 10);
  EXPECT_EQ(view->CaretLine(), 12);
  view->MoveToEnd();
  EXPECT_EQ(down()->value(), down()->maximum());
  EXPECT_EQ(view->CaretLine(), 150);
}

TEST_F(OutputViewTest, PaintingLaysOutOnlyTheLinesInView) {
  view->AppendText(lines(0, 100000));
  ASSERT_EQ(view->LineCount(), 100001);
  // Allows two lines more than a page step, for lines that are only partly visible. The limit does
  // not depend on the 100000 lines in the text.
  const int in_view = down()->pageStep() + 2;
  const struct {
    const char* what;
    int first;
  } rows[] = {{"the end", 99990}, {"the middle", 50000}, {"the top", 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    down()->setValue(row.first);
    // The counter keeps running for as long as the view lives, so only the difference around one
    // repaint says what that repaint laid out.
    const std::size_t before = view->LinesLaidOut();
    // repaint() paints before it returns, whereas update() would only queue a paint event and the
    // counter could be read too early.
    viewport()->repaint();
    EXPECT_GT(view->LinesLaidOut(), before);
    EXPECT_LE(view->LinesLaidOut() - before, static_cast<std::size_t>(in_view));
  }
  // A repaint of the same lines lays out none again.
  const std::size_t before = view->LinesLaidOut();
  viewport()->repaint();
  EXPECT_EQ(view->LinesLaidOut(), before);
}

TEST_F(OutputViewTest, AnAppendBelowTheViewRepaintsNothingAtTheEndTheViewRepaintsSoon) {
  PaintCounter counter;
  viewport()->installEventFilter(&counter);
  view->AppendText(lines(0, 100));
  down()->setValue(0);
  // Runs the paints still pending from the first append and the scrolling, so they are not counted
  // against the append below.
  QApplication::processEvents();
  counter.paints = 0;
  view->AppendText(lines(100, 200));
  QApplication::processEvents();
  EXPECT_EQ(counter.paints, 0);
  EXPECT_EQ(down()->value(), 0);

  // At the end the view follows, and shows the new lines soon; appends that come quicker than it
  // repaints are shown together.
  down()->setValue(down()->maximum());
  QApplication::processEvents();
  counter.paints = 0;
  view->AppendText(lines(200, 210));
  // The bar has to be at the new end as soon as the append returns, although the painting may come
  // later.
  EXPECT_EQ(down()->value(), down()->maximum());
  EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }, 2000));
  const int appends = 50;
  counter.paints = 0;
  for (int i = 0; i < appends; ++i) {
    view->AppendText(lines(210 + 10 * i, 220 + 10 * i));
    // Gives the view a chance to paint after each append. Painting every time would reach 50, so
    // staying below that shows that appends are gathered into shared repaints.
    QApplication::processEvents();
  }
  EXPECT_EQ(down()->value(), down()->maximum());
  // The gathered repaint may still be due when the loop ends, so the test waits up to two seconds
  // for one if none has come yet.
  EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }, 2000));
  EXPECT_LT(counter.paints, appends);
  viewport()->removeEventFilter(&counter);
}

}  // namespace
