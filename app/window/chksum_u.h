// chksum_u: the main window "File check sum calculator" on Qt 6 Widgets, built from its Designer
// form; it runs the report over the chosen files on a worker thread, finds values in its output,
// checks sum files, saves its report, and keeps the user's choices in the settings file beside the
// executable.
#pragma once

#include <QGroupBox>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <QWidget>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/sums/check.h"
#include "app/settings/profile.h"
#include "app/core/report.h"
#include "app/core/runner.h"

class QAction;
class QCheckBox;
class QRadioButton;
class QTimer;
class QUrl;

// A radio group: one caption around items of which one is selected. ItemIndex is the selected
// item's position (-1 for none). Click is raised when the user clicks an item, Exit when the
// keyboard focus leaves the group for another control of the same window.
class TRadioGroup : public QGroupBox {
  Q_OBJECT

 public:
  explicit TRadioGroup(QWidget* parent = nullptr);

  int ItemIndex() const;
  void SetItemIndex(int index);
  QList<QRadioButton*> Items() const;
  // Lets the items' clicks raise Click; called once the items exist.
  void BindItems();

 signals:
  void Click();
  void Exit();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void arrange_items();
  void update_tab_stop();
  void focus_changed(QWidget* old_focus, QWidget* new_focus);
};

// The generated form refers to TRadioGroup through this header, so it comes after the class.
#include "ui_chksum_u.h"

// The file dialogs, behind seams that the tests answer with files of their own. InitialDir is the
// folder a dialog opens in; the window sets it before every Execute. Names are full path names
// in the bytes the file system holds, so that a name that is not valid UTF-8 comes through whole.
class TOpenDialog {
 public:
  virtual ~TOpenDialog() = default;
  QString InitialDir = ".";
  // Shows the dialog; false when the user cancels. Otherwise Files holds the chosen files, in the
  // dialog's order.
  virtual bool Execute(QWidget* parent, std::vector<std::string>& Files) = 0;
};

class TSaveDialog {
 public:
  virtual ~TSaveDialog() = default;
  QString InitialDir = ".";
  // Shows the dialog; false when the user cancels. Otherwise File is the file to write (the
  // dialog has asked before it is overwritten).
  virtual bool Execute(QWidget* parent, std::string& File) = 0;
};

// The platform's dialogs: "Calc"'s (several files at once, no filter, no title of its own), the one
// sum file to check, and the file to save the report to.
std::unique_ptr<TOpenDialog> MakeFileOpenDialog();
std::unique_ptr<TOpenDialog> MakeSumFileDialog();
std::unique_ptr<TSaveDialog> MakeReportSaveDialog();

// A file name as bytes from a dropped or chosen URL: its percent-encoded path decoded to bytes,
// which a name that is not valid UTF-8 survives (QUrl::toLocalFile does not).
std::string LocalNameOf(const QUrl& url);

// Where a top-level window goes so that its frame, title bar included, stands centred in the
// available area: move() places the frame's top-left corner.
QPoint CentredFramePosition(const QRect& available, const QSize& frame);

// A value that the user looks for, in the forms the report writes (hexadecimal in either case, or
// Base64): every algorithm whose value it may be, with its bytes as held. Eight hexadecimal digits
// may be CRC32 or Adler32, 128 SHA512 or Whirlpool, and 64 characters SHA256 in hex or SHA384 in
// Base64; each such reading is a candidate. Blanks around the value are ignored, and so is a label
// in front of it ("   SHA256: ..."). Empty when the text is no value of any algorithm.
std::vector<std::pair<Algorithm, AlgorithmValue>> FindCandidates(const QString& text);

// The information message's text: its lines joined by CR LF.
QString InformationText();

class TCS_Main : public QWidget, public ReportWindow, private Ui::TCS_Main {
  Q_OBJECT

 public:
  explicit TCS_Main(FileLayer& files, QWidget* parent = nullptr);
  ~TCS_Main() override;

  // The settings file, as ChooseSettingsPath gives it for the executable unless set otherwise.
  std::string SettingsPath;

  void SetOpenDialog(std::unique_ptr<TOpenDialog> dialog);
  void SetSumFileDialog(std::unique_ptr<TOpenDialog> dialog);
  void SetSaveDialog(std::unique_ptr<TSaveDialog> dialog);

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
  // "Save report as...": asks for a file and writes the output area's text to it with CR LF line
  // ends; a failed write is told in a message box. True when the report was written.
  bool SaveReportClick();
  // The output area's text as saved: the bytes of every block and line shown since the last
  // "Clear", names as the file system holds them.
  const std::string& ReportText() const { return shown_bytes_; }

  // True from the start of a run until its last file has been shown.
  bool Running() const { return !runs_.empty(); }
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
  struct Run {
    std::vector<std::string> files;
    std::size_t next = 0;
    // A check of a sum file: its files are computed for it, and its verdicts shown instead of
    // report blocks.
    std::unique_ptr<SumCheck> check;
  };
  // The ticked boxes and "Upcase", taken when a file starts: a change applies from the next file.
  struct Choices {
    AlgorithmSet ticked;
    bool upcase = false;
  };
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
  };

  void setup_widgets();
  void setup_actions();
  QCheckBox* box_of(Algorithm algorithm) const;
  // Asks the dialog for files, from the folder where files were last picked; none set is a cancel.
  bool choose_files(TOpenDialog* dialog, std::vector<std::string>& files);
  void set_use_base64(bool value);
  void memo_menu(const QPoint& spot);
  void paste_value();
  void escape();
  void find_changed();
  void mark_values(bool scroll);
  void centre_frame();

  void queue_run(Run run);
  void start_run(Run run);
  void advance();
  void start_file();
  void file_done(unsigned serial, const FileResult& result);
  void finish_run();
  void abandon_runs();
  void append_block(const FileResult& result);
  void append_lines(const std::vector<std::string>& lines);
  void show_piece(const Piece& piece);
  void begin_update();
  void end_update();
  void show_progress();
  void place_progress();

  std::unique_ptr<TOpenDialog> OpenDialog1;
  std::unique_ptr<TOpenDialog> SumFileDialog;
  std::unique_ptr<TSaveDialog> SaveDialog1;
  // Where the user last picked files; the dialogs open there.
  QString last_folder_ = ".";
  std::array<QCheckBox*, AlgorithmCount> boxes_{};
  QTimer* progress_timer_ = nullptr;
  QAction* find_action_ = nullptr;
  QAction* check_action_ = nullptr;
  QAction* save_action_ = nullptr;
  // Until the window manager has framed the window, centring waits for the frame's size.
  bool centring_ = false;
  QSize centred_client_;
  QSize centred_frame_;

  // User-interface thread only.
  std::vector<Run> runs_;  // the innermost run last
  // Runs asked for during a file (a "Calc" whose dialog has given files, dropped files, a check),
  // taken up when the file is done; asked for after Escape, they start once the stopped run has
  // ended.
  std::deque<Run> pending_runs_;
  // A format chosen during a file, for UseBase64 once the file is done.
  std::optional<bool> pending_base64_;
  bool file_running_ = false;
  bool stopping_ = false;
  // "Clear" was pressed during the current file: its block goes with the rest.
  bool clear_current_ = false;
  unsigned file_serial_ = 0;
  // Runs that hold the output area's redraw; the blocks reported meanwhile wait in unshown_.
  int update_depth_ = 0;
  std::vector<Piece> unshown_;
  int redraw_count_ = 0;
  // What the output area shows since the last "Clear": its bytes and its value lines.
  std::string shown_bytes_;
  std::vector<ShownValue> shown_values_;

  // The choices of the file being read, for its block.
  Choices choices_;
  // Computes the current file off the user-interface thread; its results come back as queued
  // calls of file_done.
  FileRunner runner_;
  std::atomic<bool> stop_{false};
  std::atomic<std::int64_t> done_bytes_{0};
  std::atomic<std::int64_t> file_size_{0};
};

// The main window.
extern TCS_Main* CS_Main;
