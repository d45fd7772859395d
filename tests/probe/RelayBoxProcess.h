#pragma once

#include "tests/support/SimProcess.h"

#include <QRegularExpression>
#include <QStringList>

#include <memory>

// The simulated relay box (sim/orv_relaysim, a libmodbus RTU slave) as a
// process of its own on a pseudo-terminal, named by a COM name through the
// serial name map for as long as it lives. Only mapped names exist while it
// runs (automatic numbering off), so port lists are predictable.
class RelayBoxProcess
{
public:
    explicit RelayBoxProcess(const QStringList &settings = {}, const QString &comName = QStringLiteral("COM9"))
        : m_comName(comName)
    {
        SimProcess::Options o;
        o.program = QStringLiteral("orv_relaysim");
        o.tcp = false;
        o.settings = settings;
        m_sim = std::make_unique<SimProcess>(o);
    }

    bool start()
    {
        if (!m_sim->start())
            return false;
        m_map = std::make_unique<ScopedEnv>("ORVANTA_SERIAL_MAP", m_comName + QLatin1Char('=') + m_sim->ptyLink());
        m_autoscan = std::make_unique<ScopedEnv>("ORVANTA_SERIAL_AUTOSCAN", QStringLiteral("0"));
        return true;
    }
    QString errorString() const { return m_sim->errorString(); }
    QString comName() const { return m_comName; }
    SimProcess &sim() { return *m_sim; }

    bool set(const QString &keyValue) { return m_sim->control(QStringLiteral("set ") + keyValue).startsWith("OK"); }
    bool fault(const QString &rule) { return m_sim->addFault(rule); }
    bool clearFaults() { return m_sim->clearFaults(); }

    // The frames received, as "<function> <hex bytes>".
    QStringList frames() const { return m_sim->received(); }
    // The frames it sent back.
    QStringList sent() const
    {
        QStringList out;
        for (const SimProcess::LogEntry &e : m_sim->log())
            if (e.direction == '>')
                out << QString::fromUtf8(e.text);
        return out;
    }
    // The relay state the box logged after the last request it handled
    // (bit i = relay i + 1); -1 when it has handled none.
    int loggedRelays() const
    {
        const QStringList events = m_sim->events(QStringLiteral("coils "));
        if (events.isEmpty())
            return -1;
        bool ok = false;
        const int mask = events.last().mid(6).toInt(&ok, 16);
        return ok ? mask : -1;
    }
    // The relay state now, from the box's state line.
    int relays()
    {
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("coils=0x([0-9A-F]+)")).match(m_sim->control(QStringLiteral("state")));
        return m.hasMatch() ? m.captured(1).toInt(nullptr, 16) : -1;
    }

private:
    QString m_comName;
    std::unique_ptr<SimProcess> m_sim;
    std::unique_ptr<ScopedEnv> m_map;
    std::unique_ptr<ScopedEnv> m_autoscan;
};

// Hex text of bytes as the box logs them ("01 01 00 00 00 08 3D CC").
inline QString frameText(const QString &function, const QByteArray &bytes)
{
    return function + QLatin1Char(' ') + QString::fromLatin1(bytes.toHex(' ').toUpper());
}
