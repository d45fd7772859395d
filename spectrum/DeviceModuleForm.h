#pragma once

#include "common/SpectrumCommon.h"

#include <QString>
#include <QWidget>

class MainWindowServices;
class QCheckBox;
class QLabel;
class QPushButton;
class QTimer;
class QToolButton;

// The main window's device page ("设备"): the active spectrometer (model,
// serial number, wavelength range), its cooler (on/off, temperature,
// set-point), electric-dark correction, the device profile button and the
// connected source meter's identity. Refreshes once a second while shown;
// the cooler is asked only while no acquisition runs (the driver serves one
// call at a time) and its capabilities are probed once per serial number
// (a failed probe again after 5000 ms).
class DeviceModuleForm : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 1000;
    static constexpr qint64 kProbeRetryMs = 5000;
    static constexpr double kDefaultSetpointC = -10.0;

    DeviceModuleForm(MainWindowServices *mainWindow, QWidget *parent = nullptr);
    ~DeviceModuleForm() override;

    QTimer *refreshTimer() const { return m_refreshTimer; }

signals:
    void logMessage(SpectrumCommon::LOG_LEVEL level, QString model, QString msg);

public slots:
    void refresh();
    void onTecEnabledToggled(bool checked);
    void onElectricDarkToggled(bool checked);
    void onTecSetpointEditClicked();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void onSourceMeterIdentity(bool connected, QString model, QString serial);
    SpectrumCommon::device_info *connectedDevice() const;
    void refreshTec(const SpectrumCommon::device_info &device);
    void subscribeSourceMeter();
    void setChecked(QCheckBox *box, bool on);
    void log(SpectrumCommon::LOG_LEVEL level, const QString &text);

    MainWindowServices *m_main = nullptr;
    QLabel *m_modelLabel = nullptr;
    QLabel *m_serialLabel = nullptr;
    QLabel *m_rangeLabel = nullptr;
    QCheckBox *m_tecEnableCheck = nullptr;
    QLabel *m_tecStateLabel = nullptr;
    QLabel *m_tecSetpointLabel = nullptr;
    QToolButton *m_tecSetpointButton = nullptr;
    QCheckBox *m_electricDarkCheck = nullptr;
    QLabel *m_sourceMeterModelLabel = nullptr;
    QLabel *m_sourceMeterSerialLabel = nullptr;
    QTimer *m_refreshTimer = nullptr;
    QString m_tecProbeSerial;
    bool m_tecControlSupported = false;
    bool m_tecTemperatureSupported = false;
    bool m_tecProbeOk = false;
    qint64 m_lastTecProbeMs = 0;
    bool m_sourceMeterSubscribed = false;
};
