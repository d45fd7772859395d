#pragma once

#include "processing/CalibrationFile.h"
#include "processing/calibration/RadiometricCalibrationForm.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QWidget>

class InformationItemDelegate;
class InformationTableView;
class OrvantaPlot;
class QTableView;
class QToolButton;

namespace Ui {
class RadiometricCalibrationInfoForm;
}

// The page on which the operator looks at a spectrometer's radiometric
// coefficients as a table (wavelength and coefficient) and a plot, loads a
// coefficient file into the active spectrometer (Load), and converts
// coefficient files between .cal and .csv (Import fills the table, Export
// writes it). Whatever the table shows replaces what it showed before, so an
// export never carries rows of an earlier, longer file. A file that cannot be
// read or written, or has another suffix, is named in a warning.
class RadiometricCalibrationInfoForm : public QWidget
{
    Q_OBJECT
public:
    explicit RadiometricCalibrationInfoForm(QWidget *parent = nullptr);
    ~RadiometricCalibrationInfoForm() override;

    // Start folder of Load; empty means <data root>/calibration.
    void setCalibrationFolder(const QString &folder);
    QString calibrationFolder() const { return m_calibrationFolder; }
    void setDisplayRange(double startNm, double endNm);
    double displayStartNm() const { return m_displayStartNm; }
    double displayEndNm() const { return m_displayEndNm; }

    void showCoefficients(const CalibrationCoefficients &coefficients);
    void showCalibratingParams(const QMap<double, RadiometricCalibrationForm::radiation_calibrating_params> &params);
    void plotCoefficients(const QList<double> &wavelengths, const QList<double> &coefficients);
    void autoFitYAxis();

    const QList<double> &plottedWavelengths() const { return m_plottedWavelengths; }
    const QList<double> &plottedCoefficients() const { return m_plottedCoefficients; }
    QTableView *tableView() const;
    InformationTableView *model() const { return m_model; }
    OrvantaPlot *plot() const { return m_plot; }
    QToolButton *autoFitButton() const { return m_autoFitButton; }

signals:
    void calibrationCoefficientsLoaded(QMap<double, double> coefficients, QString fileName);

private slots:
    void on_toolButtonCalibrationLoad_clicked();
    void on_toolButtonCalibrationImport_clicked();
    void on_toolButtonCalibrationExport_clicked();

private:
    void initTable();
    void initPlot();
    void fillRows(const QList<CalibrationCsvRow> &rows);
    QList<CalibrationCsvRow> tableRows() const;

    Ui::RadiometricCalibrationInfoForm *ui = nullptr;
    InformationTableView *m_model = nullptr;
    InformationItemDelegate *m_delegate = nullptr;
    OrvantaPlot *m_plot = nullptr;
    QToolButton *m_autoFitButton = nullptr;
    double m_displayStartNm = 0;
    double m_displayEndNm = 0;
    QString m_calibrationFolder;
    QList<double> m_plottedWavelengths;
    QList<double> m_plottedCoefficients;
};
