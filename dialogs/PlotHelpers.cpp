/*
 * Holds stateless helpers for the plotting pages. computeAxisRange scans once for the finite
 * minimum and maximum and then derives a centred span. The text helpers format numbers and metric
 * labels. wrapInResponsiveScroll swaps a widget in a box layout for a scroll area that holds it,
 * keeping the widget's slot, stretch and alignment.
 */
#include "dialogs/PlotHelpers.h"

#include <QBoxLayout>
#include <QScrollArea>
#include <QStyle>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {
// Clamps a range parameter: NaN and negative values become 0, so they cannot shrink or flip the
// span.
double nonNegative(double v) { return (std::isnan(v) || v < 0.0) ? 0.0 : v; }
} // namespace

AxisRange computeAxisRange(const QList<double> &values, double margin, double minSpan, double relativeSpan)
{
    bool any = false;
    double lo = 0.0, hi = 0.0;
    for (const double v : values) {
        if (!std::isfinite(v))
            continue;
        if (!any) {
            lo = hi = v;
            any = true;
        } else {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    if (!any)
        return {};

    const double m = nonNegative(margin);
    const double s = nonNegative(minSpan);
    const double r = nonNegative(relativeSpan);
    // Halves added, so two huge values of one sign cannot overflow.
    const double mid = hi * 0.5 + lo * 0.5;
    // Worked example: values 10 and 20 with margin 0.1 and the other two parameters 0. Then mid is
    // 15, g is 10 and half is 0.6 × 10 = 6, which gives the range 9 to 21.
    const double g = std::max({hi - lo, s, std::abs(mid) * r});
    if (g > 0.0) {
        const double half = (m + 0.5) * g;
        return {true, mid - half, mid + half};
    }
    // Only reached when every finite value is equal and neither minSpan nor relativeSpan gives a
    // span. A value of 0 is padded by ±1. Otherwise the pad is |value| × max(0.01, margin), at
    // least 1e-12; for example, all values 50 with margin 0 give 49.5 to 50.5.
    const double h = lo == 0.0 ? 1.0 : std::max(1e-12, std::abs(lo) * std::max(0.01, m));
    return {true, lo - h, hi + h};
}

double maxFiniteOrZero(const QList<double> &values)
{
    // Starting at 0 keeps the result non-negative, so an empty or all-negative list gives 0.
    double best = 0.0;
    for (const double v : values)
        if (std::isfinite(v) && v > best)
            best = v;
    return best;
}

QString stringWithChar(const QString &text, QChar ch)
{
    QString out = text;
    out.append(ch);
    return out;
}

QString formatValueWithUnit(double value, const QString &unit, int decimals)
{
    const double v = std::isfinite(value) ? value : 0.0;
    // A negative decimals count is treated as 0, so the number shows no fraction.
    const QString number = QString::number(v, 'f', std::max(decimals, 0));
    if (unit.isEmpty())
        return number;
    // For example, 3.14159 with unit "nm" and 2 decimals gives "3.14 nm".
    return stringWithChar(number, QLatin1Char(' ')) + unit;
}

namespace DisplayPreferences {
EqeMetricLabels metricLabels(EqeMetric metric, bool currentAxis)
{
    const QString densityAxis = QStringLiteral("电流密度(mA/cm²)");
    switch (static_cast<int>(metric)) {
    case Luminance:
        return {QStringLiteral("亮度"), densityAxis, QStringLiteral("亮度(cd/m²)"), QStringLiteral("cd/m²")};
    case Radiance:
        return {QStringLiteral("辐亮度"), densityAxis, QStringLiteral("辐亮度(W/(sr·m²))"),
                QStringLiteral("W/(sr·m²)")};
    case CurrentEfficiency:
        return {QStringLiteral("CE"), densityAxis, QStringLiteral("CE(cd/A)"), QStringLiteral("cd/A")};
    // The peak wavelength is the only metric whose x label depends on currentAxis; the other three
    // share the current-density axis.
    case PeakWavelength:
        return {QStringLiteral("峰值波长"), currentAxis ? QStringLiteral("电流(mA)") : QStringLiteral("电压(V)"),
                QStringLiteral("峰值波长(nm)"), QStringLiteral("nm")};
    default:
        return {};
    }
}
} // namespace DisplayPreferences

QScrollArea *wrapInResponsiveScroll(QWidget *widget, QBoxLayout *layout, Qt::Orientation orientation)
{
    if (!widget || !layout)
        return nullptr;
    const int index = layout->indexOf(widget);
    if (index < 0)
        return nullptr;

    // Stretch, alignment and size hint are read before removeWidget, because removing the widget
    // drops the layout item that holds them.
    const int stretch = layout->stretch(index);
    QLayoutItem *item = layout->itemAt(index);
    const Qt::Alignment alignment = item ? item->alignment() : Qt::Alignment();
    // The larger of sizeHint and minimumSizeHint becomes the content's minimum along the scrolling
    // direction. When space runs short, the area then shows a scroll bar instead of squeezing the
    // widget.
    const QSize hint = widget->sizeHint().expandedTo(widget->minimumSizeHint());

    layout->removeWidget(widget);
    auto *area = new QScrollArea(layout->parentWidget());
    area->setObjectName(QStringLiteral("responsiveScroll_%1").arg(widget->objectName()));
    area->setFrameShape(QFrame::NoFrame);
    // widgetResizable lets the content widen to fill the area when the area is larger than the
    // content's minimum.
    area->setWidgetResizable(true);

    if (orientation == Qt::Horizontal) {
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        widget->setMinimumWidth(std::max(widget->minimumWidth(), hint.width()));
        // The height is the content height, plus the style's scroll-bar thickness, plus 4 px. For
        // example, a hint of 30 with an extent of 16 gives 50. Setting minimum and maximum to that
        // value pins the strip's height.
        const int height = hint.height() + area->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, area) + 4;
        area->setMinimumHeight(height);
        area->setMaximumHeight(height);
    } else {
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        area->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
        widget->setMinimumHeight(std::max(widget->minimumHeight(), hint.height()));
    }

    area->setWidget(widget);
    // The area goes back in at the widget's old index, with its stretch and alignment, so
    // neighbouring items keep their order.
    layout->insertWidget(index, area, stretch, alignment);
    return area;
}

QScrollArea *wrapInHorizontalResponsiveScroll(QWidget *widget, QBoxLayout *layout)
{
    return wrapInResponsiveScroll(widget, layout, Qt::Horizontal);
}
