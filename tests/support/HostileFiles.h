#pragma once

// Files no spectrometer and no version of the program wrote, as other
// programs, copies from old lab PCs and disk errors leave them in the
// per-user folders, and files the operator picks that are far larger than
// any the program writes: generated where they are needed, never stored.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QString>

namespace HostileFiles {

// A dark.csv or reference.csv of `rows` rows in the form the program writes
// ("integration_time,100.000", then "<nm>,<value>" per row), written in
// pieces: 10 million rows make about 129 MB.
inline bool writeHugeCorrectionCsv(const QString &path, qint64 rows)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray chunk = "\xEF\xBB\xBFintegration_time,100.000\n";
    chunk.reserve(1 << 20);
    for (qint64 i = 0; i < rows; ++i) {
        chunk += QByteArray::number(200.0 + double(i % 900000) / 1000.0, 'g', 6);
        chunk += ',';
        chunk += QByteArray::number(1000 + i % 97);
        chunk += '\n';
        if (chunk.size() > (1 << 20) - 64) {
            if (file.write(chunk) != chunk.size())
                return false;
            chunk.clear();
        }
    }
    return file.write(chunk) == chunk.size();
}

// An integration-time rule file whose one rule sits `depth` elements deep.
inline QByteArray deeplyNestedRules(int depth)
{
    QByteArray xml;
    xml.reserve(qsizetype(depth) * 7 + 64);
    for (int i = 0; i < depth; ++i)
        xml += "<a>";
    xml += "<Default minMs=\"5\"/>";
    for (int i = 0; i < depth; ++i)
        xml += "</a>";
    return xml;
}

// Puts values into a profile.ini that no device and no setting of the
// program accepts (the file is created when missing).
inline bool writeHostileProfileValues(const QString &profileIni)
{
    QDir().mkpath(QFileInfo(profileIni).absolutePath());
    QSettings ini(profileIni, QSettings::IniFormat);
    ini.setValue(QStringLiteral("Acquisition/averaging"), 2147483647);
    ini.setValue(QStringLiteral("Acquisition/integrationTimeMs"), 1e308);
    ini.setValue(QStringLiteral("Acquisition/smoothing"), 2147483647);
    ini.setValue(QStringLiteral("Display/startNm"), 1e-300);
    ini.setValue(QStringLiteral("Display/endNm"), 1e308);
    ini.setValue(QStringLiteral("Tec/setpointC"), 1e308);
    ini.sync();
    return ini.status() == QSettings::NoError;
}

// Writes `head`, then the lines `line(i, out)` appends for i from 0 to
// `lines`, in pieces of about 1 MB.
template <typename Line>
inline bool writeLines(const QString &path, const QByteArray &head, qint64 lines, Line line)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray chunk = head;
    chunk.reserve(1 << 20);
    for (qint64 i = 0; i < lines; ++i) {
        line(i, chunk);
        if (chunk.size() > (1 << 20) - 256) {
            if (file.write(chunk) != chunk.size())
                return false;
            chunk.clear();
        }
    }
    return file.write(chunk) == chunk.size();
}

// A lamp file of `points` distinct wavelengths ("<nm> <value>" per line,
// 200 nm on in steps of 0.0001 nm): 8 million points make about 168 MB.
inline bool writeHugeLampFile(const QString &path, qint64 points)
{
    return writeLines(path, "# lamp\n", points, [](qint64 i, QByteArray &out) {
        out += QByteArray::number(200.0 + double(i) * 1e-4, 'f', 4);
        out += ' ';
        out += QByteArray::number(1.0e-3 + double(i % 1000) * 1e-6, 'e', 6);
        out += '\n';
    });
}

// A single-type spectrum file (.sc and the like) as the spectrum page saves
// it, with `rows` distinct wavelengths: 10 million rows make about 135 MB.
inline bool writeHugeSpectrumFile(const QString &path, qint64 rows)
{
    return writeLines(path, "\xEF\xBB\xBFSerialNumber,HUGE01\nTimeStamp,2026-01-02 03:04:05\nWavelengths,Values\n", rows,
                      [](qint64 i, QByteArray &out) {
                          out += QByteArray::number(200.0 + double(i) * 1e-4, 'f', 4);
                          out += ',';
                          out += QByteArray::number(1000 + i % 4000);
                          out += '\n';
                      });
}

// A file of `bytes` zero bytes that takes no room on disk (a sparse file):
// larger than any bound, written in no time.
inline bool writeSparseFile(const QString &path, qint64 bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.resize(bytes);
}

// A sys.conf of `experiments` complete experiment sections as the program
// writes them (nineteen keys each, folders under `folder`), the last one the
// default: 100,000 experiments make about 47 MB.
inline bool writeManyExperimentsSysConf(const QString &path, int experiments, const QString &folder)
{
    const QByteArray base = folder.toUtf8();
    const QByteArray head = "[Experiment]\nCount=" + QByteArray::number(experiments) + "\n[Default]\nName=Experiment_"
        + QByteArray::number(experiments - 1) + "\n";
    return writeLines(path, head, experiments, [&base](qint64 i, QByteArray &out) {
        const QByteArray n = QByteArray::number(i);
        out += "[Experiment_" + n + "]\nName=Run " + n + "\nPath=" + base + "/Run " + n
            + "\nIntegrationTime=10\nAveraging=5\nSmoothing=3\nMinWavelengthRange=380.000\n"
              "MaxWavelengthRange=780.000\nMinScopeRange=-3000.000\nMaxScopeRange=200000.000\n"
              "MinScopeDarkRange=-3000.000\nMaxScopeDarkRange=200000.000\nMinAbsorbanceRange=-0.100\n"
              "MaxAbsorbanceRange=3.000\nMinTransmissionRange=-10.000\nMaxTransmissionRange=120.000\n"
              "MinReflectionRange=-10.000\nMaxReflectionRange=120.000\nMinPowerRange=-10.000\n"
              "MaxPowerRange=120.000\n";
    });
}

} // namespace HostileFiles
