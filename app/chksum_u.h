// chksum_u: the main window "File check sum calculator" on Qt 6 Widgets, built from its Designer
// form; it runs the report over the chosen files on a worker thread and keeps the user's choices
// in the settings file beside the executable.
#pragma once

#include <QGroupBox>
#include <QList>
#include <QStringList>
#include <QWidget>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/profile.h"
#include "app/report.h"
#include "app/runner.h"

class QCheckBox;
class QRadioButton;
class QTimer;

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
  void focus_changed(QWidget* old_focus, QWidget* new_focus);
};

// The generated form refers to TRadioGroup through this header, so it comes after the class.
#include "ui_chksum_u.h"

// The multi-select file-open dialog, behind a seam that the tests answer with files of their own.
class TOpenDialog {
 public:
  virtual ~TOpenDialog() = default;
  // Shows the dialog; false when the user cancels. Otherwise Files holds the chosen files as full
  // path names, in the dialog's order.
  virtual bool Execute(QWidget* parent, QStringList& Files) = 0;
};

// The platform's dialog: starts in the current folder, no filter, several files at once.
std::unique_ptr<TOpenDialog> MakeFileOpenDialog();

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
  void ReportFiles(const QStringList& names);
  // Escape: the current file gets "*** stopped" and no further file is started.
  void StopRun();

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
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Run {
    std::vector<std::string> files;
    std::size_t next = 0;
  };
  // The ticked boxes and "Upcase", taken when a file starts: a change applies from the next file.
  struct Choices {
    AlgorithmSet ticked;
    bool upcase = false;
  };

  // True while a file is being reported or the actions asked for during it are taken up: a new
  // run waits until then.
  bool deferring_starts() const { return file_running_ || in_pump_; }
  void setup_widgets();
  QCheckBox* box_of(Algorithm algorithm) const;
  bool choose_files(std::vector<std::string>& files);
  void set_use_base64(bool value);

  void start_run(std::vector<std::string> files);
  void advance();
  void start_file();
  void file_done(unsigned serial, const FileResult& result);
  void finish_run();
  void abandon_runs();
  void append_block();
  void begin_update();
  void end_update();
  void show_progress();
  void place_progress();

  std::unique_ptr<TOpenDialog> OpenDialog1;
  std::array<QCheckBox*, AlgorithmCount> boxes_{};
  QTimer* progress_timer_ = nullptr;

  // User-interface thread only.
  std::vector<Run> runs_;  // the innermost run last
  // Starts asked for during a file: a "Calc" click (no files yet) or dropped files.
  std::deque<std::optional<std::vector<std::string>>> pending_starts_;
  // A format chosen during a file, for UseBase64 once the file is done.
  std::optional<bool> pending_base64_;
  bool file_running_ = false;
  bool in_pump_ = false;
  bool stopping_ = false;
  unsigned file_serial_ = 0;
  // Runs that hold the output area's redraw; the blocks reported meanwhile wait in unshown_.
  int update_depth_ = 0;
  QString unshown_;
  int redraw_count_ = 0;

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
