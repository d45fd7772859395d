/*
 * Implements the loop's stateless rules: frame, watchdog and page-answer time-outs, the
 * maximum-count test, demo parameter clamping, the changes a parameter update makes to a
 * DeviceEntry, and the operator texts. The only state is in IdenticalFrameRule, whose last frame
 * and run count persist across feed calls until reset. The map overload of
 * spectrumWatchdogTimeoutMs picks the values and hands them to frameTimeoutMs, whose result
 * pageAnswerTimeoutMs may raise to its own minimum. recordIntegrationTime calls
 * dropRawSpectrumOnTimeChange before it overwrites integration_time, so the comparison sees the
 * old time.
 */
#include "mainwindow/AcquisitionRules.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace AcquisitionRules {

int frameTimeoutMs(int averaging, double integrationMs, int atLeastMs, int marginMs)
{
    const double a = std::max(averaging, 1);
    const double t = std::isnan(integrationMs) ? 1.0 : std::max(integrationMs, 1.0);
    // Example: averaging 4, 100 ms, margin 5000 gives 2 x 4 x 100 + 5000 = 5800, which a 10000 ms
    // minimum then raises to 10000; averaging 10 at 2000 ms gives 45000.
    const double timeout = 2.0 * a * t + double(marginMs);
    // The negated test also sends an infinite integration time here, so the cast below only ever
    // sees a value that fits in an int.
    if (!(timeout < double(std::numeric_limits<int>::max())))
        return std::numeric_limits<int>::max();
    return std::max(static_cast<int>(timeout), atLeastMs);
}

int spectrumWatchdogTimeoutMs(int averaging, double integrationMs)
{
    return frameTimeoutMs(averaging, integrationMs, kWatchdogMinimumMs);
}

int spectrumWatchdogTimeoutMs(const QMap<QString, DeviceEntry> &devices, const AcquisitionTimeouts &timeouts)
{
    int averaging = 1;
    double integration = 1000.0;
    // There is no early break, so each activated entry overwrites the previous one. With none
    // activated and the default times, 2 x 1 x 1000 + 5000 = 7000 is raised to 10000.
    for (auto it = devices.cbegin(); it != devices.cend(); ++it) {
        if (!it->info.activated)
            continue;
        averaging = it->info.averaging;
        integration = it->info.integration_time;
    }
    return frameTimeoutMs(averaging, integration, timeouts.watchdogMinimumMs, timeouts.frameMarginMs);
}

bool spectrumWatchdogExpired(qint64 nowMs, qint64 lastRequestTime, int timeoutMs)
{
    // Strictly greater: exactly timeoutMs after the request is not yet expired, and a time of 0
    // means nothing is pending.
    return lastRequestTime > 0 && nowMs - lastRequestTime > timeoutMs;
}

int pageAnswerTimeoutMs(int watchdogTimeoutMs, int minimumMs)
{
    return std::max(minimumMs, watchdogTimeoutMs);
}

bool maximumCountReached(int maxMeasureCount, int measureCounter)
{
    return maxMeasureCount != 0 && measureCounter >= maxMeasureCount;
}

bool IdenticalFrameRule::feed(const QList<double> &frame)
{
    // An empty last frame (the first feed or after reset) never counts as equal, so a first frame
    // starts the count at 0.
    bool equal = !m_last.isEmpty() && m_last.size() == frame.size();
    if (equal) {
        const double *a = m_last.constData();
        const double *b = frame.constData();
        for (qsizetype i = 0, n = frame.size(); i < n; ++i) {
            // Written as a negated equality so that a NaN on either side counts as a difference.
            if (!(a[i] == b[i])) {
                equal = false;
                break;
            }
        }
    }
    // Trace with six equal frames: counts 0, 1, 2, 3, 4, 5; the sixth returns true and resets to
    // 0. A seventh equal frame then counts 1, so the next report needs five more.
    m_count = equal ? m_count + 1 : 0;
    m_last = frame;
    if (m_count >= kIdenticalFramesOffline) {
        m_count = 0;
        return true;
    }
    return false;
}

void IdenticalFrameRule::reset()
{
    m_last.clear();
    m_count = 0;
}

bool sameIntegrationTime(double a, double b)
{
    // Example: 0 and 1e-13 become 1 and 1 + 1e-13; 1e-13 x 1e12 = 0.1 <= 1, so they compare equal.
    const double x = a + 1.0;
    const double y = b + 1.0;
    return std::abs(x - y) * 1e12 <= std::min(std::abs(x), std::abs(y));
}

double demoIntegrationTimeMs(double requested)
{
    return requested > 1 ? requested : 1.0;
}

int demoAveraging(int requested)
{
    // 256 and above become 255, and anything below 2 becomes 1: 300 gives 255, 0 or -3 give 1, 16
    // stays 16.
    int n = requested >= 256 ? 255 : requested;
    return n < 2 ? 1 : n;
}

SpectrumCommon::device_info demoQuickBarRecord(double integrationMs, int averaging)
{
    SpectrumCommon::device_info info;
    info.serial_number = QStringLiteral("DEMO");
    info.model = QStringLiteral("模拟光谱仪");
    info.integration_time = integrationMs;
    // Clamped again here, so a caller passing 0 or 1000 still shows 1 or 255.
    info.averaging = std::clamp(averaging, 1, 255);
    info.smoothing = 0;
    info.min_integration_time = 0.1;
    info.max_integration_time = 100000.0;
    info.integration_time_increment = 0.1;
    return info;
}

bool belowMinimumIntegrationTime(double ms, double minimumMs)
{
    return minimumMs > 0 && ms < minimumMs;
}

bool darkStillValid(const DeviceEntry &entry)
{
    return entry.darkStatus == CaptureStatus::captured() && !entry.info.dark_data.isEmpty();
}

void recordIntegrationTime(DeviceEntry &entry, double ms, bool profileToo, const QDateTime &nowUtc)
{
    dropRawSpectrumOnTimeChange(entry.info, ms);
    entry.info.integration_time = ms;
    if (profileToo) {
        entry.profile.integrationTimeMs = ms;
        entry.profile.updatedAtUtc = nowUtc;
    }
}

void dropRawSpectrumOnTimeChange(SpectrumCommon::device_info &info, double ms)
{
    // The tolerance means floating noise on the same setting keeps the spectrum; only a real
    // change clears it.
    if (!sameIntegrationTime(ms, info.integration_time))
        info.spectrum_data.clear();
}

void recordAveraging(DeviceEntry &entry, int count, bool profileToo, const QDateTime &nowUtc)
{
    entry.info.averaging = count;
    if (profileToo) {
        entry.profile.averaging = count;
        entry.profile.updatedAtUtc = nowUtc;
    }
}

void recordSmoothing(DeviceEntry &entry, int count, const QDateTime &nowUtc)
{
    entry.info.smoothing = count;
    // Unlike integration time and averaging, smoothing always writes the profile as well.
    entry.profile.smoothing = count;
    entry.profile.updatedAtUtc = nowUtc;
}

void invalidateReference(DeviceEntry &entry, bool profileToo)
{
    entry.info.reference_data.clear();
    // The status becomes invalid even when the profile is left alone.
    entry.referenceStatus = CaptureStatus::invalid();
    if (profileToo)
        entry.profile.hasReference = false;
}

QString integrationTooSmallText(const QString &serial, double minimumMs, double requestedMs)
{
    // Numbers use 'g' with 10 significant digits, so 0.1 prints as "0.1" rather than with trailing
    // zeros.
    return QStringLiteral("当前光谱仪（序列号 %1）的最短积分时间为 %2 ms，\n输入值 %3 ms 低于最短值，设置未生效。")
        .arg(serial, QString::number(minimumMs, 'g', 10), QString::number(requestedMs, 'g', 10));
}

QString darkStillInUseToastText(double ms)
{
    return QStringLiteral("积分时间已修改为 %1 ms，原暗背景仍然生效，但推荐用户重新遮光后保存暗背景以适应新的积分时间。")
        .arg(QString::number(ms, 'g', 12));
}

namespace {
QString withReason(QString text, const QString &error)
{
    // The reason line is added only when the error is not blank, and then in its trimmed form.
    if (!error.trimmed().isEmpty())
        text += QStringLiteral("\n原因：%1").arg(error.trimmed());
    return text;
}
} // namespace

QString integrationRefusedText(const QString &serial, double requestedMs, double keptMs, const QString &error)
{
    return withReason(QStringLiteral("光谱仪（序列号 %1）未接受积分时间 %2 ms，仍使用 %3 ms。")
                          .arg(serial, QString::number(requestedMs, 'g', 10), QString::number(keptMs, 'g', 10)),
                      error);
}

QString averagingRefusedText(const QString &serial, int requested, int kept, const QString &error)
{
    return withReason(QStringLiteral("光谱仪（序列号 %1）未接受平均次数 %2，仍使用 %3。")
                          .arg(serial, QString::number(requested), QString::number(kept)),
                      error);
}

} // namespace AcquisitionRules
