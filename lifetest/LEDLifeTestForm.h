#pragma once

#include "common/SpectrumCommon.h"

#include <QList>
#include <QString>
#include <QWidget>

class MainWindowServices;
class QFrame;
class QLabel;

// The LED life-test page as the main window hosts it. This build has no
// life-test engine yet: the page shows that, answers every frame with
// exactly one dataProcessed, and never drives a source meter.
class LEDLifeTestForm : public QWidget
{
    Q_OBJECT
public:
    LEDLifeTestForm(MainWindowServices *mainWindow, QString serialNumber, QString appName,
                    QWidget *parent = nullptr);
    ~LEDLifeTestForm() override;

    QString appName() const { return m_appName; }
    QString serialNumber() const { return m_serialNumber; }

    // A positive, finite multiplier for the optical-power spectrum; anything
    // else is ignored.
    void setOpticalCorrectionFactor(double factor);
    double opticalCorrectionFactor() const { return m_opticalCorrectionFactor; }
    void setWavelengthList(QList<double> wavelengths);
    QList<double> wavelengthList() const { return m_wavelengths; }
    // Hides the source-control frame when on, shows it when off.
    void setReadingMode(bool on);
    // Acts only on its first call: marks the page as stopping. No test runs
    // here, so no output needs switching off.
    void shutdownLifeTest();
    bool isShutDown() const { return m_shutDown; }

signals:
    void dataProcessed(QString appName, SpectrumCommon::MEASURE_MODE mode);
    void logMessage(SpectrumCommon::LOG_LEVEL level, QString serialNumber, QString msg);

public slots:
    void onUpdateData(SpectrumCommon::device_info info);

private:
    MainWindowServices *m_mainWindow = nullptr;
    QString m_serialNumber;
    QString m_appName;
    QList<double> m_wavelengths;
    double m_opticalCorrectionFactor = 1.0;
    bool m_shutDown = false;
    QFrame *m_sourceControl = nullptr;
};
