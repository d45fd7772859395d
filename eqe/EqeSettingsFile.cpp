/*
 * Reads and writes the EQE page's settings in one INI group through QSettings. Loading copies
 * every key of that group into a map. It hands the sweep keys to readSweepSettings and checks the
 * numeric text fields itself, so a refused value falls back to the caller's current settings and
 * its key is listed. Saving, and the rewrite of an older-form file during loading, both write the
 * sweep through writeSweepKeys and end with finish, which closes the group and syncs.
 */
#include "eqe/EqeSettingsFile.h"

#include "app/AppPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QVariantMap>

#include <cmath>

namespace {

const QString kGroup = QStringLiteral("EQE");

void writeSweepKeys(QSettings &settings, const EqeSourceSweepSettings &sweep)
{
    // The values come from writeSweepSettings, but the explicit key list is walked instead of the
    // map, because a QVariantMap iterates in key order rather than in the form's order.
    const QVariantMap map = writeSweepSettings(sweep);
    // Schema and mode first, then the numbers, in the order of the form.
    const QStringList order = {EqeSweepKeys::SchemaVersion, EqeSweepKeys::SourceMode, EqeSweepKeys::StartV,
                               EqeSweepKeys::EndV,          EqeSweepKeys::StepV,      EqeSweepKeys::PresentV,
                               EqeSweepKeys::StartmA,       EqeSweepKeys::EndmA,      EqeSweepKeys::StepmA,
                               EqeSweepKeys::PresentmA};
    for (const QString &key : order)
        settings.setValue(key, map.value(key));
    // Removing the voltage-only keys after the current keys are written leaves a saved or
    // converted file with only the current sweep keys.
    settings.remove(EqeSweepKeys::LegacyStartVoltage);
    settings.remove(EqeSweepKeys::LegacyEndVoltage);
    settings.remove(EqeSweepKeys::LegacyStepVoltage);
}

// Ends the group and writes the file; false with a text when it failed.
bool finish(QSettings &settings, QString *error)
{
    settings.endGroup();
    // sync writes the pending values to the file. A write or format failure shows in status() and
    // becomes the caller's English text naming the file.
    settings.sync();
    if (settings.status() == QSettings::NoError)
        return true;
    if (error)
        *error = QStringLiteral("Unable to write %1.").arg(QDir::toNativeSeparators(settings.fileName()));
    return false;
}

} // namespace

QString eqeSettingsRefusedText(const QString &path, const QStringList &keys)
{
    // The keys are joined with ", " in the order given, and the path is shown with native
    // separators.
    return QStringLiteral("EQE参数文件 %1 中的数值无效或超出范围，已改用默认值：%2")
        .arg(QDir::toNativeSeparators(path), keys.join(QStringLiteral(", ")));
}

QString eqeSettingsFilePath()
{
    return appPaths().configDir() + QStringLiteral("/setting_eqe.ini");
}

EqeSettingsLoadResult loadEqeSettingsFile(const QString &path, const EqeSettings &current)
{
    EqeSettingsLoadResult result;
    result.settings = current;
    // The folder is created first so that a later sync, during a legacy conversion, has a place to
    // write the file.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSettings file(path, QSettings::IniFormat);
    file.beginGroup(kGroup);
    QVariantMap map;
    // Inside the group, allKeys() gives names relative to the group, which are the plain names
    // readSweepSettings and the lambdas below look up.
    for (const QString &key : file.allKeys())
        map.insert(key, file.value(key));

    bool legacy = false;
    result.settings.sweep = readSweepSettings(map, current.sweep, &legacy, &result.refusedKeys);
    // readSweepSettings has parsed the stored mode; overwriting it keeps the caller's mode, and a
    // legacy rewrite stores that mode too.
    result.settings.sweep.sourceMode = current.sweep.sourceMode;

    EqeSettingsFields &f = result.settings.fields;
    const auto text = [&map](const QString &key, const QString &fallback) {
        const auto it = map.constFind(key);
        return it == map.constEnd() ? fallback : it->toString();
    };
    // The fields that hold a number: a stored text that is no number, or
    // one no measurement can use, gives way to the field's own text.
    const auto number = [&map, &result](const QString &key, const QString &fallback, double low, bool lowIncluded,
                                        double high) {
        const auto it = map.constFind(key);
        if (it == map.constEnd())
            return fallback;
        const QString stored = it->toString();
        bool ok = false;
        const double value = stored.trimmed().toDouble(&ok);
        // The stored text is returned untouched, not reformatted. For example, Area "0" is refused
        // because its lower bound is excluded, while IrraThreshold "0" and "1e7" pass. "abc" or
        // "inf" is refused and its key appended after any sweep keys.
        if (ok && std::isfinite(value) && (lowIncluded ? value >= low : value > low) && value <= high)
            return stored;
        result.refusedKeys.append(key);
        return fallback;
    };
    f.area = number(QStringLiteral("Area"), current.fields.area, 0.0, false, 1e6);
    f.startWavelength = number(QStringLiteral("StartWavelength"), current.fields.startWavelength, 0.0, false, 1e4);
    f.endWavelength = number(QStringLiteral("EndWavelength"), current.fields.endWavelength, 0.0, false, 1e4);
    f.irraThreshold = number(QStringLiteral("IrraThreshold"), current.fields.irraThreshold, 0.0, true, 1e7);
    f.filePre1 = text(QStringLiteral("FilePre1"), current.fields.filePre1);
    f.filePre2 = text(QStringLiteral("FilePre2"), current.fields.filePre2);
    f.filePre3 = text(QStringLiteral("FilePre3"), current.fields.filePre3);

    // A file with refused values stays as the operator left it until the
    // operator saves: the older form is then converted by that save.
    if (!legacy || !result.refusedKeys.isEmpty()) {
        file.endGroup();
        return result;
    }
    result.legacyConverted = true;
    writeSweepKeys(file, result.settings.sweep);
    // The return value is not checked here: a failed rewrite only fills result.error, and the
    // loaded values are returned either way.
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
    // Leaving the window out does not clear it: setValue touches only the keys named, so the file
    // keeps its earlier StartWavelength and EndWavelength.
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
