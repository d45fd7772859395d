/*
 * Converts integration times between milliseconds and the unit the quick settings bar shows, and
 * keeps that unit in the user's settings as its suffix text. Saving writes the suffix and loading
 * parses it back, so a saved unit comes back unchanged, and an unknown unit is saved and reloaded
 * as milliseconds.
 */
#include "spectrum/IntegrationTimeUnit.h"

#include <QSettings>

namespace {
const char *const kUnitKey = "ui/integrationTimeUnit";
}

QString integrationTimeUnitSuffix(int unit)
{
    switch (unit) {
    case UnitMicroseconds: return QStringLiteral("us");
    case UnitSeconds: return QStringLiteral("s");
    default: return QStringLiteral("ms");
    }
}

// Example: 2.5 ms is 2500 in microseconds and 0.0025 in seconds; unitValueToMs reverses each case
// exactly.
double msToUnitValue(double ms, int unit)
{
    switch (unit) {
    case UnitMicroseconds: return ms * 1000.0;
    case UnitSeconds: return ms / 1000.0;
    default: return ms;
    }
}

double unitValueToMs(double value, int unit)
{
    switch (unit) {
    case UnitMicroseconds: return value / 1000.0;
    case UnitSeconds: return value * 1000.0;
    default: return value;
    }
}

int integrationTimeUnitDecimals(int unit)
{
    // Six decimals in seconds still show whole microseconds, e.g. 0.000001 s.
    return unit == UnitSeconds ? 6 : 3;
}

QSettings *createUserSettings()
{
    return new QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Orvanta"),
                         QStringLiteral("Orvanta"));
}

int loadIntegrationTimeUnit(QSettings &settings)
{
    // The "ms" default makes a missing key fall through to milliseconds.
    const QString text = settings.value(QString::fromLatin1(kUnitKey), QStringLiteral("ms")).toString().trimmed().toLower();
    if (text == QLatin1String("us"))
        return UnitMicroseconds;
    if (text == QLatin1String("s"))
        return UnitSeconds;
    return UnitMilliseconds;
}

void saveIntegrationTimeUnit(QSettings &settings, int unit)
{
    settings.setValue(QString::fromLatin1(kUnitKey), integrationTimeUnitSuffix(unit));
}
