/*
 * Helpers for the device-profile tests. ProfileFixture gives each test a sandbox whose "data" and
 * "docs" folders go through resolveAppPaths, and a DeviceProfileStore built over those paths.
 * axis, device and qeDevice build SpectrometerDeviceInfo records on a wavelength axis. writeBytes,
 * correctionCsv, writeCal and setModified lay down files for tests to load, creating parent
 * folders where needed. iniLines reads an INI file back as raw text keyed by "group/key", so tests
 * can check exactly what was written without going through QSettings.
 */
#pragma once

#include "app/AppPaths.h"
#include "processing/CalibrationFile.h"
#include "spectrometer/DeviceProfileStore.h"
#include "tests/support/LogCapture.h"
#include "spectrometer/SpectrometerDeviceInfo.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSettings>
#include <QStringList>
#include <QTest>

// A fresh data root and documents root per test, with the settings stores
// of the sandbox.
struct ProfileFixture {
    TestSandbox box;
    // Declared after box because its initialiser calls box.path(); members are built in
    // declaration order.
    AppPaths paths;
    // Must stay below paths: it is constructed from the resolved AppPaths, and moving it up would
    // hand it an unconstructed object.
    DeviceProfileStore store;

    ProfileFixture()
        : paths(resolveAppPaths(box.path(QStringLiteral("data")), box.path(QStringLiteral("docs"))))
        , store(paths)
    {
    }
    // Absolute path of a file below the data root; data("a/b.csv") is joined onto dataRootPath().
    QString data(const QString &relative) const { return QDir(paths.dataRootPath()).filePath(relative); }
};

// Builds n evenly spaced wavelengths; the defaults give 400, 401, 402, 403, 404.
inline QList<double> axis(int n = 5, double start = 400.0, double step = 1.0)
{
    QList<double> v;
    for (int i = 0; i < n; ++i)
        v.append(start + i * step);
    return v;
}

// vendor fills both vendor and vendorName; the other fields get fixed values that tests compare
// against.
inline SpectrometerDeviceInfo device(const QString &vendor, const QString &key, const QList<double> &wl = axis())
{
    SpectrometerDeviceInfo d;
    d.vendor = vendor;
    d.vendorName = vendor;
    d.key = key;
    d.model = QStringLiteral("QE-PRO");
    d.wavelengthsNm = wl;
    d.integrationTimeMs = 25.0;
    d.scansToAverage = 3;
    d.fullScaleCounts = 200000.0;
    return d;
}

inline SpectrometerDeviceInfo qeDevice(const QList<double> &wl = axis())
{
    return device(QStringLiteral("oceandirect"), QStringLiteral("QEP01234"), wl);
}

// Creates any missing parent folders, then overwrites the file. Returns true only if the open
// succeeded and every byte was written.
inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Writes one "wavelength,value" line per wavelength. An integration_time header comes first only
// when integrationTimeMs is positive, so 0 writes a file without one. For wl {400, 401} and 25 ms
// this gives "integration_time,25", "400,100" and "401,100".
inline QByteArray correctionCsv(const QList<double> &wl, double integrationTimeMs, double value = 100.0)
{
    QByteArray text;
    if (integrationTimeMs > 0)
        text += "integration_time," + QByteArray::number(integrationTimeMs) + "\n";
    for (double w : wl)
        text += QByteArray::number(w, 'g', 17) + "," + QByteArray::number(value) + "\n";
    return text;
}

inline bool writeCal(const QString &path, const QList<double> &wl, double coefficient = 1e-3)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Writes one coefficient per wavelength, all of them equal to coefficient.
    return writeCalibrationFile(path, wl, QList<double>(wl.size(), coefficient));
}

inline bool setModified(const QString &path, const QDateTime &time)
{
    QFile f(path);
    // setFileTime needs an open file, so the file is opened read-write first; the result is false
    // if either step fails.
    return f.open(QIODevice::ReadWrite) && f.setFileTime(time, QFileDevice::FileModificationTime);
}

// "Group/key" -> raw value text, straight from the lines of an INI file.
inline QMap<QString, QString> iniLines(const QString &path)
{
    QMap<QString, QString> map;
    QString group;
    for (const QString &raw : QString::fromUtf8(readTestFile(path)).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        // A "[Group]" line sets the prefix for the keys that follow. Keys before any group get an
        // empty prefix, for example "/key".
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            group = line.mid(1, line.size() - 2);
            continue;
        }
        // Lines with no '=' or starting with '=' (eq 0) are skipped. Nothing is trimmed around
        // '=', and the value keeps everything after the first '=', so "a=b=c" maps a to "b=c".
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0)
            map.insert(group + QLatin1Char('/') + line.left(eq), line.mid(eq + 1));
    }
    return map;
}
