// write_icons: build-time tool that writes the program's icon into a hicolor icon theme folder,
// one PNG per size (FOLDER/NxN/apps/quorvel.png), drawn by the code the window uses.
#include <QDir>
#include <QImage>
#include <QString>

#include <cstdio>

#include "app/window/program_icon.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("Usage: write_icons FOLDER\n", stderr);
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  for (const int size : program_icon_sizes) {
    const QString apps = QStringLiteral("%1/%2x%2/apps").arg(folder).arg(size);
    const QString file = apps + QStringLiteral("/quorvel.png");
    if (!QDir().mkpath(apps) || !program_icon_image(size).save(file, "PNG")) {
      std::fprintf(stderr, "write_icons: cannot write %s\n", qPrintable(file));
      return 1;
    }
  }
  return 0;
}
