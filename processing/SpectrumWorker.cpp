/*
 * Turns one spectrometer frame into its output lists in a fixed order. It clears every output,
 * copies the raw counts and subtracts a dark of matching length. Only from that dark-corrected
 * data does it derive optical power and the ratio spectra. It then smooths every displayed list
 * and computes the colour figures when observer curves are present. Each problem ORs bits into
 * process_flags and adds a sentence through report. Processing carries on past most problems, so a
 * frame always goes back with whatever could be computed. Two members remember the last dark
 * length and the last mismatch key, so a stream of identical frames logs each dark message only
 * once.
 */
#include "processing/SpectrumWorker.h"

#include "processing/SpectralFormulas.h"
#include "processing/SpectrumMath.h"

#include <QDateTime>
#include <QDebug>
#include <QList>

#include <cmath>
#include <limits>

namespace {

// Marks a sample that could not be computed. It is also dominant_wavelength's starting value, so a
// frame that stops early carries no wavelength rather than a zero.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Sets the flags and appends the sentence unless the text already holds it.
void report(SpectrumCommon::device_info &info, int flags, const QString &text)
{
    // Flags are ORed in even when the sentence is empty or already present. A result with flags 0
    // and an empty error, as a successful step returns, therefore changes nothing.
    info.process_flags |= flags;
    // contains() searches the whole text, so a sentence already reported in this frame is not
    // added a second time.
    if (text.isEmpty() || info.process_errors.contains(text))
        return;
    // Sentences are separated by one space, with none before the first.
    if (!info.process_errors.isEmpty())
        info.process_errors.append(QLatin1Char(' '));
    info.process_errors.append(text);
}

// value(i) for i in [0, n), NaN where it is not finite; `nonFinite` tells
// whether any was.
template <typename Value>
QList<double> finiteOrNaN(qsizetype n, bool *nonFinite, Value value)
{
    // Sized up front and written through data(), so the callback is called once per index, from 0
    // to n-1 in order.
    QList<double> result(n);
    double *out = result.data();
    *nonFinite = false;
    for (qsizetype i = 0; i < n; ++i) {
        const double v = value(i);
        if (std::isfinite(v)) {
            out[i] = v;
        } else {
            out[i] = kNaN;
            *nonFinite = true;
        }
    }
    return result;
}

void smoothList(QList<double> &list, int halfWidth)
{
    // Lists that were never filled, such as the ratio spectra of a frame without a reference, stay
    // empty and unsmoothed.
    if (list.isEmpty())
        return;
    // data() detaches a list still shared with the raw spectrum.
    smoothBoxcar(list.data(), static_cast<int>(list.size()), halfWidth);
}

} // namespace

SpectrumWorker::SpectrumWorker(QObject *parent)
    : QObject(parent)
{
    // Registering the type by name lets QVector<double> values be passed through queued
    // connections, which a worker on its own thread needs.
    qRegisterMetaType<QVector<double>>("QVector<double>");
    registerSpectrumMetaTypes();
}

void SpectrumWorker::onReqDataProcess(SpectrumCommon::device_info info)
{
    // The frame is taken by value, changed in place and emitted. The timestamp is taken after
    // processing, in milliseconds since the epoch, so it marks when the results were ready.
    process(info);
    info.process_time = QDateTime::currentMSecsSinceEpoch();
    emit retDataprocess(info);
}

void SpectrumWorker::process(SpectrumCommon::device_info &info)
{
    // 1. Outputs start empty.
    info.process_flags = 0;
    info.process_errors.clear();
    info.scope_data.clear();
    info.scope_dark_data.clear();
    info.transmission_data.clear();
    info.reflection_data.clear();
    info.absorbance_data.clear();
    info.power_data.clear();
    info.chromaticity_x = 0.0;
    info.chromaticity_y = 0.0;
    info.chromaticity_z = 0.0;
    info.slope_xy = 0.0;
    info.slope_yx = 0.0;
    // Stays NaN unless the colour steps run and set it.
    info.dominant_wavelength = kNaN;

    // 2. Nothing to do without a spectrum.
    const QList<double> &raw = info.spectrum_data;
    if (raw.isEmpty()) {
        // With no samples every output stays empty, and only flag 0x001 and its sentence are
        // returned.
        report(info, 0x001, QStringLiteral("Intensity data is empty."));
        return;
    }
    // Every other per-sample array (dark, coefficients) must have this length.
    const qsizetype n = raw.size();

    // 3. Raw counts, shared until smoothing changes them.
    info.scope_data = raw;
    // Without a dark, the dark-corrected view shows the raw counts. Only a dark of the wrong
    // length clears it.
    info.scope_dark_data = raw;

    // 4. Dark subtraction.
    const QList<double> &dark = info.dark_data;
    // Power and the ratio spectra are only computed from a dark-corrected spectrum, so they stay
    // empty when this remains false.
    bool darkUsable = false;
    if (!dark.isEmpty()) {
        // A dark of another length is not used at all. The dark-corrected list is emptied so raw
        // counts are not shown as corrected.
        if (dark.size() != n) {
            info.scope_dark_data.clear();
            const QString key = QStringLiteral("%1:%2:%3").arg(info.serial_number).arg(dark.size()).arg(n);
            // The warning is logged once per distinct serial and length combination. For example,
            // dark 1024 against intensity 2048 logs once and is not logged again until the key
            // changes.
            if (key != lastDarkMismatchKey) {
                lastDarkMismatchKey = key;
                qWarning("[SPECTRUM_DARK] size mismatch serial=%s dark=%d intensity=%d",
                         qUtf8Printable(info.serial_number), static_cast<int>(dark.size()),
                         static_cast<int>(n));
            }
            report(info, 0x001, QStringLiteral("Dark data must match the intensity length."));
        } else {
            darkUsable = true;
            // A matching dark clears the key, so the same mismatch showing up again later is
            // logged again.
            lastDarkMismatchKey.clear();
            const double *r = raw.constData();
            const double *d = dark.constData();
            bool nonFinite = false;
            // Each sample is raw minus dark. A difference that is not finite, such as inf minus
            // inf, becomes NaN and sets 0x010.
            info.scope_dark_data = finiteOrNaN(n, &nonFinite, [&](qsizetype i) { return r[i] - d[i]; });
            if (nonFinite)
                report(info, 0x010, QStringLiteral("Dark-subtracted spectrum contains a non-finite value."));
            // lastDarkLength starts at -1, so the first subtracting frame always logs, and after
            // that only a change of dark length does.
            if (dark.size() != lastDarkLength) {
                lastDarkLength = dark.size();
                qDebug("[SPECTRUM_DARK] subtract serial=%s dark=%d intensity=%d",
                       qUtf8Printable(info.serial_number), static_cast<int>(dark.size()),
                       static_cast<int>(n));
            }
        }
    } else if (lastDarkLength != 0) {
        // Setting 0 makes the skip message appear once per run of frames without a dark.
        lastDarkLength = 0;
        qDebug("[SPECTRUM_DARK] skip subtract serial=%s dark is empty",
               qUtf8Printable(info.serial_number));
    }

    if (darkUsable) {
        // 5. Optical power: counts per second times the coefficient.
        const QList<double> &coefficients = info.calibration_coefficients;
        if (!coefficients.isEmpty()) {
            const double integrationMs = info.integration_time;
            // Coefficients are matched to samples by position, so their count must equal the
            // spectrum length.
            if (coefficients.size() != info.scope_dark_data.size()) {
                report(info, 0x001, QStringLiteral("Calibration coefficients must match the spectrum length."));
            } else if (!std::isfinite(integrationMs) || !(integrationMs > 0)) {
                report(info, 0x010, QStringLiteral("Integration time must be finite and greater than zero."));
            } else {
                // Counts per second times the coefficient. For example, 100 ms gives 0.1 s, and a
                // corrected count of 500 with coefficient 2e-6 gives 500 / 0.1 * 2e-6 = 0.01.
                const double seconds = integrationMs * 0.001;
                const double *s = info.scope_dark_data.constData();
                const double *c = coefficients.constData();
                bool nonFinite = false;
                info.power_data = finiteOrNaN(n, &nonFinite, [&](qsizetype i) { return s[i] / seconds * c[i]; });
                if (nonFinite)
                    report(info, 0x010, QStringLiteral("Calibrated optical power contains a non-finite value."));
            }
        }

        // 6. Transmission, reflection and absorbance against the white reference.
        if (!info.reference_data.isEmpty()) {
            // The reference is only used together with a usable dark. The three result lists are
            // moved in, and the step's own flags and sentence are merged through report.
            RatioSpectraResult ratios =
                computeRatioSpectra(info.scope_dark_data, info.dark_data, info.reference_data);
            info.transmission_data = std::move(ratios.transmissionPercent);
            info.reflection_data = std::move(ratios.reflectionPercent);
            info.absorbance_data = std::move(ratios.absorbance);
            report(info, ratios.flags, ratios.error);
        }
    }

    // 7. Smoothing of every displayed list; power and ratios above came from
    // the unsmoothed values.
    if (info.smoothing > 0) {
        // The half width is passed on unchanged. smoothBoxcar leaves a list as it is when the
        // width exceeds (count + 1) / 2, so an oversized setting means no smoothing.
        const int h = info.smoothing;
        smoothList(info.scope_data, h);
        smoothList(info.scope_dark_data, h);
        smoothList(info.transmission_data, h);
        smoothList(info.reflection_data, h);
        smoothList(info.absorbance_data, h);
        smoothList(info.power_data, h);
    }

    // 8. Colour figures from the (smoothed) optical power, over the colour
    // window a page has set; without one there is no colour to give.
    if (info.observer_x.isEmpty() && info.observer_y.isEmpty() && info.observer_z.isEmpty())
        return;
    // Negative indices stop the colour steps with 0x002, leaving the chromaticity values at zero
    // and the dominant wavelength at NaN.
    if (info.start_index < 0 || info.end_index < 0) {
        report(info, 0x002, QStringLiteral("Color integration indices are outside the supplied arrays."));
        return;
    }
    // Uses the power list after smoothing, and the fixed white point declared in the header.
    const ChromaticityResult chroma =
        computeChromaticity(info.wavelengths, info.power_data, info.observer_x, info.observer_y,
                            info.observer_z, info.start_index, info.end_index, kWhiteX, kWhiteY);
    info.chromaticity_x = chroma.x;
    info.chromaticity_y = chroma.y;
    info.chromaticity_z = chroma.z;
    info.slope_xy = chroma.slopeXY;
    info.slope_yx = chroma.slopeYX;
    info.dominant_wavelength = chroma.dominantWavelengthNm;
    // The colour step's sentence is recorded before the flag test below, so its failure text still
    // reaches the frame.
    report(info, chroma.flags, chroma.error);

    // 9. Dominant wavelength from the colour-standard tables.
    if (chroma.flags != 0)
        return;
    const SpectrumCommon::device_info &tables = info; // read only: the maps stay shared
    // Runs only when chromaticity returned no flag. Its result replaces the dominant wavelength
    // that the colour step set.
    const DominantWavelengthResult dominant = computeDominantWavelength(
        chroma, tables.slope_xy_table, tables.slope_xy_table_380_477, tables.slope_xy_table_569_579,
        tables.slope_yx_table, tables.slope_yx_table_476_494, tables.slope_yx_table_578_699, kWhiteX,
        kWhiteY);
    info.dominant_wavelength = dominant.wavelengthNm;
    report(info, dominant.flags, dominant.error);
}
