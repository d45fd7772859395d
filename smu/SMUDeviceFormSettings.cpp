// The panel's settings file: "setting_smu.ini" in the config folder, group
// "SMU", every value the text a control shows.

#include "smu/SMUDeviceForm.h"
#include "ui_SMUDeviceForm.h"

#include "app/AppPaths.h"

#include <QDir>
#include <QHash>
#include <QSettings>

#include <cmath>

using SmuPanelValues::Field;

namespace {

struct SettingKey {
    const char *key;
    QWidget *control;   // a QComboBox (current text) or a QLineEdit (text)
};

// The keys in the order both directions handle them: an earlier key's
// handler may change what a later control shows (the model refreshes the
// resource field, the output mode fills its fields, the current-range mode
// refills its range list).
QList<SettingKey> settingKeys(Ui::SMUDeviceForm *ui)
{
    return {
        {"Model", ui->comboBoxSMUModel},
        {"SerialPort", ui->comboBoxSerialPorts},
        {"SerialBaudRate", ui->comboBoxSerialBaudRate},
        {"USBResource", ui->lineEditUSBResourceString},
        {"OutputPanel", ui->comboBoxOutputPanel},
        {"OutputWiring", ui->comboBoxOutputWiring},
        {"OutputSpeed", ui->comboBoxOutputSpeed},
        {"OutputZeroing", ui->comboBoxOutputZeroing},
        {"OutputFiltering", ui->comboBoxOutputFiltering},
        {"OutputFilterCount", ui->lineEditOutputFilteringCount},
        {"MeasurementSetting", ui->comboBoxOutputMeasurementSetting},
        {"VoltageRangeMode", ui->comboBoxOutputVoltageRangeMode},
        {"VoltageRangeUnit", ui->comboBoxOutputVoltageRangeUnit},
        {"OutputVoltage", ui->lineEditOutputVoltage},
        {"OutputVoltageUnit", ui->comboBoxOutputVoltageUnit},
        {"ClampCurrent", ui->lineEditOutputClampCurrent},
        {"ClampCurrentUnit", ui->comboBoxOutputCurrentClampUnit},
        {"CurrentRangeMode", ui->comboBoxOutputCurrentRangeMode},
        {"CurrentRangeUnit", ui->comboBoxOutputCurrentRangeUnit},
        {"OutputCurrent", ui->lineEditOutputCurrent},
        {"OutputCurrentUnit", ui->comboBoxOutputCurrentUnit},
        {"ClampVoltage", ui->lineEditOutputClampVoltage},
        {"ClampVoltageUnit", ui->comboBoxOutputVoltageClampUnit},
        {"VoltRange2400", ui->comboBoxVoltRange2400},
        {"CurrRange2400", ui->comboBoxCurrRange2400},
        {"VoltRange2450", ui->comboBoxVoltRange2450},
        {"CurrRange2450", ui->comboBoxCurrRange2450},
        {"VoltRangeM518QTRPlus", ui->comboBoxVoltRangeM518QTRPlus},
        {"CurrRangeM518QTRPlus", ui->comboBoxCurrRangeM518QTRPlus},
    };
}

QString settingsPath()
{
    return appPaths().configDir() + QStringLiteral("/setting_smu.ini");
}

QString controlText(QWidget *control)
{
    if (auto *box = qobject_cast<QComboBox *>(control))
        return box->currentText();
    return static_cast<QLineEdit *>(control)->text();
}

} // namespace

void SMUDeviceForm::loadSettings()
{
    QDir().mkpath(appPaths().configDir());
    QSettings settings(settingsPath(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("SMU"));
    // The boxes that refuse a change without a connection take the stored
    // item here: what the operator chose comes back, and the next save
    // keeps it.
    m_loadingSettings = true;
    QHash<QString, QString> defaults;   // the numeric fields' texts before their key
    for (const SettingKey &k : settingKeys(ui)) {
        const QString before = controlText(k.control);
        const QString value = settings.value(QLatin1String(k.key), before).toString();
        if (auto *box = qobject_cast<QComboBox *>(k.control)) {
            const int index = box->findText(value, Qt::MatchExactly | Qt::MatchCaseSensitive);
            if (index >= 0)
                box->setCurrentIndex(index);
        } else {
            defaults.insert(QLatin1String(k.key), before);
            static_cast<QLineEdit *>(k.control)->setText(value);
        }
    }
    m_loadingSettings = false;
    settings.endGroup();
    updateUiForModel(ui->comboBoxSMUModel->currentIndex());

    // A stored number the panel would never send (nan, inf, 1e308, a clamp
    // of -1, a count of 2147483648) is no setting: its field gets back what
    // it showed before the key was read, and the operator is told once. Text
    // that is no number comes back as stored (it counts as 0 when sent). The
    // file itself is left as it is until the panel saves.
    struct NumericKey {
        const char *key;
        QLineEdit *field;
        QComboBox *unit;   // null: a count
        Field check;
    };
    const NumericKey numeric[] = {
        {"OutputFilterCount", ui->lineEditOutputFilteringCount, nullptr, Field::FilterCount},
        {"OutputVoltage", ui->lineEditOutputVoltage, ui->comboBoxOutputVoltageUnit, Field::OutputVoltage},
        {"ClampCurrent", ui->lineEditOutputClampCurrent, ui->comboBoxOutputCurrentClampUnit, Field::CurrentClamp},
        {"OutputCurrent", ui->lineEditOutputCurrent, ui->comboBoxOutputCurrentUnit, Field::OutputCurrent},
        {"ClampVoltage", ui->lineEditOutputClampVoltage, ui->comboBoxOutputVoltageClampUnit, Field::VoltageClamp},
    };
    QStringList refused;
    for (const NumericKey &n : numeric) {
        bool isNumber = false;
        const double number = n.field->text().trimmed().toDouble(&isNumber);
        if (!isNumber)
            continue;
        const bool whole = std::isfinite(number) && number == std::floor(number);
        const double value = n.unit ? number * SmuPanelValues::unitFactor(n.unit->currentIndex()) : number;
        if ((n.unit || whole) && SmuPanelValues::check(n.check, value, modelIndex).accepted)
            continue;
        refused << QLatin1String(n.key);
        n.field->setText(defaults.value(QLatin1String(n.key)));
    }
    if (!refused.isEmpty()) {
        const QString text = QStringLiteral("设置文件 %1 中的无效值已忽略，改用默认值: %2")
                                 .arg(QDir::toNativeSeparators(settingsPath()), refused.join(QStringLiteral(", ")));
        qWarning("%s", qPrintable(text));
        // The panel's messages reach whoever listens once it is built.
        QMetaObject::invokeMethod(this, [this, text] { message(text); }, Qt::QueuedConnection);
    }
}

void SMUDeviceForm::saveSettings()
{
    QDir().mkpath(appPaths().configDir());
    QSettings settings(settingsPath(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("SMU"));
    for (const SettingKey &k : settingKeys(ui))
        settings.setValue(QLatin1String(k.key), controlText(k.control));
    settings.endGroup();
}
