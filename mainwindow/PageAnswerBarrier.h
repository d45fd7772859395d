#pragma once

#include <QElapsedTimer>
#include <QHash>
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
// time-out is given up: timedOut names the silent pages, and each of them
// owes one answer, which is ignored when it finally arrives, so a late answer
// never completes a later frame early. A page that joins while a frame is
// out is not waited for on that frame. GUI thread only.
class PageAnswerBarrier : public QObject
{
    Q_OBJECT
public:
    enum class Answer {
        UnknownPage,   // not an open page
        Ignored,       // a late answer to a frame already given up, or no frame is out
        Waiting,       // other pages still have to answer
        Complete,      // every page has answered the oldest frame
    };

    explicit PageAnswerBarrier(QObject *parent = nullptr);

    // A frame went out to these pages; unanswered, it is given up after
    // timeoutMs. Nothing is waited for when no page is open.
    void frameSent(const QStringList &pages, int timeoutMs);
    // A page answered. openPages are the titles of the open pages.
    Answer answer(const QString &page, const QStringList &openPages);
    // Whether the page has answered the oldest frame that is still out.
    bool hasAnswered(const QString &page) const;
    // Frames still waiting for an answer.
    int framesOut() const { return int(m_frames.size()); }
    // Answers each page still owes for frames given up.
    int owedAnswers(const QString &page) const { return m_owed.value(page); }
    // Forgets every frame and owed answer.
    void clear();

signals:
    // The oldest frame was given up: these pages did not answer it in time.
    // The loop goes on as if they had.
    void timedOut(QStringList silentPages);

private:
    struct Frame {
        QSet<QString> waitingFor;
        QElapsedTimer sent;
        int timeoutMs = 0;
    };
    void armTimer();
    void onTimer();

    QList<Frame> m_frames;
    QHash<QString, int> m_owed;
    QTimer *m_timer = nullptr;
};
