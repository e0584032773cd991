// The window's file dialogs behind seams that tests answer with files of their own, and file names
// as bytes from URLs.
#pragma once

#include <QString>

#include <memory>
#include <string>
#include <vector>

class QUrl;
class QWidget;

// InitialDir is the folder a dialog opens in; the window sets it before every Execute. Names are
// full path names in the bytes the file system holds, so that a name that is not valid UTF-8
// comes through whole.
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
// The folder to audit (Files: the one folder chosen).
std::unique_ptr<TOpenDialog> MakeFolderDialog();

// A file name as bytes from a dropped or chosen URL: its percent-encoded path decoded to bytes,
// which a name that is not valid UTF-8 survives (QUrl::toLocalFile does not).
std::string LocalNameOf(const QUrl& url);
