#pragma once

#include "common/SpectrumCommon.h"

#include <QString>
#include <QWidget>

class QComboBox;
class QLabel;

// The probe-station panel as the main window uses it. This build has no
// relay box behind it yet: it is never connected, opens no port and never
// reports relays as confirmed off.
class ProbeDeviceForm : public QWidget
{
    Q_OBJECT
public:
    explicit ProbeDeviceForm(QWidget *parent = nullptr);
    ~ProbeDeviceForm() override;

    // The source name of every logMessage of the panel.
    static QString sourceName() { return QStringLiteral("探针台"); }

    // Opens the port used last time when it is listed; true when connected.
    bool autoConnectProbe();
    QString currentPortName() const;
    bool isConnected() const { return false; }
    bool isProbeConnected() const { return isConnected(); }
    // The relay count of the box (8 or 16), chosen in comboBoxProbeChannels.
    int probeChannelCount() const { return m_channelCount; }
    // Runs the relay self-test; without a connected station it only reports
    // that it cannot.
    void startSelfTest(bool sourceOutputSwitchedOff);
    // The release at application exit: true when no port is left open.
    bool shutdownProbe();

signals:
    void logMessage(SpectrumCommon::LOG_LEVEL level, QString model, QString msg);
    void probeConnectionChanged(bool connected, QString portName);
    void selfTestRequested();
    // The relay count changed (8 or 16).
    void channelsChanged(int channelCount);
    // The panel asks the window that hosts it to close.
    void closeRequested();

private slots:
    void on_comboBoxProbeChannels_currentTextChanged(const QString &text);

private:
    QLabel *m_status = nullptr;
    QComboBox *m_channels = nullptr;
    int m_channelCount = 8;
};
