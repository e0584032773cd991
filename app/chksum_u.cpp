// chksum_u: the main window on Qt 6 Widgets. A run reports one file at a time on a worker thread,
// so the window repaints, shows progress and takes the user's actions while a file is read; the
// blocks, the redraw points and the order of the work are those of a run done between events.
#include "app/chksum_u.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QIcon>
#include <QMessageBox>
#include <QMimeData>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QTextCursor>
#include <QTimer>
#include <QUrl>

#include <algorithm>

#include "app/button_pictures.h"
#include "app/program_icon.h"
#include "util/mem_util.h"

TCS_Main* CS_Main = nullptr;

namespace {

// The output area is redrawn after the 1st, 9th, 17th ... file of a run.
constexpr std::size_t redraw_every = 8;
constexpr int progress_steps = 1000;
constexpr int progress_interval_ms = 100;
constexpr int font_pixels = 13;

// The family if the system has it, else the system's own font of that kind.
QFont font_with_fallback(const QString& family, QFontDatabase::SystemFont fallback) {
  QFont font;
  font.setFamilies({family, QFontDatabase::systemFont(fallback).family()});
  font.setPixelSize(font_pixels);
  return font;
}

class FileOpenDialog final : public TOpenDialog {
 public:
  bool Execute(QWidget* parent, QStringList& Files) override {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setDirectory(QDir::currentPath());
    if (dialog.exec() != QDialog::Accepted) return false;
    Files = dialog.selectedFiles();
    return !Files.isEmpty();
  }
};

std::string local_name(const QString& name) { return QFile::encodeName(name).toStdString(); }

}  // namespace

std::unique_ptr<TOpenDialog> MakeFileOpenDialog() { return std::make_unique<FileOpenDialog>(); }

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
  };
  return lines.join("\r\n");
}

// ---- TRadioGroup ----

TRadioGroup::TRadioGroup(QWidget* parent) : QGroupBox(parent) {
  connect(qApp, &QApplication::focusChanged, this, &TRadioGroup::focus_changed);
}

QList<QRadioButton*> TRadioGroup::Items() const { return findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly); }

void TRadioGroup::BindItems() {
  for (QRadioButton* item : Items()) connect(item, &QRadioButton::clicked, this, &TRadioGroup::Click);
  arrange_items();
}

void TRadioGroup::resizeEvent(QResizeEvent* event) {
  QGroupBox::resizeEvent(event);
  arrange_items();
}

// The items share the room below the caption evenly, one below the other, as a radio group
// lays them out; where the caption ends is the style's business.
void TRadioGroup::arrange_items() {
  const QList<QRadioButton*> items = Items();
  if (items.isEmpty()) return;
  const QRect room = contentsRect();
  const int share = room.height() / static_cast<int>(items.size());
  for (int i = 0; i < items.size(); ++i) {
    const int height = std::min(items[i]->sizeHint().height(), share);
    items[i]->setGeometry(room.left() + 4, room.top() + i * share + (share - height) / 2, room.width() - 8, height);
  }
}

int TRadioGroup::ItemIndex() const {
  const QList<QRadioButton*> items = Items();
  for (int i = 0; i < items.size(); ++i)
    if (items[i]->isChecked()) return i;
  return -1;
}

void TRadioGroup::SetItemIndex(int index) {
  const QList<QRadioButton*> items = Items();
  if (index >= 0 && index < items.size()) {
    items[index]->setChecked(true);
    return;
  }
  // No item selected: exclusive buttons refuse to be unchecked one by one.
  for (QRadioButton* item : items) {
    item->setAutoExclusive(false);
    item->setChecked(false);
    item->setAutoExclusive(true);
  }
}

void TRadioGroup::focus_changed(QWidget* old_focus, QWidget* new_focus) {
  // Only a move to another control of this window counts; the window losing the focus does not.
  if (old_focus == nullptr || new_focus == nullptr || !isAncestorOf(old_focus) || isAncestorOf(new_focus)) return;
  if (new_focus->window() != window()) return;
  emit Exit();
}

// ---- TCS_Main ----

TCS_Main::TCS_Main(FileLayer& files, QWidget* parent)
    : QWidget(parent), ReportWindow(files), OpenDialog1(MakeFileOpenDialog()), runner_(files, Jobs) {
  std::string executable = ExecutablePath();
  if (executable.empty()) executable = local_name(QCoreApplication::applicationFilePath());
  SettingsPath = ChooseSettingsPath(executable);
  setupUi(this);
  setup_widgets();
}

TCS_Main::~TCS_Main() {
  stop_ = true;
  runner_.Wait();
  for (std::size_t i = 0; i < runs_.size(); ++i) QApplication::restoreOverrideCursor();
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

  // Read-only, yet with a caret that the keyboard moves, so that it can stand at the end.
  Memo1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  Memo1->setMaximumBlockCount(0);
  // Dropped files go to the window, not into the text.
  Memo1->setAcceptDrops(false);
  Memo1->viewport()->setAcceptDrops(false);

  progress_label->hide();
  progress_bar->hide();
  progress_bar->setRange(0, progress_steps);
  Panel1->installEventFilter(this);
  progress_timer_ = new QTimer(this);
  progress_timer_->setInterval(progress_interval_ms);
  connect(progress_timer_, &QTimer::timeout, this, &TCS_Main::show_progress);

  connect(SB_OpenFile, &QToolButton::clicked, this, &TCS_Main::SB_OpenFileClick);
  connect(SpeedButton1, &QToolButton::clicked, this, &TCS_Main::SpeedButton1Click);
  connect(SpeedButton2, &QToolButton::clicked, this, &TCS_Main::SpeedButton2Click);
  RG_Format->BindItems();
  connect(RG_Format, &TRadioGroup::Click, this, &TCS_Main::RG_FormatExit);
  connect(RG_Format, &TRadioGroup::Exit, this, &TCS_Main::RG_FormatExit);
  new QShortcut(QKeySequence(Qt::Key_Escape), this, [this] { StopRun(); });

  if (const QScreen* screen = this->screen()) move(screen->availableGeometry().center() - rect().center());
}

void TCS_Main::SetOpenDialog(std::unique_ptr<TOpenDialog> dialog) { OpenDialog1 = std::move(dialog); }

QCheckBox* TCS_Main::box_of(Algorithm algorithm) const { return boxes_[static_cast<std::size_t>(algorithm)]; }

// ---- Handlers ----

void TCS_Main::SB_OpenFileClick() {
  if (deferring_starts()) {
    // Taken up when the current file is done; clicks meanwhile ask for one dialog, not several.
    if (std::find(pending_starts_.begin(), pending_starts_.end(), std::nullopt) == pending_starts_.end())
      pending_starts_.push_back(std::nullopt);
    return;
  }
  std::vector<std::string> files;
  if (!choose_files(files)) return;
  start_run(std::move(files));
}

void TCS_Main::SpeedButton1Click() {
  Memo1->clear();
  unshown_.clear();
}

void TCS_Main::SpeedButton2Click() {
  QMessageBox box(QMessageBox::Information, "Information", InformationText(), QMessageBox::Ok, this);
  box.exec();
}

void TCS_Main::LoadIni() {
  const WindowChoices choices = LoadChoices(SettingsPath);
  for (const AlgorithmInfo& row : Algorithms()) box_of(row.algorithm)->setChecked(choices.ticked[static_cast<std::size_t>(row.algorithm)]);
  set_use_base64(choices.base64);
  CB_Upcase->setChecked(choices.upcase);
  RG_Format->SetItemIndex(choices.base64 ? 1 : 0);
}

void TCS_Main::SaveIni() {
  WindowChoices choices;
  for (const AlgorithmInfo& row : Algorithms()) choices.ticked[static_cast<std::size_t>(row.algorithm)] = box_of(row.algorithm)->isChecked();
  choices.upcase = CB_Upcase->isChecked();
  choices.base64 = pending_base64_.value_or(UseBase64);
  SaveChoices(SettingsPath, choices);
}

void TCS_Main::FormShow() { LoadIni(); }

void TCS_Main::FormClose() { SaveIni(); }

void TCS_Main::RG_FormatExit() { set_use_base64(RG_Format->ItemIndex() == 1); }

void TCS_Main::set_use_base64(bool value) {
  // The report reads UseBase64 while it works; a change during a file waits for its end.
  if (file_running_)
    pending_base64_ = value;
  else
    UseBase64 = value;
}

void TCS_Main::ReportFiles(const QStringList& names) {
  std::vector<std::string> files;
  for (const QString& name : names) files.push_back(local_name(name));
  if (files.empty()) return;
  if (deferring_starts())
    pending_starts_.emplace_back(std::move(files));
  else
    start_run(std::move(files));
}

void TCS_Main::StopRun() {
  if (!Running()) return;
  stopping_ = true;
  stop_ = true;
  pending_starts_.clear();
}

bool TCS_Main::choose_files(std::vector<std::string>& files) {
  QStringList names;
  if (!OpenDialog1 || !OpenDialog1->Execute(this, names)) return false;
  files.clear();
  for (const QString& name : names) files.push_back(local_name(name));
  return !files.empty();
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
  abandon_runs();
  QWidget::closeEvent(event);
}

void TCS_Main::dragEnterEvent(QDragEnterEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); }))
    event->acceptProposedAction();
}

void TCS_Main::dropEvent(QDropEvent* event) {
  QStringList names;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) names.push_back(url.toLocalFile());
  if (names.isEmpty()) return;
  event->acceptProposedAction();
  ReportFiles(names);
}

bool TCS_Main::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Panel1 && event->type() == QEvent::Resize) place_progress();
  return QWidget::eventFilter(watched, event);
}

// ---- Runs ----

void TCS_Main::start_run(std::vector<std::string> files) {
  const bool first = runs_.empty();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  UseBase64 = RG_Format->ItemIndex() == 1;
  pending_base64_.reset();
  begin_update();
  runs_.push_back(Run{std::move(files), 0});
  if (first) {
    stopping_ = false;
    stop_ = false;
    progress_label->show();
    progress_bar->show();
    progress_timer_->start();
  }
  advance();
}

void TCS_Main::advance() {
  while (!runs_.empty()) {
    const Run& run = runs_.back();
    if (!stopping_ && run.next < run.files.size()) {
      start_file();
      return;
    }
    finish_run();
  }
  progress_timer_->stop();
  progress_label->hide();
  progress_bar->hide();
  stopping_ = false;
  stop_ = false;
  emit RunFinished();
}

void TCS_Main::start_file() {
  Run& run = runs_.back();
  const std::size_t index = run.next++;
  choices_ = Choices{};
  for (const AlgorithmInfo& row : Algorithms()) choices_.ticked.set(row.algorithm, box_of(row.algorithm)->isChecked());
  choices_.upcase = CB_Upcase->isChecked();
  PendingText.clear();
  done_bytes_ = 0;
  file_size_ = 0;
  progress_label->setText(QString("File %1 of %2").arg(index + 1).arg(run.files.size()));
  progress_bar->setValue(0);
  file_running_ = true;
  const unsigned serial = ++file_serial_;
  RunControl control;
  control.stop = &stop_;
  control.progress = [this](std::size_t, std::int64_t done, std::int64_t size) {
    done_bytes_.store(done, std::memory_order_relaxed);
    file_size_.store(size, std::memory_order_relaxed);
  };
  runner_.Start({run.files[index]}, choices_.ticked, std::move(control), [this, serial](std::size_t, FileResult&& result) {
    QMetaObject::invokeMethod(this, [this, serial, result = std::move(result)] { file_done(serial, result); },
                              Qt::QueuedConnection);
  });
}

void TCS_Main::file_done(unsigned serial, const FileResult& result) {
  if (!file_running_ || serial != file_serial_) return;
  file_running_ = false;
  if (!UseBase64) HexInCaps = choices_.upcase;
  PendingText = ReportBlock(result, ValueFormat{UseBase64, choices_.upcase}, "\r\n");
  append_block();
  if ((runs_.back().next - 1) % redraw_every == 0) {
    end_update();
    begin_update();
  }
  if (pending_base64_) {
    UseBase64 = *pending_base64_;
    pending_base64_.reset();
  }
  // Where a run done between events would let them in: the actions asked for during the file.
  in_pump_ = true;
  while (!stopping_ && !pending_starts_.empty()) {
    std::optional<std::vector<std::string>> start = std::move(pending_starts_.front());
    pending_starts_.pop_front();
    std::vector<std::string> files;
    if (start)
      files = std::move(*start);
    else if (!choose_files(files))
      continue;
    in_pump_ = false;
    start_run(std::move(files));
    return;
  }
  in_pump_ = false;
  advance();
}

void TCS_Main::finish_run() {
  runs_.pop_back();
  end_update();
  QApplication::restoreOverrideCursor();
  Memo1->setFocus();
  QTextCursor caret = Memo1->textCursor();
  caret.movePosition(QTextCursor::End);
  Memo1->setTextCursor(caret);
}

void TCS_Main::abandon_runs() {
  if (!Running()) return;
  StopRun();
  runner_.Wait();
  // The stop makes advance finish every run at once; the stopped file's block goes with the window.
  file_running_ = false;
  advance();
}

void TCS_Main::append_block() {
  QString block = QFile::decodeName(QByteArray::fromStdString(PendingText));
  block.replace("\r\n", "\n");
  unshown_ += block;
}

void TCS_Main::begin_update() { ++update_depth_; }

// The blocks reach the output area at its redraw points only. Holding them back, rather than
// holding back the painting, leaves the area free to repaint what it shows (after a dialog over
// it, a scroll, a resize) while a long file is read.
void TCS_Main::end_update() {
  if (--update_depth_ > 0) return;
  if (!unshown_.isEmpty()) {
    // At the end, whatever the user has selected: the text is never taken and set whole.
    QTextCursor end(Memo1->document());
    end.movePosition(QTextCursor::End);
    end.insertText(unshown_);
    unshown_.clear();
  }
  ++redraw_count_;
  emit MemoRedrawn();
}

void TCS_Main::show_progress() {
  const std::int64_t size = file_size_.load(std::memory_order_relaxed);
  const std::int64_t done = std::min(done_bytes_.load(std::memory_order_relaxed), size);
  progress_bar->setValue(size > 0 ? static_cast<int>(done * progress_steps / size) : 0);
}

void TCS_Main::place_progress() {
  const int bottom = Panel1->height();
  progress_label->move(progress_label->x(), bottom - 36);
  progress_bar->move(progress_bar->x(), bottom - 18);
}
