#pragma once

#include "sourcemeter/SourceMeterOperation.h"
#include "tests/support/SimProcess.h"

#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QRegularExpression>
#include <QStringList>

#include <memory>

// A simulated source meter (orv_smusim) as its own process, reachable by the
// names a lab PC would use: "COM7" for its pseudo-terminal and the USB
// resource of its model for its TCP port.
class SmuSim
{
public:
    explicit SmuSim(const QString &model, const QStringList &faults = {}, const QStringList &settings = {},
                    const QString &serial = {})
        : m_model(model)
    {
        SimProcess::Options o;
        o.program = QStringLiteral("orv_smusim");
        o.faults = faults;
        o.settings = settings;
        o.extraArgs = {QStringLiteral("--model"), model};
        if (!serial.isEmpty())
            o.extraArgs << QStringLiteral("--serial") << serial;
        process = std::make_unique<SimProcess>(o);
    }

    bool start()
    {
        if (!process->start())
            return false;
        m_serialMap = std::make_unique<ScopedEnv>("ORVANTA_SERIAL_MAP", QStringLiteral("COM7=") + process->ptyLink());
        m_autoScan = std::make_unique<ScopedEnv>("ORVANTA_SERIAL_AUTOSCAN", QStringLiteral("0"));
        m_visaMap = std::make_unique<ScopedEnv>("ORVANTA_VISA_MAP", visaName() + QLatin1Char('=') + process->socketResource());
        return true;
    }

    // The dialect of a model name ("2450", "2400", "B2912A", "2636B").
    static int protocolOf(const QString &model)
    {
        if (model == QLatin1String("2400"))
            return SCPI2400;
        if (model.startsWith(QLatin1Char('B')))
            return SCPI_KEYSIGHT_B2900;
        if (model.startsWith(QLatin1String("26")))
            return TSP2600;
        return SCPI2450;
    }
    int protocol() const { return protocolOf(m_model); }
    // The endpoint a lab PC would use: the COM port of an RS-232 model, the
    // USB resource of the others.
    QString endpoint() const
    {
        const int p = protocol();
        return p == SCPI2400 || p == TSP2600 ? comName() : visaName();
    }
    // Connects a driver the way the panel does, with this model's dialect.
    bool connectDriver(SourceMeterOperation &driver, QString *error = nullptr) const
    {
        driver.setExpectedProtocol(protocol());
        return driver.connectDevice(endpoint(), 9600, error);
    }

    QString comName() const { return QStringLiteral("COM7"); }
    QString visaName() const
    {
        const QString m = m_model.toUpper();
        if (m.startsWith(QLatin1Char('B')))
            return QStringLiteral("USB0::0x2A8D::0x9201::MY51140001::INSTR");
        return QStringLiteral("USB0::0x05E6::0x%1::04400001::INSTR").arg(m.left(4));
    }

    QStringList received() const { return process->received(); }
    // The lines received since `from` lines had been.
    QStringList receivedSince(int from) const { return received().mid(from); }
    // Every line received, read once the instrument has taken all that
    // `driver` sent so far: a command the driver wrote without waiting for
    // an answer may still be on its way when the log is read, so a query
    // that every dialect answers ("*IDN?") is sent behind it; the list ends
    // with that query's own line. Empty when the instrument did not answer.
    QStringList receivedThrough(SourceMeterOperation &driver) const
    {
        QString reply;
        return driver.query(QStringLiteral("*IDN?"), &reply) ? received() : QStringList();
    }
    // The instrument's own view: "model=... output1=0 ...".
    QString state() { return process->control(QStringLiteral("state")); }
    bool outputOn(int channel = 1) { return state().contains(QStringLiteral("output%1=1").arg(channel)); }
    // How often the instrument's first output has been switched on.
    int switchOns()
    {
        for (const QString &part : state().split(QLatin1Char(' ')))
            if (part.startsWith(QLatin1String("switch-ons1=")))
                return part.section(QLatin1Char('='), 1).toInt();
        return -1;
    }
    // The SCPI output commands the instrument received after its first
    // `from` lines, in order: "on" or "off".
    QStringList outputSwitches(int from = 0) const
    {
        const QRegularExpression command(QStringLiteral("^:OUTP(?:UT)?1?(?::STAT(?:E)?)? +(ON|OFF|1|0)$"),
                                         QRegularExpression::CaseInsensitiveOption);
        QStringList switches;
        for (const QString &line : receivedSince(from)) {
            const QRegularExpressionMatch m = command.match(line.trimmed());
            if (m.hasMatch())
                switches << (m.captured(1).toUpper() == QLatin1String("ON") || m.captured(1) == QLatin1String("1")
                                 ? QStringLiteral("on")
                                 : QStringLiteral("off"));
        }
        return switches;
    }

    // Once the instrument has taken every line written to it so far: the
    // output of a channel is off, and the last output command it received
    // for it (SCPI :OUTP[n] or TSP smuX.source.output) switched it off.
    bool endsWithOutputOff(int channel = 1)
    {
        if (!process->drain())
            return false;
        const QRegularExpression scpi(QStringLiteral("^:OUTP(?:UT)?(%1)?(?::STAT(?:E)?)? +(ON|OFF|1|0)$")
                                          .arg(channel == 1 ? QStringLiteral("1") : QString::number(channel)),
                                      QRegularExpression::CaseInsensitiveOption);
        const QString smu = channel == 1 ? QStringLiteral("smua") : QStringLiteral("smub");
        QString last;
        for (const QString &line : received()) {
            const QRegularExpressionMatch m = scpi.match(line.trimmed());
            if (m.hasMatch() && (channel == 1 || !m.captured(1).isEmpty()))
                last = m.captured(2).toUpper() == QLatin1String("ON") || m.captured(2) == QLatin1String("1")
                           ? QStringLiteral("on") : QStringLiteral("off");
            else if (line.startsWith(smu + QStringLiteral(".source.output")))
                last = line.contains(QLatin1String("OUTPUT_ON")) ? QStringLiteral("on") : QStringLiteral("off");
        }
        return last == QLatin1String("off") && !outputOn(channel);
    }

    std::unique_ptr<SimProcess> process;

private:
    QString m_model;
    std::unique_ptr<ScopedEnv> m_serialMap;
    std::unique_ptr<ScopedEnv> m_autoScan;
    std::unique_ptr<ScopedEnv> m_visaMap;
};

// Collects a driver's log lines, from whichever thread emits them.
class DriverLog : public QObject
{
public:
    explicit DriverLog(SourceMeterOperation *driver)
    {
        QObject::connect(
            driver, &SourceMeterOperation::logMessage, this,
            [this](SpectrumCommon::LOG_LEVEL level, const QString &source, const QString &text) {
                QMutexLocker lock(&m_mutex);
                m_lines << QStringLiteral("%1|%2|%3").arg(int(level)).arg(source, text);
            },
            Qt::DirectConnection);
        QObject::connect(
            driver, &SourceMeterOperation::transportLost, this,
            [this] {
                QMutexLocker lock(&m_mutex);
                ++m_lost;
            },
            Qt::DirectConnection);
    }
    QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    // The lines of one level, without level and source.
    QStringList texts(int level) const
    {
        QStringList out;
        for (const QString &l : lines()) {
            if (l.startsWith(QString::number(level) + QLatin1Char('|')))
                out << l.section(QLatin1Char('|'), 2);
        }
        return out;
    }
    bool contains(int level, const QString &text) const { return texts(level).contains(text); }
    int lostSignals() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lost;
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_lines.clear();
    }

private:
    mutable QMutex m_mutex;
    QStringList m_lines;
    int m_lost = 0;
};
