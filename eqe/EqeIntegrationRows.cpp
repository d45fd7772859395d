/*
 * Turns the typed variable-integration-time rows into checked ranges and fills in new rows. Both
 * checkEqeIntegrationRows and nextEqeIntegrationRow read the cells through parseNumber and measure
 * against eqeSweepSpan, so a reverse sweep behaves like a forward one. Numbers are written back
 * with eqeRowNumberText, keeping cells and messages in the same 12-digit form.
 */
#include "eqe/EqeIntegrationRows.h"

#include <algorithm>
#include <cmath>

namespace {

bool parseNumber(const QString &text, double *value)
{
    bool ok = false;
    *value = text.trimmed().toDouble(&ok);
    // Text that parses but is not finite is refused as well.
    return ok && std::isfinite(*value);
}

} // namespace

EqeSweepSpan eqeSweepSpan(double sweepStart, double sweepEnd)
{
    return {std::min(sweepStart, sweepEnd), std::max(sweepStart, sweepEnd)};
}

QString eqeRowNumberText(double value)
{
    return QString::number(value, 'g', 12);
}

EqeIntegrationRowsCheck checkEqeIntegrationRows(const QList<EqeIntegrationRowText> &rows, double sweepStart,
                                                double sweepEnd)
{
    EqeIntegrationRowsCheck check;
    const EqeSweepSpan span = eqeSweepSpan(sweepStart, sweepEnd);
    // A refusal clears the ranges accepted so far, so a failed check never returns a partial list.
    const auto refuse = [&check](int row, const QString &message) {
        check.ranges.clear();
        check.failedRow = row;
        check.message = message;
        return check;
    };
    for (int i = 0; i < rows.size(); ++i) {
        const EqeIntegrationRowText &row = rows.at(i);
        // A row with any blank cell counts as unfinished and neither adds a range nor blocks the
        // rows after it.
        if (row.start.trimmed().isEmpty() || row.end.trimmed().isEmpty() || row.timeMs.trimmed().isEmpty())
            continue;
        const QString number = QString::number(i + 1);
        EqeIntegrationRange range;
        if (!parseNumber(row.start, &range.start) || !parseNumber(row.end, &range.end)
            || !parseNumber(row.timeMs, &range.integrationTimeMs))
            return refuse(i, QStringLiteral("第 %1 行存在无效数字，请检查后重试。").arg(number));
        if (!(range.start < range.end))
            return refuse(i, QStringLiteral("第 %1 行起始值必须小于终止值。").arg(number));
        // For a sweep from 5 down to 0 the span is 0..5, so a row 1..3 passes and a row 4..6 is
        // refused.
        if (range.start < span.low || range.end > span.high)
            return refuse(i, QStringLiteral("第 %1 行数值超出EQE设置范围 [%2, %3]，请调整。")
                                 .arg(number, eqeRowNumberText(span.low), eqeRowNumberText(span.high)));
        // A start equal to the previous end is accepted, so neighbouring ranges may share a
        // boundary, where eqeIntegrationTimeForSetpoint picks the earlier row.
        if (!check.ranges.isEmpty() && range.start < check.ranges.last().end)
            return refuse(i, QStringLiteral("第 %1 行起始值不得低于上一行终止值 %2。")
                                 .arg(number, eqeRowNumberText(check.ranges.last().end)));
        // Written as !(x > 0), so 0 and negative times are refused.
        if (!(range.integrationTimeMs > 0))
            return refuse(i, QStringLiteral("第 %1 行积分时间必须大于 0。").arg(number));
        check.ranges.append(range);
    }
    check.ok = true;
    return check;
}

EqeIntegrationRowText nextEqeIntegrationRow(const QList<EqeIntegrationRowText> &rows, double sweepStart,
                                            double sweepEnd, double sweepStep, double defaultTimeMs)
{
    const double low = eqeSweepSpan(sweepStart, sweepEnd).low;
    double start = low;
    double time = defaultTimeMs;
    // Scans from the bottom for the last row whose end parses. With end 3 and step 0.5, the new
    // start is 3.5, and that row's time is reused when above 0.
    for (int i = rows.size() - 1; i >= 0; --i) {
        double end = 0;
        if (rows.at(i).end.trimmed().isEmpty() || !parseNumber(rows.at(i).end, &end))
            continue;
        double rowTime = 0;
        if (parseNumber(rows.at(i).timeMs, &rowTime) && rowTime > 0)
            time = rowTime;
        start = sweepStep > 0 ? end + sweepStep : low;
        break;
    }
    return {eqeRowNumberText(start), QString(), eqeRowNumberText(time)};
}
