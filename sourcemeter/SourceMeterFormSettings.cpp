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

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

using namespace SourceMeterPanel;

namespace {

// Reads and writes the source-meter panel's INI settings through QSettings. loadSettingsFromFile
// fills each widget from a file, and saveSettingsToFile writes the widgets back together with a
// format version and one group per source mode. NumberReader stands between stored numbers and
// spin boxes: it refuses non-finite or out-of-range values and collects their keys, so the load
// can report them once through the log. While a load runs, m_loading is set, so saveAllSettings
// and saveLastConfig do nothing. The values of the mode not shown are kept in m_modeValues, read
// from that mode's group and written back to it.
QString configFolder()
{
    const QString dir = appPaths().configDir();
    QDir().mkpath(dir);
    return dir;
}

void selectText(QComboBox *combo, const QString &text)
{
    // The match is exact and case-sensitive; a text that is not an item leaves the current
    // selection, so a stale or missing stored value keeps whatever the combo already shows.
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

// The numbers of a settings file, each checked before a widget takes it: a
// value that is no finite number, or that the widget cannot hold, is
// refused (its key noted) and the widget keeps its default. Qt would clamp
// it silently (NaN and 1e308 alike to the top of the range).
class NumberReader
{
public:
    // Holds a reference, so the QSettings must outlive the reader; in loadSettingsFromFile both
    // are locals of the same scope.
    explicit NumberReader(const QSettings &settings) : m_s(settings) {}

    // The stored number, or nothing when the key is absent or refused.
    std::optional<double> number(const QString &key)
    {
        if (!m_s.contains(key))
            return std::nullopt;
        // The ok flag catches text that is not a number, and isfinite catches inf and nan; either
        // way the key is recorded as refused rather than treated as merely absent.
        bool ok = false;
        const double v = m_s.value(key).toDouble(&ok);
        if (!ok || !std::isfinite(v)) {
            refuse(key);
            return std::nullopt;
        }
        return v;
    }
    // The stored number divided by `factor`, when it fits [lo, hi].
    std::optional<double> within(const QString &key, double lo, double hi, double factor = 1.0)
    {
        const std::optional<double> v = number(key);
        if (!v)
            return std::nullopt;
        // The stored value is in base units, and dividing by the unit factor gives the shown unit;
        // e.g. a stored 0.1 with factor 0.001 becomes 100.
        const double x = *v / factor;
        // The relative slack of 1e-9 (never below 1e-12) lets a value saved at the edge of the
        // range, which may have lost digits in the division, still fit; e.g. 500.0000000001
        // against hi 500 is accepted and then clamped.
        const double tolerance = std::max(std::abs(x) * 1e-9, 1e-12);
        // A finite stored number divided by a very small factor can overflow to inf, hence the
        // second isfinite check.
        if (!std::isfinite(x) || x < lo - tolerance || x > hi + tolerance) {
            refuse(key);
            return std::nullopt;
        }
        // The clamp pulls a value inside the tolerance band back to exactly lo or hi, so the
        // widget never has to clamp it silently.
        return std::clamp(x, lo, hi);
    }
    std::optional<double> forSpin(const QString &key, const QDoubleSpinBox *spin, double factor = 1.0)
    {
        // The range is the spin box's limits as they stand at the call, so any unit or range
        // selection that changes them has to happen before this.
        return within(key, spin->minimum(), spin->maximum(), factor);
    }
    std::optional<int> forSpin(const QString &key, const QSpinBox *spin)
    {
        const std::optional<double> v = within(key, spin->minimum(), spin->maximum());
        if (!v)
            return std::nullopt;
        // Rounds to the nearest integer after the range check, e.g. 10.4 gives 10 and 10.5 gives
        // 11.
        return static_cast<int>(std::lround(*v));
    }
    const QStringList &refused() const { return m_refused; }
    void refuse(const QString &key)
    {
        // Each key is listed once, however many checks refuse it.
        if (!m_refused.contains(key))
            m_refused << key;
    }

private:
    const QSettings &m_s;
    // Keys in order of first refusal; loadSettingsFromFile copies them into m_refusedKeys at the
    // end of the load.
    QStringList m_refused;
};

double unitFactor(const QComboBox *combo)
{
    // The unit combo's item data is the factor to the base unit; missing data or a zero factor
    // becomes 1, so the division in within() never divides by zero.
    const double f = combo->currentData().toDouble();
    return std::abs(f) <= 1e-12 ? 1.0 : f;
}

// Only files written by saveSettingsToFile carry this key; its absence lets the legacy 0.5 mA
// limit migration in loadSettingsFromFile apply.
const QString VersionKey = QStringLiteral("Connection/FormatVersion");

} // namespace

QString SourceMeterForm::lastConfigPath() const
{
    return configFolder() + QStringLiteral("/sourcemeter_last_cfg.ini");
}

QString SourceMeterForm::deviceConfigPath(const QString &serial, const QString &channel) const
{
    // The channel is trimmed and lower-cased, so "SMUA" and " smua" name the same file. An empty
    // channel falls back to the driver's channel while linked, and otherwise to the channel combo.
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
    // Saved and restored rather than simply cleared, so a load nested inside another keeps
    // m_loading set until the outer load ends.
    const bool wasLoading = m_loading;
    m_loading = true;
    const bool exists = QFile::exists(path);
    qInfo("[SMU_DEFAULT] load ENTRY path=%s exists=%d", path.toLocal8Bit().constData(), int(exists));
    // A path that does not exist reads as empty, so every value below takes its default.
    QSettings s(path, QSettings::IniFormat);

    // While linked, the connection widgets describe the live instrument and are not overwritten
    // from the file.
    if (linked()) {
        updateTransportUi();
    } else {
        const QString model = normalizeStoredModel(s.value(QStringLiteral("Connection/Model"),
                                                           QStringLiteral("Keithley2450")).toString());
        selectText(m_modelCombo, model);
        updateTransportUi();
        // The resource list is refreshed before the stored endpoint is selected, so the endpoint
        // is looked up among a fresh list.
        refreshResourceList(false);
        selectEndpoint(s.value(QStringLiteral("Connection/Resource")).toString());
        m_baudCombo->setCurrentText(s.value(QStringLiteral("Connection/BaudRate"), QStringLiteral("9600")).toString());
        QString channel = s.value(QStringLiteral("Connection/Channel"), QStringLiteral("SMUA")).toString();
        const Tsp2600ModelInfo *tsp = findTsp2600Model(m_modelCombo->currentText());
        // A stored second channel cannot be kept for a model without one, so such a file falls
        // back to SMUA.
        if (tsp && !tsp->hasSecondChannel)
            channel = QStringLiteral("SMUA");
        selectText(m_channelCombo, channel);
    }

    NumberReader numbers(s);
    // The source mode is selected first because every unit and default below depends on
    // isCurrentSourceMode.
    selectText(m_sourceModeCombo, s.value(QStringLiteral("Source/Mode"), QStringLiteral("源电压")).toString());
    // The level and limit of the mode shown. A unit of the other quantity
    // marks a file written in the middle of a mode change: its number is
    // the other quantity's and is not read; the mode's default stands in.
    const bool current = isCurrentSourceMode();
    const SourceModeDefaults defaults = sourceModeDefaults(current);
    const QString valueUnit = s.value(QStringLiteral("Source/ValueUnit"), m_valueUnitCombo->currentText()).toString();
    // The stored level unit has to belong to the shown mode's quantity: amps for a current source,
    // volts for a voltage source.
    if (hasOption(current ? currentUnits() : voltageUnits(), valueUnit)) {
        selectText(m_valueUnitCombo, valueUnit);
        // ValueBase is in base units and is divided by the unit factor. Without it, Value is read
        // as already in the shown unit. A refused number shows 0.
        if (s.contains(QStringLiteral("Source/ValueBase")))
            m_valueSpin->setValue(
                numbers.forSpin(QStringLiteral("Source/ValueBase"), m_valueSpin, unitFactor(m_valueUnitCombo))
                    .value_or(0.0));
        else
            m_valueSpin->setValue(numbers.forSpin(QStringLiteral("Source/Value"), m_valueSpin).value_or(0.0));
    } else {
        // The unit key itself is reported as refused, so the log names why the level reverted to
        // 0.
        numbers.refuse(QStringLiteral("Source/ValueUnit"));
        selectText(m_valueUnitCombo, defaults.levelUnit);
        m_valueSpin->setValue(0.0);
    }
    // LimitUnit is read unless only ComplianceUnit is present. With neither key, LimitUnit is
    // used, and its default is the combo's current text.
    const QString limitUnitKey = s.contains(QStringLiteral("Source/LimitUnit")) || !s.contains(QStringLiteral("Source/ComplianceUnit"))
                                     ? QStringLiteral("Source/LimitUnit")
                                     : QStringLiteral("Source/ComplianceUnit");
    const QString limitUnit = s.value(limitUnitKey, m_limitUnitCombo->currentText()).toString();
    // The limit belongs to the other quantity: volts when sourcing current, amps when sourcing
    // voltage.
    const bool limitFits = hasOption(current ? voltageUnits() : currentUnits(), limitUnit);
    if (!limitFits)
        numbers.refuse(limitUnitKey);
    selectText(m_limitUnitCombo, limitFits ? limitUnit : defaults.limitUnit);
    // These raw values feed only the log line and the migration check; the widget takes its value
    // through NumberReader.
    const double limitBase = storedNumber(s, QStringLiteral("Source/LimitBase"));
    const double limit = storedNumber(s, QStringLiteral("Source/Limit"));
    const double compliance = storedNumber(s, QStringLiteral("Source/Compliance"));
    qInfo("[SMU_DEFAULT] load(%s) exists=%d LimitBase=%g Limit=%g Compliance=%g unit=%s",
          qPrintable(QFileInfo(path).fileName()), int(exists), limitBase, limit, compliance,
          qPrintable(s.value(QStringLiteral("Source/LimitUnit")).toString()));
    // A refused key counts as absent: the next one of the chain decides.
    std::optional<double> shownLimit;
    // LimitBase is tried first, then Limit and Compliance, both read in the shown unit. With a
    // refused unit none of them is read.
    if (limitFits && s.contains(QStringLiteral("Source/LimitBase")))
        shownLimit = numbers.forSpin(QStringLiteral("Source/LimitBase"), m_limitSpin, unitFactor(m_limitUnitCombo));
    if (limitFits && !shownLimit)
        shownLimit = numbers.forSpin(QStringLiteral("Source/Limit"), m_limitSpin);
    if (limitFits && !shownLimit)
        shownLimit = numbers.forSpin(QStringLiteral("Source/Compliance"), m_limitSpin);
    // The mode's default is in base units; e.g. a default of 0.1 with a unit factor of 0.001 shows
    // 100.
    m_limitSpin->setValue(shownLimit.value_or(defaults.limit / unitFactor(m_limitUnitCombo)));
    // Files of older builds stored a 0.5 mA default they never meant; a file
    // this build wrote carries its version and keeps a deliberate 0.5 mA.
    if (limitFits && !s.contains(VersionKey) && m_limitUnitCombo->currentText() == QStringLiteral("mA")
        && fuzzyEqual(m_limitSpin->value(), 0.5) && !std::isnan(limitBase) && fuzzyEqual(limitBase, 0.0005)) {
        qInfo("[SMU_DEFAULT] migrate legacy default limit 0.5mA -> 500mA");
        // The migrated 500 stays in the widget only; the file keeps its old value until the next
        // save writes it together with the version key.
        m_limitSpin->setValue(500);
    }
    selectText(m_sourceRangeModeCombo, s.value(QStringLiteral("Source/RangeMode"), QStringLiteral("自动量程")).toString());
    selectText(m_sourceRangeCombo, s.value(QStringLiteral("Source/RangeValue"), m_sourceRangeCombo->currentText()).toString());
    selectText(m_measureRangeModeCombo,
               s.value(QStringLiteral("Measure/RangeMode"), QStringLiteral("自动量程")).toString());
    // The default measure range belongs to the other quantity: 20 V when sourcing current, 100 mA
    // when sourcing voltage.
    selectText(m_measureRangeCombo, s.value(QStringLiteral("Measure/RangeValue"),
                                            isCurrentSourceMode() ? QStringLiteral("20 V") : QStringLiteral("100 mA"))
                                        .toString());
    selectText(m_readModeCombo, s.value(QStringLiteral("Measure/ReadMode"), QStringLiteral("高精度模式")).toString());
    const QString preset = s.value(QStringLiteral("Measure/SpeedPreset")).toString();
    // A stored preset wins if it is one of the combo's items.
    if (!preset.isEmpty() && m_speedCombo->findText(preset, Qt::MatchExactly | Qt::MatchCaseSensitive) >= 0) {
        selectText(m_speedCombo, preset);
    } else {
        // Otherwise NPLC picks the band: 5 or more selects the slowest item, 0.5 up to 5 the
        // middle one, and below that the fastest. A missing or refused NPLC counts as 1, which is
        // the middle band.
        const double nplc = numbers.within(QStringLiteral("Measure/NPLC"), 1e-6, 1e3).value_or(1.0);
        selectText(m_speedCombo, nplc >= 5 ? QStringLiteral("低速") : nplc >= 0.5 ? QStringLiteral("中速") : QStringLiteral("高速"));
    }
    selectText(m_autoZeroCombo, s.value(QStringLiteral("Measure/AutoZero"), QStringLiteral("OFF")).toString());
    const QString terminal = s.value(QStringLiteral("Measure/Terminal"), QStringLiteral("FRONT")).toString();
    // The terminal is saved from item data, so data is matched first; a match on the item text is
    // the fallback.
    int t = m_terminalCombo->findData(terminal);
    if (t < 0)
        t = m_terminalCombo->findText(terminal, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (t >= 0)
        m_terminalCombo->setCurrentIndex(t);
    selectText(m_wiringCombo, s.value(QStringLiteral("Measure/WireMode"), QStringLiteral("两线制")).toString());
    selectText(m_sweepTypeCombo, s.value(QStringLiteral("Sweep/Type"), QStringLiteral("线性 Sweep")).toString());
    const SweepNumbers sweepDefaults;
    m_startSpin->setValue(numbers.forSpin(QStringLiteral("Sweep/Start"), m_startSpin).value_or(sweepDefaults.start));
    m_stopSpin->setValue(numbers.forSpin(QStringLiteral("Sweep/Stop"), m_stopSpin).value_or(sweepDefaults.stop));
    m_stepSpin->setValue(numbers.forSpin(QStringLiteral("Sweep/Step"), m_stepSpin).value_or(sweepDefaults.step));
    m_pointSpin->setValue(
        numbers.forSpin(QStringLiteral("Sweep/PointCount"), m_pointSpin).value_or(sweepDefaults.pointCount));
    // 100 is the settle time used when the key is missing or refused.
    m_settleSpin->setValue(numbers.forSpin(QStringLiteral("Sweep/SettleTimeMs"), m_settleSpin).value_or(100));
    m_listEdit->setPlainText(s.value(QStringLiteral("Sweep/ListValues")).toString());
    // What the other mode last had; a file without its group never used it,
    // a missing key of the group stands for that value's default.
    m_shownMode = current ? 1 : 0;
    m_modeValues[m_shownMode].reset();
    m_modeValues[current ? 0 : 1] = [&]() -> std::optional<ModeValues> {
        const QString group = sourceModeGroup(!current);
        const auto key = [&group](const char *name) { return group + QLatin1Char('/') + QLatin1String(name); };
        const QStringList groupKeys = {key("LevelBase"), key("LimitBase"), key("SweepStart"), key("SweepStop"),
                                        key("SweepStep"), key("SweepPointCount"), key("SweepListValues")};
        // If none of the seven keys exists, the slot stays empty, and the next save removes that
        // group.
        if (std::none_of(groupKeys.cbegin(), groupKeys.cend(), [&s](const QString &k) { return s.contains(k); }))
            return std::nullopt;
        const SourceModeDefaults other = sourceModeDefaults(!current);
        // The bounds come from fixed limits, not from spin boxes: the widgets are set up for the
        // shown mode. Levels and limits are in base units, up to SourceMeterSafetyVolts or the
        // family's largest current.
        const double amps = largestCurrent(family());
        const double levelMax = current ? SourceMeterSafetyVolts : amps;
        const double limitMax = current ? amps : SourceMeterSafetyVolts;
        // The sweep fields of the other mode: V beside a voltage source, mA
        // beside a current source.
        const double sweepMax = current ? SourceMeterSafetyVolts : amps * 1000.0;
        // An unknown or missing unit falls back to the other mode's default unit.
        const QString levelUnit = s.value(key("LevelUnit")).toString();
        const QString limitUnit = s.value(key("LimitUnit")).toString();
        ModeValues v;
        v.level = numbers.within(key("LevelBase"), -levelMax, levelMax).value_or(0.0);
        v.levelUnit = hasOption(current ? voltageUnits() : currentUnits(), levelUnit) ? levelUnit : other.levelUnit;
        v.limit = numbers.within(key("LimitBase"), 0.0, limitMax).value_or(other.limit);
        v.limitUnit = hasOption(current ? currentUnits() : voltageUnits(), limitUnit) ? limitUnit : other.limitUnit;
        v.sweep.start = numbers.within(key("SweepStart"), -sweepMax, sweepMax).value_or(sweepDefaults.start);
        v.sweep.stop = numbers.within(key("SweepStop"), -sweepMax, sweepMax).value_or(sweepDefaults.stop);
        // The step's lower bound is taken from the shared step spin box's minimum.
        v.sweep.step = numbers.within(key("SweepStep"), m_stepSpin->minimum(), sweepMax).value_or(sweepDefaults.step);
        v.sweep.pointCount = static_cast<int>(std::lround(
            numbers.within(key("SweepPointCount"), m_pointSpin->minimum(), m_pointSpin->maximum())
                .value_or(sweepDefaults.pointCount)));
        // The list text is stored as typed; it is not checked here.
        v.sweep.listText = s.value(key("SweepListValues")).toString();
        return v;
    }();
    qInfo("[SMU_DEFAULT] after loadSettingsFromFile(%s): compliance=%f unit=%s",
          qPrintable(QFileInfo(path).fileName()), m_limitSpin->value(), qPrintable(m_limitUnitCombo->currentText()));
    // Kept on the form so the refused keys remain available after this load returns.
    m_refusedKeys = numbers.refused();
    if (!m_refusedKeys.isEmpty()) {
        // Told once, after the host had a chance to connect to the log (the
        // constructor loads before anyone listens).
        const QString text = QStringLiteral("源表配置文件 %1 中的数值无效或超出范围，已改用默认值: %2")
                                 .arg(QDir::toNativeSeparators(path), m_refusedKeys.join(QStringLiteral(", ")));
        qWarning("%s", qUtf8Printable(text));
        // The lambda holds its own copy of the text, and with this as the context object the call
        // is dropped if the form is destroyed first.
        QTimer::singleShot(0, this, [this, text] { writeLog(1, text); });
    }
    m_loading = wasLoading;
}

void SourceMeterForm::saveSettingsToFile(const QString &path)
{
    qInfo("[SMU_DEFAULT] save(%s) Limit=%f unit=%s", qPrintable(QFileInfo(path).fileName()), m_limitSpin->value(),
          qPrintable(m_limitUnitCombo->currentText()));
    // Keys not set here keep whatever an existing file holds; QSettings writes the file back at
    // the latest when it is destroyed at the end of this function.
    QSettings s(path, QSettings::IniFormat);
    s.setValue(QStringLiteral("Connection/Model"), m_modelCombo->currentText().trimmed());
    s.setValue(QStringLiteral("Connection/Resource"), m_endpointCombo->currentText());
    s.setValue(QStringLiteral("Connection/BaudRate"), m_baudCombo->currentText());
    s.setValue(QStringLiteral("Connection/Channel"), m_channelCombo->currentText());
    s.setValue(QStringLiteral("Source/Mode"), m_sourceModeCombo->currentText());
    // Value and Limit are in the shown unit, and the Base keys in base units; the loader prefers
    // the base value and falls back to the shown one.
    s.setValue(QStringLiteral("Source/Value"), m_valueSpin->value());
    s.setValue(QStringLiteral("Source/ValueUnit"), m_valueUnitCombo->currentText());
    s.setValue(QStringLiteral("Source/ValueBase"), sourceValueInBaseUnits());
    s.setValue(QStringLiteral("Source/Limit"), m_limitSpin->value());
    s.setValue(QStringLiteral("Source/LimitUnit"), m_limitUnitCombo->currentText());
    s.setValue(QStringLiteral("Source/LimitBase"), limitInBaseUnits());
    s.setValue(QStringLiteral("Source/RangeMode"), m_sourceRangeModeCombo->currentText());
    s.setValue(QStringLiteral("Source/RangeValue"), m_sourceRangeCombo->currentText());
    // Compliance and ComplianceUnit repeat the limit under the key names that the loader's last
    // fallback reads.
    s.setValue(QStringLiteral("Source/Compliance"), m_limitSpin->value());
    s.setValue(QStringLiteral("Source/ComplianceUnit"), m_limitUnitCombo->currentText());
    s.setValue(QStringLiteral("Measure/RangeMode"), m_measureRangeModeCombo->currentText());
    s.setValue(QStringLiteral("Measure/RangeValue"), m_measureRangeCombo->currentText());
    s.setValue(QStringLiteral("Measure/ReadMode"), m_readModeCombo->currentText());
    // Both NPLC and the preset name are stored; the loader uses the preset when it matches an item
    // and derives the speed from NPLC otherwise.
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
    // Each mode's own level, limit and sweep numbers, so that a mode change
    // after a restart shows what that mode last had; no group for a mode
    // not used.
    const bool current = isCurrentSourceMode();
    // An empty optional removes the whole group, so a mode without values leaves no numbers from
    // an earlier save.
    const auto writeMode = [&s](bool currentSource, const std::optional<ModeValues> &values) {
        const QString group = sourceModeGroup(currentSource);
        if (!values) {
            s.remove(group);
            return;
        }
        s.setValue(group + QStringLiteral("/LevelBase"), values->level);
        s.setValue(group + QStringLiteral("/LevelUnit"), values->levelUnit);
        s.setValue(group + QStringLiteral("/LimitBase"), values->limit);
        s.setValue(group + QStringLiteral("/LimitUnit"), values->limitUnit);
        s.setValue(group + QStringLiteral("/SweepStart"), values->sweep.start);
        s.setValue(group + QStringLiteral("/SweepStop"), values->sweep.stop);
        s.setValue(group + QStringLiteral("/SweepStep"), values->sweep.step);
        s.setValue(group + QStringLiteral("/SweepPointCount"), values->sweep.pointCount);
        s.setValue(group + QStringLiteral("/SweepListValues"), values->sweep.listText);
    };
    // The shown mode's group is taken from the widgets through shownModeValues, and the other from
    // the slot kept in memory (index 0 voltage, 1 current).
    writeMode(current, shownModeValues());
    writeMode(!current, m_modeValues[current ? 0 : 1]);
}

void SourceMeterForm::saveAllSettings()
{
    // Skipped during a load, so widget state that is only partly loaded is never written over the
    // files.
    if (m_loading)
        return;
    // While a hold is active, the save is only marked pending.
    if (m_saveHold > 0) {
        m_savePending = true;
        return;
    }
    // The per-device-and-channel file is written first, then the last-used file, both with the
    // same contents.
    saveSettingsToFile(deviceConfigPath(m_deviceSerial, QString()));
    if (!m_loading)
        saveSettingsToFile(lastConfigPath());
}

void SourceMeterForm::saveLastConfig()
{
    // Unlike saveAllSettings, this ignores m_saveHold and writes only the last-used file.
    if (!m_loading)
        saveSettingsToFile(lastConfigPath());
}

void SourceMeterForm::onSaveConfig()
{
    saveAllSettings();
    // The path reported is the per-device file for the current serial and channel.
    writeLog(0, QStringLiteral("配置已保存到 %1，下次启动自动加载").arg(deviceConfigPath(m_deviceSerial, QString())));
}
