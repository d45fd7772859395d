/*
 * Runs the main window's exit as a sequence of steps held in member flags. close optionally asks
 * for confirmation. If a run still waits in a nested loop, it stops all measurements, defers, and
 * polls with a timer until the run ends or a deadline passes; the timer then calls
 * host.requestClose, which re-enters close. close then switches the instruments off with
 * read-back, asks the safety question when that fails, and finally stores settings, stops threads
 * and closes the outer window. closeSilently performs the same switch-off without boxes when the
 * window is destroyed first.
 */
#include "mainwindow/SafeShutdown.h"

#include "widgets/ModalUi.h"

#include <QDateTime>
#include <QStringList>
#include <QTimer>
#include <QtDebug>

#include <algorithm>

namespace {

// Set for the time a flag is up; reset however the scope is left.
class FlagScope
{
public:
    // Scope-bound, so every return from close after this point clears m_inProgress, including each
    // Cancelled return.
    explicit FlagScope(bool &flag) : m_flag(flag) { m_flag = true; }
    ~FlagScope() { m_flag = false; }

private:
    bool &m_flag;
};

} // namespace

SafeShutdown::SafeShutdown(ShutdownHost &host, QObject *parent)
    : QObject(parent)
    , m_host(host)
{
}

// An empty text falls back to a generic sentence, so the question is never blank.
QString SafeShutdown::safetyQuestion(const QString &unconfirmed)
{
    const QString what = unconfirmed.isEmpty() ? QStringLiteral("设备未能完成安全断开。") : unconfirmed;
    return QStringLiteral("退出前存在以下未确认的安全问题：\n\n%1\n\n确定仍然退出吗？退出后请人工检查设备。").arg(what);
}

QString SafeShutdown::cancelledText(AfterCancel sourceMeter, AfterCancel probe)
{
    // Per instrument: reconnected, not reconnected, unconfirmed.
    struct Texts {
        AfterCancel state;
        QString lines[3];
    };
    // Each array holds the texts for Reconnected, NotReconnected and Unconfirmed, in that enum
    // order. The index is the state minus Reconnected, so Unconfirmed (3) − Reconnected (1) gives
    // the third text.
    const Texts texts[] = {
        {sourceMeter,
         {QStringLiteral("源表已重新连接，输出保持关闭。"), QStringLiteral("源表未能重新连接，请在源表页面手动连接。"),
          QStringLiteral("源表输出未能确认关闭，请人工检查源表！")}},
        {probe,
         {QStringLiteral("探针台已重新连接，继电器保持断开。"),
          QStringLiteral("探针台未能重新连接，请在探针台控制中手动连接。"),
          QStringLiteral("探针台继电器未能确认断开，请人工检查探针台！")}},
    };
    QStringList lines;
    lines << QStringLiteral("已取消退出。所有测量（光谱采集、时序采样、EQE测试、LED寿命测试）已停止，不会自动继续，请按需重新开始。");
    for (const Texts &t : texts) {
        // Absent adds nothing, so the message always opens with the stopped-measurements sentence
        // and then has zero, one or two instrument lines.
        if (t.state != AfterCancel::Absent)
            lines << t.lines[int(t.state) - int(AfterCancel::Reconnected)];
    }
    return lines.join(QStringLiteral("\n\n"));
}

SafeShutdown::AfterCancel SafeShutdown::restoreAfterCancel(ShutdownInstrument *instrument, bool wasConnected,
                                                           bool confirmed)
{
    // An instrument that was not connected before the exit is left alone.
    if (!instrument || !wasConnected)
        return AfterCancel::Absent;
    // An instrument whose switch-off was not confirmed is not reconnected.
    if (!confirmed)
        return AfterCancel::Unconfirmed;
    // The short-circuit calls reconnect only when the instrument no longer reports itself
    // connected.
    return instrument->isConnected() || instrument->reconnect() ? AfterCancel::Reconnected
                                                                : AfterCancel::NotReconnected;
}

SafeShutdown::Outcome SafeShutdown::close(Ask ask)
{
    // ModalUi::exec nests an event loop, so a second close can arrive while a box is open. Only
    // the first termination during that time closes the boxes; every such close returns Busy.
    if (m_inProgress) {
        // A termination signal while the operator is being asked: the
        // question is closed and the exit goes on without it.
        if (ask == Ask::NoQuestion && !m_noQuestion) {
            m_noQuestion = true;
            ModalUi::closeOpenBoxes();
        }
        return Outcome::Busy;
    }
    // m_noQuestion is never cleared: once a termination asks, every later pass runs without
    // questions.
    if (ask == Ask::NoQuestion)
        m_noQuestion = true;
    // This returns before FlagScope, so m_inProgress stays false while waiting. A termination
    // arriving now sets m_noQuestion, and the next poll then uses the shorter deadline.
    if (m_deferred)
        return Outcome::Deferred;   // the close follows once the run has unwound

    FlagScope busy(m_inProgress);

    // m_confirmed skips the question when the close re-enters after a deferral.
    if (!m_done && !m_confirmed && !m_noQuestion) {
        ModalUi::Request request;
        request.kind = ModalUi::Kind::Custom;
        request.icon = QMessageBox::Question;
        request.title = m_host.windowTitle();
        request.text = confirmText();
        request.buttonTexts = {QStringLiteral("确 定"), QStringLiteral("取 消")};
        // Index 1 is the cancel button, so pressing Enter keeps the program open.
        request.defaultIndex = 1;
        const int answer = ModalUi::exec(request).index;
        // If a termination arrived while the box was open, the answer is not treated as a cancel,
        // whatever it was.
        if (answer != 0 && !m_noQuestion)
            return Outcome::Cancelled;
        m_confirmed = true;
    }

    // m_runOverdue is set by the poll once the deadline passed, so the re-entered close skips this
    // branch and goes on even though a run still waits.
    if (!m_done && !m_runOverdue && m_host.runStillWaiting()) {
        // Every run is told to stop; the close comes back once their waits
        // have unwound (their own stop switches their output off).
        qInfo("[SHUTDOWN] a run is still waiting; its stop was requested, closing once it has ended");
        // A termination does not wait for a box the operator has open.
        if (m_noQuestion)
            ModalUi::closeOpenBoxes();
        m_host.stopAllMeasurements();
        m_deferred = true;
        // The poll measures the deadline from this moment.
        m_unwindStartedMs = QDateTime::currentMSecsSinceEpoch();
        waitForRunToUnwind();
        return Outcome::Deferred;
    }

    if (!m_done) {
        ShutdownInstrument *sourceMeter = m_host.sourceMeter();
        ShutdownInstrument *probe = m_host.probe();
        // The connection state is read before switchOff releases the instruments;
        // restoreAfterCancel needs the earlier value.
        const bool sourceMeterWas = sourceMeter && sourceMeter->isConnected();
        const bool probeWas = probe && probe->isConnected();
        if (!switchOff()) {
            const QString question = safetyQuestion(m_unconfirmed);
            if (m_noQuestion) {
                // Newlines are replaced with spaces so the log entry stays on one line.
                qCritical().noquote() << QStringLiteral("[SHUTDOWN] exiting on a termination request: %1")
                                             .arg(QString(m_unconfirmed).replace(QLatin1Char('\n'), QLatin1Char(' ')));
            } else {
                ModalUi::Request request;
                request.kind = ModalUi::Kind::Custom;
                request.icon = QMessageBox::Warning;
                request.title = m_host.windowTitle();
                request.text = question;
                request.buttonTexts = {QStringLiteral("仍然退出"), QStringLiteral("取 消")};
                request.defaultIndex = 1;
                const int answer = ModalUi::exec(request).index;
                // As with the first question, a box ended by a termination does not cancel the
                // exit.
                if (answer != 0 && !m_noQuestion) {
                    // The operator stays: what the switch-off released is
                    // connected again (outputs and relays stay off), and what
                    // stays stopped is said.
                    m_confirmed = false;
                    const AfterCancel sourceMeterAfter =
                        restoreAfterCancel(sourceMeter, sourceMeterWas, m_sourceMeterConfirmed);
                    const AfterCancel probeAfter = restoreAfterCancel(probe, probeWas, m_probeConfirmed);
                    qInfo("[SHUTDOWN] exit cancelled at the safety question");
                    ModalUi::information(nullptr, m_host.windowTitle(), cancelledText(sourceMeterAfter, probeAfter));
                    return Outcome::Cancelled;
                }
            }
        }
    }

    // Reached after a confirmed switch-off, after a termination, or after "仍然退出".
    finish();
    return Outcome::Closed;
}

bool SafeShutdown::switchOff()
{
    // Measurements are stopped before either instrument is released. Both flags start true, so an
    // absent instrument counts as confirmed. When both fail, the two texts are joined with a blank
    // line.
    m_unconfirmed.clear();
    m_host.stopAllMeasurements();
    m_sourceMeterConfirmed = m_probeConfirmed = true;
    if (ShutdownInstrument *sourceMeter = m_host.sourceMeter()) {
        m_sourceMeterConfirmed = sourceMeter->shutdown();
        if (!m_sourceMeterConfirmed)
            m_unconfirmed += sourceMeterUnconfirmedText();
    }
    if (ShutdownInstrument *probe = m_host.probe()) {
        m_probeConfirmed = probe->shutdown();
        if (!m_probeConfirmed) {
            if (!m_unconfirmed.isEmpty())
                m_unconfirmed += QStringLiteral("\n\n");
            m_unconfirmed += probeUnconfirmedText();
        }
    }
    return m_unconfirmed.isEmpty();
}

void SafeShutdown::finish()
{
    m_host.storeSettings();
    m_host.stopWorkerThreads();
    // m_done is set before closeOuterWindow, so any later close skips the question, the run wait
    // and the switch-off.
    m_done = true;
    m_host.closeOuterWindow();
    qInfo("************************系统退出************************");
}

int SafeShutdown::unwindWaitMs() const
{
    // With the defaults, the wait is 30000 ms, or 5000 ms under a termination.
    // setRunUnwindWaitMs(2000) gives 2000 ms in both cases.
    return m_noQuestion ? std::min(m_runUnwindWaitMs, kTerminationUnwindWaitMs) : m_runUnwindWaitMs;
}

void SafeShutdown::closeSilently()
{
    // Stopping the poll keeps it from calling requestClose on a window that is being destroyed.
    if (m_unwindTimer)
        m_unwindTimer->stop();
    // After a completed close, only the settings and the threads are handled again; nothing is
    // switched off twice.
    if (m_done) {
        m_host.storeSettings();
        m_host.stopWorkerThreads();
        return;
    }
    // Set by hand so that a close arriving during the switch-off returns Busy. There is no
    // question and no way to cancel here.
    m_inProgress = true;
    if (!switchOff())
        qCritical().noquote() << QStringLiteral("[SHUTDOWN] exiting: %1")
                                     .arg(QString(m_unconfirmed).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    m_host.storeSettings();
    m_host.stopWorkerThreads();
    m_done = true;
    m_inProgress = false;
}

void SafeShutdown::waitForRunToUnwind()
{
    // The timer is created once as a child of this object and restarted on each deferral. It fires
    // every 50 ms.
    if (!m_unwindTimer) {
        m_unwindTimer = new QTimer(this);
        m_unwindTimer->setInterval(kRunUnwindPollMs);
        connect(m_unwindTimer, &QTimer::timeout, this, [this] {
            const int waitMs = unwindWaitMs();
            // With a start at t and the 30000 ms default, the first tick at or after t+30000 is
            // overdue.
            const bool overdue = QDateTime::currentMSecsSinceEpoch() - m_unwindStartedMs >= waitMs;
            if (m_host.runStillWaiting() && !overdue)
                return;
            m_unwindTimer->stop();
            if (overdue && m_host.runStillWaiting())
                qWarning("[SHUTDOWN] a run did not end within %d ms of its stop; closing anyway", waitMs);
            // Cleared before requestClose; otherwise the re-entered close would only return
            // Deferred again.
            m_deferred = false;
            m_runOverdue = overdue;
            m_host.requestClose();
        });
    }
    m_unwindTimer->start();
}
