#pragma once

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QPair>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects every Qt log message while it lives (from any thread), in place of
// the test framework's own handler, which it puts back afterwards.
class LogCapture
{
public:
    LogCapture()
    {
        QMutexLocker locker(&mutex());
        current() = this;
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        QMutexLocker locker(&mutex());
        current() = nullptr;
    }

    QList<QPair<QtMsgType, QString>> entries() const
    {
        QMutexLocker locker(&mutex());
        return m_entries;
    }
    QStringList messages() const
    {
        QStringList out;
        for (const auto &e : entries())
            out << e.second;
        return out;
    }
    QStringList messages(QtMsgType type) const
    {
        QStringList out;
        for (const auto &e : entries())
            if (e.first == type)
                out << e.second;
        return out;
    }
    QStringList warnings() const { return messages(QtWarningMsg); }
    QStringList infos() const { return messages(QtInfoMsg); }
    bool has(QtMsgType type, const QString &text) const { return messages(type).contains(text); }
    // How many messages of `type` equal `text`.
    int count(QtMsgType type, const QString &text) const { return messages(type).count(text); }
    // Whether any message contains `fragment`.
    bool containsFragment(const QString &fragment) const
    {
        for (const QString &m : messages())
            if (m.contains(fragment))
                return true;
        return false;
    }
    // Whether any message, of whatever type, equals `text`.
    bool contains(const QString &text) const { return messages().contains(text); }
    // Position of the first message equal to `text`, or -1.
    int indexOf(const QString &text) const { return messages().indexOf(text); }
    int indexOf(const QRegularExpression &re) const { return messages().indexOf(re); }
    int count(const QString &startingWith) const
    {
        int n = 0;
        for (const QString &m : messages())
            n += m.startsWith(startingWith) ? 1 : 0;
        return n;
    }
    void clear()
    {
        QMutexLocker locker(&mutex());
        m_entries.clear();
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        QMutexLocker locker(&mutex());
        if (current())
            current()->m_entries.append({type, message});
    }
    static QMutex &mutex()
    {
        static QMutex m;
        return m;
    }
    static LogCapture *&current()
    {
        static LogCapture *c = nullptr;
        return c;
    }

    QtMessageHandler m_previous = nullptr;
    QList<QPair<QtMsgType, QString>> m_entries;
};
