#include "eqe/EqeSettingsFile.h"

#include "app/AppPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QVariantMap>

namespace {

const QString kGroup = QStringLiteral("EQE");

void writeSweepKeys(QSettings &settings, const EqeSourceSweepSettings &sweep)
{
    const QVariantMap map = writeSweepSettings(sweep);
    // Schema and mode first, then the numbers, in the order of the form.
    const QStringList order = {EqeSweepKeys::SchemaVersion, EqeSweepKeys::SourceMode, EqeSweepKeys::StartV,
                               EqeSweepKeys::EndV,          EqeSweepKeys::StepV,      EqeSweepKeys::PresentV,
                               EqeSweepKeys::StartmA,       EqeSweepKeys::EndmA,      EqeSweepKeys::StepmA,
                               EqeSweepKeys::PresentmA};
    for (const QString &key : order)
        settings.setValue(key, map.value(key));
    settings.remove(EqeSweepKeys::LegacyStartVoltage);
    settings.remove(EqeSweepKeys::LegacyEndVoltage);
    settings.remove(EqeSweepKeys::LegacyStepVoltage);
}

// Ends the group and writes the file; false with a text when it failed.
bool finish(QSettings &settings, QString *error)
{
    settings.endGroup();
    settings.sync();
    if (settings.status() == QSettings::NoError)
        return true;
    if (error)
        *error = QStringLiteral("Unable to write %1.").arg(QDir::toNativeSeparators(settings.fileName()));
    return false;
}

} // namespace

QString eqeSettingsFilePath()
{
    return appPaths().configDir() + QStringLiteral("/setting_eqe.ini");
}

EqeSettingsLoadResult loadEqeSettingsFile(const QString &path, const EqeSettings &current)
{
    EqeSettingsLoadResult result;
    result.settings = current;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSettings file(path, QSettings::IniFormat);
    file.beginGroup(kGroup);
    QVariantMap map;
    for (const QString &key : file.allKeys())
        map.insert(key, file.value(key));

    bool legacy = false;
    result.settings.sweep = readSweepSettings(map, current.sweep, &legacy);
    result.settings.sweep.sourceMode = current.sweep.sourceMode;

    EqeSettingsFields &f = result.settings.fields;
    const auto text = [&map](const QString &key, const QString &fallback) {
        const auto it = map.constFind(key);
        return it == map.constEnd() ? fallback : it->toString();
    };
    f.area = text(QStringLiteral("Area"), current.fields.area);
    f.startWavelength = text(QStringLiteral("StartWavelength"), current.fields.startWavelength);
    f.endWavelength = text(QStringLiteral("EndWavelength"), current.fields.endWavelength);
    f.irraThreshold = text(QStringLiteral("IrraThreshold"), current.fields.irraThreshold);
    f.filePre1 = text(QStringLiteral("FilePre1"), current.fields.filePre1);
    f.filePre2 = text(QStringLiteral("FilePre2"), current.fields.filePre2);
    f.filePre3 = text(QStringLiteral("FilePre3"), current.fields.filePre3);

    if (!legacy) {
        file.endGroup();
        return result;
    }
    result.legacyConverted = true;
    writeSweepKeys(file, result.settings.sweep);
    finish(file, &result.error);
    return result;
}

bool saveEqeSettingsFile(const QString &path, const EqeSettings &settings, bool includeWavelengthWindow,
                         QString *error)
{
    if (error)
        error->clear();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSettings file(path, QSettings::IniFormat);
    file.beginGroup(kGroup);
    writeSweepKeys(file, settings.sweep);
    const EqeSettingsFields &f = settings.fields;
    file.setValue(QStringLiteral("Area"), f.area);
    if (includeWavelengthWindow) {
        file.setValue(QStringLiteral("StartWavelength"), f.startWavelength);
        file.setValue(QStringLiteral("EndWavelength"), f.endWavelength);
    }
    file.setValue(QStringLiteral("IrraThreshold"), f.irraThreshold);
    file.setValue(QStringLiteral("FilePre1"), f.filePre1);
    file.setValue(QStringLiteral("FilePre2"), f.filePre2);
    file.setValue(QStringLiteral("FilePre3"), f.filePre3);
    return finish(file, error);
}
