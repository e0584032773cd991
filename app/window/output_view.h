// output_view: the window's output area, a read-only view of plain text. It holds the text itself
// (one string and the start of every line) and lays out only the lines it paints, so that an
// append costs a copy of the text and an offset per line however long the text already is.
#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QFont>
#include <QString>
#include <QTextCharFormat>

#include <cstddef>
#include <memory>
#include <unordered_map>
#include <vector>

class QAction;
class QMenu;
class QTextLayout;

class OutputView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit OutputView(QWidget* parent = nullptr);
  ~OutputView() override;

  // How many lines text starts beyond the one it begins on. A line ends at CR LF, at a lone CR or
  // LF, at a line or paragraph separator (U+2028, U+2029) and at U+FDD0 and U+FDD1, as a text
  // document's insertion ends its blocks; the view holds every such end as LF.
  static int LineEnds(const QString& text);

  // The text goes at the end, whatever is selected. The caret and the anchor of a selection that
  // stand at the end stay at it. While the last line is in view, the view follows the end;
  // scrolled back, it stays where the user has put it.
  void AppendText(const QString& text);
  void Clear();
  // The lines joined by LF.
  const QString& Text() const { return text_; }
  bool IsEmpty() const { return text_.isEmpty(); }
  // At least one: an empty view has one empty line, and text that ends with a line end an empty
  // line after it, where the next text begins.
  int LineCount() const { return static_cast<int>(starts_.size()); }
  QString LineText(int line) const;

  // A check's failures: the lines, bold in a red that stands out from the palette's base, light
  // or dark. Lines beyond the text are ignored.
  void MarkFailures(const std::vector<int>& lines);
  // The lines the find bar marks (all of each line's width, dark on light yellow); replaces the
  // last marks.
  void SetFoundLines(std::vector<int> lines);
  const std::vector<int>& FoundLines() const { return found_; }
  // What a line's text is drawn in: bold and the failure colour for a failure, else nothing set.
  QTextCharFormat LineFormat(int line) const;

  // The caret and the selection, as offsets into Text(); the selection runs between the anchor and
  // the caret.
  qsizetype CaretPosition() const { return caret_; }
  qsizetype AnchorPosition() const { return anchor_; }
  int CaretLine() const { return line_of(caret_); }
  QString SelectedText() const;
  // The caret at the start of the line, nothing selected; the line brought into view.
  void MoveToLine(int line);
  // The whole line selected, the caret at its end; brought into view.
  void SelectLine(int line);
  // The caret at the end of the text; brought into view.
  void MoveToEnd();
  void SelectAll();
  // The selection from anchor to caret (offsets into Text(), clamped to it); the caret brought
  // into view.
  void Select(qsizetype anchor, qsizetype caret);
  // The selection to the clipboard; nothing when nothing is selected.
  void Copy();
  // Where the caret stands, in the viewport's coordinates.
  QRect CaretRect() const { return PositionRect(caret_); }
  // Where a caret at the position would stand, one pixel wide and a line high.
  QRect PositionRect(qsizetype position) const;
  // The position nearest to a point of the viewport.
  qsizetype PositionAt(const QPoint& point) const;

  // The grey text shown while the view is empty.
  void SetPlaceholderText(const QString& text);
  const QString& PlaceholderText() const { return placeholder_; }

  // A new menu of the view's own entries (Copy, Select All), for the caller to add to and own.
  QMenu* StandardContextMenu();
  // How many lines have been laid out (shaped) since the view was made: the lines painted, with
  // those measured for the caret and the mouse.
  std::size_t LinesLaidOut() const { return laid_out_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

 private:
  qsizetype line_start(int line) const { return starts_[static_cast<std::size_t>(line)]; }
  // Where the line's text ends (before its line end).
  qsizetype line_end(int line) const;
  int line_of(qsizetype position) const;
  bool is_failure(int line) const;
  bool is_found(int line) const;
  QColor failure_colour() const;

  // The line laid out in the font it is drawn in; kept while the line is in view.
  QTextLayout& layout_of(int line) const;
  void forget_layout(int line);
  // Font metrics and the widest line, again for the font now set.
  void take_font();
  // The width of a line's text, without shaping in a fixed-pitch font.
  qreal width_of(qsizetype from, qsizetype to) const;
  void widen(qreal width);
  void update_scroll_bars();

  int first_line() const;
  // The whole lines that fit in the viewport.
  int lines_in_view() const;
  // The top of the line in the viewport (negative above it).
  int line_top(int line) const;
  qreal text_left() const;
  int line_at(int y) const;
  void update_line(int line);
  void update_lines_from(int line);

  // Moves the caret; with keep_anchor the selection grows, else it is dropped. The caret is
  // brought into view and blinks anew.
  void move_caret(qsizetype position, bool keep_anchor);
  void ensure_visible(qsizetype position);
  qsizetype next_position(qsizetype position, int direction, bool by_word) const;
  qsizetype vertical_position(int lines);
  void select_word_at(qsizetype position);
  void selection_changed();
  // Tells assistive technology what changed, where one listens.
  void tell_inserted(qsizetype position, qsizetype length);
  void own_selection_clipboard() const;
  void restart_blink();

  QString text_;
  // Where each line starts in text_; the last one runs to the end.
  std::vector<qsizetype> starts_{0};
  // Lines in increasing order.
  std::vector<int> failures_;
  std::vector<int> found_;
  qsizetype caret_ = 0;
  qsizetype anchor_ = 0;
  // The x the caret keeps through Up, Down and the page keys (none: negative).
  qreal wanted_x_ = -1;
  QString placeholder_;

  QFont bold_;
  int line_height_ = 1;
  qreal advance_ = 1;
  // Every printable ASCII character has the same advance (a fixed-pitch font).
  bool ascii_fixed_ = false;
  // The widest line's text, in pixels.
  qreal widest_ = 0;

  mutable std::unordered_map<int, std::unique_ptr<QTextLayout>> layouts_;
  mutable std::size_t laid_out_ = 0;

  QAction* copy_action_ = nullptr;
  QAction* select_all_action_ = nullptr;
  QBasicTimer blink_;
  bool caret_shown_ = true;
  // A drag that selects, and the timer that scrolls while it is outside the viewport.
  bool dragging_ = false;
  QBasicTimer drag_scroll_;
  QPoint drag_point_;
  // While the view follows the end, the text scrolls as it arrives and is repainted at most once
  // per interval of this timer, not once per append.
  bool following_ = false;
  QBasicTimer follow_repaint_;
  // A third click soon after a double click selects the line.
  QBasicTimer triple_click_;
  QPoint double_click_point_;
};
