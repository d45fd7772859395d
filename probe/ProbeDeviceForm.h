#pragma once

#include "common/SpectrumCommon.h"
#include "probe/ProbeControlOwner.h"
#include "probe/ProbeStation.h"

#include <QList>
#include <QString>
#include <QValidator>
#include <QWidget>

class IndicatorLabel;
class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;
class QTimer;
class SeariWrapper;

namespace Ui {
class ProbeDeviceForm;
}

// The slave-address field: digits only, 1 .. 255 without a leading zero,
// so the broadcast address 0 cannot be typed; empty only while typing.
QValidator::State probeAddressInputState(const QString &text);
// The slave address a text names, or 0 when it is not 1 .. 255.
int probeAddressFromText(const QString &text);

// The relay mask of a channel count: 0xFF below 16 channels, else 0xFFFF.
int probeRelayMask(int channelCount);
// The self-test's settle wait in the panel: 80 to 100 ms.
int probeSelfTestSettleMs(int requestedMs);
// The probe position the EQE page asks for: "全关" (-1, off), "全开" (-1,
// on) or a relay number 1 .. channel count (its 0-based position). False
// for anything else.
struct ProbePosition {
    int command = ProbeCommand::SetAll;
    int position = -1;
    bool enable = false;
};
bool parseProbePosition(const QString &text, int channelCount, ProbePosition *out);

// The probe station's page: serial settings, the connection banner, the 16
// relay tiles with their self-test lamps, the all-relay, self-test and close
// buttons, and the lines that say who controls the relays and what went
// wrong. It owns the serial wrapper and, while connected, the command
// thread; it keeps the control owner and the last relay states a read-back
// confirmed (the check boxes show only those), polls the box every 200 ms,
// and is the probe service of the program: relay commands that wait for
// their own result, the self-test, and a connection lifecycle that switches
// every relay off and reads it back at every connect, disconnect, window
// close and exit.
class ProbeDeviceForm : public QWidget
{
    Q_OBJECT
public:
    explicit ProbeDeviceForm(QWidget *parent = nullptr);
    ~ProbeDeviceForm() override;

    static constexpr int kRelayWaitMs = 3000;
    static constexpr int kPollIntervalMs = 200;
    static constexpr int kShutdownWaitMs = 5000;

    // The source name of every logMessage of the panel.
    static QString sourceName() { return QStringLiteral("探针台"); }

    // Connection lifecycle.
    // Opens the port used last time when it is still listed; true when the
    // port is open afterwards (also when it already was).
    bool autoConnectProbe();
    // Switches all relays off under SafeDisconnect and reads them back:
    // true when the window may close. The port stays open.
    bool confirmSafeDisconnect();
    // The release at program exit: true when the port is closed and the
    // command thread gone; false (port kept open) when all relays could not
    // be confirmed off.
    bool shutdownProbe();

    // Control owner.
    bool acquireProbeControl(ProbeControlOwner owner);
    bool releaseProbeControl(ProbeControlOwner owner);
    void markProbeSafetyUnconfirmed();
    ProbeControlOwner controlOwner() const { return m_arbiter.owner(); }

    // Runs the relay self-test and shows its verdict (main window entry).
    void startSelfTest(bool sourceOutputSwitchedOff);

    // Relay commands that wait (in a local event loop) for their own result.
    bool executeRelayCommand(ProbeCommand &command, int timeoutMs, int *states);
    bool setAllRelays(bool on, int timeoutMs);
    bool setAllRelaysOff(int timeoutMs);
    bool setRelay(int channel, bool on, int timeoutMs);
    bool selectSingleRelay(int channel, int timeoutMs);
    bool readRelayStates(int *states, int timeoutMs);
    // All relays off, read back, and (states AND relay mask) == 0.
    bool confirmAllRelaysOff();
    // The EQE page's position selector: queues the command without waiting;
    // refused (with a log line) unless the port is open, nobody holds the
    // relays and the text names a relay of this box, "全开" or "全关".
    bool applyProbePosition(const QString &text);
    bool isProbeConnected() const;
    int probeChannelCount() const { return m_channelCount; }
    QString currentPortName() const;

    // Manual control (the all-relay buttons and the relay check boxes).
    void switchAllRelaysManually(bool on);
    void switchRelayManually(int channel, bool on);

    // Display.
    void showRelayStates(int states);
    void showRelayError(const QString &text);
    void setConnectionBanner(int state, const QString &text);
    void refreshControlOwnerLabel();
    void updateRelayControlsEnabled();

    int lastConfirmedStates() const { return m_confirmedStates; }
    quint64 nextRequestId() const { return m_requestCounter; }
    void setNextRequestId(quint64 id) { m_requestCounter = id == 0 ? 1 : id; }
    ProbeStation *station() const { return m_station; }
    bool isPolling() const;

    void loadSettings();
    void saveSettings();

signals:
    void logMessage(SpectrumCommon::LOG_LEVEL level, QString model, QString msg);
    void probeConnectionChanged(bool connected, QString portName);
    void controlOwnerChanged(ProbeControlOwner owner);
    void selfTestRequested();
    void channelsChanged(int channelCount);
    // The panel asks the window that hosts it to close.
    void closeRequested();

private slots:
    void onProbeStatusTimeout();
    void onProbeStatus(int status);
    void on_toolButtonSerialOpen_clicked();
    void on_toolButtonSerialClose_clicked();
    void on_comboBoxProbeChannels_currentTextChanged(const QString &text);

private:
    void buildRelayPanel();
    void applyStyleSheet();
    void setChannelCount(int count);
    int deviceId() const;
    // A command to the box at the address field's slave address, nobody waiting yet.
    ProbeCommand relayCommand(int code, bool enable = false, int position = -1) const;
    int relayMask() const { return probeRelayMask(m_channelCount); }
    // Refuses a connect to an address that is not 1 .. 255 (banner, log).
    bool checkAddressBeforeConnect();
    void setSerialSelectorsEnabled(bool enabled);
    void resetLamps();
    void clearConfirmedStates();
    void startPoll();
    void log(SpectrumCommon::LOG_LEVEL level, const QString &text);
    bool validChannel(int channel);
    void disconnectTeardown();
    void stopStation(bool bounded);
    void runSelfTest(bool sourceOutputSwitchedOff);

    Ui::ProbeDeviceForm *ui = nullptr;
    const QString m_model = sourceName();
    SeariWrapper *m_serial = nullptr;
    ProbeStation *m_station = nullptr;
    QFrame *m_banner = nullptr;
    QLabel *m_bannerDot = nullptr;
    QLabel *m_bannerStatus = nullptr;
    QList<IndicatorLabel *> m_lamps;
    QList<QCheckBox *> m_relayBoxes;
    QList<QWidget *> m_tiles;
    QPushButton *m_allOnButton = nullptr;
    QPushButton *m_allOffButton = nullptr;
    QPushButton *m_selfTestButton = nullptr;
    QPushButton *m_closeButton = nullptr;
    QLabel *m_ownerLabel = nullptr;
    QLabel *m_relayError = nullptr;
    ProbeControlArbiter m_arbiter;
    int m_confirmedStates = 0;
    int m_channelCount = 8;
    // The slave address checked at connect; every command goes there while
    // the command thread exists (the field is locked meanwhile).
    int m_stationAddress = 0;
    QTimer *m_pollTimer = nullptr;
    quint64 m_requestCounter = 1;
};
