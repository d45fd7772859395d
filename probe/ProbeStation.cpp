/*
 * Runs ProbeStation's command thread. GUI-side callers push commands under m_queueMutex, and run()
 * polls the queue, takes the front command, and passes it to execute(). execute() drives the
 * worker and reports the result by signals. m_stop is atomic, so requestStop and the destructor
 * can end the loop from another thread. The destructor must stop and join the thread before
 * deleting the worker it uses.
 */
#include "probe/ProbeStation.h"

#include "probe/ProbeSerialWorker.h"

#include <QDebug>

ProbeStation::ProbeStation(SeariWrapper *wrapper, const QString &portName, QObject *parent)
    : QThread(parent)
{
    // Created without a parent so it can move to this thread and be deleted explicitly by the
    // destructor.
    m_worker = new ProbeSerialWorker(wrapper, portName);
    m_worker->moveToThread(this);
}

ProbeStation::~ProbeStation()
{
    qDebug("~ProbeStation");
    // The flag is set before wait(); otherwise wait() would block on a loop that never ends. The
    // worker is deleted only after the loop has exited.
    m_stop = true;
    wait();
    delete m_worker;
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_queue.clear();
}

bool ProbeStation::enqueueProbeCommand(const ProbeCommand &command)
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    // The size check and the push happen under one lock, so concurrent callers cannot exceed
    // kMaxQueued.
    if (int(m_queue.size()) >= kMaxQueued)
        return false;
    m_queue.push_back(command);
    return true;
}

int ProbeStation::queuedCount() const
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    return int(m_queue.size());
}

bool ProbeStation::handshake(int id, int *status)
{
    return m_worker->doHandshake(id, status);
}

void ProbeStation::run()
{
    while (!m_stop) {
        bool empty;
        {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            // Only the emptiness check holds the lock, so producers never wait through the 100 µs
            // idle sleep.
            empty = m_queue.empty();
        }
        if (empty) {
            QThread::usleep(100);
            continue;
        }
        ProbeCommand command;
        {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            // Checked again because the queue may have changed between the two locked sections.
            if (m_queue.empty())
                continue;
            // The command is copied out and the lock released before execute(), so enqueuing never
            // waits for a serial exchange.
            command = m_queue.front();
            m_queue.pop_front();
        }
        execute(command);
        QThread::usleep(100);
    }
}

void ProbeStation::execute(const ProbeCommand &c)
{
    bool success = false;
    switch (c.command) {
    case ProbeCommand::ReadStates: {
        int status = 0;
        // Both status signals are emitted only on a successful read; a failed read reports only
        // through probeCommandFinished with success false.
        success = m_worker->probeStatus(c.deviceId, &status);
        if (success) {
            emit probeStatus(status);
            emit probeStatusRead(c.requestId, status);
        }
        break;
    }
    case ProbeCommand::SetAll:
        success = m_worker->enableAll(c.deviceId, c.enable);
        break;
    case ProbeCommand::SelectOne:
        success = m_worker->enableAll(c.deviceId, false);
        // When the all-off write fails, the single-relay write is skipped and the command reports
        // failure.
        if (success)
            success = m_worker->setProbeEnable(c.deviceId, c.position, c.enable);
        break;
    case ProbeCommand::SetOne:
        success = m_worker->setProbeEnable(c.deviceId, c.position, c.enable);
        break;
    default:
        return;   // unknown: consumed without a frame or a signal
    }
    emit probeCommandFinished(c.requestId, c.command, c.position, c.enable, success);
}
