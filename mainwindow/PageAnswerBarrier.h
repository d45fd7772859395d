#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class QTimer;

// The acquisition loop's wait for the open pages: every frame sent to the
// pages (updateData) must be answered by each page it reached
// (dataProcessed) before the loop applies queued settings, waits its cycle
// interval and asks for the next frame. Frames are matched to answers in the
// order they were sent. A frame that some page does not answer within its
// time-out is given up: timedOut names the silent pages and the loop goes
// on. A page that skipped a frame thus costs one time-out, not every later
// frame; should its answer still come, it counts for the next frame it was
// sent. A page that joins while a frame is out is not waited for on that
// frame. GUI thread only.
class PageAnswerBarrier : public QObject
{
    Q_OBJECT
public:
    enum class Answer {
        UnknownPage,   // not an open page
        Ignored,       // no frame is out for this page
        Waiting,       // other pages still have to answer
        Complete,      // every page has answered the oldest frame
    };

    explicit PageAnswerBarrier(QObject *parent = nullptr);

    // A frame went out to these pages; unanswered, it is given up after
    // timeoutMs. Nothing is waited for when no page is open. tag and
    // requestId travel with the frame (the loop passes the frame's
    // acquisition mode and the request it answers).
    void frameSent(const QStringList &pages, int timeoutMs, int tag = 0, quint64 requestId = 0);
    // A page answered. openPages are the titles of the open pages.
    Answer answer(const QString &page, const QStringList &openPages);
    // The request of the newest frame the last Complete answer finished.
    quint64 completedRequestId() const { return m_completedRequestId; }
    // Whether the page has answered the oldest frame that is still out.
    bool hasAnswered(const QString &page) const;
    // Frames still waiting for an answer.
    int framesOut() const { return int(m_frames.size()); }
    // Forgets every frame.
    void clear();

signals:
    // The oldest frame was given up: these pages did not answer it in time.
    // The loop goes on as if they had.
    void timedOut(QStringList silentPages, int tag, quint64 requestId);

private:
    struct Frame {
        QSet<QString> waitingFor;
        QElapsedTimer sent;
        int timeoutMs = 0;
        int tag = 0;
        quint64 requestId = 0;
    };
    void armTimer();
    void onTimer();

    QList<Frame> m_frames;
    QTimer *m_timer = nullptr;
    quint64 m_completedRequestId = 0;
};
