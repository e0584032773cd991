// program_icon: the program's icon, a page with a green tick, drawn in code so that the window and
// the installed icon theme files show one picture.
#pragma once

#include <QIcon>
#include <QImage>

#include <array>

// The square sizes in pixels drawn for the window and installed in the hicolor icon theme.
inline constexpr std::array program_icon_sizes{16, 22, 24, 32, 48, 64, 128, 256};

// The picture at size x size pixels, on a transparent ground. Needs no running application: it
// paints into a QImage, so a build-time tool can write the theme's files with it.
QImage program_icon_image(int size);

// Every size of program_icon_sizes, for the window's icon.
QIcon program_icon();
