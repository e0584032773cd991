// The platform's file dialogs, giving names as the file system's bytes.
#include "app/window/dialogs.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QUrl>

#include <utility>

namespace {

// The names a file dialog gives, as bytes: through its URLs where it has them (a native dialog
// gives the file system's bytes there), else through its file names.
std::vector<std::string> chosen_names(const QFileDialog& dialog) {
  std::vector<std::string> names;
  for (const QUrl& url : dialog.selectedUrls())
    if (url.isLocalFile()) names.push_back(LocalNameOf(url));
  if (names.empty())
    for (const QString& name : dialog.selectedFiles()) names.push_back(QFile::encodeName(name).toStdString());
  return names;
}

class FileOpenDialog final : public TOpenDialog {
 public:
  FileOpenDialog(QFileDialog::FileMode mode, QString title) : mode_(mode), title_(std::move(title)) {}

  bool Execute(QWidget* parent, std::vector<std::string>& Files) override {
    QFileDialog dialog(parent, title_);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(mode_);
    dialog.setDirectory(QDir(InitialDir).absolutePath());
    if (dialog.exec() != QDialog::Accepted) return false;
    Files = chosen_names(dialog);
    return !Files.empty();
  }

 private:
  QFileDialog::FileMode mode_;
  QString title_;
};

class ReportSaveDialog final : public TSaveDialog {
 public:
  bool Execute(QWidget* parent, std::string& File) override {
    QFileDialog dialog(parent, "Save report as");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDirectory(QDir(InitialDir).absolutePath());
    dialog.selectFile("checksums.txt");
    if (dialog.exec() != QDialog::Accepted) return false;
    const std::vector<std::string> names = chosen_names(dialog);
    if (names.empty()) return false;
    File = names.front();
    return true;
  }
};

}  // namespace

std::unique_ptr<TOpenDialog> MakeFileOpenDialog() {
  return std::make_unique<FileOpenDialog>(QFileDialog::ExistingFiles, QString());
}

std::unique_ptr<TOpenDialog> MakeSumFileDialog() {
  return std::make_unique<FileOpenDialog>(QFileDialog::ExistingFile, "Check a sum file");
}

std::unique_ptr<TSaveDialog> MakeReportSaveDialog() { return std::make_unique<ReportSaveDialog>(); }

std::unique_ptr<TOpenDialog> MakeFolderDialog() {
  return std::make_unique<FileOpenDialog>(QFileDialog::Directory, "Audit a folder");
}

std::string LocalNameOf(const QUrl& url) {
  QByteArray name = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
  // A host other than this one names a share, as QUrl::toLocalFile has it.
  const QString host = url.host();
  if (!host.isEmpty() && host.compare("localhost", Qt::CaseInsensitive) != 0) name.prepend("//" + host.toUtf8());
  return name.toStdString();
}
