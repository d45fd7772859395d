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

#include <atomic>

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
    bool readTspErrorQueue(int maxEntries, QStringList *entries, QString *error);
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
    static void fillReading(SourceMeterReading *reading, bool currentSource, double volts, double amps,
                            const QString &status);
    bool parse2400Reply(const QString &reply, double *volts, double *amps, int *status, bool *statusValid,
                        QString *error);

signals:
    void logMessage(SpectrumCommon::LOG_LEVEL level, QString model, QString msg);
    // The link broke (a port write or read failed, or the instrument's reply
    // stream could not be brought back into step); once per connection.
    void transportLost();

protected:
    bool idnHandshake(QString *reply, QString *error);
    bool tspHandshake(SourceMeterIdentity *identity, QString *error);
    void postConnectCleanup();

    bool tspQuery(const QString &command, QString *reply, QString *error, int maxBytes, bool verbose);
    bool readTspLine(QString *reply, int maxBytes, int timeoutMs, QString *error);
    bool tspResync(QString *error);
    bool tspAssign(const QString &lhs, const QString &rhs, QString *error);
    QString tspChannelName() const;

    void markTransportLost();
    void emitLog(int level, const QString &text);
    QString formatIoError(const QString &command, const QString &message) const;
    QString portStatusText() const;

    // Fields the dialect operations read and write (ioLock held for writes;
    // readers on other threads use the accessors above).
    int m_sourceMode = 0;               // 0 voltage source, 1 current source
    double m_lastCompliance = 0;
    bool m_lastComplianceValid = false;

private:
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
    int m_protocol = SCPI2450;
    int m_expectedProtocol = SCPI2450;
    QString m_channel = QStringLiteral("smua");
    int m_baudRate = 9600;
    bool m_readFormat2400Set = false;
    bool m_senseFormatB2900Set = false;
    quint64 m_tspSyncSequence = 0;
    bool m_tspInSync = true;
    bool m_scpiInSync = true;           // SCPI over RS-232: no reply is known to be late

    mutable QRecursiveMutex m_ioLock;
    mutable QMutex m_stateLock;
    mutable QMutex m_textLock;          // the log tag and the last error, read without the state lock
    QString m_logTag = QStringLiteral("sourcemeter-pending");
};
