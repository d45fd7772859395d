#pragma once

// The main window as its tests drive it: the simulated instruments it will
// find, a window brought up over them (optionally with shorter time-outs or
// another acquisition manager), its controls and its runtime log.
// Header-only, for tests that link orv_mainwindow; `child` alone serves any
// test that includes it.

#include "app/AppPaths.h"
#include "mainwindow/MainWindow.h"

#include <QCoreApplication>
#include <QDir>

#include <QByteArray>
#include <QFile>
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <QToolButton>

#include <memory>

#include <dlfcn.h>
#include <cstdint>

namespace MainWindowFixture {

// What the simulated libraries beside the test offer the next window (they
// read their settings at every scan). Everything not given is reset.
struct Simulation {
    QByteArray veltrix = "1";   // ORVANTA_SIM_VELTRIX_DEVICES: a count or a device list
    QByteArray faults;          // ORVANTA_SIM_VELTRIX_FAULTS
    QByteArray ocean = "0";     // ORVANTA_SIM_OCEAN_DEVICES
    QString settingsFile;       // ORVANTA_SIM_VELTRIX_CONFIG
    QByteArray source;          // ORVANTA_SIM_VELTRIX_SOURCE
    double timeScale = 1.0;     // ORVANTA_SIM_VELTRIX_TIME_SCALE: 0.1 takes a tenth of the real time
};

inline void putOrUnset(const char *name, const QByteArray &value)
{
    if (value.isEmpty())
        qunsetenv(name);
    else
        qputenv(name, value);
}

inline void simulate(const Simulation &s)
{
    putOrUnset("ORVANTA_SIM_VELTRIX_DEVICES", s.veltrix);
    putOrUnset("ORVANTA_SIM_VELTRIX_FAULTS", s.faults);
    putOrUnset("ORVANTA_SIM_OCEAN_DEVICES", s.ocean);
    putOrUnset("ORVANTA_SIM_VELTRIX_CONFIG", QFile::encodeName(s.settingsFile));
    putOrUnset("ORVANTA_SIM_VELTRIX_SOURCE", s.source);
    putOrUnset("ORVANTA_SIM_VELTRIX_TIME_SCALE",
               s.timeScale == 1.0 ? QByteArray() : QByteArray::number(s.timeScale, 'g', 6));
}

// The loop's time-outs shortened tenfold: the watchdog ticks every 100 ms and
// fires after at least 1000 ms (2 x averaging x integration time + 500 ms
// when longer), pages get at least 500 ms, a capture waits at least 800 ms.
// Queued settings keep their 100 ms spacing.
inline MainWindow::Options shortTimeouts()
{
    MainWindow::Options options;
    options.timeouts.watchdogTickMs = 100;
    options.timeouts.watchdogMinimumMs = 1000;
    options.timeouts.frameMarginMs = 500;
    options.timeouts.pageAnswerMinimumMs = 500;
    options.timeouts.captureWaitMinimumMs = 800;
    return options;
}

// A window brought up over what is simulated: discovery answered, the
// bring-up done (or the discovery wait over).
inline std::unique_ptr<MainWindow> bringUp(const MainWindow::Options &options = MainWindow::Options())
{
    auto w = std::make_unique<MainWindow>(options);
    w->initDevice(nullptr, nullptr);
    return w;
}

inline QToolButton *button(MainWindow &w, const QString &name)
{
    return w.findChild<QToolButton *>(name);
}

inline QToolButton *button(MainWindow &w, const char *name)
{
    return button(w, QString::fromLatin1(name));
}

// A named child of a page or panel; the test ends at once when there is none.
template <typename T>
T *child(QObject *parent, const QString &name)
{
    T *found = parent->findChild<T *>(name);
    if (!found)
        qFatal("no child %s", qPrintable(name));
    return found;
}

// Presses a button of the form as the operator would.
inline void press(MainWindow &w, const QString &name)
{
    if (QToolButton *b = button(w, name))
        b->click();
}

inline bool idle(MainWindow &w)
{
    return w.measureStatusValue() == SpectrumCommon::MS_IDLE;
}

inline QString runtimeLog(MainWindow &w)
{
    return w.runtimeLogView()->toPlainText();
}

inline QStringList logLines(MainWindow &w)
{
    return runtimeLog(w).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Runtime-log lines that contain `fragment`.
inline int countLines(MainWindow &w, const QString &fragment)
{
    int n = 0;
    for (const QString &line : logLines(w))
        n += line.contains(fragment) ? 1 : 0;
    return n;
}

// The probe panel's settings file in the user's config folder.
inline QString probeSettingsFile()
{
    return QDir(appPaths().configDir()).filePath(QStringLiteral("setting_probe.ini"));
}

// Forgets the source meter the panel remembers (its last resource among
// them), so a window starts as on a PC that never had one; its automatic
// connection then finds the simulated 2450 by its USB name.
inline void forgetSourceMeter()
{
    QDir dir(appPaths().configDir());
    for (const QString &name :
         dir.entryList({QStringLiteral("sourcemeter_last_cfg.ini"), QStringLiteral("setting_2450_*.ini")}, QDir::Files))
        dir.remove(name);
}

// The light in front of simulated spectrometer `serial`, through the
// library the program has loaded from beside the test.
inline bool setLight(const QString &serial, const char *source)
{
    static void *handle = dlopen(QFile::encodeName(QCoreApplication::applicationDirPath()
                                                   + QStringLiteral("/libVeltrixDirect.so")).constData(),
                                 RTLD_NOW | RTLD_LOCAL);
    auto set = handle ? reinterpret_cast<int32_t (*)(const char *, const char *)>(dlsym(handle, "veltrix_sim_set_source"))
                      : nullptr;
    return set && set(serial.toLatin1().constData(), source) == 0;
}

// Before each window: one simulated spectrometer, no probe settings and no
// remembered source meter, and no serial ports but the ones a test maps.
inline void freshInstruments()
{
    simulate({.veltrix = "1"});
    QFile::remove(probeSettingsFile());
    forgetSourceMeter();
    qunsetenv("ORVANTA_SERIAL_MAP");
    qputenv("ORVANTA_SERIAL_AUTOSCAN", "0");
}

} // namespace MainWindowFixture
