#pragma once

#include "smu/SMUPortWorkerBase.h"

// The worker of an M518QTRPlus on a serial port (lines end with LF). The
// instrument understands a subset of the 2400's commands: most settings send
// the shared texts, a few send shorter or different ones, and what it does
// not support sends nothing. Any reply to "*IDN?" identifies it; it reads
// its output state back to nobody and has no error queue, so an output
// switch reports only whether the command went out, and a setting it
// refuses goes unnoticed.
class SMUM518QTRPlusWorker : public SMUPortWorkerBase
{
    Q_OBJECT

public:
    explicit SMUM518QTRPlusWorker(CommPortBase *port);

    bool doHandshake(QString &model, QString &serial) override;
    void doReset() override;
    void doNullState(bool off) override;
    void doVoltageSourceInit() override;
    void doSenseCurrRangeMode(QString text) override;
    void doCurrentRange(QString text) override;
    void doSpeedCustom(QString nplc) override;
    void doRead() override;
    void doSourceFunction(QString text) override;
    void doSenseFunction(QString text) override;
    void doSourceCurrentMode(QString text) override;
    void doSourceCurrentAutoRange(bool on) override;
    void doSourceCurrentRange(QString text) override;
    void doSourceVoltageMode(QString text) override;
    void doSourceVoltageAutoRange(bool on) override;

protected:
    QByteArray outputStateQuery() const override { return {}; }
    QByteArray errorQuery() const override { return {}; }
};
