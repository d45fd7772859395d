#pragma once

#include "lifetest/LifeSourceMeterLink.h"
#include "tests/spectrum/FakeMainWindow.h"

#include <QDateTime>
#include <QStringList>
#include <QTimer>

#include <cmath>
#include <functional>

// A source meter as the life-test run reaches it, with a log of what it was
// told ("SET ...", "OUTP ON", "OUTP OFF", "READ <id>"): an in-process stand-in
// for the cases a connected panel cannot be made to show (refusals, lost
// readings, slow answers).
class FakeLifeLink : public LifeSourceMeterLink
{
    Q_OBJECT
public:
    bool connected = true;
    bool refuseSettings = false;
    bool failOutputOn = false;
    bool answerReads = true;
    bool readSucceeds = true;
    int readDelayMs = 0;
    int offState = SourceMeterOutputOffResult::OutputOffConfirmed;
    double voltage = 3.0;
    double current = 0.020;
    bool outputOn = false;
    int goodReads = 0;   // readings answered with success
    QStringList log;

    bool isConnected() const override { return connected; }
    bool applyOutputSettings(int mode, double level, double limit, QString *error) override
    {
        log << QStringLiteral("SET %1 %2 %3").arg(mode).arg(level).arg(limit);
        if (refuseSettings && error)
            *error = QStringLiteral("limit out of range");
        return !refuseSettings;
    }
    bool switchOutputOn(QString *error) override
    {
        log << QStringLiteral("OUTP ON");
        if (failOutputOn) {
            // What the panel does when the output does not come on.
            log << QStringLiteral("OUTP OFF");
            if (error)
                *error = QStringLiteral("interlock open");
            return false;
        }
        outputOn = true;
        return true;
    }
    bool requestReading(quint64 id) override
    {
        log << QStringLiteral("READ %1").arg(id);
        if (!connected)
            return false;
        if (answerReads)
            QTimer::singleShot(readDelayMs, this, [this, id] {
                if (readSucceeds)
                    ++goodReads;
                emit readingFinished(id, readSucceeds, voltage, current,
                                     readSucceeds ? QString() : QStringLiteral("timeout"));
            });
        return true;
    }
    SourceMeterOutputOffResult confirmOutputOff() override
    {
        log << QStringLiteral("OUTP OFF");
        SourceMeterOutputOffResult r;
        r.state = offState;
        if (offState != SourceMeterOutputOffResult::OutputOffUnreachable)
            outputOn = offState != SourceMeterOutputOffResult::OutputOffConfirmed;
        if (offState == SourceMeterOutputOffResult::OutputOffUnconfirmed)
            r.message = QStringLiteral("still on");
        return r;
    }
    // The last output command switched the output off, and it is off.
    bool endsWithOutputOff() const
    {
        for (auto it = log.crbegin(); it != log.crend(); ++it)
            if (it->startsWith(QLatin1String("OUTP")))
                return *it == QLatin1String("OUTP OFF") && !outputOn;
        return !outputOn;
    }
    int count(const QString &entry) const { return int(log.count(entry)); }
};

// A synthetic LED frame: a Gaussian emission at 550 nm over 380..780 nm on
// a dark baseline; `signal` scales the light.
inline SpectrumCommon::device_info lifeFrame(double signal, double dark = 2000.0, quint64 requestId = 0)
{
    SpectrumCommon::device_info f;
    f.serial_number = QStringLiteral("VX000001");
    f.measure_mode = SpectrumCommon::MM_SINGLE;
    f.request_id = requestId;
    f.integration_time = 100;
    f.averaging = 2;
    f.smoothing = 1;
    for (int i = 0; i <= 400; ++i) {
        const double nm = 380.0 + i;
        const double shape = std::exp(-0.5 * std::pow((nm - 550.0) / 20.0, 2));
        f.wavelengths << nm;
        f.power_data << 0.5 * signal * shape;                       // uW/nm at signal 1
        f.luminous_efficiency << std::exp(-0.5 * std::pow((nm - 555.0) / 42.0, 2));
        f.scope_dark_data << 10000.0 * signal * shape;
        f.scope_data << dark + 10000.0 * signal * shape;
    }
    return f;
}

// The main window as the life test sees it: frames are answered for each
// single-frame request (queued, carrying its id) from `signalAt`, which gets
// the number of frames sent so far.
class LifeFakeMainWindow : public FakeMainWindow
{
    Q_OBJECT
public:
    std::function<double(int)> signalAt = [](int) { return 1.0; };
    // Whether a dark spectrum is subtracted from frame n: without one the
    // main window sends no dark-corrected counts and no optical power.
    std::function<bool(int)> darkAt = [](int) { return true; };
    double dark = 2000.0;
    QList<QPair<QString, QString>> toasts;   // title, text
    bool answerFrames = true;
    int framesSent = 0;
    QList<qint64> frameTimesMs;   // when each frame was sent, ms since the epoch
    int mode = SpectrumCommon::MM_IDLE;
    int idle = 1;
    int measureClicks = 0;
    QList<int> selectedModes;
    QList<QPair<int, int>> restores;   // (mode, idle) handed back after a run
    SpectrumCommon::device_info activeDevice = lifeFrame(1.0);
    SourceMeterForm *panel = nullptr;   // the main window's source-meter panel, once built

    LifeFakeMainWindow()
    {
        nextRequestId = 100;
        active = &activeDevice;
        activeDevice.dark_data = QList<double>(activeDevice.wavelengths.size(), dark);
        darkStatus = QStringLiteral("已采集");
    }
    void showToast(const QString &title, const QString &text, int, bool) override { toasts.append({title, text}); }
    int acquisitionMode() const override { return mode; }
    int isAcquisitionIdle() const override { return idle; }
    SourceMeterForm *sourceMeterForm() const override { return panel; }
    void clickMeasureButton() override { ++measureClicks; }
    void selectAcquisitionMode(int m) override { selectedModes << m; }
    void restoreAcquisition(int m, int i) override { restores << qMakePair(m, i); }
    quint64 requestSpectrumAcquisition(SpectrumCommon::MEASURE_MODE m) override
    {
        const quint64 id = FakeMainWindow::requestSpectrumAcquisition(m);
        if (answerFrames && id != 0)
            QTimer::singleShot(0, this, [this, id] { sendFrame(id); });
        return id;
    }
    // The next frame, answering request `id`.
    void sendFrame(quint64 id)
    {
        frameTimesMs << QDateTime::currentMSecsSinceEpoch();
        const int n = framesSent++;
        SpectrumCommon::device_info f = lifeFrame(signalAt(n), dark, id);
        if (!darkAt(n)) {
            f.scope_dark_data.clear();
            f.power_data.clear();
        }
        emit updateData(f);
    }
};
