#pragma once

#include "eqe/EqeSweep.h"

#include <QString>
#include <QStringList>

// The EQE page's settings file "setting_eqe.ini" in the config folder: the
// source sweep settings of both modes, the emitting area, the evaluation
// wavelength window, the peak threshold and the three file prefixes, all in
// the group "EQE". Reading converts the older voltage-only form and writes
// the current form back at once, unless a stored value was refused.

// The texts of the page's input fields, as stored; the defaults are the
// fields' initial texts.
struct EqeSettingsFields {
    QString area = QStringLiteral("4");
    QString startWavelength = QStringLiteral("380");
    QString endWavelength = QStringLiteral("760");
    QString irraThreshold = QStringLiteral("10");
    QString filePre1;
    QString filePre2;
    QString filePre3;
};

struct EqeSettings {
    EqeSourceSweepSettings sweep;
    EqeSettingsFields fields;
};

struct EqeSettingsLoadResult {
    EqeSettings settings;
    bool legacyConverted = false; // the older form was found and rewritten
    QString error;                // the rewrite of the older form failed
    // Keys whose stored values were refused (their defaults are used), in
    // the order they were read; a file with any is not rewritten.
    QStringList refusedKeys;
};

// <data root>/config/setting_eqe.ini
QString eqeSettingsFilePath();

// The operator's one line about refused values: the file and the keys.
QString eqeSettingsRefusedText(const QString &path, const QStringList &keys);

// Reads the file over `current`: a key that is missing keeps the current
// value, and so does a refused one (a sweep number as readSweepSettings
// refuses it; an area not above 0 or beyond 1e6 mm2, a wavelength not above
// 0 or beyond 1e4 nm, a threshold below 0 or beyond 1e7 counts, or any of
// them not a finite number); the stored source mode is read but never
// applied (the page follows the source meter). A file that cannot be read
// loads as empty. Nothing is written unless the older form is found with
// no value refused.
EqeSettingsLoadResult loadEqeSettingsFile(const QString &path, const EqeSettings &current);

// Writes the current form (schema 2), removes the older keys and writes the
// text fields; the wavelength window only when asked. Keys the page does not
// name are kept. False with an English text in *error (cleared on entry)
// when the file could not be written.
bool saveEqeSettingsFile(const QString &path, const EqeSettings &settings, bool includeWavelengthWindow,
                         QString *error = nullptr);

// The page's log texts for a save.
inline const QString kEqeSettingsSavedText = QStringLiteral("EQE参数设置已成功保存到 setting_eqe.ini");
inline const QString kEqeSettingsSaveFailedText = QStringLiteral("EQE参数设置保存失败: %1");
