#pragma once

#include "tests/support/LogCapture.h"

#include "app/AppPaths.h"
#include "mainwindow/DeviceDataHost.h"
#include "spectrometer/DeviceProfileStore.h"
#include "spectrometer/ProfileFileIo.h"
#include "spectrometer/SpectrometerDeviceInfo.h"
#include "tests/support/TestSandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QTest>

#include <functional>
#include <memory>

// The main window as the dark, reference and calibration handling sees it:
// a device map, a profile copy, an optional profile store, scripted frame
// waits and a record of everything shown to the operator.
class FakeDeviceDataHost : public QObject, public DeviceDataHost
{
public:
    struct Line {
        QString source;
        QString text;
    };
    struct Toast {
        QString title;
        QString text;
        int timeoutMs = 0;
        bool topRight = false;
    };

    // Keyed by serial number; findEntry looks up by that key and activeEntry scans it for the
    // activated flag.
    QMap<QString, DeviceEntry> deviceMap;
    DeviceProfile profile;
    // May be null: registerDevice with withStore false clears it, and profileStore() then hands
    // the code under test no store.
    DeviceProfileStore *store = nullptr;
    bool idle = true;
    // What the frame waits do; without a script they time out.
    std::function<bool()> rawWait;
    std::function<bool()> processedWait;
    // Counted on every call, scripted or not, so a test can check how often the code under test
    // waited.
    int rawWaits = 0;
    int processedWaits = 0;

    QList<Line> lines;
    QList<Toast> toasts;
    QStringList statusMessages;
    QList<int> statusTimeouts;
    int barRefreshes = 0;
    QList<bool> electricDark;

    DeviceEntry *activeEntry() override
    {
        // QMap iterates in key order, so with several activated entries the one with the smallest
        // serial is returned.
        for (auto it = deviceMap.begin(); it != deviceMap.end(); ++it) {
            if (it->info.activated)
                return &it.value();
        }
        return nullptr;
    }
    DeviceEntry *findEntry(const QString &serial) override
    {
        auto it = deviceMap.find(serial);
        return it == deviceMap.end() ? nullptr : &it.value();
    }
    DeviceProfile &currentProfile() override { return profile; }
    DeviceProfileStore *profileStore() override { return store; }
    bool acquisitionIdle() const override { return idle; }
    // The frame is what the script put into the active entry.
    bool waitForRawFrame(QList<double> *spectrum) override
    {
        ++rawWaits;
        const bool arrived = rawWait ? rawWait() : false;
        // The spectrum is filled only when the frame arrived and a target was given; with no
        // active entry it becomes an empty list.
        if (arrived && spectrum) {
            DeviceEntry *entry = activeEntry();
            *spectrum = entry ? entry->info.spectrum_data : QList<double>();
        }
        return arrived;
    }
    bool waitForProcessedFrame() override
    {
        ++processedWaits;
        return processedWait ? processedWait() : false;
    }
    void runtimeLog(const QString &source, const QString &text) override { lines.append({source, text}); }
    void showToast(const QString &title, const QString &text, int timeoutMs, bool topRight) override
    {
        toasts.append({title, text, timeoutMs, topRight});
    }
    void showStatusMessage(const QString &text, int timeoutMs) override
    {
        statusMessages.append(text);
        statusTimeouts.append(timeoutMs);
    }
    void refreshQuickSettingsBar() override { ++barRefreshes; }
    void applyElectricDarkCorrection(bool on) override { electricDark.append(on); }
    QWidget *dialogParent() override { return nullptr; }
    // Timers the code under test parents to this context are destroyed together with the host.
    QObject *timerContext() override { return this; }

    // Matches whole log texts only, not substrings.
    bool logged(const QString &text) const
    {
        for (const Line &l : lines) {
            if (l.text == text)
                return true;
        }
        return false;
    }
    QStringList texts() const
    {
        QStringList all;
        for (const Line &l : lines)
            all.append(l.text);
        return all;
    }
};


// Evenly spaced axis, e.g. wavelengthAxis(3, 400, 0.5) gives 400, 400.5, 401; n of 0 gives an
// empty list.
inline QList<double> wavelengthAxis(int n, double start, double step)
{
    QList<double> v;
    v.reserve(n);
    for (int i = 0; i < n; ++i)
        v.append(start + i * step);
    return v;
}

inline bool writeFileBytes(const QString &path, const QByteArray &bytes)
{
    // Creates the parent directories first; a failure there shows up as open() failing below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // True only if the file opened and every byte was written; Truncate drops any earlier content.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    // A missing or unreadable file gives an empty array, the same as an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A fresh data root per test with its own profile store, and one registered
// spectrometer whose profile the store made (as the bring-up does).
struct DeviceDataFixture {
    TestSandbox box;
    AppPaths paths;
    DeviceProfileStore store;
    FakeDeviceDataHost host;
    QString serial = QStringLiteral("SIM0042");

    // Members initialise in declaration order: the sandbox before the paths that use it, the paths
    // before the store built on them.
    DeviceDataFixture()
        : paths(resolveAppPaths(box.path(QStringLiteral("data")), box.path(QStringLiteral("docs"))))
        , store(paths)
    {
        host.store = &store;
    }

    // Registers the device: its entry is active, its profile loaded (the
    // status texts follow the profile's flags) and copied to the host.
    DeviceEntry &registerDevice(const QList<double> &wavelengths, double integrationTimeMs, bool withStore = true)
    {
        DeviceEntry entry;
        entry.info.serial_number = serial;
        entry.info.vendor = QStringLiteral("oceandirect");
        entry.info.model = QStringLiteral("FLAME-S");
        entry.info.wavelengths = wavelengths;
        entry.info.integration_time = integrationTimeMs;
        entry.info.activated = true;
        // Without the store no profile is loaded, the capture statuses keep their defaults, and
        // the host sees no store for the rest of the test.
        if (withStore) {
            SpectrometerDeviceInfo d;
            d.vendor = entry.info.vendor;
            d.vendorName = entry.info.vendor;
            d.key = serial;
            d.nativeKey = serial;
            d.model = entry.info.model;
            d.wavelengthsNm = wavelengths;
            d.integrationTimeMs = integrationTimeMs;
            QString error;
            // A load failure is only warned about; registration goes on with whatever the entry's
            // profile holds.
            if (!store.loadOrCreateDeviceProfile(d, &entry.profile, &error))
                qWarning() << "profile load failed" << error;
            entry.darkStatus = entry.profile.hasDark ? CaptureStatus::captured() : CaptureStatus::notCaptured();
            entry.referenceStatus =
                entry.profile.hasReference ? CaptureStatus::captured() : CaptureStatus::notCaptured();
        } else {
            host.store = nullptr;
        }
        // Inserting under an existing serial replaces that entry; the returned reference points
        // into the map, not at the local entry.
        host.deviceMap.insert(serial, entry);
        host.profile = entry.profile;
        return host.deviceMap[serial];
    }

    // operator[] inserts a default entry when registerDevice was not called first.
    DeviceEntry &entry() { return host.deviceMap[serial]; }

    // The profile as profile.ini holds it now.
    DeviceProfile storedProfile()
    {
        // Reads the ini at the host profile's path, so it reflects what the code under test wrote;
        // keys not read here keep DeviceProfile defaults.
        ProfileFileIo::IniReader ini(host.profile.profileIniPath);
        DeviceProfile p;
        ProfileFileIo::readBool(ini, QStringLiteral("Data/hasDark"), &p.hasDark);
        ProfileFileIo::readBool(ini, QStringLiteral("Data/hasReference"), &p.hasReference);
        ProfileFileIo::readBool(ini, QStringLiteral("Data/hasCalibration"), &p.hasCalibration);
        ProfileFileIo::readDouble(ini, QStringLiteral("Data/darkIntegrationTimeMs"), &p.darkIntegrationTimeMs);
        ProfileFileIo::readDouble(ini, QStringLiteral("Data/referenceIntegrationTimeMs"),
                                  &p.referenceIntegrationTimeMs);
        return p;
    }
};
