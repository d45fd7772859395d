#pragma once

#include <QDialog>

namespace Ui {
class GraphPresetSettingsDialog;
}

// Shows the data's wavelength range and lets the operator type the X and Y
// axis limits, handed out on OK through graphPresetSettingChanged. The
// values are not checked against each other.
class GraphPresetSettingsDialog : public QDialog
{
    Q_OBJECT
public:
    GraphPresetSettingsDialog(double wavelengthMin, double wavelengthMax, double xMin, double xMax, double yMin,
                              double yMax, QWidget *parent = nullptr);
    ~GraphPresetSettingsDialog() override;

signals:
    void graphPresetSettingChanged(double x_min, double x_max, double y_min, double y_max);

private slots:
    void on_toolButtonPresetScaleCancel_clicked();
    void on_toolButtonPresetScaleOK_clicked();
    void on_doubleSpinBoxWavelengthMin_editingFinished();

private:
    Ui::GraphPresetSettingsDialog *ui;
    double wavelengthMin;
    double wavelengthMax;
};
