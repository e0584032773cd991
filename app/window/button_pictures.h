// The speed buttons' pictures: "Calc" (normal and disabled), "Clear" and "Info".
#pragma once

#include <QPixmap>

// A pocket calculator, 16 x 16; grey all over for the disabled state.
QPixmap calc_picture(bool enabled);
// A written page struck through in red, 16 x 16.
QPixmap clear_picture();
// A white "i" on a blue disc, 20 x 20.
QPixmap info_picture();
