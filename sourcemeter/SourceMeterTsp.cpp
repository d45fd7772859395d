// The TSP query path of the Keithley 2600 series: every query is a print()
// line answered by one line. A reply that comes after its query gave up
// would be taken for the next query's, so a missing reply puts the link out
// of step until a numbered marker printed by the instrument comes back.

#include "sourcemeter/SourceMeterOperation.h"

#include "ports/CommPortBase.h"

#include <QElapsedTimer>

#include <algorithm>
#include <QMutexLocker>
#include <QThread>

QString SourceMeterOperation::tspChannelName() const
{
    QMutexLocker lock(&m_stateLock);
    return m_channel.isEmpty() ? QStringLiteral("smua") : m_channel;
}

bool SourceMeterOperation::tspAssign(const QString &lhs, const QString &rhs, QString *error)
{
    return sendCommand(QStringLiteral("%1 = %2\n").arg(lhs, rhs), error, true);
}

bool SourceMeterOperation::readTspLine(QString *reply, int maxBytes, int timeoutMs, QString *error)
{
    if (!m_port || maxBytes <= 0) {
        setFailure(QStringLiteral("TSP 响应读取失败：串口未连接或缓冲区长度无效"), error);
        return false;
    }
    QByteArray buffer(maxBytes, '\0');
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        const qint64 slice = std::clamp<qint64>(timeoutMs - clock.elapsed(), 1, 100);
        const int n = m_port->read(buffer.data(), static_cast<unsigned>(maxBytes), static_cast<unsigned>(slice));
        if (n > 0) {
            if (reply)
                *reply = QString::fromUtf8(buffer.constData(), n).trimmed();
            return true;
        }
        QThread::msleep(5);
    }
    setFailure(QStringLiteral("TSP 响应读取超时（%1 ms）").arg(timeoutMs), error);
    return false;
}

bool SourceMeterOperation::tspResync(QString *error)
{
    IoGuard io(this);
    if (!io)
        return ioLockFailure(error);
    if (!m_connected || !m_port || m_protocol != TSP2600) {
        setFailure(QStringLiteral("TSP 重同步失败：源表连接不可用"), error);
        return false;
    }
    ++m_tspSyncSequence;
    const QString marker = QStringLiteral("ORV_TSP_SYNC_%1").arg(m_tspSyncSequence);
    QString sendError;
    if (!sendCommand(QStringLiteral("print(\"%1\")\n").arg(marker), &sendError, false)) {
        setFailure(QStringLiteral("TSP 重同步标记发送失败：%1").arg(sendError), error);
        return false;
    }
    constexpr int BudgetMs = 750;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < BudgetMs) {
        const int wait = static_cast<int>(std::clamp<qint64>(BudgetMs - clock.elapsed(), 1, 150));
        QString line;
        if (!readTspLine(&line, 256, wait, nullptr))
            continue;
        if (line.trimmed() == marker) {
            m_tspInSync = true;
            emitLog(0, QStringLiteral("TSP 串口响应已重新同步: %1").arg(marker));
            if (error)
                error->clear();
            return true;
        }
        emitLog(1, QStringLiteral("TSP 重同步丢弃迟到响应: %1").arg(line));
    }
    m_tspInSync = false;
    setFailure(QStringLiteral("TSP 重同步失败：未收到同步标记 %1").arg(marker), error);
    return false;
}

bool SourceMeterOperation::tspQuery(const QString &command, QString *reply, QString *error, int maxBytes, bool verbose)
{
    IoGuard io(this);
    if (!io)
        return ioLockFailure(error);
    if (!m_tspInSync) {
        QString resyncError;
        if (!tspResync(&resyncError)) {
            if (error)
                *error = resyncError;
            return false;
        }
    }
    if (verbose)
        emitLog(0, QStringLiteral("发送 Query: %1").arg(command.trimmed()));
    // Whatever is waiting is no answer to this query (a prompt, an error
    // printed by the instrument, the reply to a print() nobody read): drop
    // it before asking, as on the SCPI serial path.
    if (m_port)
        m_port->discardInput();
    if (!sendCommand(command, error, verbose))
        return false;
    QString line;
    QString readError;
    if (readTspLine(&line, maxBytes, 2000, &readError)) {
        if (reply)
            *reply = line;
        if (verbose)
            emitLog(0, QStringLiteral("Query 响应(%1 bytes): %2").arg(line.toUtf8().size()).arg(line));
        return true;
    }

    m_tspInSync = false;
    QString resyncError;
    QString text;
    if (tspResync(&resyncError)) {
        text = QStringLiteral("%1: TSP读取失败，链路已重新同步，本次查询作废 (%2)").arg(command.trimmed(), readError);
    } else {
        text = QStringLiteral("%1: TSP读取失败且重同步失败 (%2; %3)").arg(command.trimmed(), readError, resyncError);
        // The instrument's replies can no longer be matched to their
        // queries: switch the output off as far as it still listens, tell
        // everyone the link is gone, and close it.
        const QString smu = tspChannelName();
        QString offError;
        if (sendCommand(QStringLiteral("%1.source.output = %1.OUTPUT_OFF\n").arg(smu), &offError, false)) {
            emitLog(1, QStringLiteral("TSP失步断开前已发送输出关闭命令"));
            QThread::msleep(50);
        } else {
            emitLog(1, QStringLiteral("TSP失步断开前关闭输出失败: %1").arg(offError));
        }
        markTransportLost();
        disconnectDevice();
    }
    setFailure(text, error, 1);
    return false;
}
