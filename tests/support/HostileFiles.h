#pragma once

// Files no spectrometer and no version of the program wrote, as other
// programs, copies from old lab PCs and disk errors leave them in the
// per-user folders: generated where they are needed, never stored.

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

} // namespace HostileFiles
