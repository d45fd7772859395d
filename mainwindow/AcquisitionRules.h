#pragma once

#include "common/DeviceEntry.h"
#include "common/SpectrumCommon.h"
#include "mainwindow/CommandPacket.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

// The acquisition loop's rules that need no window: the spectrum watchdog's
// time-out, the time the loop gives the pages to answer a frame, the
// identical-frame rule, the maximum count, and what a parameter change does
// to a device's record. The main window applies them.
namespace AcquisitionRules {

// The watchdog ticks this often and never fires before the minimum.
constexpr int kWatchdogTickMs = 1000;
constexpr int kWatchdogMinimumMs = 10000;
// A frame may take 2 x averaging x integration time and this margin.
constexpr int kFrameMarginMs = 5000;
// The pages get at least this long to answer a frame.
constexpr int kPageAnswerMinimumMs = 5000;
// A dark or white-reference capture waits at least this long for its frame.
constexpr int kCaptureWaitMinimumMs = 8000;
// A raw frame equal to its predecessor this many times in a row (the sixth
// equal frame) means the device is no longer delivering new data.
constexpr int kIdenticalFramesOffline = 5;

// The loop's times, all in ms. The program uses the defaults; tests shorten
// them to run the same rules in less time.
struct AcquisitionTimeouts {
    int watchdogTickMs = kWatchdogTickMs;
    int watchdogMinimumMs = kWatchdogMinimumMs;
    int frameMarginMs = kFrameMarginMs;
    int pageAnswerMinimumMs = kPageAnswerMinimumMs;
    int captureWaitMinimumMs = kCaptureWaitMinimumMs;
    int commandPacketSpacingMs = kCommandPacketSpacingMs;
};

// The integer part of 2 x averaging x integration time + marginMs, at least
// atLeastMs. Averaging below 1 counts as 1, an integration time below 1 ms or
// not a number as 1 ms. The time a frame may take before it counts as lost.
int frameTimeoutMs(int averaging, double integrationMs, int atLeastMs, int marginMs = kFrameMarginMs);
// The same, at least 10000 ms.
int spectrumWatchdogTimeoutMs(int averaging, double integrationMs);
// The same for the last activated entry of the map in key order; averaging 1
// and 1000 ms without one; with the watchdog's minimum and the margin of
// `timeouts`.
int spectrumWatchdogTimeoutMs(const QMap<QString, DeviceEntry> &devices,
                              const AcquisitionTimeouts &timeouts = AcquisitionTimeouts());
// True when a request is pending (lastRequestTime > 0) and more than the
// time-out has passed since it.
bool spectrumWatchdogExpired(qint64 nowMs, qint64 lastRequestTime, int timeoutMs);
// How long the loop waits for every open page to answer a frame: the larger
// of minimumMs (5000 ms) and the watchdog's time-out.
int pageAnswerTimeoutMs(int watchdogTimeoutMs, int minimumMs = kPageAnswerMinimumMs);

// The maximum-count test, made before the frame just processed is counted:
// 0 means no limit; with a limit of N a continuous run takes N + 1 frames.
bool maximumCountReached(int maxMeasureCount, int measureCounter);

// Counts raw frames that equal their predecessor exactly (a NaN never equals
// anything); a length change or any differing element starts again.
class IdenticalFrameRule
{
public:
    // Takes the next raw frame of the current device. True when it is the
    // one that marks the device offline: the count has reached 5, and it is
    // reset. The frame is kept (shared, not copied) for the next comparison.
    bool feed(const QList<double> &frame);
    int count() const { return m_count; }
    void reset();

private:
    QList<double> m_last;
    int m_count = 0;
};

// Acquisition parameters.
// Equal within a relative 1e-12 after adding 1 to both, so values near zero
// compare sensibly.
bool sameIntegrationTime(double a, double b);
// The integration time and averaging used for demo spectra.
double demoIntegrationTimeMs(double requested);
int demoAveraging(int requested);
// The record the quick bar shows without a spectrometer.
SpectrumCommon::device_info demoQuickBarRecord(double integrationMs, int averaging);
// True when a value lies below the device's minimum (a minimum of 0 or less
// means none is known).
bool belowMinimumIntegrationTime(double ms, double minimumMs);
// The entry's dark counts as valid: captured and present.
bool darkStillValid(const DeviceEntry &entry);

// The raw spectrum the record holds was taken with the old integration
// time: a real change drops it, so that a dark or white reference taken
// before the next frame arrives is never recorded with the new time.
void dropRawSpectrumOnTimeChange(SpectrumCommon::device_info &info, double ms);
// What a change the device has taken does to the main window's record (a
// new integration time drops the raw spectrum, as above). With profileToo
// the stored profile follows (value and update time); a change applied from
// the command-packet cache leaves the profile alone.
void recordIntegrationTime(DeviceEntry &entry, double ms, bool profileToo, const QDateTime &nowUtc);
void recordAveraging(DeviceEntry &entry, int count, bool profileToo, const QDateTime &nowUtc);
void recordSmoothing(DeviceEntry &entry, int count, const QDateTime &nowUtc);
// The white reference was taken with other settings: its data go, its
// status becomes "失效"; with profileToo the profile no longer claims one.
void invalidateReference(DeviceEntry &entry, bool profileToo);

// Operator texts of the parameter handling.
QString integrationTooSmallText(const QString &serial, double minimumMs, double requestedMs);
QString darkStillInUseToastText(double ms);
QString integrationRefusedText(const QString &serial, double requestedMs, double keptMs, const QString &error);
QString averagingRefusedText(const QString &serial, int requested, int kept, const QString &error);

} // namespace AcquisitionRules
