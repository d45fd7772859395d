/*
 * Opens a top-level window at a size fitted to its screen. It picks a screen: the window's own,
 * else the one under the cursor, else the primary. The pure function computeFittedGeometry turns
 * that screen's available area into a size, a minimum size and a centred position, and
 * showWindowFittedToScreen applies them and shows the window. Two small helpers sit alongside: a
 * relative float comparison and a serial-key normaliser.
 */
#include "mainwindow/WindowFitting.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kPreferredWidth = 1800;
constexpr int kPreferredHeight = 960;
constexpr int kMinimumWidth = 720;
constexpr int kMinimumHeight = 480;

// Rounds to the nearest integer, halves away from zero.
int roundHalfAway(double v)
{
    return static_cast<int>(std::round(v));
}
} // namespace

FittedGeometry computeFittedGeometry(const QRect &available, bool hasScreen)
{
    FittedGeometry g;
    if (!hasScreen)
        return g;
    const int aw = available.width();
    const int ah = available.height();
    // Example: available 1366 x 728 at (0, 0): maxW 1342, maxH 704; width max(720, min(1342,
    // round(1284.04))) = 1284; height max(480, min(704, round(655.2))) = 655; top-left
    // ((1366-1284)/2, (728-655)/2) = (41, 36).
    const int maxW = std::max(aw - 24, 320);
    const int maxH = std::max(ah - 24, 240);
    // The minimum is capped by the maximum, so on a tiny screen the window still fits. With aw =
    // 300, maxW is floored to 320, both the minimum and the width become 320, and the window is
    // wider than the screen.
    g.minimumSize = QSize(std::min(kMinimumWidth, maxW), std::min(kMinimumHeight, maxH));
    const int width = std::max(g.minimumSize.width(),
                               std::min(std::min(kPreferredWidth, maxW), roundHalfAway(aw * 0.94)));
    const int height = std::max(g.minimumSize.height(),
                                std::min(std::min(kPreferredHeight, maxH), roundHalfAway(ah * 0.90)));
    g.size = QSize(width, height);
    // An available rectangle with zero width and height leaves the window where it is.
    if (!available.isNull()) {
        g.move = true;
        g.topLeft = QPoint(available.x() + (aw - width) / 2, available.y() + (ah - height) / 2);
    }
    return g;
}

QScreen *screenForWindow(QWidget *window)
{
    if (window) {
        if (QWindow *handle = window->windowHandle()) {
            if (QScreen *s = handle->screen())
                return s;
        }
    }
    if (QScreen *s = QGuiApplication::screenAt(QCursor::pos()))
        return s;
    return QGuiApplication::primaryScreen();
}

void showWindowFittedToScreen(QWidget *window)
{
    if (!window)
        return;
    QScreen *screen = screenForWindow(window);
    const QRect available = screen ? screen->availableGeometry() : QRect();
    const FittedGeometry g = computeFittedGeometry(available, screen != nullptr);
    window->resize(g.size);
    window->setMinimumSize(g.minimumSize);
    // Clears only the minimised bit; a maximised or full-screen state is kept.
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    if (g.move)
        window->move(g.topLeft);
    window->show();
}

// Example with digits 2: 100 and 100.5 give 100 >= 50, true; 1 and 1.5 give 1 >= 50, false. Two
// zeros are equal, but zero against any nonzero value is not.
bool fuzzyEqual(float a, float b, int digits)
{
    const float difference = std::fabs(a - b);
    const float smaller = std::min(std::fabs(a), std::fabs(b));
    return static_cast<double>(smaller) >= std::pow(10.0, digits) * static_cast<double>(difference);
}

QString normalizeSerialKey(const QString &serial)
{
    const QString t = serial.trimmed();
    // The length test applies to the trimmed text, so "  CM " stays "CM".
    if (t.size() >= 3 && t.startsWith(QLatin1String("CM"), Qt::CaseInsensitive))
        return t.mid(2);
    return t;
}
