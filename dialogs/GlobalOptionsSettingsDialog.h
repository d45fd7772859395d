#pragma once

#include <QDialog>

class QButtonGroup;

namespace Ui {
class GlobalOptionsSettingsDialog;
}

// The options window: decimals of exported spectra, periodic auto-saving and
// the timing of continuous acquisition. It stores nothing; each value leaves
// through its signal when the operator finishes editing its control.
class GlobalOptionsSettingsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit GlobalOptionsSettingsDialog(QWidget *parent = nullptr);
    ~GlobalOptionsSettingsDialog() override;

    // Fills the auto-save folder field; emits nothing.
    void setAutoSavePath(const QString &path);
    // Ticks or clears the periodic-save switch; emits nothing.
    void setAutoSaveChecked(bool on);

signals:
    void cycleSpanceTimeChanged(int value);
    void cycleStopTimeChanged(int value);
    void wavelengthNumberPrecisionChanged(int value);
    void spectrumNumberPrecisionChanged(int value);
    void autoSaveSpectraPeriodicallyChanged(bool enable, int period, QString path);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private slots:
    void on_toolButtonGlobalSave_clicked();
    void on_toolButtonGlobalExport_clicked();
    void on_toolButtonSaveSpectraPeriodically_clicked();
    void on_toolButtonClose_clicked();
    void on_toolButtonGlobalMeasure_clicked();
    void on_spinBoxCycleTime_editingFinished();
    void on_spinBoxTargetCycleTime_editingFinished();
    void on_spinBoxExportWavelengthDecimals_editingFinished();
    void on_spinBoxExportMeasurementDecimals_editingFinished();
    void on_checkBoxSaveSpectraPeriodicallyAutoSave_clicked(bool checked);
    void on_toolButtonGlobalSystem_clicked();
    void on_checkBoxSystemSleep_clicked(bool checked);
    void on_toolButtonSaveSpectraPeriodicallyBrowsePath_clicked();

private:
    Ui::GlobalOptionsSettingsDialog *ui;
    QButtonGroup *navigationGroup = nullptr;
};
