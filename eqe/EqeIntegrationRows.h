#pragma once

#include "eqe/EqeEvaluation.h"

#include <QList>
#include <QString>

// The rows of the variable integration time as the operator types them in
// the More-settings dialog, the rule that fills a new row and the check that
// turns the rows into ranges. Plain functions; the dialog only shows them.

// The three cells of one row, as typed.
struct EqeIntegrationRowText {
    QString start;
    QString end;
    QString timeMs;
};

// What a confirmed table gives: the ranges in table order, or the first
// refusal (its message names the row, counted from 1).
struct EqeIntegrationRowsCheck {
    bool ok = false;
    QList<EqeIntegrationRange> ranges;
    int failedRow = -1;  // 0-based, -1 when ok
    QString message;     // the operator's text of the refusal, empty when ok
};

// The range a sweep covers, lowest setpoint first, whichever way it runs.
struct EqeSweepSpan {
    double low = 0.0;
    double high = 0.0;
};
EqeSweepSpan eqeSweepSpan(double sweepStart, double sweepEnd);

// Numbers in cells and messages: the shortest form with up to 12
// significant digits.
QString eqeRowNumberText(double value);

// Checks the rows top to bottom against the sweep from start to end. A row
// with an empty cell (after trimming) is skipped without a word. A row is
// refused when a cell is not a number, its start is not below its end, it
// leaves the sweep's span, it starts below the end of the row accepted
// before it, or its time is not above 0; the first refusal ends the check.
// The span is taken from the lower to the higher of start and end, so a
// reverse sweep (start above end) accepts the same rows as the forward one.
EqeIntegrationRowsCheck checkEqeIntegrationRows(const QList<EqeIntegrationRowText> &rows, double sweepStart,
                                                double sweepEnd);

// The row "添加" appends: its start follows the last row with a numeric end
// (that end plus the step, or the sweep's low end when the step is not
// above 0), its time is that row's time when above 0, else the default; with
// no such row the sweep's low end and the default time. The end is empty.
EqeIntegrationRowText nextEqeIntegrationRow(const QList<EqeIntegrationRowText> &rows, double sweepStart,
                                            double sweepEnd, double sweepStep, double defaultTimeMs);
