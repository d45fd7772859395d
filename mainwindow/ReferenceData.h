#pragma once

#include "app/AppPaths.h"
#include "mainwindow/DeviceDataHost.h"
#include "common/SpectrumCommon.h"

#include <QEventLoop>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <optional>

class DeviceCalibrationData;

// ---------------------------------------------------------------------------
// dark.csv and reference.csv
//
// UTF-8 with a byte-order mark; "integration_time,<ms, 3 decimals>" and then
// "<nm>,<value>" per pixel, six significant digits, "\n" line ends (written
// by writeCorrectionCsv of the profile store). A reader takes any file whose
// first row has exactly two fields: field 1 of that row is the integration
// time, every later row gives a wavelength and a value (text that is no
// number reads as 0; rows with fewer than two fields are skipped).
// ---------------------------------------------------------------------------
namespace CorrectionFile {

struct Content {
    double integrationTimeMs = 0;  // field 1 of the first row
    QList<double> wavelengths;
    QList<double> values;
    int skippedRows = 0;           // rows with fewer than two fields
    // Why the file was refused before its end (English), empty when it was
    // read whole: more rows than the device has pixels, a file larger than
    // such a file can be, a line that is far too long.
    QString refusal;
};

// Reads the file in one pass, keeping nothing but the numbers. Nothing when
// the file cannot be read, is empty or its first row does not have exactly
// two fields. With `maxRows` (the device's pixel count) reading stops as
// soon as the file holds one data row more, and a file larger than
// correctionCsvSizeLimit(maxRows) is refused unread; `refusal` says so.
std::optional<Content> read(const QString &path, qsizetype maxRows = -1);

// Index of the first pixel whose wavelengths are not fuzzyEqual at 2 digits
// (1 % in single precision: whether a file belongs to the device); -1 when
// every pixel fits. A shorter list mismatches where it ends.
int firstWavelengthMismatch(const QList<double> &device, const QList<double> &file);
// The largest value, starting from 0: no values, or none above 0, give 0.
double positiveMaximum(const QList<double> &values);
// Index of the first value that is NaN or infinite; -1 when all are finite.
qsizetype firstNonFinite(const QList<double> &values);
// Both paths name one file-system entry (an absent file by its clean path).
bool sameFile(const QString &a, const QString &b);

} // namespace CorrectionFile

// Runs a local event loop until `signal` of `sender` carries the frame of
// `requestId` or `timeoutMs` passes; frames of other requests pass by. The
// frame is handed back in `matched` when given. False at once for request
// id 0 (nothing was requested).
template <typename Sender, typename Signal>
bool waitForFrame(const Sender *sender, Signal signal, quint64 requestId, int timeoutMs,
                  SpectrumCommon::device_info *matchedFrame = nullptr)
{
    if (requestId == 0 || !sender)
        return false;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    bool matched = false;
    const auto connection =
        QObject::connect(sender, signal, &loop, [&](const SpectrumCommon::device_info &info) {
            if (info.request_id != requestId)
                return;
            if (matchedFrame)
                *matchedFrame = info;
            matched = true;
            loop.quit();
        });
    timer.start(timeoutMs);
    loop.exec();
    QObject::disconnect(connection);
    timer.stop();
    return matched;
}

// The dark and white reference of the active spectrometer: capture from a
// frame, the files in the device's profile folder, their restore with the
// checks that they belong to the device and to its integration time, and
// the application of the device's profile at bring-up.
class ReferenceData
{
public:
    enum class Kind { Dark, Reference };

    enum class LoadResult {
        NoDevice,     // no active entry
        NotRead,      // missing, unreadable, empty or another first row
        Mismatch,     // another pixel count or other wavelengths
        Stale,        // taken at another integration time
        NoData,       // no value above 0, or a value or time that is NaN or infinite
        Accepted,
    };

    static constexpr int kFrameWaitMs = 8000;
    static constexpr int kStaleToastDelayMs = 1200;

    explicit ReferenceData(DeviceDataHost &host, const AppPaths &paths = appPaths());

    // The dark and white-reference buttons (serial of the active entry).
    // True when a spectrum was taken as the new dark or reference.
    bool capture(Kind kind, const QString &serial);

    // Writes the file of the active device (its profile's path, else the
    // default place) and records it in the profile. False when nothing was
    // written.
    bool save(Kind kind, QList<double> wavelengths, QList<double> values);

    // Restores a file into the active entry: `path`, else the profile's path,
    // else the default place.
    LoadResult load(Kind kind, const QString &path = QString());

    // Applies the active entry's profile: calibration coefficients, dark,
    // white reference and electric dark.
    void applyDeviceProfile(DeviceCalibrationData &calibration);

    // "dark.csv" / "reference.csv" in the calibration folder of the data root.
    QString defaultPath(Kind kind) const;

private:
    QString profilePath(Kind kind) const;
    void forgetOwnFile(Kind kind, DeviceEntry &entry, const QString &path);

    DeviceDataHost &m_host;
    AppPaths m_paths;
};
