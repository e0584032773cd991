// quorvel: the window program; shows the main window and runs the event loop until it is closed.
#include <QApplication>

#include "app/window/chksum_u.h"
#include "app/core/file_layer.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  PosixFileLayer files;
  TCS_Main window(files);
  CS_Main = &window;
  window.show();
  return application.exec();
}
