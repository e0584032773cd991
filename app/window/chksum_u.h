// chksum_u: the main window "File check sum calculator" on Qt 6 Widgets, built from its Designer
// form; it shows what its run queue reports of the chosen files, finds values in its output, checks
// sum files, saves its report, and keeps the user's choices in the settings file beside the
// executable.
#pragma once

#include <QFont>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <QWidget>

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/report.h"
#include "app/settings/profile.h"
#include "app/sums/check.h"
#include "app/window/dialogs.h"
#include "app/window/radio_group.h"
#include "app/window/run_queue.h"

class QAction;
class QFontMetrics;
class QScrollArea;
class ReplaceSeam;
class QCheckBox;
class QTimer;

// The generated form names TRadioGroup, so it comes after radio_group.h.
#include "ui_chksum_u.h"

// Where a top-level window goes so that its frame, title bar included, stands centred in the
// available area, and never beyond it: a frame larger than the area keeps its top-left corner (the
// title bar, "Calc") on the screen. move() places the frame's top-left corner.
QPoint CentredFramePosition(const QRect& available, const QSize& frame);
// Where a frame placed at `frame` goes to stand inside the available area, moved as little as it
// can be (its top-left corner inside where it is larger than the area).
QPoint KeptFramePosition(const QRect& available, QRect frame);

// The progress label's text for file k of n that fits the width in the font: "File k of n", or a
// shorter form with both numbers whole ("k of n", "k/n"); empty when none fits.
QString ProgressText(std::size_t k, std::size_t n, const QFontMetrics& metrics, int width);

// A value that the user looks for, in the forms the report writes (hexadecimal in either case, or
// Base64): every algorithm whose value it may be, with its bytes as held. Eight hexadecimal digits
// may be CRC32 or Adler32, 128 SHA512 or Whirlpool, and 64 characters SHA256 in hex or SHA384 in
// Base64; each such reading is a candidate. Blanks around the value are ignored, and so is a label
// in front of it ("   SHA256: ..."). Empty when the text is no value of any algorithm.
// Text that is no value alone but a whole sum line (GNU "VALUE  NAME", a BSD tag "ALG (NAME) =
// VALUE", SFV "NAME CRC32"), read as the sum-file reader reads a list of that one line: its values'
// readings are the candidates.
std::vector<std::pair<Algorithm, AlgorithmValue>> FindCandidates(const QString& text);
// The name that a whole sum line given to find lists; none when the text is a value alone or no
// sum line.
std::optional<std::string> FindLineName(const QString& text);

// The information message's text: its lines joined by CR LF.
QString InformationText();

class TCS_Main : public QWidget, private RunView, private Ui::TCS_Main {
  Q_OBJECT

 public:
  explicit TCS_Main(FileLayer& files, QWidget* parent = nullptr);
  ~TCS_Main() override;

  // The settings file, as ChooseSettingsPath gives it for the executable unless set otherwise.
  std::string SettingsPath;

  void SetOpenDialog(std::unique_ptr<TOpenDialog> dialog);
  void SetSumFileDialog(std::unique_ptr<TOpenDialog> dialog);
  void SetSaveDialog(std::unique_ptr<TSaveDialog> dialog);
  void SetFolderDialog(std::unique_ptr<TOpenDialog> dialog);

  // Handlers of the form's events.
  void SB_OpenFileClick();
  void SpeedButton1Click();
  void SpeedButton2Click();
  void LoadIni();
  // Raises IniFileError when the settings file cannot be written.
  void SaveIni();
  void FormShow();
  void FormClose();
  void RG_FormatExit();

  // A run over the files, as "Calc" starts it once the dialog has given them (dropped files
  // too). During a file the run is taken up when that file is done.
  void ReportFiles(std::vector<std::string> names);
  // Escape: the current file gets "*** stopped" and no further file is started.
  void StopRun();

  // "Find a value": shows the find bar with the text and marks the value lines that equal it.
  void FindValue(const QString& text);
  void CloseFindBar();
  // "Check a sum file...": asks for the sum file and checks it.
  void CheckSumFileClick();
  // A run that checks the files the sum file lists, each read once, and appends the lines that
  // quorvel-cli -c gives: a verdict per listed file, in the sum file's order, then the summary's
  // warnings (without the program's name) and an empty line. Escape stops it as it stops a run.
  void CheckSumFile(const std::string& name);
  // "Audit a folder...": asks for the sum file, then the folder (the sum file's proposed), and
  // audits it.
  void AuditFolderClick();
  // A run that reads every file under the folder and appends the lines quorvel-cli --audit gives
  // (names beside the sum file): one per file, then the missing entries, the summary's warnings
  // and an empty line; Escape stops it as it stops a run. A sum file that cannot be read is told
  // in a line of its own.
  void AuditFolder(const std::string& sum_file, const std::string& folder);
  // "Save report as...": asks for a file and replaces it in one step with the output area's text
  // (CR LF line ends): a temporary file beside it, fsynced and renamed over it, owner and mode
  // kept, so that a failure leaves the old report whole. A target that is not a regular file (a
  // FIFO, a device, a folder) is refused at once. A failure is told in a message box. True when the
  // report was written.
  bool SaveReportClick();
  // The disk steps of the save, for tests that fail one of them; none: the system's.
  void SetReplaceSeam(ReplaceSeam* seam) { replace_seam_ = seam; }
  // The output area's text as saved: the bytes of every block and line shown since the last
  // "Clear", names as the file system holds them.
  const std::string& ReportText() const { return shown_bytes_; }

  // Fits the window to a screen's available area: placed inside it, and where the window's minimum
  // (frame included) is taller than the area, the left column scrolls so that every control can be
  // reached; where it fits, nothing changes. Done when the window is shown, restored or moved to
  // another screen.
  void FitToScreen(const QRect& available);
  // The lines stepped through with F8 and Shift+F8: the lines of the output area marked
  // as failures of a check (counted from 0).
  const std::vector<int>& FailureLines() const { return failure_lines_; }

  // True from the start of a run until its last file has been shown.
  bool Running() const { return queue_.Running(); }
  // The format the report writes the current file in: the radio group's at the start of a run,
  // then as chosen (during a file, from the next).
  bool UseBase64() const { return queue_.UseBase64(); }
  // The block of the last file reported.
  const std::string& PendingText() const { return queue_.PendingText(); }
  // How often a run has let the output area redraw.
  int RedrawCount() const { return redraw_count_; }

 signals:
  // A run has let the output area redraw: after its 1st, 9th, 17th ... file and at its end.
  void MemoRedrawn();
  // The last run has ended and the window waits for the user again.
  void RunFinished();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // A value line in the output area, for "Find a value".
  struct ShownValue {
    int line = 0;  // the line in the output area (counted from 0)
    std::string name;
    Algorithm algorithm{};
    AlgorithmValue value;
  };
  // Text on its way into the output area: a report block (with the file it names and its values)
  // or other lines. Its lines end with CR LF.
  struct Piece {
    std::string bytes;
    bool block = false;
    std::string name;
    // For each value line: its line counted from the line after the name.
    std::vector<ShownValue> values;
    // Lines other than a block's (bytes holds them too), with what marks them.
    std::vector<Line> lines;
  };

  // What the run queue asks and tells.
  Choices CurrentChoices() const override;
  void AppendBlock(const std::string& name, const RenderedBlock& block) override;
  void AppendLines(const std::vector<Line>& lines) override;
  void BeginUpdate() override;
  void EndUpdate() override;
  void RunStarted() override;
  void FileStarted(std::size_t index, std::size_t count) override;
  void SumFileReading(const std::string& source) override;
  void RunEnded() override;
  void Busy(bool busy) override;
  void AllDone() override;

  void setup_widgets();
  void setup_actions();
  // "Audit a folder..." (Ctrl+Shift+A) and its folder dialog.
  void setup_audit();
  QCheckBox* box_of(Algorithm algorithm) const;
  // Asks the dialog for files, from the folder where files were last picked; none set is a cancel.
  bool choose_files(TOpenDialog* dialog, std::vector<std::string>& files);
  void set_use_base64(bool value);
  void memo_menu(const QPoint& spot);
  void paste_value();
  void escape();
  void find_changed();
  void mark_values(bool scroll);
  // The next (1) or previous (-1) find match, or marked failure, brought into view.
  void step_match(int direction);
  void step_failure(int direction);
  void show_match(bool scroll);
  // The find bar's result: whole in its tooltip; on the bar, elided to the room it has, or its
  // brief form where the room is too small for more.
  void set_find_status(const QString& text, const QString& brief = {});
  void elide_find_status();
  // Shift+F10: the output area's menu, at its caret.
  void memo_menu_by_key();
  void centre_frame();
  // Puts the left column into a scroll area (once) so that it scrolls in a window lower than it.
  void scroll_column();

  // Asks for the files and starts a run over them.
  void calc();
  void clear_output();
  void show_information();
  void show_pieces(const std::vector<Piece>& pieces);
  void show_progress();
  void show_file_count();
  // While a sum file is read: how many of its entries, and its name in the tooltip.
  void show_entries_read();
  void place_progress();
  // The form's last check box, above which the progress never stands.
  QCheckBox* last_box() const;

  std::unique_ptr<TOpenDialog> OpenDialog1;
  std::unique_ptr<TOpenDialog> SumFileDialog;
  std::unique_ptr<TSaveDialog> SaveDialog1;
  ReplaceSeam* replace_seam_ = nullptr;
  std::unique_ptr<TOpenDialog> FolderDialog;
  // Where the user last picked files; the dialogs open there.
  QString last_folder_ = ".";
  std::array<QCheckBox*, AlgorithmCount> boxes_{};
  QTimer* progress_timer_ = nullptr;
  QAction* find_action_ = nullptr;
  QAction* check_action_ = nullptr;
  QAction* save_action_ = nullptr;
  // The progress label's form (see ProgressText: 0 the long one) and font, as chosen for the count
  // of digits of k, the run's count of files and the label's width.
  struct CountForm {
    std::size_t digits = 0, n = 0;
    int width = -1;
    QFont font;
    int form = 0;
  };
  CountForm count_form_;
  // The label does not show file_index_ yet (see FileStarted).
  bool count_stale_ = false;
  // The sum file being read for a check (empty when none is).
  QString reading_sum_file_;
  // The file of the innermost run that is being read, and the run's count of files.
  std::size_t file_index_ = 0;
  std::size_t file_count_ = 0;
  // The find bar: the whole result text, the matching value lines (in the output area's order)
  // and the one stepped to.
  QString find_status_text_;
  QString find_status_brief_;
  std::vector<int> find_matches_;
  // Where a whole sum line was given to find: " (line names NAME)", said after the result.
  QString find_line_name_;
  std::size_t find_match_ = 0;
  // The lines shown as failures of a check, and the one stepped to (none: -1).
  std::vector<int> failure_lines_;
  int failure_at_ = -1;
  // The scroll area that holds the left column once the window's minimum did not fit a screen.
  QScrollArea* column_scroll_ = nullptr;
  QAction* audit_action_ = nullptr;
  // Until the window manager has framed the window, centring waits for the frame's size.
  bool centring_ = false;
  QSize centred_client_;
  QSize centred_frame_;

  // User-interface thread only.
  // Updates that hold the output area's redraw; the pieces appended meanwhile wait in unshown_.
  int update_depth_ = 0;
  std::vector<Piece> unshown_;
  int redraw_count_ = 0;
  // What the output area shows since the last "Clear": its bytes and its value lines.
  std::string shown_bytes_;
  std::vector<ShownValue> shown_values_;

  // The runs; declared last, so that it is gone, its file waited for, before anything it tells of.
  RunQueue queue_;
};

// The main window.
extern TCS_Main* CS_Main;
