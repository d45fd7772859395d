// The panel's settings files: the last-used file and one file per
// instrument and channel.

#include "sourcemeter/SourceMeterForm.h"

#include "app/AppPaths.h"
#include "sourcemeter/SourceMeterIdentity.h"
#include "sourcemeter/SourceMeterOperation.h"

#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QSettings>
#include <QSpinBox>
#include <QtDebug>

#include <cmath>
#include <limits>

using namespace SourceMeterPanel;

namespace {

QString configFolder()
{
    const QString dir = appPaths().configDir();
    QDir().mkpath(dir);
    return dir;
}

void selectText(QComboBox *combo, const QString &text)
{
    const int index = combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        combo->setCurrentIndex(index);
}

double storedNumber(const QSettings &s, const QString &key)
{
    if (!s.contains(key))
        return std::numeric_limits<double>::quiet_NaN();
    return s.value(key).toDouble();
}

double unitFactor(const QComboBox *combo)
{
    const double f = combo->currentData().toDouble();
    return std::abs(f) <= 1e-12 ? 1.0 : f;
}

const QString VersionKey = QStringLiteral("Connection/FormatVersion");

} // namespace

QString SourceMeterForm::lastConfigPath() const
{
    return configFolder() + QStringLiteral("/sourcemeter_last_cfg.ini");
}

QString SourceMeterForm::deviceConfigPath(const QString &serial, const QString &channel) const
{
    QString ch = channel.trimmed().toLower();
    if (ch.isEmpty())
        ch = linked() ? m_driver->channel().trimmed().toLower() : m_channelCombo->currentText().trimmed().toLower();
    return deviceConfigFile(configFolder(), serial, ch);
}

QString SourceMeterForm::legacyDeviceConfigPath(const QString &serial) const
{
    return legacyDeviceConfigFile(configFolder(), serial);
}

void SourceMeterForm::loadSettingsFromFile(const QString &path)
{
    const bool wasLoading = m_loading;
    m_loading = true;
    const bool exists = QFile::exists(path);
    qInfo("[SMU_DEFAULT] load ENTRY path=%s exists=%d", path.toLocal8Bit().constData(), int(exists));
    QSettings s(path, QSettings::IniFormat);

    if (linked()) {
        updateTransportUi();
    } else {
        const QString model = normalizeStoredModel(s.value(QStringLiteral("Connection/Model"),
                                                           QStringLiteral("Keithley2450")).toString());
        selectText(m_modelCombo, model);
        updateTransportUi();
        refreshResourceList(false);
        selectEndpoint(s.value(QStringLiteral("Connection/Resource")).toString());
        m_baudCombo->setCurrentText(s.value(QStringLiteral("Connection/BaudRate"), QStringLiteral("9600")).toString());
        QString channel = s.value(QStringLiteral("Connection/Channel"), QStringLiteral("SMUA")).toString();
        const Tsp2600ModelInfo *tsp = findTsp2600Model(m_modelCombo->currentText());
        if (tsp && !tsp->hasSecondChannel)
            channel = QStringLiteral("SMUA");
        selectText(m_channelCombo, channel);
    }

    selectText(m_sourceModeCombo, s.value(QStringLiteral("Source/Mode"), QStringLiteral("源电压")).toString());
    selectText(m_valueUnitCombo, s.value(QStringLiteral("Source/ValueUnit"), m_valueUnitCombo->currentText()).toString());
    const double valueBase = storedNumber(s, QStringLiteral("Source/ValueBase"));
    if (std::isnan(valueBase))
        m_valueSpin->setValue(s.value(QStringLiteral("Source/Value"), 0.0).toDouble());
    else
        m_valueSpin->setValue(valueBase / unitFactor(m_valueUnitCombo));
    const QString limitUnit =
        s.value(QStringLiteral("Source/LimitUnit"),
                s.value(QStringLiteral("Source/ComplianceUnit"), m_limitUnitCombo->currentText())).toString();
    selectText(m_limitUnitCombo, limitUnit);
    const double limitBase = storedNumber(s, QStringLiteral("Source/LimitBase"));
    const double limit = storedNumber(s, QStringLiteral("Source/Limit"));
    const double compliance = storedNumber(s, QStringLiteral("Source/Compliance"));
    qInfo("[SMU_DEFAULT] load(%s) exists=%d LimitBase=%g Limit=%g Compliance=%g unit=%s",
          qPrintable(QFileInfo(path).fileName()), int(exists), limitBase, limit, compliance,
          qPrintable(s.value(QStringLiteral("Source/LimitUnit")).toString()));
    if (!std::isnan(limitBase))
        m_limitSpin->setValue(limitBase / unitFactor(m_limitUnitCombo));
    else
        m_limitSpin->setValue(!std::isnan(limit) ? limit : !std::isnan(compliance) ? compliance : 500.0);
    // Files of older builds stored a 0.5 mA default they never meant; a file
    // this build wrote carries its version and keeps a deliberate 0.5 mA.
    if (!s.contains(VersionKey) && m_limitUnitCombo->currentText() == QStringLiteral("mA")
        && fuzzyEqual(m_limitSpin->value(), 0.5) && !std::isnan(limitBase) && fuzzyEqual(limitBase, 0.0005)) {
        qInfo("[SMU_DEFAULT] migrate legacy default limit 0.5mA -> 500mA");
        m_limitSpin->setValue(500);
    }
    selectText(m_sourceRangeModeCombo, s.value(QStringLiteral("Source/RangeMode"), QStringLiteral("自动量程")).toString());
    selectText(m_sourceRangeCombo, s.value(QStringLiteral("Source/RangeValue"), m_sourceRangeCombo->currentText()).toString());
    selectText(m_measureRangeModeCombo,
               s.value(QStringLiteral("Measure/RangeMode"), QStringLiteral("自动量程")).toString());
    selectText(m_measureRangeCombo, s.value(QStringLiteral("Measure/RangeValue"),
                                            isCurrentSourceMode() ? QStringLiteral("20 V") : QStringLiteral("100 mA"))
                                        .toString());
    selectText(m_readModeCombo, s.value(QStringLiteral("Measure/ReadMode"), QStringLiteral("高精度模式")).toString());
    const QString preset = s.value(QStringLiteral("Measure/SpeedPreset")).toString();
    if (!preset.isEmpty() && m_speedCombo->findText(preset, Qt::MatchExactly | Qt::MatchCaseSensitive) >= 0) {
        selectText(m_speedCombo, preset);
    } else {
        const double nplc = s.value(QStringLiteral("Measure/NPLC"), 1.0).toDouble();
        selectText(m_speedCombo, nplc >= 5 ? QStringLiteral("低速") : nplc >= 0.5 ? QStringLiteral("中速") : QStringLiteral("高速"));
    }
    selectText(m_autoZeroCombo, s.value(QStringLiteral("Measure/AutoZero"), QStringLiteral("OFF")).toString());
    const QString terminal = s.value(QStringLiteral("Measure/Terminal"), QStringLiteral("FRONT")).toString();
    int t = m_terminalCombo->findData(terminal);
    if (t < 0)
        t = m_terminalCombo->findText(terminal, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (t >= 0)
        m_terminalCombo->setCurrentIndex(t);
    selectText(m_wiringCombo, s.value(QStringLiteral("Measure/WireMode"), QStringLiteral("两线制")).toString());
    selectText(m_sweepTypeCombo, s.value(QStringLiteral("Sweep/Type"), QStringLiteral("线性 Sweep")).toString());
    m_startSpin->setValue(s.value(QStringLiteral("Sweep/Start"), 0.0).toDouble());
    m_stopSpin->setValue(s.value(QStringLiteral("Sweep/Stop"), 5.0).toDouble());
    m_stepSpin->setValue(s.value(QStringLiteral("Sweep/Step"), 0.5).toDouble());
    m_pointSpin->setValue(s.value(QStringLiteral("Sweep/PointCount"), 11).toInt());
    m_settleSpin->setValue(s.value(QStringLiteral("Sweep/SettleTimeMs"), 100).toInt());
    m_listEdit->setPlainText(s.value(QStringLiteral("Sweep/ListValues")).toString());
    qInfo("[SMU_DEFAULT] after loadSettingsFromFile(%s): compliance=%f unit=%s",
          qPrintable(QFileInfo(path).fileName()), m_limitSpin->value(), qPrintable(m_limitUnitCombo->currentText()));
    m_loading = wasLoading;
}

void SourceMeterForm::saveSettingsToFile(const QString &path)
{
    qInfo("[SMU_DEFAULT] save(%s) Limit=%f unit=%s", qPrintable(QFileInfo(path).fileName()), m_limitSpin->value(),
          qPrintable(m_limitUnitCombo->currentText()));
    QSettings s(path, QSettings::IniFormat);
    s.setValue(QStringLiteral("Connection/Model"), m_modelCombo->currentText().trimmed());
    s.setValue(QStringLiteral("Connection/Resource"), m_endpointCombo->currentText());
    s.setValue(QStringLiteral("Connection/BaudRate"), m_baudCombo->currentText());
    s.setValue(QStringLiteral("Connection/Channel"), m_channelCombo->currentText());
    s.setValue(QStringLiteral("Source/Mode"), m_sourceModeCombo->currentText());
    s.setValue(QStringLiteral("Source/Value"), m_valueSpin->value());
    s.setValue(QStringLiteral("Source/ValueUnit"), m_valueUnitCombo->currentText());
    s.setValue(QStringLiteral("Source/ValueBase"), sourceValueInBaseUnits());
    s.setValue(QStringLiteral("Source/Limit"), m_limitSpin->value());
    s.setValue(QStringLiteral("Source/LimitUnit"), m_limitUnitCombo->currentText());
    s.setValue(QStringLiteral("Source/LimitBase"), limitInBaseUnits());
    s.setValue(QStringLiteral("Source/RangeMode"), m_sourceRangeModeCombo->currentText());
    s.setValue(QStringLiteral("Source/RangeValue"), m_sourceRangeCombo->currentText());
    s.setValue(QStringLiteral("Source/Compliance"), m_limitSpin->value());
    s.setValue(QStringLiteral("Source/ComplianceUnit"), m_limitUnitCombo->currentText());
    s.setValue(QStringLiteral("Measure/RangeMode"), m_measureRangeModeCombo->currentText());
    s.setValue(QStringLiteral("Measure/RangeValue"), m_measureRangeCombo->currentText());
    s.setValue(QStringLiteral("Measure/ReadMode"), m_readModeCombo->currentText());
    s.setValue(QStringLiteral("Measure/NPLC"), selectedNplc());
    s.setValue(QStringLiteral("Measure/SpeedPreset"), m_speedCombo->currentText());
    s.setValue(QStringLiteral("Measure/AutoZero"), m_autoZeroCombo->currentText());
    s.setValue(QStringLiteral("Measure/Terminal"), m_terminalCombo->currentData().toString());
    s.setValue(QStringLiteral("Measure/WireMode"), m_wiringCombo->currentText());
    s.setValue(QStringLiteral("Sweep/Type"), m_sweepTypeCombo->currentText());
    s.setValue(QStringLiteral("Sweep/Start"), m_startSpin->value());
    s.setValue(QStringLiteral("Sweep/Stop"), m_stopSpin->value());
    s.setValue(QStringLiteral("Sweep/Step"), m_stepSpin->value());
    s.setValue(QStringLiteral("Sweep/PointCount"), m_pointSpin->value());
    s.setValue(QStringLiteral("Sweep/SettleTimeMs"), m_settleSpin->value());
    s.setValue(QStringLiteral("Sweep/ListValues"), m_listEdit->toPlainText());
    s.setValue(VersionKey, SettingsFormatVersion);
}

void SourceMeterForm::saveAllSettings()
{
    if (m_loading)
        return;
    saveSettingsToFile(deviceConfigPath(m_deviceSerial, QString()));
    if (!m_loading)
        saveSettingsToFile(lastConfigPath());
}

void SourceMeterForm::saveLastConfig()
{
    if (!m_loading)
        saveSettingsToFile(lastConfigPath());
}

void SourceMeterForm::onSaveConfig()
{
    saveAllSettings();
    writeLog(0, QStringLiteral("配置已保存到 %1，下次启动自动加载").arg(deviceConfigPath(m_deviceSerial, QString())));
}
