/*
 * Holds the applied display settings and keeps its DisplaySettingsPage in step: the page edits a
 * draft, and the dialog stores it on applyRequested and then emits the range and the metric pair.
 * Stored settings, once present, take precedence; without them the defaults come from the last
 * valid device range, or 380 to 780 nm. The page must exist before the first setDraft.
 * loadDisplaySettings runs before each showing, so the draft starts from the stored record.
 */
#include "dialogs/DisplaySettingsDialog.h"

#include "dialogs/DisplaySettingsPage.h"

#include <QCloseEvent>
#include <QDebug>
#include <QShowEvent>
#include <QVBoxLayout>

DisplaySettingsDialog::DisplaySettingsDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("DisplaySettingsDialog"));
    setWindowTitle(QStringLiteral("显示设置"));
    setMinimumSize(560, 390);
    resize(650, 430);
    setStyleSheet(QStringLiteral("QDialog#DisplaySettingsDialog { background: #F5F8FC; }"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    page = new DisplaySettingsPage(this);
    layout->addWidget(page);

    connect(page, &DisplaySettingsPage::applyRequested, this, &DisplaySettingsDialog::applyDisplaySettings);

    loadDisplaySettings();
    page->setDraft(currentSettings);
}

DisplayPreferences::Settings DisplaySettingsDialog::currentPreferences() const
{
    return currentSettings;
}

DisplayPreferences::Settings DisplaySettingsDialog::fallbackSettings() const
{
    // An invalid device range leaves the last valid deviceMinNm/deviceMaxNm in place but unused;
    // e.g. setting 500 to 400 switches the defaults back to 380 to 780 nm.
    return deviceRangeValid ? DisplayPreferences::defaultSettings(deviceMinNm, deviceMaxNm)
                            : DisplayPreferences::defaultSettings(380.0, 780.0);
}

void DisplaySettingsDialog::setDeviceWavelengthRange(double minNm, double maxNm, bool fromDevice)
{
    deviceRangeValid = DisplayPreferences::isValidWavelengthRange(minNm, maxNm);
    if (deviceRangeValid) {
        deviceMinNm = minNm;
        deviceMaxNm = maxNm;
    }
    // The page gets the raw numbers but enables its full-range button only for a valid range that
    // came from the device.
    page->setDeviceWavelengthRange(minNm, maxNm, fromDevice && deviceRangeValid);
    if (hasStoredSettings)
        return; // stored settings win over any device range
    currentSettings = fallbackSettings();
    page->setDraft(currentSettings);
}

void DisplaySettingsDialog::applyDisplaySettings()
{
    const DisplayPreferences::Settings values = page->draft();
    if (!DisplayPreferences::isValidSettings(values)) {
        page->showMessage(QStringLiteral("显示设置无效，请检查波长范围和曲线选择。"));
        return;
    }
    // The write comes before currentSettings and hasStoredSettings change, so a failed write
    // leaves the previously applied record in force.
    if (!saveDisplaySettings(values)) {
        qWarning("[DISPLAY] display settings could not be stored (settings status not NoError)");
        page->showMessage(QStringLiteral("保存显示设置失败，请检查当前用户配置权限。"));
        return;
    }
    currentSettings = values;
    hasStoredSettings = true;
    page->setDraft(currentSettings);
    emit spectrumDisplayRangeApplied(currentSettings.spectrumStartNm, currentSettings.spectrumEndNm);
    // at(0) and at(1) are safe here because isValidSettings required exactly two metrics.
    emit eqeCurveSelectionApplied(currentSettings.eqeMetrics.at(0), currentSettings.eqeMetrics.at(1));
}

namespace {
// A stored value as it may appear in a log line: short, one line, printable.
QString logValue(const QVariant &value)
{
    // Truncating to 40 characters and masking non-printable ones keeps whatever another program
    // wrote into the store to one short log line.
    QString text = value.toString().left(40);
    for (QChar &c : text)
        if (!c.isPrint())
            c = QLatin1Char('?');
    return text;
}
} // namespace

void DisplaySettingsDialog::loadDisplaySettings()
{
    QSettings::Status status = QSettings::NoError;
    const QVariantMap values = DisplayPreferences::readStoredValues(&status);
    const DisplayPreferences::Settings stored =
        DisplayPreferences::sanitizeDisplayPreset(values, DisplayPreferences::Settings{});

    hasStoredSettings = DisplayPreferences::isValidSettings(stored);
    if (hasStoredSettings) {
        currentSettings = stored;
        return;
    }
    currentSettings = fallbackSettings();

    // An absent group is the normal first start; anything else stored there
    // that cannot be used is worth a line in the log.
    bool anyStored = false;
    // Any valid QVariant means at least one of the four keys exists in the group.
    for (const QVariant &v : values)
        anyStored = anyStored || v.isValid();
    if (anyStored || status != QSettings::NoError) {
        qWarning().noquote() << QStringLiteral(
                                    "[DISPLAY] stored display settings are incomplete, unreadable or out of range "
                                    "(status %1: start=%2 end=%3 metricA=%4 metricB=%5); using the defaults %6-%7 nm")
                                    .arg(int(status))
                                    .arg(logValue(values.value(QString::fromLatin1(DisplayPreferences::KeyStartNm))),
                                         logValue(values.value(QString::fromLatin1(DisplayPreferences::KeyEndNm))),
                                         logValue(values.value(QString::fromLatin1(DisplayPreferences::KeyMetricA))),
                                         logValue(values.value(QString::fromLatin1(DisplayPreferences::KeyMetricB))))
                                    .arg(currentSettings.spectrumStartNm)
                                    .arg(currentSettings.spectrumEndNm);
    }
}

bool DisplaySettingsDialog::saveDisplaySettings(const DisplayPreferences::Settings &settings)
{
    return DisplayPreferences::writeStoredSettings(settings);
}

void DisplaySettingsDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Every showing re-reads the group and drops edits that were not applied.
    loadDisplaySettings();
    page->setDraft(currentSettings);
}

void DisplaySettingsDialog::closeEvent(QCloseEvent *event)
{
    // Putting the applied record back into the page drops unapplied edits, also when the page's
    // own close button closed the window.
    page->setDraft(currentSettings);
    QDialog::closeEvent(event);
}
