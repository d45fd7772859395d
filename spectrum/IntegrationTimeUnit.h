#pragma once

#include <QString>

class QSettings;

// The unit in which the quick settings bar shows the integration time. The
// value itself is always kept and passed on in milliseconds.
enum IntegrationTimeUnit {
    UnitMicroseconds = 0,
    UnitMilliseconds = 1,
    UnitSeconds = 2,
};

// "us", "ms" or "s"; any other value counts as milliseconds.
QString integrationTimeUnitSuffix(int unit);
double msToUnitValue(double ms, int unit);
double unitValueToMs(double value, int unit);
// Decimals the bar shows a value with: 6 for seconds, else 3.
int integrationTimeUnitDecimals(int unit);

// The operator's own settings store (organisation and application
// "Orvanta", native format, user scope).
QSettings *createUserSettings();
// "ui/integrationTimeUnit": "us" or "s" (any case, blanks around ignored);
// anything else, a missing key included, is milliseconds.
int loadIntegrationTimeUnit(QSettings &settings);
void saveIntegrationTimeUnit(QSettings &settings, int unit);
