/*
 * Shows the data's wavelength range as text and preloads four spin boxes with the current X and Y
 * limits. OK sends the four boxes' values and accepts; Cancel rejects and sends nothing.
 */
#include "dialogs/GraphPresetSettingsDialog.h"

#include "ui_GraphPresetSettingsDialog.h"

GraphPresetSettingsDialog::GraphPresetSettingsDialog(double wavelengthMin, double wavelengthMax, double xMin,
                                                     double xMax, double yMin, double yMax, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::GraphPresetSettingsDialog)
    , wavelengthMin(wavelengthMin)
    , wavelengthMax(wavelengthMax)
{
    ui->setupUi(this);
    // Two decimals each: a range of 380 to 780 reads 380.00-780.00 after the label's text.
    ui->labelWavelengthRange->setText(QStringLiteral("波长范围:%1-%2")
                                          .arg(QString::number(wavelengthMin, 'f', 2),
                                               QString::number(wavelengthMax, 'f', 2)));
    // Row 0 holds the X axis, whatever the boxes' names say.
    ui->doubleSpinBoxWavelengthMin->setValue(xMin);
    // QDoubleSpinBox clamps each value to the range set in the form, so a limit outside that range
    // is shown, and later sent, as the nearest bound.
    ui->doubleSpinBoxWavelengthMax->setValue(xMax);
    ui->doubleSpinBoxYAxisMin->setValue(yMin);
    ui->doubleSpinBoxYAxisMax->setValue(yMax);
}

GraphPresetSettingsDialog::~GraphPresetSettingsDialog()
{
    delete ui;
}

void GraphPresetSettingsDialog::on_toolButtonPresetScaleCancel_clicked()
{
    reject();
}

void GraphPresetSettingsDialog::on_toolButtonPresetScaleOK_clicked()
{
    // The values go out in the order x_min, x_max, y_min, y_max, exactly as the boxes hold them,
    // before the dialog closes.
    emit graphPresetSettingChanged(ui->doubleSpinBoxWavelengthMin->value(), ui->doubleSpinBoxWavelengthMax->value(),
                                   ui->doubleSpinBoxYAxisMin->value(), ui->doubleSpinBoxYAxisMax->value());
    accept();
}

void GraphPresetSettingsDialog::on_doubleSpinBoxWavelengthMin_editingFinished()
{
}
