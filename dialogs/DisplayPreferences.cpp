/*
 * Checks, converts and stores the display record. The validation functions define a usable record,
 * and metricKey and metricFromKey map metrics to and from their stored text. sanitizeDisplayPreset
 * turns the raw map of readStoredValues into a record or the caller's fallback.
 * writeStoredSettings refuses anything that validation rejects, so only valid records are written.
 */
#include "dialogs/DisplayPreferences.h"

#include <cmath>

namespace DisplayPreferences {

namespace {
QSettings openStore()
{
    // Built anew on each call, so every read and write sees the current native store under the
    // organisation and application names.
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QString::fromLatin1(OrganizationName),
                     QString::fromLatin1(ApplicationName));
}

bool isMetricValue(int value) { return value >= Luminance && value <= PeakWavelength; }
} // namespace

Settings defaultSettings(double startNm, double endNm)
{
    return Settings{startNm, endNm, {Luminance, PeakWavelength}};
}

bool isValidWavelengthRange(double startNm, double endNm)
{
    return std::isfinite(startNm) && std::isfinite(endNm) && startNm < endNm;
}

bool isValidMetricPair(const QList<EqeMetric> &metrics)
{
    return metrics.size() == 2 && isMetricValue(metrics.at(0)) && isMetricValue(metrics.at(1))
           && metrics.at(0) != metrics.at(1);
}

bool isValidSettings(const Settings &settings)
{
    return isValidWavelengthRange(settings.spectrumStartNm, settings.spectrumEndNm)
           && isValidMetricPair(settings.eqeMetrics);
}

QString metricKey(EqeMetric metric)
{
    // Switching on the int keeps values outside the enumerators on the default branch, which gives
    // the null string.
    switch (static_cast<int>(metric)) {
    case Luminance: return QStringLiteral("luminance");
    case Radiance: return QStringLiteral("radiance");
    case CurrentEfficiency: return QStringLiteral("ce");
    case PeakWavelength: return QStringLiteral("peak_wavelength");
    default: return QString();
    }
}

EqeMetric metricFromKey(const QString &text, bool *ok)
{
    // Only the four real metrics are tried, so the null key of an out-of-range value can never be
    // matched.
    for (int m = Luminance; m <= PeakWavelength; ++m) {
        const auto metric = static_cast<EqeMetric>(m);
        if (text == metricKey(metric)) {
            if (ok)
                *ok = true;
            return metric;
        }
    }
    if (ok)
        *ok = false;
    return Luminance;
}

Settings sanitizeDisplayPreset(const QVariantMap &values, const Settings &fallback)
{
    const QString keys[] = {QString::fromLatin1(KeyStartNm), QString::fromLatin1(KeyEndNm),
                            QString::fromLatin1(KeyMetricA), QString::fromLatin1(KeyMetricB)};
    if (values.isEmpty())
        return fallback;
    // readStoredValues always inserts all four names, so for its maps this passes and a missing
    // key shows up as an invalid QVariant, whose conversions below fail.
    for (const QString &key : keys)
        if (!values.contains(key))
            return fallback;

    const QVariant start = values.value(keys[0]);
    const QVariant end = values.value(keys[1]);
    if (start.metaType().id() == QMetaType::Bool || end.metaType().id() == QMetaType::Bool)
        return fallback;

    bool startOk = false, endOk = false, aOk = false, bOk = false;
    const double startNm = start.toDouble(&startOk);
    const double endNm = end.toDouble(&endOk);
    const EqeMetric a = metricFromKey(values.value(keys[2]).toString(), &aOk);
    const EqeMetric b = metricFromKey(values.value(keys[3]).toString(), &bOk);
    if (!startOk || !endOk || !aOk || !bOk)
        return fallback;

    Settings out{startNm, endNm, {a, b}};
    // The last gate catches values that convert but do not form a record, e.g. start 780 and end
    // 380, a NaN, or the same metric key under both names.
    return isValidSettings(out) ? out : fallback;
}

QVariantMap readStoredValues(QSettings::Status *status)
{
    QSettings settings = openStore();
    settings.beginGroup(QString::fromLatin1(GroupName));
    QVariantMap values;
    for (const char *key : {KeyStartNm, KeyEndNm, KeyMetricA, KeyMetricB})
        values.insert(QString::fromLatin1(key), settings.value(QString::fromLatin1(key)));
    settings.endGroup();
    if (status)
        *status = settings.status();
    return values;
}

bool writeStoredSettings(const Settings &record)
{
    if (!isValidSettings(record))
        return false;
    QSettings settings = openStore();
    settings.beginGroup(QString::fromLatin1(GroupName));
    settings.setValue(QString::fromLatin1(KeyStartNm), record.spectrumStartNm);
    settings.setValue(QString::fromLatin1(KeyEndNm), record.spectrumEndNm);
    settings.setValue(QString::fromLatin1(KeyMetricA), metricKey(record.eqeMetrics.at(0)));
    settings.setValue(QString::fromLatin1(KeyMetricB), metricKey(record.eqeMetrics.at(1)));
    settings.endGroup();
    // sync writes to permanent storage now, so status reports a failed write here rather than
    // later.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

} // namespace DisplayPreferences
