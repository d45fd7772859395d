#pragma once

#include "common/SpectrumCommon.h"

#include <QCoreApplication>
#include <QList>
#include <QMouseEvent>
#include <QWidget>

#include <functional>

// Small frames and gestures shared by the spectrum page tests.
namespace SpectrumTestData {

inline QList<double> ramp(int n, double start, double step)
{
    QList<double> v;
    v.reserve(n);
    for (int i = 0; i < n; ++i)
        v.append(start + step * i);
    return v;
}

inline QList<double> filled(int n, const std::function<double(int)> &f)
{
    QList<double> v;
    v.reserve(n);
    for (int i = 0; i < n; ++i)
        v.append(f(i));
    return v;
}

// A processed frame over n pixels: each display type's list is distinct
// (type t holds (t + 1) * 1000 + i), with the optional dark, reference
// and coefficients of a device that has them.
inline SpectrumCommon::device_info frame(int n, bool dark, bool reference, bool coefficients,
                                         SpectrumCommon::MEASURE_MODE mode = SpectrumCommon::MM_CONTINUE)
{
    SpectrumCommon::device_info info;
    info.serial_number = QStringLiteral("SN-TEST");
    info.measure_mode = mode;
    info.wavelengths = ramp(n, 2000.0, 1.0);   // never taken by the page
    const auto typed = [n](int t) { return filled(n, [t](int i) { return (t + 1) * 1000.0 + i; }); };
    info.scope_data = typed(0);
    info.scope_dark_data = typed(1);
    info.absorbance_data = typed(2);
    info.transmission_data = typed(3);
    info.reflection_data = typed(4);
    info.power_data = typed(5);
    if (dark)
        info.dark_data = filled(n, [](int) { return 10.0; });
    if (reference)
        info.reference_data = filled(n, [](int) { return 5000.0; });
    if (coefficients)
        info.calibration_coefficients = filled(n, [](int) { return 0.5; });
    return info;
}

inline void sendMouse(QWidget *w, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

// Press at `from`, move in two steps, release at `to`, left button.
inline void drag(QWidget *w, QPoint from, QPoint to)
{
    sendMouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton);
    sendMouse(w, QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
    sendMouse(w, QEvent::MouseMove, to, Qt::LeftButton);
    sendMouse(w, QEvent::MouseButtonRelease, to, Qt::NoButton);
}

} // namespace SpectrumTestData
