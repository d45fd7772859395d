/*
 * Tracks frames sent to pages in send order, each with the set of pages that still owe it an
 * answer. answer() removes a page from the oldest frame still waiting for it, and reports Complete
 * only when the oldest frame and any already answered frames behind it are done. A single-shot
 * timer is aimed at the oldest frame's deadline; when it passes, that frame is dropped and
 * timedOut lists its silent pages.
 */
#include "mainwindow/PageAnswerBarrier.h"

#include <QTimer>

#include <algorithm>

PageAnswerBarrier::PageAnswerBarrier(QObject *parent)
    : QObject(parent)
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &PageAnswerBarrier::onTimer);
}

void PageAnswerBarrier::frameSent(const QStringList &pages, int timeoutMs, int tag, quint64 requestId)
{
    // An empty page list records nothing, so no answer or timeout ever refers to that frame.
    if (pages.isEmpty())
        return;
    Frame frame;
    frame.waitingFor = QSet<QString>(pages.cbegin(), pages.cend());
    frame.sent.start();
    // A negative timeout is treated as 0, meaning the frame is due at once.
    frame.timeoutMs = std::max(timeoutMs, 0);
    frame.tag = tag;
    frame.requestId = requestId;
    m_frames.append(frame);
    // Only the first queued frame starts the timer; later frames wait until they become the
    // oldest.
    if (m_frames.size() == 1)
        armTimer();
}

PageAnswerBarrier::Answer PageAnswerBarrier::answer(const QString &page, const QStringList &openPages)
{
    if (!openPages.contains(page))
        return Answer::UnknownPage;
    // The oldest frame this page still has to answer.
    for (qsizetype i = 0; i < m_frames.size(); ++i) {
        // A page that appears twice before answering clears only its older frame.
        if (!m_frames[i].waitingFor.remove(page))
            continue;
        // A page that closed since counts as having answered.
        Frame &oldest = m_frames.first();
        for (auto it = oldest.waitingFor.begin(); it != oldest.waitingFor.end();) {
            if (!openPages.contains(*it))
                it = oldest.waitingFor.erase(it);
            else
                ++it;
        }
        if (!oldest.waitingFor.isEmpty())
            return Answer::Waiting;
        // The oldest frame is complete, and so is any frame right behind it
        // that was already fully answered.
        do {
            // Several frames may leave here: with A waiting only for x and B already answered, x's
            // answer removes both, and the completed id becomes B's.
            m_completedRequestId = m_frames.first().requestId;
            m_frames.removeFirst();
        } while (!m_frames.isEmpty() && m_frames.first().waitingFor.isEmpty());
        armTimer();
        return Answer::Complete;
    }
    return Answer::Ignored;
}

bool PageAnswerBarrier::hasAnswered(const QString &page) const
{
    return !m_frames.isEmpty() && !m_frames.first().waitingFor.contains(page);
}

void PageAnswerBarrier::clear()
{
    m_frames.clear();
    m_timer->stop();
}

void PageAnswerBarrier::armTimer()
{
    if (m_frames.isEmpty()) {
        m_timer->stop();
        return;
    }
    const Frame &oldest = m_frames.first();
    // Remaining time is the timeout minus the time elapsed, never below zero: for a 500 ms timeout
    // sent 320 ms ago, the timer is set to 180 ms.
    m_timer->start(int(std::max<qint64>(0, oldest.timeoutMs - oldest.sent.elapsed())));
}

void PageAnswerBarrier::onTimer()
{
    if (m_frames.isEmpty())
        return;
    const Frame &oldest = m_frames.first();
    // A timer that fires before the oldest frame's deadline, for example after that frame was
    // replaced, only re-arms.
    if (oldest.sent.elapsed() < oldest.timeoutMs) {
        armTimer();
        return;
    }
    QStringList silent(oldest.waitingFor.cbegin(), oldest.waitingFor.cend());
    std::sort(silent.begin(), silent.end());
    const int tag = oldest.tag;
    const quint64 requestId = oldest.requestId;
    // The frame is removed and the timer re-armed before emitting, so handlers already see the
    // next frame as the oldest.
    m_frames.removeFirst();
    armTimer();
    emit timedOut(silent, tag, requestId);
}
