// chksum_u: the main window on Qt 6 Widgets. Its run queue reports one file at a time on a worker
// thread, so the window repaints, shows progress and takes the user's actions while a file is read;
// the window shows what the queue tells it, at the redraw points the queue sets.
#include "app/window/chksum_u.h"

#include <QApplication>
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPixmap>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QStyle>
#include <QTimer>
#include <QUrl>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "app/core/file_replace.h"
#include "app/sums/sum_file.h"
#include "app/window/audit_run.h"
#include "app/window/button_pictures.h"
#include "app/window/program_icon.h"

TCS_Main* CS_Main = nullptr;

namespace {

constexpr int progress_steps = 1000;
constexpr int progress_interval_ms = 100;
constexpr int font_pixels = 13;
// The foot of the left column: the progress label and bar below the last check box.
constexpr int progress_above = 4;
constexpr int progress_gap = 2;
constexpr int progress_below = 6;
// The output area keeps room for a value line's label and the start of its value.
constexpr int memo_minimum_width = 220;
// From this many files on, the bar shows the run's progress over its files; below, the bytes of
// the file being read (one or a few large files).
constexpr std::size_t many_files = 10;
// The smallest font the progress label shrinks to where even "k/n" does not fit.
constexpr int smallest_progress_pixels = 7;

// The highest the progress label may stand: below the last check box of the column.
int progress_top_limit(const QWidget* last_box) { return last_box->geometry().bottom() + 1 + progress_above; }

// The room the progress label and bar take, from the label's top to the column's foot.
int progress_height(const QWidget* label, const QWidget* bar) {
  return label->height() + progress_gap + bar->height() + progress_below;
}

// The family if the system has it, else the system's own font of that kind.
QFont font_with_fallback(const QString& family, QFontDatabase::SystemFont fallback) {
  QFont font;
  font.setFamilies({family, QFontDatabase::systemFont(fallback).family()});
  font.setPixelSize(font_pixels);
  return font;
}



std::string local_name(const QString& name) { return QFile::encodeName(name).toStdString(); }

QString shown_name(const std::string& name) { return QFile::decodeName(QByteArray::fromStdString(name)); }

// The folder of a full name, as a dialog's start folder; empty when its bytes do not survive the
// trip through QString (the dialog could not open it).
QString folder_of(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return {};
  const std::string folder = slash == 0 ? std::string("/") : name.substr(0, slash);
  const QString shown = shown_name(folder);
  return QFile::encodeName(shown).toStdString() == folder ? shown : QString();
}


}  // namespace



QPoint CentredFramePosition(const QRect& available, const QSize& frame) {
  QRect placed(QPoint(0, 0), frame);
  placed.moveCenter(available.center());
  return KeptFramePosition(available, placed);
}

QPoint KeptFramePosition(const QRect& available, QRect placed) {
  // Inside the area; where the frame is larger, its top-left corner stays in.
  placed.moveRight(std::min(placed.right(), available.right()));
  placed.moveBottom(std::min(placed.bottom(), available.bottom()));
  placed.moveLeft(std::max(placed.left(), available.left()));
  placed.moveTop(std::max(placed.top(), available.top()));
  return placed.topLeft();
}

QString ProgressText(std::size_t k, std::size_t n, const QFontMetrics& metrics, int width) {
  const QString forms[] = {QString("File %1 of %2").arg(k).arg(n), QString("%1 of %2").arg(k).arg(n),
                           QString("%1/%2").arg(k).arg(n)};
  for (const QString& form : forms)
    if (metrics.horizontalAdvance(form) <= width) return form;
  return {};
}

namespace {

std::vector<std::pair<Algorithm, AlgorithmValue>> value_candidates(const QString& text) {
  QString value = text.trimmed();
  const qsizetype label_end = value.lastIndexOf(": ");
  if (label_end >= 0) value = value.mid(label_end + 2).trimmed();
  std::vector<std::pair<Algorithm, AlgorithmValue>> found;
  if (value.isEmpty()) return found;
  // Anything but ASCII is no value; toLatin1 would make it '?', which no reading takes.
  const QByteArray ascii = value.toLatin1();
  for (const AlgorithmInfo& row : Algorithms())
    if (auto held = ParseValue(row.algorithm, std::string_view(ascii.constData(), static_cast<std::size_t>(ascii.size()))))
      found.emplace_back(row.algorithm, *held);
  return found;
}

// The text as a sum file of one line: its entry, when it is one whole sum line with a value.
std::optional<SumEntry> sum_line(const QString& text) {
  const QString line = text.trimmed();
  if (line.isEmpty() || line.contains(u'\n') || line.contains(u'\r')) return std::nullopt;
  const std::string bytes = local_name(line);
  SumFile sums = ParseSumText(bytes, SumParseOptions{});
  if (!sums.error.empty() || sums.entries.size() != 1 || !sums.improper.empty() || sums.entries[0].values.empty())
    return std::nullopt;
  return std::move(sums.entries[0]);
}

}  // namespace

std::vector<std::pair<Algorithm, AlgorithmValue>> FindCandidates(const QString& text) {
  std::vector<std::pair<Algorithm, AlgorithmValue>> found = value_candidates(text);
  if (!found.empty()) return found;
  if (const std::optional<SumEntry> entry = sum_line(text))
    for (const SumValue& value : entry->values)
      for (const SumChoice& choice : value.choices) found.emplace_back(choice.algorithm, choice.value);
  return found;
}

std::optional<std::string> FindLineName(const QString& text) {
  if (!value_candidates(text).empty()) return std::nullopt;
  if (std::optional<SumEntry> entry = sum_line(text)) return std::move(entry->name);
  return std::nullopt;
}

QString InformationText() {
  const QStringList lines = {
      "Quorvel Version 0.67",
      "Open source freeware demo for Hash/CRC units",
      "",
      "To calculate hash und CRC check sums:",
      "",
      "1. Select the display format: Hex (and Upcase) or Base64",
      "2. Check the items you want to calculate,",
      "3. Press the calculator button, select the files to process, and press open. Check sums will be "
      "calculated and displayed in the memo area.",
      "",
      "Files dropped on the window are calculated too. Keys: Calc Ctrl+O, Clear Ctrl+L, this message F1, "
      "stop a run Escape.",
      "Right-click the memo area (or press Shift+F10) for: Find a value (Ctrl+F; next match Enter or F3, "
      "previous Shift+Enter or Shift+F3), Check a sum file (Ctrl+Shift+O; next failure F8, previous Shift+F8), "
      "Save report as (Ctrl+S).",
  };
  return lines.join("\r\n");
}


// ---- TCS_Main ----

TCS_Main::TCS_Main(FileLayer& files, QWidget* parent)
    : QWidget(parent),
      OpenDialog1(MakeFileOpenDialog()),
      SumFileDialog(MakeSumFileDialog()),
      SaveDialog1(MakeReportSaveDialog()),
      queue_(files, DefaultJobs(), *this, [this](std::function<void()> call) {
        // From the runner's thread to this one; a call still queued when the window goes is dropped.
        QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
      }) {
  std::string executable = ExecutablePath();
  if (executable.empty()) executable = local_name(QCoreApplication::applicationFilePath());
  SettingsPath = ChooseSettingsPath(executable);
  setupUi(this);
  setup_widgets();
  setup_actions();
}

TCS_Main::~TCS_Main() {
  for (std::size_t i = 0; i < queue_.Depth(); ++i) QApplication::restoreOverrideCursor();
  if (CS_Main == this) CS_Main = nullptr;
}

void TCS_Main::setup_widgets() {
  for (const AlgorithmInfo& row : Algorithms())
    boxes_[static_cast<std::size_t>(row.algorithm)] = findChild<QCheckBox*>(QString::fromUtf8(row.box.data(), static_cast<qsizetype>(row.box.size())));

  // A form keeps fonts in points; the window's sizes are pixels, and so are its fonts.
  setFont(font_with_fallback("MS Sans Serif", QFontDatabase::GeneralFont));
  QFont bold = font();
  bold.setBold(true);
  for (QToolButton* button : {SB_OpenFile, SpeedButton1, SpeedButton2}) button->setFont(bold);
  QFont fixed = font_with_fallback("Courier New", QFontDatabase::FixedFont);
  fixed.setStyleHint(QFont::TypeWriter);
  fixed.setFixedPitch(true);
  Memo1->setFont(fixed);

  QIcon calc(calc_picture(true));
  calc.addPixmap(calc_picture(false), QIcon::Disabled);
  SB_OpenFile->setIcon(calc);
  SpeedButton1->setIcon(QIcon(clear_picture()));
  SpeedButton2->setIcon(QIcon(info_picture()));
  setWindowIcon(program_icon());

  // Dropped files go to the window, not into the text.
  Memo1->setAcceptDrops(false);
  Memo1->viewport()->setAcceptDrops(false);

  // While the output area is empty, it says where things are.
  Memo1->SetPlaceholderText(
      "Press Calc (Ctrl+O) or drop files on the window to see their check sums here.\n"
      "Right-click here (or press Shift+F10) for Find a value (Ctrl+F), Check a sum file (Ctrl+Shift+O) "
      "and Save report as (Ctrl+S).");
  Memo1->setAccessibleName("Output area");
  progress_bar->setAccessibleName("Progress of the run");
  find_edit->setAccessibleName("Value to find");
  find_status->setAccessibleName("Find result");
  find_close->setAccessibleName("Close the find bar");
  find_edit->installEventFilter(this);
  find_status->installEventFilter(this);

  progress_label->hide();
  progress_bar->hide();
  progress_bar->setRange(0, progress_steps);
  Panel1->installEventFilter(this);
  progress_label->installEventFilter(this);
  progress_timer_ = new QTimer(this);
  progress_timer_->setInterval(progress_interval_ms);
  connect(progress_timer_, &QTimer::timeout, this, &TCS_Main::show_progress);
  // Every control of the form shows, and the progress keeps to the foot below the last check box.
  // The find bar fits too: it is shown below the output area without the window growing.
  setMinimumSize(Panel1->minimumWidth() + std::max(memo_minimum_width, find_layout->minimumSize().width()),
                 progress_top_limit(last_box()) + progress_height(progress_label, progress_bar));

  connect(SB_OpenFile, &QToolButton::clicked, this, &TCS_Main::SB_OpenFileClick);
  connect(SpeedButton1, &QToolButton::clicked, this, &TCS_Main::SpeedButton1Click);
  connect(SpeedButton2, &QToolButton::clicked, this, &TCS_Main::SpeedButton2Click);
  RG_Format->BindItems();
  connect(RG_Format, &TRadioGroup::Click, this, &TCS_Main::RG_FormatExit);
  connect(RG_Format, &TRadioGroup::Exit, this, &TCS_Main::RG_FormatExit);

  centring_ = true;
  centre_frame();
}

// The speed buttons' shortcuts, shown in their hints; the output area's menu; the find bar.
void TCS_Main::setup_actions() {
  // Each hint names its button's key, then the keys of the entries that have no button of their own.
  const struct {
    QToolButton* button;
    QKeySequence key;
    const char* more;
  } keys[] = {
      {SB_OpenFile, QKeySequence(Qt::CTRL | Qt::Key_O), "Check a sum file: Ctrl+Shift+O"},
      {SpeedButton1, QKeySequence(Qt::CTRL | Qt::Key_L), "Save report as: Ctrl+S"},
      {SpeedButton2, QKeySequence(Qt::Key_F1), "Find a value: Ctrl+F; the memo area's menu: right click or Shift+F10"},
  };
  for (const auto& [button, key, more] : keys) {
    button->setShortcut(key);
    button->setToolTip(button->toolTip() + " (" + key.toString(QKeySequence::NativeText) + ")\n" + more);
  }

  const auto action = [this](const char* name, const QString& text, const QKeySequence& key, auto handler) {
    auto* made = new QAction(text, this);
    made->setObjectName(name);
    made->setShortcut(key);
    connect(made, &QAction::triggered, this, handler);
    addAction(made);
    return made;
  };
  find_action_ = action("action_find", "Find a value...", QKeySequence(Qt::CTRL | Qt::Key_F),
                        [this] { FindValue(find_edit->text()); });
  check_action_ = action("action_check", "Check a sum file...", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O),
                         [this] { CheckSumFileClick(); });
  save_action_ = action("action_save", "Save report as...", QKeySequence(Qt::CTRL | Qt::Key_S),
                        [this] { SaveReportClick(); });
  save_action_->setEnabled(false);
  setup_audit();
  connect(Memo1, &QWidget::customContextMenuRequested, this, &TCS_Main::memo_menu);

  // Escape stops a run, and closes the find bar when no run goes.
  new QShortcut(QKeySequence(Qt::Key_Escape), this, [this] { escape(); });
  // Ctrl+V with a value on the clipboard looks for it; in the find field it pastes as usual.
  new QShortcut(QKeySequence::Paste, this, [this] { paste_value(); });
  // F3 and Shift+F3 step through the matches (Enter and Shift+Enter do in the field), F8 and
  // Shift+F8 through a check's failures; Shift+F10 opens the output area's menu as the Menu key does.
  new QShortcut(QKeySequence(Qt::Key_F3), this, [this] { step_match(1); });
  new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), this, [this] { step_match(-1); });
  new QShortcut(QKeySequence(Qt::Key_F8), this, [this] { step_failure(1); });
  new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F8), this, [this] { step_failure(-1); });
  new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), this, [this] { memo_menu_by_key(); });
  find_close->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
  connect(find_close, &QToolButton::clicked, this, &TCS_Main::CloseFindBar);
  connect(find_edit, &QLineEdit::textChanged, this, &TCS_Main::find_changed);
}

void TCS_Main::SetOpenDialog(std::unique_ptr<TOpenDialog> dialog) { OpenDialog1 = std::move(dialog); }
void TCS_Main::SetSumFileDialog(std::unique_ptr<TOpenDialog> dialog) { SumFileDialog = std::move(dialog); }
void TCS_Main::SetSaveDialog(std::unique_ptr<TSaveDialog> dialog) { SaveDialog1 = std::move(dialog); }

QCheckBox* TCS_Main::box_of(Algorithm algorithm) const { return boxes_[static_cast<std::size_t>(algorithm)]; }

// The catalogue's last row is the form's lowest box.
QCheckBox* TCS_Main::last_box() const { return box_of(Algorithms().back().algorithm); }

// ---- Handlers ----

void TCS_Main::SB_OpenFileClick() { calc(); }

void TCS_Main::SpeedButton1Click() { clear_output(); }

void TCS_Main::SpeedButton2Click() { show_information(); }

void TCS_Main::LoadIni() {
  const WindowChoices choices = LoadChoices(SettingsPath);
  for (const AlgorithmInfo& row : Algorithms()) box_of(row.algorithm)->setChecked(choices.ticked.has(row.algorithm));
  set_use_base64(choices.base64);
  CB_Upcase->setChecked(choices.upcase);
  RG_Format->SetItemIndex(choices.base64 ? 1 : 0);
}

void TCS_Main::SaveIni() {
  WindowChoices choices;
  for (const AlgorithmInfo& row : Algorithms()) choices.ticked.set(row.algorithm, box_of(row.algorithm)->isChecked());
  choices.upcase = CB_Upcase->isChecked();
  choices.base64 = queue_.ChosenBase64();
  SaveChoices(SettingsPath, choices);
}

void TCS_Main::FormShow() { LoadIni(); }

void TCS_Main::FormClose() { SaveIni(); }

void TCS_Main::RG_FormatExit() { set_use_base64(RG_Format->ItemIndex() == 1); }

void TCS_Main::set_use_base64(bool value) { queue_.ChooseFormat(value); }

void TCS_Main::calc() {
  // The dialog opens at once, during a file too; its files follow as ReportFiles has it.
  std::vector<std::string> files;
  if (!choose_files(OpenDialog1.get(), files)) return;
  ReportFiles(std::move(files));
}

void TCS_Main::clear_output() {
  Memo1->Clear();
  unshown_.clear();
  shown_bytes_.clear();
  shown_values_.clear();
  failure_lines_.clear();
  failure_at_ = -1;
  save_action_->setEnabled(false);
  queue_.Clear();
  mark_values(false);
}

void TCS_Main::show_information() {
  QMessageBox box(QMessageBox::Information, "Information", InformationText(), QMessageBox::Ok, this);
  box.exec();
}

void TCS_Main::ReportFiles(std::vector<std::string> names) { queue_.Report(std::move(names)); }

void TCS_Main::StopRun() { queue_.Stop(); }

bool TCS_Main::choose_files(TOpenDialog* dialog, std::vector<std::string>& files) {
  files.clear();
  if (dialog == nullptr) return false;
  dialog->InitialDir = last_folder_;
  if (!dialog->Execute(this, files) || files.empty()) return false;
  if (const QString folder = folder_of(files.front()); !folder.isEmpty()) last_folder_ = folder;
  return true;
}

// ---- Find a value ----

void TCS_Main::FindValue(const QString& text) {
  find_bar->show();
  if (find_edit->text() != text)
    find_edit->setText(text);  // marks through find_changed
  else
    mark_values(true);
  find_edit->setFocus(Qt::ShortcutFocusReason);
  find_edit->selectAll();
}

void TCS_Main::CloseFindBar() {
  find_bar->hide();
  Memo1->SetFoundLines({});
  Memo1->setFocus();
}

void TCS_Main::find_changed() { mark_values(true); }

void TCS_Main::paste_value() {
  const QString text = QGuiApplication::clipboard()->text();
  if (!FindCandidates(text).empty()) FindValue(text.trimmed());
}

void TCS_Main::escape() {
  if (Running())
    StopRun();
  else if (find_bar->isVisible())
    CloseFindBar();
}

// Marks the value lines that equal the find field's value and says in the bar what matched;
// with scroll (the value has changed), the first of them is brought into view.
void TCS_Main::mark_values(bool scroll) {
  if (find_bar->isHidden()) return;
  const QString text = find_edit->text();
  const auto candidates = FindCandidates(text);
  std::vector<int> marks;
  std::vector<int> matches;
  for (std::size_t i = 0; i < shown_values_.size(); ++i) {
    const ShownValue& shown = shown_values_[i];
    const bool equal = std::any_of(candidates.begin(), candidates.end(), [&](const auto& candidate) {
      return candidate.first == shown.algorithm && candidate.second == shown.value;
    });
    if (!equal) continue;
    matches.push_back(static_cast<int>(i));
    marks.push_back(shown.line);
  }
  Memo1->SetFoundLines(std::move(marks));
  find_matches_ = std::move(matches);
  if (scroll || find_match_ >= find_matches_.size()) find_match_ = 0;

  const std::optional<std::string> line_name = candidates.empty() ? std::nullopt : FindLineName(text);
  find_line_name_ = line_name ? " (line names " + shown_name(*line_name) + ")" : QString();
  if (text.trimmed().isEmpty())
    set_find_status({});
  else if (candidates.empty())
    set_find_status("Not a value: hexadecimal digits or Base64");
  else if (find_matches_.empty())
    set_find_status("No value in the output area equals it" + find_line_name_);
  else
    show_match(scroll);
}

void TCS_Main::step_match(int direction) {
  if (find_bar->isHidden()) {
    FindValue(find_edit->text());
    return;
  }
  if (find_matches_.empty()) return;
  const auto count = static_cast<int>(find_matches_.size());
  find_match_ = static_cast<std::size_t>(((static_cast<int>(find_match_) + direction) % count + count) % count);
  show_match(true);
}

// Says which value the current match is, and of how many; with scroll, brings it into view.
void TCS_Main::show_match(bool scroll) {
  const ShownValue& shown = shown_values_[static_cast<std::size_t>(find_matches_[find_match_])];
  const std::string_view algorithm = AlgorithmName(shown.algorithm);
  QString status = QString("%1 of %2").arg(QString::fromLatin1(algorithm.data(), static_cast<qsizetype>(algorithm.size())),
                                           shown_name(shown.name));
  QString brief = status;
  if (find_matches_.size() > 1) {
    brief = QString("%1 of %2").arg(find_match_ + 1).arg(find_matches_.size());
    status += ": match " + brief;
  }
  set_find_status(status + find_line_name_, brief);
  if (scroll) Memo1->MoveToLine(shown.line);
}

void TCS_Main::step_failure(int direction) {
  find_bar->show();
  if (failure_lines_.empty()) {
    set_find_status("No failure in the output area");
    return;
  }
  const auto count = static_cast<int>(failure_lines_.size());
  failure_at_ = failure_at_ < 0 ? (direction > 0 ? 0 : count - 1) : ((failure_at_ + direction) % count + count) % count;
  const int line = failure_lines_[static_cast<std::size_t>(failure_at_)];
  Memo1->SelectLine(line);
  const QString brief = QString("%1 of %2").arg(failure_at_ + 1).arg(count);
  set_find_status("Failure " + brief + ": " + Memo1->LineText(line), brief);
}

void TCS_Main::set_find_status(const QString& text, const QString& brief) {
  find_status_text_ = text;
  find_status_brief_ = brief;
  find_status->setToolTip(text);
  elide_find_status();
}

// The whole text where it fits; else the brief form ("2 of 3") where that fits; else the whole
// text elided in its middle, so that its start and end show.
void TCS_Main::elide_find_status() {
  const QFontMetrics metrics = find_status->fontMetrics();
  const int room = find_status->width();
  if (metrics.horizontalAdvance(find_status_text_) > room && !find_status_brief_.isEmpty() &&
      metrics.horizontalAdvance(find_status_brief_) <= room)
    find_status->setText(find_status_brief_);
  else
    find_status->setText(metrics.elidedText(find_status_text_, Qt::ElideMiddle, room));
}

void TCS_Main::memo_menu_by_key() {
  QPoint spot = Memo1->CaretRect().center();
  if (!Memo1->viewport()->rect().contains(spot)) spot = QPoint(0, 0);
  memo_menu(spot);
}

void TCS_Main::memo_menu(const QPoint& spot) {
  std::unique_ptr<QMenu> menu(Memo1->StandardContextMenu());
  menu->setObjectName("memo_menu");
  menu->addSeparator();
  menu->addAction(find_action_);
  menu->addAction(check_action_);
  menu->addAction(audit_action_);
  menu->addAction(save_action_);
  menu->exec(Memo1->viewport()->mapToGlobal(spot));
}

// ---- Check a sum file, save the report ----

void TCS_Main::CheckSumFileClick() {
  std::vector<std::string> files;
  if (!choose_files(SumFileDialog.get(), files)) return;
  CheckSumFile(files.front());
}

void TCS_Main::CheckSumFile(const std::string& name) { queue_.CheckFile(name); }

// ---- Audit a folder ----

void TCS_Main::setup_audit() {
  FolderDialog = MakeFolderDialog();
  audit_action_ = new QAction("Audit a folder...", this);
  audit_action_->setObjectName("action_audit");
  audit_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A));
  connect(audit_action_, &QAction::triggered, this, [this] { AuditFolderClick(); });
  addAction(audit_action_);
}

void TCS_Main::SetFolderDialog(std::unique_ptr<TOpenDialog> dialog) { FolderDialog = std::move(dialog); }

void TCS_Main::AuditFolderClick() {
  std::vector<std::string> files;
  if (!choose_files(SumFileDialog.get(), files) || FolderDialog == nullptr) return;
  const std::string sum_file = files.front();
  // The sum file's folder is proposed: a list usually lies at the top of the tree it lists.
  FolderDialog->InitialDir = folder_of(sum_file);
  std::vector<std::string> folders;
  if (!FolderDialog->Execute(this, folders) || folders.empty()) return;
  AuditFolder(sum_file, folders.front());
}

void TCS_Main::AuditFolder(const std::string& sum_file, const std::string& folder) {
  PreparedAudit prepared = PrepareAudit(sum_file, folder);
  if (!prepared.error.empty()) {
    BeginUpdate();
    AppendLines({{TerminalText(prepared.error)}, {""}});
    EndUpdate();
    return;
  }
  queue_.Audit(std::move(prepared.audit), std::move(prepared.files));
}

bool TCS_Main::SaveReportClick() {
  std::string file;
  if (!SaveDialog1) return false;
  SaveDialog1->InitialDir = last_folder_;
  if (!SaveDialog1->Execute(this, file)) return false;
  QString error;
  // Only a regular file (or a name not taken yet) is replaced: a FIFO would block the window until
  // a reader came, and a device or a folder is no report. stat follows links, as the replace does.
  struct stat info {};
  if (::stat(file.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
    error = "not a regular file";
  else if (const int failed = ReplaceFile(file, shown_bytes_, replace_seam_); failed != 0)
    error = QString::fromLocal8Bit(std::strerror(failed));
  if (error.isEmpty()) return true;
  QMessageBox::critical(this, "Quorvel", "Unable to write to " + shown_name(file) + ": " + error + ".");
  return false;
}

// ---- Events ----

void TCS_Main::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) FormShow();
}

void TCS_Main::closeEvent(QCloseEvent* event) {
  try {
    FormClose();
  } catch (const std::exception& error) {
    // The user chooses: stay (the default, as Escape and the box's close button do), and the next
    // attempt saves again; or close without saving, so that a settings file that cannot be written
    // never keeps the window from closing.
    QMessageBox box(QMessageBox::Critical, "Quorvel", QFile::decodeName(error.what()) + ".", QMessageBox::NoButton,
                    this);
    QPushButton* leave = box.addButton("Close without saving", QMessageBox::DestructiveRole);
    leave->setObjectName("CloseWithoutSaving");
    QPushButton* stay = box.addButton("Stay", QMessageBox::RejectRole);
    stay->setObjectName("Stay");
    box.setDefaultButton(stay);
    box.setEscapeButton(stay);
    box.exec();
    if (box.clickedButton() != leave) {
      event->ignore();
      return;
    }
  }
  // No run may go on reading files behind a window that is gone.
  queue_.Abandon();
  QWidget::closeEvent(event);
}

void TCS_Main::dragEnterEvent(QDragEnterEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); }))
    event->acceptProposedAction();
}

void TCS_Main::dropEvent(QDropEvent* event) {
  std::vector<std::string> names;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) names.push_back(LocalNameOf(url));
  if (names.empty()) return;
  event->acceptProposedAction();
  ReportFiles(std::move(names));
}

bool TCS_Main::event(QEvent* event) {
  // A window restored from maximised or full screen comes back inside the screen's area, once the
  // window system has given it its normal frame again.
  if (event->type() == QEvent::WindowStateChange && !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)))
    QTimer::singleShot(0, this, [this] {
      if (const QScreen* screen = this->screen()) move(KeptFramePosition(screen->availableGeometry(), frameGeometry()));
    });
  // The window manager frames the window after it is shown; once the frame's size is known the
  // window is centred again, frame and all, unless the user has resized it meanwhile.
  if (event->type() == QEvent::Move && centring_ && frameGeometry().size() != centred_frame_) {
    centring_ = false;
    if (size() == centred_client_) centre_frame();
  }
  return QWidget::event(event);
}

void TCS_Main::centre_frame() {
  const QScreen* screen = this->screen();
  if (screen == nullptr) return;
  FitToScreen(screen->availableGeometry());
  centred_client_ = size();
  centred_frame_ = frameGeometry().size();
}

void TCS_Main::FitToScreen(const QRect& available) {
  // The frame around the client area (none known before the window manager has framed it).
  const QSize border = frameGeometry().size() - size();
  const int room = available.height() - border.height();
  if (minimumHeight() > room) {
    scroll_column();
    setMinimumHeight(std::max(room, 1));
  }
  if (height() > room || width() > available.width() - border.width())
    resize(std::min(width(), std::max(available.width() - border.width(), minimumWidth())),
           std::min(height(), std::max(room, minimumHeight())));
  move(CentredFramePosition(available, frameGeometry().size()));
}

void TCS_Main::scroll_column() {
  if (column_scroll_ != nullptr) return;
  // The column keeps its width and every control its place within it; the scroll area around it
  // adds only the scroll bar, taken from the output area, and that only while it is needed.
  const int full_height = minimumHeight();
  column_scroll_ = new QScrollArea(this);
  column_scroll_->setObjectName("column_scroll");
  column_scroll_->setAccessibleName("Left column");
  column_scroll_->setFrameShape(QFrame::NoFrame);
  column_scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  column_scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  column_scroll_->setWidgetResizable(true);
  const int bar = column_scroll_->verticalScrollBar()->sizeHint().width();
  delete form_layout->replaceWidget(Panel1, column_scroll_);
  Panel1->setMinimumHeight(full_height);
  column_scroll_->setWidget(Panel1);
  column_scroll_->setFixedWidth(Panel1->minimumWidth() + bar);
  setMinimumWidth(minimumWidth() + bar);
}

bool TCS_Main::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Panel1 && event->type() == QEvent::Resize) place_progress();
  if (watched == find_status && event->type() == QEvent::Resize) elide_find_status();
  if (watched == progress_label && event->type() == QEvent::Resize) show_file_count();
  if (watched == find_edit && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      step_match(key->modifiers() & Qt::ShiftModifier ? -1 : 1);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// ---- Runs: what the queue asks and tells ----

RunView::Choices TCS_Main::CurrentChoices() const {
  Choices choices;
  for (const AlgorithmInfo& row : Algorithms()) choices.ticked.set(row.algorithm, box_of(row.algorithm)->isChecked());
  choices.upcase = CB_Upcase->isChecked();
  choices.base64 = RG_Format->ItemIndex() == 1;
  return choices;
}

void TCS_Main::RunStarted() { QApplication::setOverrideCursor(Qt::WaitCursor); }

void TCS_Main::Busy(bool busy) {
  if (!busy && !reading_sum_file_.isEmpty()) {
    reading_sum_file_.clear();
    progress_bar->setRange(0, progress_steps);
  }
  progress_label->setVisible(busy);
  progress_bar->setVisible(busy);
  if (busy)
    progress_timer_->start();
  else
    progress_timer_->stop();
}

// The bar moves to and fro while the sum file is read: how long it takes is not known.
void TCS_Main::SumFileReading(const std::string& source) {
  reading_sum_file_ = shown_name(source);
  file_count_ = 0;
  progress_bar->setRange(0, 0);
  show_entries_read();
}

void TCS_Main::show_entries_read() {
  const std::size_t entries = queue_.EntriesRead();
  const QString whole = QString("Reading %1: %2 entries").arg(reading_sum_file_).arg(entries);
  const QFontMetrics metrics(progress_label->font());
  const QString forms[] = {QString("Reading: %1 entries").arg(entries), QString("Reading: %1").arg(entries),
                           QString::number(entries)};
  QString text = forms[2];
  for (const QString& form : forms)
    if (metrics.horizontalAdvance(form) <= progress_label->width()) {
      text = form;
      break;
    }
  progress_label->setText(text);
  progress_label->setToolTip(whole);
}

void TCS_Main::FileStarted(std::size_t index, std::size_t count) {
  if (!reading_sum_file_.isEmpty()) {
    reading_sum_file_.clear();
    progress_bar->setRange(0, progress_steps);
  }
  file_index_ = index;
  file_count_ = count;
  // With results still waiting, the next file follows before anything is painted: its count is
  // left to the last file of the batch, or to the progress timer, which shows it within one tick.
  count_stale_ = queue_.ResultsWaiting() > 0;
  if (!count_stale_) show_file_count();
  // Past a run's first file the bar moves at the progress timer's pace: a bar whose value moves
  // repaints the window at once, which at the pace of small files costs more than their reading.
  if (index == 0) show_progress();
}

// "File k of n" whole, in a shorter form or a smaller font where the column is too narrow for it;
// the long form always in the tooltip.
void TCS_Main::show_file_count() {
  if (file_count_ == 0) return;
  const std::size_t k = file_index_ + 1;
  const std::size_t digits = std::to_string(k).size();
  // Measuring is text shaping, too dear for every file of a long run: the form and font are chosen
  // once per count of digits of k (and n and the label's width), for the k of that many digits
  // written with the widest digit, which every k of as many digits fits within.
  CountForm& chosen = count_form_;
  if (chosen.digits != digits || chosen.n != file_count_ || chosen.width != progress_label->width()) {
    chosen = {digits, file_count_, progress_label->width(), this->font(), -1};
    QFont& font = chosen.font;
    const auto widest = [&] {
      const QFontMetrics metrics(font);
      char digit = '0';
      for (char d = '1'; d <= '9'; ++d)
        if (metrics.horizontalAdvance(QChar(d)) > metrics.horizontalAdvance(QChar(digit))) digit = d;
      return std::stoull(std::string(digits, digit));
    };
    QString text = ProgressText(widest(), file_count_, QFontMetrics(font), chosen.width);
    while (text.isEmpty() && font.pixelSize() > smallest_progress_pixels) {
      font.setPixelSize(font.pixelSize() - 1);
      text = ProgressText(widest(), file_count_, QFontMetrics(font), chosen.width);
    }
    chosen.form = text.startsWith("File ") ? 0 : text.contains(" of ") ? 1 : 2;
  }
  // Joined rather than formatted with arg(), which parses its pattern: this runs once a file.
  const QString counts[] = {QString::number(k), QString::number(file_count_)};
  const QString whole = "File " + counts[0] + " of " + counts[1];
  // A font set anew, even an equal one, makes the label lay itself out again: only on a change.
  if (progress_label->font() != chosen.font) progress_label->setFont(chosen.font);
  progress_label->setText(chosen.form == 0 ? whole : chosen.form == 1 ? counts[0] + " of " + counts[1] : counts[0] + "/" + counts[1]);
  progress_label->setToolTip(whole);
}

void TCS_Main::RunEnded() {
  QApplication::restoreOverrideCursor();
  Memo1->setFocus();
  Memo1->MoveToEnd();
}

void TCS_Main::AllDone() { emit RunFinished(); }

// The block, with the value lines it holds, waits for the next redraw point.
void TCS_Main::AppendBlock(const std::string& name, const RenderedBlock& block) {
  Piece piece;
  piece.bytes = block.text;
  piece.block = true;
  piece.name = name;
  // The name is the block's line 0; the piece counts from the line after it.
  for (const ValueLine& value : block.values) piece.values.push_back({value.line - 1, name, value.algorithm, value.value});
  unshown_.push_back(std::move(piece));
}

// Lines other than a report block's wait for the next redraw point too.
void TCS_Main::AppendLines(const std::vector<Line>& lines) {
  Piece piece;
  for (const Line& line : lines) piece.bytes += line.text + "\r\n";
  piece.lines = lines;
  unshown_.push_back(std::move(piece));
}

// The pieces waiting since the last redraw point go into the output area as one text, at its end
// whatever the user has selected. The value lines are numbered as the output area will place them,
// and a check's failure lines are marked there (bold, in a red that stands out from the base);
// their text is unchanged.
void TCS_Main::show_pieces(const std::vector<Piece>& pieces) {
  int line = Memo1->LineCount() - 1;
  std::vector<int> failures;
  QString text;
  // Lines of printable ASCII (most verdicts) are gathered as bytes and decoded together: their
  // decoding is the same alone or joined, and each is one line. Any other line is decoded alone, as
  // it names its file (invalid UTF-8 is replaced per line).
  std::string plain;
  const auto flush_plain = [&] {
    text += QString::fromLatin1(plain.data(), static_cast<qsizetype>(plain.size()));
    plain.clear();
  };
  for (const Piece& piece : pieces) {
    shown_bytes_ += piece.bytes;
    if (!piece.block) {
      for (const Line& shown : piece.lines) {
        if (shown.failure) failures.push_back(line);
        if (std::all_of(shown.text.begin(), shown.text.end(), [](char c) { return c >= 0x20 && c < 0x7f; })) {
          plain += shown.text;
          plain += '\n';
          ++line;
          continue;
        }
        flush_plain();
        const QString decoded = shown_name(shown.text) + "\n";
        line += OutputView::LineEnds(decoded);
        text += decoded;
      }
      continue;
    }
    flush_plain();
    // The name decoded on its own, as it names its file; the rest of the block after it.
    const QString name = shown_name(piece.name) + "\n";
    line += OutputView::LineEnds(name);
    text += name;
    const QString body = shown_name(piece.bytes.substr(piece.name.size() + 2));
    for (ShownValue value : piece.values) {
      value.line += line;
      shown_values_.push_back(std::move(value));
    }
    line += OutputView::LineEnds(body);
    text += body;
  }
  flush_plain();
  Memo1->AppendText(text);
  Memo1->MarkFailures(failures);
  failure_lines_.insert(failure_lines_.end(), failures.begin(), failures.end());
}

void TCS_Main::BeginUpdate() { ++update_depth_; }

// The blocks reach the output area at its redraw points only. Holding them back, rather than
// holding back the painting, leaves the area free to repaint what it shows (after a dialog over
// it, a scroll, a resize) while a long file is read.
void TCS_Main::EndUpdate() {
  if (--update_depth_ > 0) return;
  if (!unshown_.empty()) {
    show_pieces(unshown_);
    unshown_.clear();
    save_action_->setEnabled(true);
    mark_values(false);
  }
  ++redraw_count_;
  emit MemoRedrawn();
}

// The bytes of the file being read; from many files on, the run's files done, with the part read
// of the current one.
void TCS_Main::show_progress() {
  if (queue_.ReadingSumFile()) return show_entries_read();
  if (count_stale_) {
    count_stale_ = false;
    show_file_count();
  }
  const std::int64_t size = queue_.FileSize();
  const std::int64_t done = std::min(queue_.DoneBytes(), size);
  const std::int64_t file_part = size > 0 ? done * progress_steps / size : 0;
  if (file_count_ >= many_files)
    progress_bar->setValue(static_cast<int>(
        (static_cast<std::int64_t>(file_index_) * progress_steps + file_part) / static_cast<std::int64_t>(file_count_)));
  else
    progress_bar->setValue(static_cast<int>(file_part));
}

// The progress stands at the foot of the left column, below the last check box at the least.
void TCS_Main::place_progress() {
  const int label_top =
      std::max(progress_top_limit(last_box()), Panel1->height() - progress_height(progress_label, progress_bar));
  progress_label->move(progress_label->x(), label_top);
  progress_bar->move(progress_bar->x(), label_top + progress_label->height() + progress_gap);
}
