#pragma once

#include "sourcemeter/SourceMeterRecords.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>

class CommPortBase;

// The command worker of the second source-meter panel: one operation per
// instrument setting, each turning a panel value (a text from a box or a
// field, or a bool) into SCPI command lines written to the instrument port.
// A worker never reads the panel and decides nothing beyond the mapping from
// texts to commands. Replies are read by the handshake, the reading and the
// output-state read-back only.
//
// The base holds the command texts the three models share (those of the
// Keithley 2400, which the 2450 and the M518QTRPlus follow for most
// settings); each model overrides what differs. Rules every operation keeps:
//  - without a port nothing is sent (the handshake gives false);
//  - one port write per command line, the line's exact bytes followed by
//    the model's line end;
//  - a text argument is compared exactly and case-sensitively with the
//    names an operation knows; an unknown name sends nothing;
//  - formatted commands insert the argument text unchanged.
//
// The port belongs to the panel (it opens, closes and deletes it); the
// worker only keeps the pointer. Every operation but the handshake runs on
// the command thread (SourceMaster), one at a time.
class SMUPortWorkerBase : public QObject
{
    Q_OBJECT

public:
    // The result of an output switch (retOutputState, lastOutputState).
    enum OutputState { OutputUnknown = -1, OutputOffState = 0, OutputOnState = 1 };

    // `lineEnd` ends every command line on this model's link.
    explicit SMUPortWorkerBase(CommPortBase *port, const QByteArray &lineEnd = QByteArrayLiteral("\n"));
    // Writes ":OUTP OFF" when a port is present.
    ~SMUPortWorkerBase() override;

    virtual bool doHandshake(QString &model, QString &serial);
    virtual void doReset();
    virtual void doNullState(bool off);
    virtual void doVoltageSourceInit();
    virtual void doCurrentSourceInit();
    virtual void doOutputPanel(QString text);
    virtual void doSenseCurrAutoRange(bool on);
    virtual void doSenseVoltAutoRange(bool on);
    virtual void doWiring(QString text);
    virtual void doSpeed(QString text);
    virtual void doSpeedCustom(QString nplc);
    virtual void doAutoZero(QString text);
    virtual void doFiltering(QString text);
    virtual void doFilterCount(QString count);
    virtual void doVoltRangeMode(QString text);
    virtual void doSenseCurrRangeMode(QString text);
    virtual void doVoltageRange(QString text);
    virtual void doCurrentRange(QString text);
    virtual void doOutputVoltage(QString level);
    virtual void doOutputCurrent(QString level);
    virtual void doClampCurrent(QString limit);
    virtual void doClampVoltage(QString limit);
    // Switches the output and then, where the model can say, reads its state
    // back; the outcome goes out as retOutputState and stays in
    // lastOutputState().
    virtual void doOutputEnable(bool on);
    virtual void doRead();
    virtual void doSourceFunction(QString text);
    virtual void doSenseFunction(QString text);
    virtual void doSourceCurrentMode(QString text);
    virtual void doSourceCurrentAutoRange(bool on);
    virtual void doSourceCurrentRange(QString text);
    virtual void doSourceVoltageMode(QString text);
    virtual void doSourceVoltageAutoRange(bool on);
    virtual void doSourceVoltageRange(QString text);
    // Reads the instrument's error queue after the commands that set
    // `field` (the operator's name of the setting). Any error, or an
    // instrument that does not answer the query, switches the output off and
    // reads it back, then goes out as retSettingRefused; false then. An empty
    // `field` only empties the queue (logged) and gives true. A model
    // without an error queue gives true.
    virtual bool doCheckErrors(QString field);

    bool isOpen() const { return m_port != nullptr; }
    CommPortBase *port() const { return m_port; }

    // The outcome of the latest output switch (OutputState), readable from
    // any thread: OutputUnknown also before the first switch.
    int lastOutputState() const { return m_lastOutputState.load(); }
    // Whether the latest output switch was read back from the instrument
    // (false: only the write's success is known).
    bool lastOutputVerified() const { return m_lastOutputVerified.load(); }

signals:
    void retVoltageAndCurrent(double volt, double curr);
    void retSourceMeterReading(SourceMeterReading reading);
    // After every output switch: what was asked for, the state now
    // (OutputState) and whether the instrument itself said so.
    void retOutputState(bool requested_on, int state, bool verified);
    // The instrument refused the setting `field`: its errors ("<code>
    // <message>" each) and the output state read back after the switch-off
    // (OutputState).
    void retSettingRefused(QString field, QStringList errors, int outputState);

protected:
    // The query that reads the output state back ("" when the model has none).
    virtual QByteArray outputStateQuery() const { return QByteArrayLiteral(":OUTP?"); }
    // The query that takes the oldest entry of the error queue ("" when the
    // model has none).
    virtual QByteArray errorQuery() const { return QByteArrayLiteral(":SYST:ERR?"); }
    // Empties the error queue into `errors`; false when the instrument did
    // not answer or answered something that is no error entry.
    bool readErrorQueue(QStringList *errors);

    // Writes one command line; true when every byte went out.
    bool send(const QByteArray &command);
    bool send(const QString &command) { return send(command.toUtf8()); }
    // Drops input nobody asked for, writes the query and reads one reply
    // into `buffer` (cleared first, at most `capacity` bytes, capacity <
    // bufferSize). Returns the port's read result (<= 0: nothing).
    int query(const QByteArray &command, char *buffer, int bufferSize, int capacity, unsigned timeoutMs);
    // The bytes of a reply up to its first zero byte, as Latin-1 text.
    static QString replyText(const char *buffer);

    // The handshake of the Keithley models: "*IDN?", four comma-separated
    // fields, the model is the second word of field 2, the serial field 3.
    bool keithleyHandshake(QString &model, QString &serial);
    // One ":READ?"-style exchange: exactly two comma-separated fields become
    // retVoltageAndCurrent(voltage, current); anything else emits nothing.
    void readVoltageAndCurrent(const QByteArray &command);

private:
    CommPortBase *m_port = nullptr;
    QByteArray m_lineEnd;
    std::atomic<int> m_lastOutputState{OutputUnknown};
    std::atomic<bool> m_lastOutputVerified{false};
};
