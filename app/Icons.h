// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QIcon>
#include <QPixmap>

class QLabel;
class QWidget;

// The icon resources (SVG drawings compiled into the resources), sharp at every scale.
namespace kalvor {

// Icon resource n, drawn from its SVG at whatever size and pixel ratio it is shown.
QIcon LoadIcon(int iconId);
// Icon resource n as a pixmap of size x size device-independent pixels at the pixel ratio of
// the widget's screen.
QPixmap IconPixmap(int iconId, int size, const QWidget* widget);

inline constexpr int kIconSize = 32;

// Shows icon resource n in a picture control and records its number in the dynamic property
// "iconId".
void ShowIcon(QLabel* picture, int iconId);

} // namespace kalvor
