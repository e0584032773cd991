// output_view: a read-only text view over one string and its line starts. Only the lines in view
// are laid out (a QTextLayout each, kept while they stay in view); in a fixed-pitch font the
// widest line is known from the lines' counts of characters, so that an append shapes no text.
#include "app/window/output_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The room around the text, as a text document keeps it.
constexpr int margin = 4;
// Pixels of a step of the horizontal scroll bar.
constexpr int horizontal_step = 20;
// The period of the timer that scrolls while the mouse is held beyond the view: 50 ms makes 20
// steps a second, each of one line or of horizontal_step pixels.
constexpr int drag_scroll_ms = 50;
// The repaints of a view that follows the end: 25 a second read as motion, and cost a frame each.
constexpr int follow_repaint_ms = 40;
// A laid-out line is wider than any line of the view: no line wraps.
constexpr qreal unbounded_width = 1e7;
// A fixed light colour that does not follow the palette, so paintEvent() draws the text on it in
// black, in a dark theme too.
const QColor found_background(0xff, 0xe0, 0x60);

// The first test settles control characters at once: of those up to CR only LF and CR end a line,
// so a tab or a form feed stays in its line. Above CR, the Unicode line and paragraph separators
// count, and two noncharacters.
bool is_line_end(char16_t c) {
  if (c <= u'\r') return c == u'\n' || c == u'\r';
  return c == 0x2028 || c == 0x2029 || c == 0xfdd0 || c == 0xfdd1;
}

// Accessibility interfaces count in int while the text counts in qsizetype; a position beyond
// int's range is told as the largest int instead of wrapping to a negative one.
int clamped_int(qsizetype value) {
  return static_cast<int>(std::min<qsizetype>(value, std::numeric_limits<int>::max()));
}

// What a screen reader sees of the view: read-only multi-line text with its caret and selection,
// as it sees a read-only text edit.
class OutputViewAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  // The role is that of an editable text, as for a text edit; state() adds that it is read-only.
  explicit OutputViewAccessible(OutputView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}

  // The object has two base classes, and the caller gets a void pointer, so the cast to the text
  // interface must be made here: a plain "this" would point at the other base.
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    state.multiLine = true;
    state.selectableText = true;
    state.focusable = true;
    return state;
  }
  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Value) return view()->Text();
    return QAccessibleWidget::text(kind);
  }

  // The view has one selection at most, index 0. It is told with start before end, whichever way
  // it was made; any other index, or an empty selection, gives 0 and 0.
  void selection(int index, int* start, int* end) const override {
    *start = *end = 0;
    if (index != 0 || view()->AnchorPosition() == view()->CaretPosition()) return;
    *start = clamped_int(std::min(view()->AnchorPosition(), view()->CaretPosition()));
    *end = clamped_int(std::max(view()->AnchorPosition(), view()->CaretPosition()));
  }
  int selectionCount() const override { return view()->AnchorPosition() != view()->CaretPosition() ? 1 : 0; }
  // With room for only one selection, adding one replaces the one there is.
  void addSelection(int start, int end) override { view()->Select(start, end); }
  // Collapses the selection onto the caret, which stays where it is.
  void removeSelection(int index) override {
    if (index == 0) view()->Select(view()->CaretPosition(), view()->CaretPosition());
  }
  void setSelection(int index, int start, int end) override {
    if (index == 0) view()->Select(start, end);
  }
  int cursorPosition() const override { return clamped_int(view()->CaretPosition()); }
  void setCursorPosition(int position) override { view()->Select(position, position); }
  // A negative length would make mid() return the rest of the text, so an end before the start is
  // taken as length 0: for start 5 and end 4, an empty string and not everything from 5 on.
  QString text(int start, int end) const override { return view()->Text().mid(start, std::max(end - start, 0)); }
  int characterCount() const override { return clamped_int(view()->Text().size()); }
  // The width is the distance to the next caret place on the same line. At a line's end the next
  // place is on another line, and at the text's end it is the same one; both give a width of 1.
  QRect characterRect(int offset) const override {
    const QRect caret = view()->PositionRect(offset);
    const QRect next = view()->PositionRect(offset + 1);
    const int width = next.top() == caret.top() ? std::max(next.left() - caret.left(), 1) : 1;
    return QRect(view()->viewport()->mapToGlobal(caret.topLeft()), QSize(width, caret.height()));
  }
  int offsetAtPoint(const QPoint& point) const override {
    return clamped_int(view()->PositionAt(view()->viewport()->mapFromGlobal(point)));
  }
  // Scrolls by moving the caret to the start, since a caret move brings its place into view; a
  // selection is given up for it.
  void scrollToSubstring(int start, int) override { view()->Select(start, start); }
  QString attributes(int offset, int* start, int* end) const override {
    *start = *end = offset;
    return {};
  }

 private:
  OutputView* view() const { return static_cast<OutputView*>(object()); }
};

// Qt asks installed factories by the class name from the meta-object, so this string must change
// with the class's name. A null result leaves the object to other factories.
QAccessibleInterface* accessible_of(const QString& class_name, QObject* object) {
  if (class_name == QLatin1String("OutputView") && object != nullptr && object->isWidgetType())
    return new OutputViewAccessible(static_cast<OutputView*>(object));
  return nullptr;
}

}  // namespace

OutputView::OutputView(QWidget* parent) : QAbstractScrollArea(parent) {
  // A static's initialiser runs once per process, so the factory is installed with the first view
  // and not again with later ones.
  static const bool accessible_installed = [] {
    QAccessible::installFactory(accessible_of);
    return true;
  }();
  (void)accessible_installed;
  // Focus by click and by Tab: the caret is drawn only with focus, and the shortcuts below work
  // only with it.
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);

  // Makes an action that the view owns as its child. The widget context confines the shortcut to
  // when the view has focus, so that it does not compete with other fields' Copy, and addAction()
  // is what ties the shortcut to the view.
  const auto action = [this](const char* name, const QString& text, QKeySequence::StandardKey key, void (OutputView::*handler)()) {
    auto* made = new QAction(text, this);
    made->setObjectName(name);
    made->setShortcut(key);
    made->setShortcutContext(Qt::WidgetShortcut);
    connect(made, &QAction::triggered, this, handler);
    addAction(made);
    return made;
  };
  copy_action_ = action("edit-copy", tr("&Copy"), QKeySequence::Copy, &OutputView::Copy);
  // Nothing is selected yet; selection_changed() switches the action from here on.
  copy_action_->setEnabled(false);
  select_all_action_ = action("select-all", tr("Select All"), QKeySequence::SelectAll, &OutputView::SelectAll);
  // Sets line_height_, by which lines_in_view() divides, so it has to run before anything asks for
  // the geometry.
  take_font();
}

// Defined here, where QTextLayout is a complete type, as the destruction of the layouts held in
// layouts_ needs.
OutputView::~OutputView() = default;

// Counts by the same rules as AppendText(), so the result is the number of lines that appending
// the text adds. CR LF counts once: "a\r\nb\n\r" has three line ends.
int OutputView::LineEnds(const QString& text) {
  int count = 0;
  const QChar* chars = text.constData();
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = chars[i].unicode();
    if (!is_line_end(c)) continue;
    if (c == u'\r' && i + 1 < text.size() && chars[i + 1] == u'\n') ++i;
    ++count;
  }
  return count;
}

// ---- The text ----

void OutputView::AppendText(const QString& text) {
  // CR LF is recognised only within one call: a CR that ends one text and an LF that begins the
  // next make two line ends.
  if (text.isEmpty()) return;
  QScrollBar* bar = verticalScrollBar();
  // Asked before the text grows, because the range grows with it. A view whose lines all fit has
  // value and maximum 0 and so counts as standing at the end.
  const bool follow = bar->value() >= bar->maximum();
  const qsizetype old_size = text_.size();
  // The last line has no line end yet, so the new text may continue it: widths, layout and
  // repainting are renewed from this line on.
  const int old_last = LineCount() - 1;
  // Runs between line ends are copied as they stand; every line end becomes one LF.
  const QChar* chars = text.constData();
  qsizetype run = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = chars[i].unicode();
    if (!is_line_end(c)) continue;
    text_.append(chars + run, i - run);
    if (c == u'\r' && i + 1 < text.size() && chars[i + 1] == u'\n') ++i;
    text_.append(u'\n');
    // Each start is the place just after an LF. Appending "ab\r\nc" to an empty view gives the
    // text "ab\nc" and the starts 0 and 3.
    starts_.push_back(text_.size());
    run = i + 1;
  }
  // What follows the last line end becomes the open last line; it is empty when the text ended
  // with a line end.
  text_.append(chars + run, text.size() - run);

  // Earlier lines cannot have changed, so the cost goes with the text appended and not with the
  // text held.
  for (int line = old_last; line < LineCount(); ++line)
    widest_ = std::max(widest_, width_of(line_start(line), line_end(line)));
  // The layout kept for the old last line may lack the characters just added to it.
  forget_layout(old_last);
  // A caret or anchor at the old end stays at the end. Both are moved, so that an empty selection
  // there stays empty instead of spanning the new text.
  if (caret_ == old_size) caret_ = text_.size();
  if (anchor_ == old_size) anchor_ = text_.size();
  // The ranges must be renewed before the bar is set to its maximum below, which would otherwise
  // still be the old one.
  update_scroll_bars();
  const int first = first_line();
  if (follow) {
    // setValue() calls scrollContentsBy() before it returns; the flag tells it that this scroll
    // comes from following the end, so its repaint can wait for the timer.
    following_ = true;
    bar->setValue(bar->maximum());
    following_ = false;
  }
  // Scrolled, the whole view is repainted; else only from the line that grew, where it shows.
  if (first_line() == first) update_lines_from(old_last);
  // Told last, when text, starts and caret agree, since a screen reader may ask for them in
  // answer. Position and length count in the stored text, where CR LF is one character.
  tell_inserted(old_size, text_.size() - old_size);
}

void OutputView::Clear() {
  // The event carries the removed text, so it is sent while text_ still holds it.
  if (QAccessible::isActive() && !text_.isEmpty()) {
    QAccessibleTextRemoveEvent removed(this, 0, text_);
    QAccessible::updateAccessibility(&removed);
  }
  QString().swap(text_);
  // One start, 0, remains: an empty text has one empty line. line_of() and the clamps to the last
  // line depend on this list not being empty. The swap also gives the old memory back.
  std::vector<qsizetype>{0}.swap(starts_);
  // Marks are line numbers and would fall on unrelated lines of the next text.
  failures_.clear();
  found_.clear();
  caret_ = anchor_ = 0;
  wanted_x_ = -1;
  widest_ = 0;
  layouts_.clear();
  update_scroll_bars();
  verticalScrollBar()->setValue(0);
  horizontalScrollBar()->setValue(0);
  selection_changed();
}

// The line without its LF; an empty string for a number outside the text.
QString OutputView::LineText(int line) const {
  if (line < 0 || line >= LineCount()) return {};
  return text_.mid(line_start(line), line_end(line) - line_start(line));
}

qsizetype OutputView::line_end(int line) const {
  return line + 1 < LineCount() ? line_start(line + 1) - 1 : text_.size();
}

int OutputView::line_of(qsizetype position) const {
  return static_cast<int>(std::upper_bound(starts_.begin(), starts_.end(), position) - starts_.begin()) - 1;
}

// ---- Marks ----

void OutputView::MarkFailures(const std::vector<int>& lines) {
  for (const int line : lines) {
    if (line < 0 || line >= LineCount() || is_failure(line)) continue;
    // Inserted in order and without duplicates, as is_failure()'s binary search needs.
    failures_.insert(std::upper_bound(failures_.begin(), failures_.end(), line), line);
    // The font is chosen when a line is laid out, so a line already laid out has to be made again
    // to become bold.
    forget_layout(line);
    update_line(line);
  }
}

void OutputView::SetFoundLines(std::vector<int> lines) {
  // Sorted for is_found()'s binary search, and so that the same lines in another order compare
  // equal and cause no repaint.
  std::sort(lines.begin(), lines.end());
  if (lines == found_) return;
  found_ = std::move(lines);
  viewport()->update();
}

bool OutputView::is_failure(int line) const { return std::binary_search(failures_.begin(), failures_.end(), line); }

bool OutputView::is_found(int line) const { return std::binary_search(found_.begin(), found_.end(), line); }

QColor OutputView::failure_colour() const {
  // A light red on a dark base, a dark red on a light one. It is worked out at each call, so a
  // change of palette needs no bookkeeping.
  return palette().color(QPalette::Base).lightness() < 128 ? QColor(0xff, 0x8a, 0x80) : QColor(0xb0, 0x00, 0x20);
}

// Describes how a failure looks to callers that ask; paintEvent() does not use it but draws with
// bold_ and the pen. A change of the look has to be made in both.
QTextCharFormat OutputView::LineFormat(int line) const {
  QTextCharFormat format;
  if (is_failure(line)) {
    format.setFontWeight(QFont::Bold);
    format.setForeground(failure_colour());
  }
  return format;
}

// ---- Caret and selection ----

QString OutputView::SelectedText() const {
  const qsizetype from = std::min(anchor_, caret_);
  return text_.mid(from, std::max(anchor_, caret_) - from);
}

void OutputView::MoveToLine(int line) {
  // A number outside the text goes to the first or the last line.
  move_caret(line_start(std::clamp(line, 0, LineCount() - 1)), false);
}

void OutputView::SelectLine(int line) {
  line = std::clamp(line, 0, LineCount() - 1);
  // The anchor is set first, because move_caret() keeps it and then reports the selection. The
  // line's LF stays outside the selection.
  anchor_ = line_start(line);
  move_caret(line_end(line), true);
}

void OutputView::MoveToEnd() { move_caret(text_.size(), false); }

void OutputView::SelectAll() {
  // Set directly and not through move_caret(), which would scroll the view to the end of the text.
  anchor_ = 0;
  caret_ = text_.size();
  wanted_x_ = -1;
  selection_changed();
  own_selection_clipboard();
}

void OutputView::Copy() {
  if (anchor_ != caret_) QGuiApplication::clipboard()->setText(SelectedText());
}

void OutputView::Select(qsizetype anchor, qsizetype caret) {
  // Only the anchor needs clamping here; move_caret() clamps the caret.
  anchor_ = std::clamp<qsizetype>(anchor, 0, text_.size());
  move_caret(caret, true);
}

// The rectangle is in the viewport's coordinates and may lie outside it for a line out of view.
// Such a line is laid out for the answer, and the next paint drops its layout again.
QRect OutputView::PositionRect(qsizetype position) const {
  position = std::clamp<qsizetype>(position, 0, text_.size());
  const int line = line_of(position);
  const qreal x = text_left() + layout_of(line).lineAt(0).cursorToX(static_cast<int>(position - line_start(line)));
  return {static_cast<int>(std::floor(x)), line_top(line), 1, line_height_};
}

// Changes caret, scroll position, blinking and selection together. It leaves wanted_x_ alone, so
// callers decide whether the column kept for vertical moves still holds.
void OutputView::move_caret(qsizetype position, bool keep_anchor) {
  caret_ = std::clamp<qsizetype>(position, 0, text_.size());
  if (!keep_anchor) anchor_ = caret_;
  ensure_visible(caret_);
  restart_blink();
  selection_changed();
}

// As little scrolling as brings the caret's line and the caret into view.
void OutputView::ensure_visible(qsizetype position) {
  const int line = line_of(position);
  const int first = first_line();
  const int fit = lines_in_view();
  if (line < first)
    verticalScrollBar()->setValue(line);
  else if (line >= first + fit)
    verticalScrollBar()->setValue(line - fit + 1);
  QScrollBar* across = horizontalScrollBar();
  // Counted from the left edge of the unscrolled content, margin included. Laying the line out may
  // widen the bar's range, so it happens before the bar is set.
  const int x = margin + static_cast<int>(layout_of(line).lineAt(0).cursorToX(static_cast<int>(position - line_start(line))));
  const int width = viewport()->width();
  if (x - margin < across->value())
    across->setValue(x - margin);
  else if (x + margin >= across->value() + width)
    across->setValue(x + margin - width + 1);
}

// The caret's next place in the direction: a character (a grapheme) or a word on, across line ends.
qsizetype OutputView::next_position(qsizetype position, int direction, bool by_word) const {
  const int line = line_of(position);
  const qsizetype start = line_start(line);
  const QTextLayout::CursorMode mode = by_word ? QTextLayout::SkipWords : QTextLayout::SkipCharacters;
  const int column = static_cast<int>(position - start);
  if (direction > 0) {
    // A layout holds one line without its LF, so the step across a line end is made here: from the
    // end of a line to the start of the next. At the end of the text the position stays.
    if (position >= line_end(line)) return line + 1 < LineCount() ? line_start(line + 1) : position;
    return start + layout_of(line).nextCursorPosition(column, mode);
  }
  // Backwards likewise: from a line's start to the end of the line before, and no move at the
  // start of the text.
  if (position <= start) return line > 0 ? line_end(line - 1) : position;
  return start + layout_of(line).previousCursorPosition(column, mode);
}

// The place `lines` lines up or down at the x the caret keeps; past the first or last line, the
// start or end of the text.
qsizetype OutputView::vertical_position(int lines) {
  const int line = CaretLine();
  // The x is taken at the first of a series of vertical moves and reused by the following ones, so
  // that passing a short line does not lose the column. A negative value means that none is kept.
  if (wanted_x_ < 0) wanted_x_ = layout_of(line).lineAt(0).cursorToX(static_cast<int>(caret_ - line_start(line)));
  const int target = line + lines;
  if (target < 0) return 0;
  if (target >= LineCount()) return text_.size();
  return line_start(target) + layout_of(target).lineAt(0).xToCursor(wanted_x_);
}

void OutputView::select_word_at(qsizetype position) {
  const int line = line_of(position);
  const QString text = LineText(line);
  const qsizetype column = position - line_start(line);
  QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
  words.setPosition(column);
  qsizetype from = column;
  // Unless a word starts right here, go back to the boundary before; the finder answers -1 when
  // there is none. In "ab cd" column 4 gives from 3 and to 5.
  if (!words.isAtBoundary() || !(words.boundaryReasons() & QTextBoundaryFinder::StartOfItem))
    from = std::max<qsizetype>(words.toPreviousBoundary(), 0);
  // The search backwards has moved the finder, so it is put back before it searches forwards.
  words.setPosition(column);
  qsizetype to = words.toNextBoundary();
  if (to < 0) to = text.size();
  anchor_ = line_start(line) + from;
  move_caret(line_start(line) + to, true);
}

void OutputView::selection_changed() {
  copy_action_->setEnabled(anchor_ != caret_);
  viewport()->update();
  // Without a screen reader no events are built.
  if (!QAccessible::isActive()) return;
  QAccessibleTextCursorEvent moved(this, clamped_int(caret_));
  QAccessible::updateAccessibility(&moved);
  QAccessibleTextSelectionEvent selected(this, clamped_int(std::min(anchor_, caret_)), clamped_int(std::max(anchor_, caret_)));
  QAccessible::updateAccessibility(&selected);
}

void OutputView::tell_inserted(qsizetype position, qsizetype length) {
  // Checked first, because the event needs a copy of the inserted text.
  if (!QAccessible::isActive()) return;
  QAccessibleTextInsertEvent inserted(this, clamped_int(position), text_.mid(position, length));
  QAccessible::updateAccessibility(&inserted);
}

// On X11 a selection made is also the primary selection, for a middle click elsewhere.
void OutputView::own_selection_clipboard() const {
  // False on platforms without a primary selection. An empty selection leaves the one of another
  // program in place.
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard->supportsSelection() && anchor_ != caret_) clipboard->setText(SelectedText(), QClipboard::Selection);
}

void OutputView::restart_blink() {
  // Each move shows the caret at once and starts the period anew, so it does not vanish while it
  // travels.
  caret_shown_ = true;
  // The flash time covers on and off together, so the timer gets half: 1000 ms toggles every 500.
  // At 0 the timer stays off and the caret is steady.
  const int interval = QGuiApplication::styleHints()->cursorFlashTime() / 2;
  if (hasFocus() && interval > 0)
    blink_.start(interval, this);
  else
    blink_.stop();
}

// ---- Geometry ----

int OutputView::first_line() const { return verticalScrollBar()->value(); }

// The margin above the first line and below the last, as a text document keeps them.
int OutputView::lines_in_view() const { return std::max(1, (viewport()->height() - 2 * margin - 1) / line_height_); }

// Scrolled to the top, the first line stands below the margin; scrolled down, the first line in
// view stands at the top.
int OutputView::line_top(int line) const {
  const int first = first_line();
  return (line - first) * line_height_ + (first == 0 ? margin : 0);
}

qreal OutputView::text_left() const { return margin - horizontalScrollBar()->value(); }

int OutputView::line_at(int y) const {
  const int first = first_line();
  const int from_top = y - (first == 0 ? margin : 0);
  // Division truncates towards zero, so a place above the first line is rounded by hand: at a line
  // height of 15, -1 to -15 mean one line up and -16 two. A drag above the view needs this.
  const int line = first + (from_top < 0 ? -((line_height_ - 1 - from_top) / line_height_) : from_top / line_height_);
  // A point below the last line counts as on it.
  return std::clamp(line, 0, LineCount() - 1);
}

qsizetype OutputView::PositionAt(const QPoint& point) const {
  const int line = line_at(point.y());
  // Lays the line out if need be; a point right of the text gives the line's end.
  return line_start(line) + layout_of(line).lineAt(0).xToCursor(point.x() - text_left());
}

void OutputView::update_line(int line) {
  viewport()->update(QRect(0, line_top(line), viewport()->width(), line_height_));
}

void OutputView::update_lines_from(int line) {
  // A line above the view is repainted from the top edge, and one below it causes no repaint.
  const int top = std::max(line_top(line), 0);
  if (top < viewport()->height()) viewport()->update(QRect(0, top, viewport()->width(), viewport()->height() - top));
}

void OutputView::update_scroll_bars() {
  const int fit = lines_in_view();
  QScrollBar* down = verticalScrollBar();
  down->setRange(0, std::max(0, LineCount() - fit));
  down->setPageStep(fit);
  down->setSingleStep(1);
  QScrollBar* across = horizontalScrollBar();
  const int width = static_cast<int>(widest_ + 2 * margin);
  across->setRange(0, std::max(0, width - viewport()->width()));
  across->setPageStep(viewport()->width());
  across->setSingleStep(horizontal_step);
}

// ---- Fonts and layouts ----

void OutputView::take_font() {
  // What is derived from the font is renewed here as a whole, since line tops, widths and layouts
  // would disagree if part of it were kept.
  bold_ = font();
  bold_.setBold(true);
  // Measured through a text layout, which is also what draws the lines. The height is rounded up
  // so that lines do not overlap, and is at least 1 because it is a divisor.
  QTextLayout probe(QStringLiteral("x"), font());
  probe.beginLayout();
  const QTextLine line = probe.createLine();
  probe.endLayout();
  line_height_ = std::max(1, static_cast<int>(std::ceil(line.height())));
  const QFontMetricsF metrics(font());
  advance_ = metrics.horizontalAdvance(u'x');
  QString printable;
  for (char16_t c = 0x20; c < 0x7f; ++c) printable.append(QChar(c));
  // The font counts as fixed-pitch when the 95 printable ASCII characters together are as wide as
  // 95 times "x", to within a hundredth of a pixel.
  ascii_fixed_ = std::abs(metrics.horizontalAdvance(printable) - advance_ * printable.size()) < 0.01;
  layouts_.clear();
  // Started from 0, because a smaller font must be able to narrow the range.
  widest_ = 0;
  for (int i = 0; i < LineCount(); ++i) widest_ = std::max(widest_, width_of(line_start(i), line_end(i)));
  update_scroll_bars();
  viewport()->update();
}

// In a fixed-pitch font a line is as wide as its count of characters says: exactly where they are
// printable ASCII, about where they are not (a wide or a combining character, a tab); a line that
// turns out wider when it is laid out for painting widens the range then. Shaping every line as
// it arrives would cost what the view exists to save, on a list of non-ASCII names.
qreal OutputView::width_of(qsizetype from, qsizetype to) const {
  if (ascii_fixed_) return advance_ * static_cast<qreal>(to - from);
  // In a proportional font the text has to be measured. The regular font is used for failures too;
  // their greater width in bold is taken in when they are laid out.
  return QFontMetricsF(font()).horizontalAdvance(text_.mid(from, to - from));
}

// The width only grows here; Clear() and take_font() are what set it back.
void OutputView::widen(qreal width) {
  if (width <= widest_) return;
  widest_ = width;
  update_scroll_bars();
}

// Layouts are kept by line number, which holds because text is only added at the end. The
// reference lasts until the line's layout is dropped, by forget_layout(), a paint, Clear() or
// take_font().
QTextLayout& OutputView::layout_of(int line) const {
  auto found = layouts_.find(line);
  if (found != layouts_.end()) return *found->second;
  auto layout = std::make_unique<QTextLayout>(LineText(line), is_failure(line) ? bold_ : font());
  // Left to right from the left edge whatever the line's first letters: a report line begins with
  // a name or a label, and a name in a right-to-left script keeps its place at the start.
  QTextOption option(Qt::AlignLeft | Qt::AlignAbsolute);
  option.setWrapMode(QTextOption::NoWrap);
  option.setTextDirection(Qt::LeftToRight);
  layout->setTextOption(option);
  // Keeps the shaped text between uses, so that repaints and caret queries need not shape it
  // again.
  layout->setCacheEnabled(true);
  layout->beginLayout();
  QTextLine text_line = layout->createLine();
  if (text_line.isValid()) {
    text_line.setLineWidth(unbounded_width);
    text_line.setPosition(QPointF(0, 0));
  }
  layout->endLayout();
  // Counts layouts made; a line found in layouts_ has already returned above.
  ++laid_out_;
  // The width of the text itself, not the unbounded one the line was given.
  const qreal width = text_line.isValid() ? text_line.naturalTextWidth() : 0;
  // Taken before the pointer is moved into the cache, after which layout is null.
  QTextLayout& made = *layout;
  layouts_.emplace(line, std::move(layout));
  // A line of characters wider than the font's advance (or of a bold failure) widens the range.
  if (width > widest_) const_cast<OutputView*>(this)->widen(width);
  return made;
}

void OutputView::forget_layout(int line) { layouts_.erase(line); }

// ---- Painting ----

void OutputView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const QRect area = event->rect();
  const int width = viewport()->width();
  if (text_.isEmpty() && !placeholder_.isEmpty()) {
    painter.save();
    painter.setPen(palette().placeholderText().color());
    painter.drawText(QRectF(viewport()->rect()).adjusted(margin, margin, -margin, -margin),
                     Qt::AlignTop | Qt::AlignLeft | Qt::TextWordWrap, placeholder_);
    painter.restore();
  }
  const qsizetype selection_from = std::min(anchor_, caret_);
  const qsizetype selection_to = std::max(anchor_, caret_);
  // No line has the number -1, so the caret is left out without focus and in the dark half of its
  // blinking.
  const int caret_line = hasFocus() && caret_shown_ ? CaretLine() : -1;
  const int first = first_line();
  // Taken from the whole viewport and not from the area to repaint: layouts are pruned by it
  // below, and a blink that repaints one line must not drop the others.
  const int last_in_view = line_at(viewport()->height() - 1);
  QTextCharFormat selected;
  selected.setBackground(palette().highlight());
  selected.setForeground(palette().highlightedText());
  for (int line = std::max(first, line_at(area.top())); line < LineCount(); ++line) {
    const int top = line_top(line);
    if (top > area.bottom()) break;
    QTextLayout& layout = layout_of(line);
    const qsizetype start = line_start(line);
    const qsizetype end = line_end(line);
    QList<QTextLayout::FormatRange> selections;
    // A selection that takes the line's end goes one past the text, which the layout draws as a
    // space's width after it.
    if (selection_from < selection_to && selection_from <= end && selection_to > start) {
      const qsizetype from = std::max(selection_from, start);
      const qsizetype to = std::min(selection_to, line + 1 < LineCount() ? end + 1 : end);
      if (to > from) selections.push_back({static_cast<int>(from - start), static_cast<int>(to - from), selected});
    }
    const bool found = is_found(line);
    // Filled before the text is drawn over it. A line both found and failed is black on this
    // background but keeps its bold font.
    if (found) painter.fillRect(QRect(0, top, width, line_height_), found_background);
    painter.setPen(found ? QColor(Qt::black) : is_failure(line) ? failure_colour() : palette().text().color());
    const QPointF origin(text_left(), top);
    layout.draw(&painter, origin, selections);
    if (line == caret_line) layout.drawCursor(&painter, origin, static_cast<int>(caret_ - start), 1);
  }
  // The layouts kept are those of the lines in view.
  for (auto it = layouts_.begin(); it != layouts_.end();)
    it = it->first < first || it->first > last_in_view ? layouts_.erase(it) : std::next(it);
}

void OutputView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // The lines that fit and the width in view have changed, and the bars' ranges depend on both.
  update_scroll_bars();
}

// The deltas count lines downwards and not pixels, so nothing is shifted and the whole view is
// repainted. While following the end, a timer already running is left alone: restarted by appends
// less than 40 ms apart, it would not fire.
void OutputView::scrollContentsBy(int, int) {
  if (!following_)
    viewport()->update();
  else if (!follow_repaint_.isActive())
    follow_repaint_.start(follow_repaint_ms, this);
}

// ---- Keyboard and mouse ----

void OutputView::keyPressEvent(QKeyEvent* event) {
  enum Kind { Character, Word, Line, Page, LineEdge, TextEdge };
  // Each row pairs the plain motion with its selecting form. The standard keys resolve to the
  // platform's own bindings, so no key codes appear here.
  const struct {
    QKeySequence::StandardKey move, select;
    Kind kind;
    int direction;
  } motions[] = {
      {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, Character, 1},
      {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, Character, -1},
      {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord, Word, 1},
      {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord, Word, -1},
      {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, Line, 1},
      {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, Line, -1},
      {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, Page, 1},
      {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage, Page, -1},
      {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, LineEdge, 1},
      {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, LineEdge, -1},
      {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, TextEdge, 1},
      {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, TextEdge, -1},
  };
  for (const auto& motion : motions) {
    const bool select = event->matches(motion.select);
    if (!select && !event->matches(motion.move)) continue;
    const int direction = motion.direction;
    qsizetype target = caret_;
    bool vertical = false;
    switch (motion.kind) {
      case Character:
        // Without Shift, a selection collapses to its edge in the direction.
        if (!select && anchor_ != caret_)
          target = direction > 0 ? std::max(anchor_, caret_) : std::min(anchor_, caret_);
        else
          target = next_position(caret_, direction, false);
        break;
      case Word:
        target = next_position(caret_, direction, true);
        break;
      case Line:
        target = vertical_position(direction);
        vertical = true;
        break;
      case Page: {
        const int page = lines_in_view();
        target = vertical_position(direction * page);
        // The view scrolls by the same page as the caret, so the caret keeps its row on the screen
        // where the text is long enough; move_caret() then corrects what is left.
        verticalScrollBar()->setValue(first_line() + direction * page);
        vertical = true;
        break;
      }
      case LineEdge:
        target = direction > 0 ? line_end(CaretLine()) : line_start(CaretLine());
        break;
      case TextEdge:
        target = direction > 0 ? text_.size() : 0;
        break;
    }
    const qreal kept_x = wanted_x_;
    move_caret(target, select);
    // Only vertical motions keep the x. After any other, the next vertical motion starts from the
    // caret's new place.
    wanted_x_ = vertical ? kept_x : -1;
    if (select) own_selection_clipboard();
    event->accept();
    return;
  }
  QAbstractScrollArea::keyPressEvent(event);
}

void OutputView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
  const QPoint point = event->position().toPoint();
  // A press soon after a double click and close to it is the third click and takes the whole line.
  // It returns without starting a drag, so a small movement of the mouse does not shrink the
  // selection.
  if (triple_click_.isActive() &&
      (point - double_click_point_).manhattanLength() < QGuiApplication::styleHints()->startDragDistance()) {
    triple_click_.stop();
    SelectLine(line_at(point.y()));
    own_selection_clipboard();
    return;
  }
  // With Shift the anchor stays and the selection extends to the point.
  move_caret(PositionAt(point), event->modifiers() & Qt::ShiftModifier);
  wanted_x_ = -1;
  dragging_ = true;
}

void OutputView::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_ || !(event->buttons() & Qt::LeftButton)) return QAbstractScrollArea::mouseMoveEvent(event);
  drag_point_ = event->position().toPoint();
  // Inside the view the caret follows the mouse. Outside, the timer takes over, so that scrolling
  // goes on while the mouse is held still; it reads the last place from drag_point_.
  if (viewport()->rect().contains(drag_point_)) {
    drag_scroll_.stop();
    move_caret(PositionAt(drag_point_), true);
  } else if (!drag_scroll_.isActive()) {
    drag_scroll_.start(drag_scroll_ms, this);
  }
}

void OutputView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mouseReleaseEvent(event);
  dragging_ = false;
  drag_scroll_.stop();
  // The primary selection is set once at the end of a drag, not at each move, which would copy the
  // text every time.
  own_selection_clipboard();
}

void OutputView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mouseDoubleClickEvent(event);
  double_click_point_ = event->position().toPoint();
  select_word_at(PositionAt(double_click_point_));
  own_selection_clipboard();
  // The next press within this time may be the third click; timerEvent() ends the wait.
  triple_click_.start(QGuiApplication::styleHints()->mouseDoubleClickInterval(), this);
}

void OutputView::timerEvent(QTimerEvent* event) {
  if (event->timerId() == blink_.timerId()) {
    // Only the caret's line changes, so only it is repainted.
    caret_shown_ = !caret_shown_;
    update_line(CaretLine());
  } else if (event->timerId() == drag_scroll_.timerId()) {
    // Dragged beyond the view: it scrolls toward the mouse, and the selection follows.
    const QRect inside = viewport()->rect();
    if (drag_point_.y() < inside.top()) verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    if (drag_point_.y() > inside.bottom()) verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    if (drag_point_.x() < inside.left()) horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    if (drag_point_.x() > inside.right()) horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    // Brought to the view's edge, so that after each scroll step the selection reaches the line
    // just scrolled in and no further.
    const QPoint clamped(std::clamp(drag_point_.x(), inside.left(), inside.right()),
                         std::clamp(drag_point_.y(), inside.top(), inside.bottom()));
    move_caret(PositionAt(clamped), true);
  } else if (event->timerId() == follow_repaint_.timerId()) {
    // A basic timer repeats, so it is stopped after one shot; the next scroll that follows the end
    // starts it again.
    follow_repaint_.stop();
    viewport()->update();
  } else if (event->timerId() == triple_click_.timerId()) {
    triple_click_.stop();
  } else {
    QAbstractScrollArea::timerEvent(event);
  }
}

void OutputView::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  restart_blink();
  update_line(CaretLine());
}

void OutputView::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  blink_.stop();
  // Repainted to remove the caret, which is not drawn without focus.
  update_line(CaretLine());
}

// A new font changes measures and layouts. A new palette needs only a repaint, since colours are
// read while painting and are not kept in the layouts.
void OutputView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) take_font();
  if (event->type() == QEvent::PaletteChange) viewport()->update();
}

QVariant OutputView::inputMethodQuery(Qt::InputMethodQuery query) const {
  // The caret's place, where a menu opened from the keyboard stands.
  if (query == Qt::ImCursorRectangle) return CaretRect().translated(viewport()->pos());
  return QAbstractScrollArea::inputMethodQuery(query);
}

// ---- Placeholder and menu ----

void OutputView::SetPlaceholderText(const QString& text) {
  placeholder_ = text;
  if (text_.isEmpty()) viewport()->update();
}

QMenu* OutputView::StandardContextMenu() {
  // Each call makes a new menu with the view as its parent; a caller that does not delete it
  // leaves it there until the view goes. The actions belong to the view and outlive the menu.
  auto* menu = new QMenu(this);
  menu->addAction(copy_action_);
  menu->addSeparator();
  menu->addAction(select_all_action_);
  select_all_action_->setEnabled(!text_.isEmpty());
  return menu;
}
