#pragma once

#include "common/SpectrumCommon.h"
#include "sourcemeter/SourceMeterIdentity.h"
#include "sourcemeter/SourceMeterOutputControl.h"
#include "sourcemeter/SourceMeterRecords.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>

#include <QList>

#include <atomic>
#include <functional>

class CommPortBase;

// The command dialects of the source-meter driver.
enum SourceMeterProtocol {
    SCPI2450 = 0,              // Keithley 2450, USB through VISA, LF
    SCPI2400 = 1,              // Keithley 2400, RS-232, CR
    SCPI_KEYSIGHT_B2900 = 2,   // Keysight B2901/B2902/B2912, USB through VISA, LF, channel numbers
    TSP2600 = 3,               // Keithley 2611/2614/2636, RS-232, LF, TSP lines
};

// The name of a dialect; any value other than 1, 2 or 3 is "SCPI2450".
QString sourceMeterProtocolName(int protocol);

// The voltage every voltage setting is held to, and the check of a value:
// false with "<label> exceeds 20 V safety limit: <value> V" put into
// `lastError` and `error` (either may be null) for a magnitude above it.
constexpr double SourceMeterSafetyVolts = 20.0;
bool rejectUnsafeVoltage(double value, const QString &label, QString *lastError, QString *error);

// The driver of one source-measure unit: the connection (port, identity,
// dialect), every exchange with the instrument under one I/O lock, the
// instrument's error queue after commands, the link's loss, and the output
// switching the output-safety functions rely on. Operations return false and
// put the failure text into an optional error out-parameter (left untouched
// on success); the driver also keeps the last failure text, which only
// disconnect clears. Any thread may call it: a recursive I/O lock is held
// around each exchange (connect holds it for its whole handshake), a state
// lock guards the fields for readers on other threads.
class SourceMeterOperation : public QObject, public SourceMeterOutputControl
{
    Q_OBJECT
public:
    explicit SourceMeterOperation(const QString &ownerName, QObject *parent = nullptr);
    ~SourceMeterOperation() override;

    // ---- state, each copied under the state lock
    QString channel() const;
    QString manufacturer() const;
    QString model() const;
    QString serialNumber() const;
    int protocol() const;
    QString lastError() const;
    bool isTsp2600() const;
    bool isConnected() const override;
    bool isLinkLost() const override;
    bool isOwner() const;
    // "2" on channel smub, otherwise "1" (the B2900 channel suffix).
    QString channelNumber() const;
    // A two-channel 2600-series model or a B2902/B2912.
    bool supportsSecondChannel() const;

    // ---- connection
    void setExpectedProtocol(int protocol);
    bool connectDevice(const QString &endpoint, int baud, QString *error = nullptr);
    // Closes the connection when the I/O lock is free; sends nothing.
    void disconnectDevice();
    // "smua"/"smub" (also "", "a", "b"), checked against the identified
    // model; no instrument traffic.
    bool setChannel(const QString &channel, QString *error = nullptr);

    // ---- source and measurement settings
    // Each sends the command of the connected dialect and, where it says so,
    // asks the error queue whether the instrument took it; a dialect without
    // the setting answers true without traffic. `sourceMode` 0 sources
    // voltage and measures current, 1 the reverse. Voltages above 20 V are
    // refused before anything is sent.
    bool setSourceFunction(int sourceMode, QString *error = nullptr);
    bool setSourceReadback(int sourceMode, bool on, QString *error = nullptr);
    bool setSourceAutoRange(int sourceMode, bool on, QString *error = nullptr);
    bool setSourceRange(int sourceMode, double range, QString *error = nullptr);
    // One command, no error-queue check: the step of sweeps and service
    // requests.
    bool setSourceLevel(int sourceMode, double value, QString *error = nullptr);
    bool setSourceVoltageLevel(double volts, QString *error = nullptr);
    bool setSourceCurrentLevel(double amps, QString *error = nullptr);
    // The limit of the measured quantity (A with a voltage source, V with a
    // current source); remembered once the instrument took it.
    bool setCompliance(int sourceMode, double limit, QString *error = nullptr);
    bool setMeasureAutoRange(int sourceMode, bool on, QString *error = nullptr);
    bool setMeasureAutoRangeLowLimit(int sourceMode, QString *error = nullptr);
    bool setMeasureRange(int sourceMode, double range, QString *error = nullptr);
    bool setNplc(double nplc, QString *error = nullptr);
    // "OFF", "MOV" (moving average) or anything else (repeating average).
    bool setFilter(const QString &mode, int count, QString *error = nullptr);
    // "ON", "ONCE", or off for any other text.
    bool setAutoZero(const QString &mode, QString *error = nullptr);
    // "FRONT" or "REAR".
    bool setTerminal(const QString &terminal, QString *error = nullptr);
    bool setRemoteSense(bool fourWire, QString *error = nullptr);
    // The range the instrument has in use for the sourced (measured)
    // quantity: a fixed range it does not have is replaced by one it has.
    bool querySourceRange(int sourceMode, double *range, QString *error = nullptr);
    bool queryMeasureRange(int sourceMode, double *range, QString *error = nullptr);
    // The source function last set (0 voltage, 1 current).
    int sourceMode() const { return m_sourceMode; }
    // The compliance the instrument last took, and whether it is above 0.
    double lastCompliance() const;
    bool lastComplianceValid() const;

    // ---- exchanges
    bool sendCommand(const QString &command, QString *error = nullptr, bool verbose = true);
    bool query(const QString &command, QString *reply, QString *error = nullptr, int maxBytes = 256,
               bool verbose = true);
    double queryDouble(const QString &command, QString *error = nullptr);
    // The command without its trailing CR/LF plus one CR (SCPI2400) or LF.
    static QByteArray buildCommandBytes(const QString &command, int protocol);
    // True when the instrument reports no error after a command.
    bool checkErrorQueue(QString *error = nullptr);
    QStringList readErrorQueue(int maxEntries);
    // A count above TspErrorCountLimit (or not a whole number) fails.
    bool readTspErrorQueue(int maxEntries, QStringList *entries, QString *error);
    static constexpr int TspErrorCountLimit = 1000;
    bool clearStatus(QString *error = nullptr);
    QString operationLogTag() const;

    // ---- output switching (output-safety interface)
    bool setOutputEnabled(bool on, QString *error) override;
    bool queryOutputEnabled(bool *on, QString *error) override;

    // ---- data formats set once per connection
    bool ensure2400ReadFormat(QString *error = nullptr);
    bool ensureB2900SenseFormat(QString *error = nullptr);
    bool disable2400ProtectionSync(bool currentSource, QString *error = nullptr);

    // ---- readings
    // One voltage-current pair by the shortest path of the dialect.
    SourceMeterReading readFast(QString *error = nullptr);
    // The pair plus the output state, the set value, ranges, auto-range
    // flags and the compliance.
    SourceMeterReading readFull(QString *error = nullptr);
    // One sweep point: the level, the settling wait, a fast reading. The
    // wait checks `stopRequested` at least every 50 ms; when it answers true
    // the wait ends at once, nothing is measured and `interrupted` is set.
    SourceMeterSweepPoint applySweepPoint(int sourceMode, double value, int settleMs, QString *error = nullptr,
                                          const std::function<bool()> &stopRequested = {},
                                          bool *interrupted = nullptr);
    // The set values of a sweep; reads only the config.
    static QList<double> buildSweepPoints(const SourceMeterSweepConfig &config);

    static void fillReading(SourceMeterReading *reading, bool currentSource, double volts, double amps,
                            const QString &status);
    bool parse2400Reply(const QString &reply, double *volts, double *amps, int *status, bool *statusValid,
                        QString *error);
    // The Keithley 2400 reading: :READ?, checked for overflow, status-word
    // alarms and compliance, read once more after 150 ms when the first
    // reading looks transient.
    bool read2400WithRetry(int sourceMode, double *volts, double *amps, QString *error);
    bool check2400Reading(int sourceMode, double volts, double amps, int statusWord, bool statusValid,
                          QString *message, bool logTrip);
    // The Keithley 2450 buffer's source value and reading.
    bool readSourceAndReading2450(double *sourceValue, double *reading);
    // Queries whose failure is only logged.
    bool queryOptionalFlag(const QString &command, bool *out);
    bool queryOptionalNumber(const QString &command, double *out);

    // ---- a thread ended by force
    // A thread that used this driver was ended by force, possibly while it
    // held the I/O lock: from now on an exchange waits for the lock at most
    // IoLockWaitMs and fails with a text saying so, instead of waiting
    // forever. Taking the lock again (or a disconnect) ends this. The reply
    // of the exchange it abandoned may still come, so the next query first
    // brings the reply stream back into step.
    void noteForcedThreadEnd();
    static constexpr int IoLockWaitMs = 1500;

signals:
    void logMessage(SpectrumCommon::LOG_LEVEL level, QString model, QString msg);
    // The link broke (a port write or read failed, or the instrument's reply
    // stream could not be brought back into step); once per connection.
    void transportLost();

protected:
    bool idnHandshake(QString *reply, QString *error);
    bool tspHandshake(SourceMeterIdentity *identity, QString *error);
    void postConnectCleanup();
    // TSP after the handshake: prompts and automatic error printing off,
    // input left from before the connect dropped.
    void tspStartClean();

    bool tspQuery(const QString &command, QString *reply, QString *error, int maxBytes, bool verbose);
    bool readTspLine(QString *reply, int maxBytes, int timeoutMs, QString *error);
    bool tspResync(QString *error);
    bool tspAssign(const QString &lhs, const QString &rhs, QString *error);
    QString tspChannelName() const;
    QString tspAutoRangeConstant(bool on) const;
    QString tspAutoZeroConstant(const QString &mode) const;
    QString tspFilterTypeConstant(const QString &mode) const;

    bool setSenseFunction(const QString &function, QString *error);
    bool setFunctionNplc(const QString &function, double nplc, QString *error);
    bool setFunctionFilter(const QString &function, const QString &type, int count, QString *error);
    bool setFunctionAutoZero(const QString &function, bool on, QString *error);
    SourceMeterReading readFull2400(QString *error);
    // After a failed 2400 reading: output off (confirmed by read-back) and
    // the status cleared.
    void recoverAfterAbnormal2400Reading();
    // The voltage check of a setting; false (and the failure recorded) when
    // refused.
    bool checkSafeVoltage(double value, const QString &label, QString *error);

    void markTransportLost();
    void emitLog(int level, const QString &text);
    QString formatIoError(const QString &command, const QString &message) const;
    QString portStatusText() const;

    // Fields the dialect operations read and write (written by the thread
    // that sent the command; read from any).
    std::atomic<int> m_sourceMode{0};   // 0 voltage source, 1 current source
    double m_lastCompliance = 0;        // under the state lock
    bool m_lastComplianceValid = false;

private:
    // Holds the I/O lock for one exchange; after noteForcedThreadEnd only
    // if it can be had within IoLockWaitMs (test it before use).
    class IoGuard
    {
    public:
        explicit IoGuard(const SourceMeterOperation *operation);
        ~IoGuard();
        IoGuard(const IoGuard &) = delete;
        IoGuard &operator=(const IoGuard &) = delete;
        explicit operator bool() const { return m_locked; }

    private:
        const SourceMeterOperation *m_operation;
        bool m_locked = false;
    };
    bool ioLockFailure(QString *error);
    // The dialect of the connection, read without a lock.
    int dialect() const;

    void setFailure(const QString &text, QString *error, int logLevel = -1);
    void updateLogTag();
    void resetConnectionFields();
    bool isSerialScpi() const;
    bool scpiSerialResync(QString *error);
    // The SCPI error-queue entries, and the text of a query that failed.
    QStringList readScpiErrorQueue(int maxEntries, QString *queryError);

    const QString m_ownerName;
    QString m_endpoint;
    QString m_manufacturer;
    QString m_model;
    QString m_serialNumber;
    QString m_identityLine;             // the "*IDN?" reply of the handshake, trimmed
    bool m_serialLink = false;          // the endpoint is a COM port
    QString m_lastError;
    CommPortBase *m_port = nullptr;
    bool m_connected = false;
    std::atomic_bool m_transportLost{false};
    std::atomic_bool m_outputUnknownAfterLoss{false};
    std::atomic<int> m_protocol{SCPI2450};
    int m_expectedProtocol = SCPI2450;
    QString m_channel = QStringLiteral("smua");
    int m_baudRate = 9600;
    bool m_readFormat2400Set = false;
    bool m_senseFormatB2900Set = false;
    quint64 m_tspSyncSequence = 0;
    bool m_tspInSync = true;
    bool m_scpiInSync = true;           // SCPI over RS-232: no reply is known to be late

    mutable QRecursiveMutex m_ioLock;
    mutable std::atomic_bool m_ioLockSuspect{false};
    std::atomic_bool m_replyStreamSuspect{false};   // resynchronise before the next reply counts
    mutable QMutex m_stateLock;
    mutable QMutex m_textLock;          // the log tag and the last error, read without the state lock
    QString m_logTag = QStringLiteral("sourcemeter-pending");
};
