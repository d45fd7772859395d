#pragma once

#include "dialogs/DisplayPreferences.h"
#include "common/SpectrumCommon.h"

#include <QList>
#include <QString>
#include <QWidget>

class MainWindowServices;
class QLabel;

// The EQE page as the main window hosts it. This build has no EQE run engine
// yet: the page shows that, answers every frame the main window hands it with
// exactly one dataProcessed (so the acquisition loop never waits on it), and
// refuses the automatic peak comparison.
class SpectrumEQEForm : public QWidget
{
    Q_OBJECT
public:
    SpectrumEQEForm(MainWindowServices *mainWindow, QString serialNumber, QString appName,
                    QWidget *parent = nullptr);
    ~SpectrumEQEForm() override;

    QString appName() const { return m_appName; }
    QString serialNumber() const { return m_serialNumber; }

    // A positive, finite multiplier for the optical-power spectrum; anything
    // else is ignored.
    void setOpticalCorrectionFactor(double factor);
    double opticalCorrectionFactor() const { return m_opticalCorrectionFactor; }
    // Keeps the active spectrometer's wavelengths and announces the colour
    // window of the evaluation window (colorMeasurementWavelengthChanged).
    void setEqeWavelengths(QList<double> wavelengths);
    QList<double> eqeWavelengths() const { return m_wavelengths; }

    // Starts the automatic scan-versus-fixed peak comparison; a negative
    // value means the page's own fixed settle time. When it cannot start it
    // logs "[EQE_AUTO_TEST] start_failed message=...", emits
    // eqePeakCompareAutoTestFinished with false and returns false.
    bool startEqePeakCompareAutoTest(int fixedSettleMs);
    // Asks a running sweep, batch or automatic test to stop; returns at once.
    void stopEqeMeasurement();

signals:
    void dataProcessed(QString appName, SpectrumCommon::MEASURE_MODE mode);
    void logMessage(SpectrumCommon::LOG_LEVEL level, QString serialNumber, QString msg);
    void colorMeasurementWavelengthChanged(QString serial_number, int start_index, int end_index);
    void eqePeakCompareAutoTestFinished(bool success, QString tracePath, QString comparePath, QString message);

public slots:
    void onUpdateData(SpectrumCommon::device_info info);
    void applyEqeCurveSelection(DisplayPreferences::EqeMetric metricA, DisplayPreferences::EqeMetric metricB);

private:
    MainWindowServices *m_mainWindow = nullptr;
    QString m_serialNumber;
    QString m_appName;
    QList<double> m_wavelengths;
    double m_opticalCorrectionFactor = 1.0;
    DisplayPreferences::EqeMetric m_metricA {};
    DisplayPreferences::EqeMetric m_metricB {};
    QLabel *m_hint = nullptr;
};
