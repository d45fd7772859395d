/*
 * Implements the M518QTRPlus hooks of SMUPortWorkerBase. The handshake asks "*IDN?", the
 * voltage-source init sends a fixed command list, the current range maps a range name to amperes,
 * and the speed and reading hooks send one command each. The hooks for settings this instrument
 * lacks send nothing.
 */
#include "smu/SMUM518QTRPlusWorker.h"

#include <QtDebug>

SMUM518QTRPlusWorker::SMUM518QTRPlusWorker(CommPortBase *port) : SMUPortWorkerBase(port) {}

bool SMUM518QTRPlusWorker::doHandshake(QString &model, QString &serial)
{
    if (!isOpen())
        return false;
    qInfo("doHandshake write:%s", "*IDN?\n");
    char reply[101];
    // A result of zero or less counts as no reply, and the handshake fails.
    const int n = query(QByteArrayLiteral("*IDN?"), reply, sizeof reply, 100, 200);
    qInfo("total:%d, res:%s", n, reply);
    if (n <= 0)
        return false;
    // Any reply at all is taken as this model; the reply's text, with its newlines removed,
    // becomes the serial.
    model = QStringLiteral("M518QTRPlus");
    serial = replyText(reply).remove(QLatin1Char('\n'));
    return true;
}

void SMUM518QTRPlusWorker::doVoltageSourceInit()
{
    // The reset goes first, so the protection limits and zero level sent after it are the ones
    // that stand.
    for (const char *command : {"*RST", ":VOLT:PROT 20", ":SOUR:VOLT:LEV 0", ":CURR:PROT 0.5"})
        send(QByteArray(command));
}

void SMUM518QTRPlusWorker::doCurrentRange(QString text)
{
    qDebug("doCurrentRange:%s", qPrintable(text));
    // Ranges in amperes as plain decimals.
    static const struct {
        const char *name;
        const char *value;
    } ranges[] = {{"1uA", "0.000001"}, {"10uA", "0.00001"}, {"100uA", "0.0001"}, {"1mA", "0.001"},
                  {"10mA", "0.01"},    {"100mA", "0.1"},    {"1A", "1"}};
    // The match is exact and case-sensitive: "1ua" or an unlisted name such as "1nA" sends
    // nothing.
    for (const auto &r : ranges) {
        if (text == QLatin1String(r.name)) {
            // For example, "10mA" sends ":SOUR:CURR:RANG 0.01".
            send(QByteArrayLiteral(":SOUR:CURR:RANG ") + r.value);
            return;
        }
    }
}

void SMUM518QTRPlusWorker::doSpeedCustom(QString nplc)
{
    // The NPLC text is sent as given, without a check here.
    send(QStringLiteral(":SENS:VOLT:NPLC %1").arg(nplc));
}

void SMUM518QTRPlusWorker::doRead()
{
    readVoltageAndCurrent(QByteArrayLiteral(":APPL?"));
}

// Settings this instrument does not have: nothing is sent.
void SMUM518QTRPlusWorker::doReset() {}
void SMUM518QTRPlusWorker::doNullState(bool) {}
void SMUM518QTRPlusWorker::doSenseCurrRangeMode(QString) {}
void SMUM518QTRPlusWorker::doSourceFunction(QString) {}
void SMUM518QTRPlusWorker::doSenseFunction(QString) {}
void SMUM518QTRPlusWorker::doSourceCurrentMode(QString) {}
void SMUM518QTRPlusWorker::doSourceCurrentAutoRange(bool) {}
void SMUM518QTRPlusWorker::doSourceCurrentRange(QString) {}
void SMUM518QTRPlusWorker::doSourceVoltageMode(QString) {}
void SMUM518QTRPlusWorker::doSourceVoltageAutoRange(bool) {}
