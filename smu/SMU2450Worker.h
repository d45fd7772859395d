#pragma once

#include "smu/SMUPortWorkerBase.h"

#include <atomic>

// The worker of a Keithley 2450 (native SCPI) over USB through VISA. Unlike
// the 2400 it sets the measure ranges (but while it sources current, the
// current range is the source range), switches the source read-back on
// after every reset, remembers whether it sources voltage or current, and
// collects a full SourceMeterReading from four queries with a fallback when
// the buffer query fails. Remote sense, the averaging filter and display
// digits use the 2450's per-function commands.
//
// Environment, read at every use: ORV2450_FORCE_CURR_AUTO_OFF > 0 keeps the
// current measure range fixed wherever auto range would be switched on;
// ORV2450_PERF > 0 ends every reading with a timing line.
class SMU2450Worker : public SMUPortWorkerBase
{
    Q_OBJECT

public:
    explicit SMU2450Worker(CommPortBase *port);

    void doReset() override;
    void doNullState(bool off) override;
    void doVoltageSourceInit() override;
    void doCurrentSourceInit() override;
    void doSenseCurrAutoRange(bool on) override;
    void doSenseCurrRangeMode(QString text) override;
    void doWiring(QString text) override;
    void doFiltering(QString text) override;
    void doFilterCount(QString count) override;
    void doAutoZero(QString text) override;
    void doVoltageRange(QString text) override;
    void doCurrentRange(QString text) override;
    void doClampCurrent(QString limit) override;
    void doClampVoltage(QString limit) override;
    void doRead() override;
    void doSourceFunction(QString text) override;
    void doSourceCurrentMode(QString text) override;
    void doSourceCurrentRange(QString text) override;
    void doSourceVoltageMode(QString text) override;
    void doSourceVoltageAutoRange(bool on) override;

    // True while the instrument is set to source voltage.
    bool isVoltageSourceActive() const { return voltageSourceActive.load(); }

private:
    void switchReadBackOn();
    // One setting for the current, voltage and resistance measurements, as
    // one compound line (":SENS:CURR:<setting>;:SENS:VOLT:<setting>;...").
    void sendPerFunction(const QByteArray &setting);
    // A number from one query (a reply of at most `capacity` bytes, 2000 ms).
    double queryDouble(const QByteArray &command, int capacity, bool &ok);

    std::atomic<bool> voltageSourceActive{true};
};
