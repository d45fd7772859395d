#pragma once

#include "dialogs/DisplayPreferences.h"

#include <QChar>
#include <QList>
#include <QString>
#include <Qt>

class QBoxLayout;
class QScrollArea;
class QWidget;

// Small helpers every plotting page shares: axis auto-range, the largest
// finite value of a series, numbers with units, the axis texts of the EQE
// metrics and the sideways-scrolling strip for wide tool rows. None keeps
// state; all run in the GUI thread.

struct AxisRange
{
    bool valid = false;   // false: the series held no finite value
    double lower = 0.0;
    double upper = 0.0;
};

// The range around the finite values (NaN and infinities skipped), centred
// on the data, with `margin` of the span added on each side. The span is the
// largest of the data's spread, minSpan and |centre| * relativeSpan; negative
// or NaN parameters count as 0. A flat series without a span gets a small pad.
AxisRange computeAxisRange(const QList<double> &values, double margin, double minSpan, double relativeSpan);

// The largest finite value, never below 0.
double maxFiniteOrZero(const QList<double> &values);

// value in fixed notation (NaN and infinities as 0, negative decimals as 0),
// followed by one space and the unit when the unit is not empty.
QString formatValueWithUnit(double value, const QString &unit, int decimals);

// A copy of text with ch appended.
QString stringWithChar(const QString &text, QChar ch);

struct EqeMetricLabels
{
    QString title;       // curve and legend name
    QString xAxisLabel;
    QString yAxisLabel;
    QString unit;
};

namespace DisplayPreferences {
// The texts of one EQE metric; currentAxis picks the x label of the peak
// wavelength (current or voltage). Any other metric gives empty texts.
EqeMetricLabels metricLabels(EqeMetric metric, bool currentAxis);
} // namespace DisplayPreferences

// Puts `widget` into a frameless scroll area that takes its place, stretch
// and alignment in `layout`. Returns the scroll area, or null (and changes
// nothing) when widget or layout is null or the layout does not hold widget.
QScrollArea *wrapInResponsiveScroll(QWidget *widget, QBoxLayout *layout, Qt::Orientation orientation);
// The sideways form: the strip's height is fixed at the content's height
// plus the scroll bar.
QScrollArea *wrapInHorizontalResponsiveScroll(QWidget *widget, QBoxLayout *layout);
