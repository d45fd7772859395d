#pragma once

#include "common/SpectrumCommon.h"
#include "processing/CalibrationFile.h"
#include "processing/RadiometricCalibration.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QWidget>

class InformationItemDelegate;
class InformationTableView;
class OrvantaPlot;
class QTableView;
class QTableWidget;
class QToolButton;

namespace Ui {
class RadiometricCalibrationForm;
}

// The page on which the operator calibrates one spectrometer radiometrically
// against a lamp of known output: load the lamp's table, capture a dark and
// a lamp spectrum (S0) from the live frames the main window's measurement
// produces, compute the coefficients on a pool thread, save them as
// calibration.cal and so hand them to the main window. It also takes over
// the coefficient file of an earlier installation. The page starts no
// acquisition itself.
//
// While the coefficients are computed, and while a lamp file is read (on a
// pool thread as well; files beyond the lamp file's bounds are refused with a
// warning and change nothing), the six buttons are disabled and a second
// press is ignored; the computation works on copies of the inputs.
// Dark and S0 remember the integration time in force; Make refuses an S0 of
// another time than the dark. A save never reaches the device unless the
// file was written completely, and an existing file is backed up first.
class RadiometricCalibrationForm : public QWidget
{
    Q_OBJECT
public:
    using radiation_calibrating_params = RadiationCalibratingParams;

    explicit RadiometricCalibrationForm(QString serialNumber, QWidget *parent = nullptr);
    ~RadiometricCalibrationForm() override;

    // Target of Save and of the legacy import; empty means
    // <data root>/calibration/calibration.cal.
    void setCalibrationFilePath(const QString &path);
    void setInitialIntegrationTime(double ms);
    void setWavelengths(const QList<double> &wavelengths);

    // The previous installation's folders; its file is "config/calibration.cal"
    // below the first that has one.
    void setLegacyInstallFolders(const QStringList &folders);
    static QStringList defaultLegacyInstallFolders();

    // --- State, for the window and tests ---
    QString serialNumber() const { return m_serialNumber; }
    QString calibrationFilePath() const { return m_calibrationFilePath; }
    // The file Save writes: the path set, else the default place.
    QString saveTarget() const;
    const QMap<double, double> &lampTable() const { return m_lampTable; }
    double currentIntegrationTime() const { return m_currentIntegrationTimeMs; }
    double captureIntegrationTime() const { return m_captureIntegrationTimeMs; }
    double s0IntegrationTime() const { return m_s0IntegrationTimeMs; }
    const QList<double> &wavelengths() const { return m_wavelengths; }
    const QList<double> &latestSpectrum() const { return m_latestSpectrum; }
    const QList<double> &darkSpectrum() const { return m_darkSpectrum; }
    const QList<double> &s0Spectrum() const { return m_s0Spectrum; }
    const CalibrationCoefficients &coefficients() const { return m_coefficients; }
    const CalibratingParamsMap &calibratingParams() const { return m_calibratingParams; }
    // A pool job runs: the computation or the read of a lamp file.
    bool isComputing() const { return m_computing; }
    QTableWidget *lampTableWidget() const;
    QTableView *detailTableView() const;
    InformationTableView *detailModel() const { return m_detailModel; }
    OrvantaPlot *plot() const;
    QList<QToolButton *> stepButtons() const;

    // Runs the computation on a pool thread and waits for it in a local
    // event loop; the page's Make button does the same.
    bool computeRadiometricCoefficients();

public slots:
    void onSpectrumDataChanged(SpectrumCommon::device_info info);
    void onUpdatePlot(SpectrumCommon::device_info info);
    void onIntegrationTimeChanged(QString serial_number, double value);
    // The lamp table into its widget, row by row in wavelength order; a
    // large table fills over a few passes of the event loop.
    void showLampTable();

signals:
    void updatePlot(SpectrumCommon::device_info info);
    void logMessage(SpectrumCommon::LOG_LEVEL level, QString serial_number, QString msg);
    void radiometricCalibrationChanged(QString serial_number, QMap<double, double> data);
    void radiometricCalibratingChanged(QString serial_number,
                                       QMap<double, RadiometricCalibrationForm::radiation_calibrating_params> data);

private slots:
    void on_toolButtonRadiometricCalibrationImportLampFile_clicked();
    void on_toolButtonRadiometricCalibrationDark_clicked();
    void on_toolButtonRadiometricCalibrationSaveS0_clicked();
    void on_toolButtonRadiometricCalibrationMake_clicked();
    void on_toolButtonRadiometricCalibrationSave_clicked();
    void on_toolButtonImportLegacyCalibration_clicked();

private:
    void initPlot();
    void initTables();
    void restorePlotRanges();
    void fitDetailColumns();
    void log(SpectrumCommon::LOG_LEVEL level, const QString &text);
    void setStepButtonsEnabled(bool on);
    // Puts the lamp table's rows from `from` on into the widget, a part per
    // pass of the event loop, while `fill` is the latest fill.
    void fillLampRows(int from, quint64 fill);

    Ui::RadiometricCalibrationForm *ui = nullptr;
    InformationTableView *m_detailModel = nullptr;
    InformationItemDelegate *m_detailDelegate = nullptr;

    const QString m_serialNumber;
    QString m_calibrationFilePath;
    QStringList m_legacyInstallFolders;
    QMap<double, double> m_lampTable;
    double m_currentIntegrationTimeMs = 0;
    double m_captureIntegrationTimeMs = 0;   // when the dark was captured
    double m_s0IntegrationTimeMs = 0;        // when S0 was captured
    QList<double> m_wavelengths;
    QList<double> m_latestSpectrum;
    QList<double> m_darkSpectrum;
    QList<double> m_s0Spectrum;
    CalibrationCoefficients m_coefficients;
    CalibratingParamsMap m_calibratingParams;
    bool m_computing = false;
    quint64 m_lampTableFill = 0;
};
