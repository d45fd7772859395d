#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariantMap>

// The two display choices the operator sets once and several pages follow:
// the wavelength range in which spectra are shown, and the pair of metric
// curves of the EQE page. Free functions only; nothing here keeps state.
//
// Stored form: QSettings (native format, user scope, organisation and
// application "Orvanta"), group "Display", four keys. Only the display
// settings dialog reads and writes the group.
namespace DisplayPreferences {
Q_NAMESPACE

// The EQE curve metrics; the value is stored by its key text (metricKey).
enum EqeMetric : int {
    Luminance = 0,          // "luminance", against current density
    Radiance = 1,           // "radiance", against current density
    CurrentEfficiency = 2,  // "ce", against current density
    PeakWavelength = 3,     // "peak_wavelength", against current or voltage
};
Q_ENUM_NS(EqeMetric)

struct Settings
{
    double spectrumStartNm = 0.0;
    double spectrumEndNm = 0.0;
    QList<EqeMetric> eqeMetrics;   // [metric A, metric B], in the order chosen

    bool operator==(const Settings &other) const
    {
        return spectrumStartNm == other.spectrumStartNm && spectrumEndNm == other.spectrumEndNm
               && eqeMetrics == other.eqeMetrics;
    }
    bool operator!=(const Settings &other) const { return !(*this == other); }
};

// Where the record lives.
inline constexpr char OrganizationName[] = "Orvanta";
inline constexpr char ApplicationName[] = "Orvanta";
inline constexpr char GroupName[] = "Display";
inline constexpr char KeyStartNm[] = "Spectrum/StartNm";
inline constexpr char KeyEndNm[] = "Spectrum/EndNm";
inline constexpr char KeyMetricA[] = "EQE/MetricA";
inline constexpr char KeyMetricB[] = "EQE/MetricB";

// {startNm, endNm, [Luminance, PeakWavelength]}.
Settings defaultSettings(double startNm, double endNm);
// Both finite and startNm < endNm; no device limits apply.
bool isValidWavelengthRange(double startNm, double endNm);
// Exactly two entries, each 0 to 3, different; either order.
bool isValidMetricPair(const QList<EqeMetric> &metrics);
bool isValidSettings(const Settings &settings);

// The stored key text of a metric; a null string for any other value.
QString metricKey(EqeMetric metric);
// The metric whose key text equals text exactly (case-sensitive, no
// trimming); ok is false (and Luminance returned) otherwise.
EqeMetric metricFromKey(const QString &text, bool *ok = nullptr);

// The record that `values` (keyed by the four key names) describe when they
// are complete and valid, else a copy of fallback.
Settings sanitizeDisplayPreset(const QVariantMap &values, const Settings &fallback);

// Reads the four keys of the group, each without a default (a missing key
// gives an invalid QVariant under its name). `status` receives the settings
// status after the read.
QVariantMap readStoredValues(QSettings::Status *status = nullptr);
// Writes the four keys and syncs; true when the status is NoError afterwards.
// A record that is not valid is refused and nothing is written.
bool writeStoredSettings(const Settings &settings);

} // namespace DisplayPreferences

Q_DECLARE_METATYPE(DisplayPreferences::Settings)
