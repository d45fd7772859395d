#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QScreen;
class QWidget;

// Where and how large a top-level window opens on its screen: 1800 x 960
// preferred, 720 x 480 minimum, both kept inside the screen's available area
// less a 24-pixel margin (but never below 320 x 240), centred in that area.
struct FittedGeometry {
    QSize size {1800, 960};
    QSize minimumSize {720, 480};
    bool move = false;      // false without a screen: the window keeps its place
    QPoint topLeft;
};

// `available` is the screen's available geometry; without a screen the
// preferred and minimum sizes stand and the window is not moved.
FittedGeometry computeFittedGeometry(const QRect &available, bool hasScreen);

// The screen of the window's native window, else the one under the mouse
// cursor, else the primary screen; null when there is none.
QScreen *screenForWindow(QWidget *window);

// Sizes, centres and shows a window (null is ignored); it leaves the
// minimised state.
void showWindowFittedToScreen(QWidget *window);

// True when min(|a|, |b|) >= 10^digits * |a - b|; the difference and the
// minimum are taken in float, the product and the comparison in double.
bool fuzzyEqual(float a, float b, int digits);

// The serial trimmed; a leading "CM" (any case) is dropped when the trimmed
// text has at least 3 characters ("CM123" -> "123", "CM" stays "CM").
QString normalizeSerialKey(const QString &serial);
