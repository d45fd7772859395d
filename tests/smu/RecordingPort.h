#pragma once

#include "ports/CommPortBase.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QMutexLocker>

// A port that keeps every write and answers queries from a script: a
// command (its line without the line end) that has an answer makes that
// answer (or the next of its answers in turn) the next reply; a read without a reply waiting times out (0). Safe
// to use from the command thread and the test at once.
class RecordingPort : public CommPortBase
{
public:
    std::vector<std::string> availablePorts() override { return {}; }
    bool open(const char *, int) override
    {
        QMutexLocker lock(&m_mutex);
        m_open = true;
        return true;
    }
    void close() override
    {
        QMutexLocker lock(&m_mutex);
        m_open = false;
    }
    int write(const char *data, unsigned len) override
    {
        QMutexLocker lock(&m_mutex);
        if (!m_open || m_failWrites)
            return -1;
        const QByteArray line(data, static_cast<qsizetype>(len));
        m_writes << line;
        QByteArray command = line;
        while (command.endsWith('\n') || command.endsWith('\r'))
            command.chop(1);
        if (auto script = m_scripts.find(command); script != m_scripts.end() && !script->isEmpty())
            m_pending << (script->size() > 1 ? script->takeFirst() : script->first());
        else if (m_answers.contains(command))
            m_pending << m_answers.value(command);
        return static_cast<int>(len);
    }
    int read(char *buf, unsigned len, unsigned) override
    {
        QMutexLocker lock(&m_mutex);
        if (!m_open)
            return -1;
        if (m_pending.isEmpty())
            return 0;
        const QByteArray reply = m_pending.takeFirst();
        const int n = static_cast<int>(qMin<qsizetype>(reply.size(), len));
        memcpy(buf, reply.constData(), static_cast<size_t>(n));
        m_capacities << len;
        return n;
    }
    void setTerminalChar(bool, char) override {}
    std::string firstPort() override { return "RET_NULL"; }
    void discardInput() override
    {
        QMutexLocker lock(&m_mutex);
        m_pending.clear();
    }

    void answer(const QByteArray &command, const QByteArray &reply)
    {
        QMutexLocker lock(&m_mutex);
        m_answers.insert(command, reply);
    }
    // Answers a command with these replies in turn; the last one stays.
    void answerInTurn(const QByteArray &command, const QList<QByteArray> &replies)
    {
        QMutexLocker lock(&m_mutex);
        m_scripts.insert(command, replies);
    }
    void setFailWrites(bool fail)
    {
        QMutexLocker lock(&m_mutex);
        m_failWrites = fail;
    }
    QList<QByteArray> writes() const
    {
        QMutexLocker lock(&m_mutex);
        return m_writes;
    }
    // The capacity each read was given, in order.
    QList<unsigned> readCapacities() const
    {
        QMutexLocker lock(&m_mutex);
        return m_capacities;
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_writes.clear();
        m_capacities.clear();
    }

private:
    mutable QMutex m_mutex;
    bool m_open = true;
    bool m_failWrites = false;
    QHash<QByteArray, QByteArray> m_answers;
    QHash<QByteArray, QList<QByteArray>> m_scripts;
    QList<QByteArray> m_pending;
    QList<QByteArray> m_writes;
    QList<unsigned> m_capacities;
};
