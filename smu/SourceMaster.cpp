/*
 * Runs instrument commands one at a time on a thread of its own. Producers call enqueueCommand
 * from any thread; run waits on the condition, takes records in order and dispatches each to the
 * model's worker, which lives on this thread. When a CheckErrors record fails, its whole sequence
 * is dropped, both queued records and later arrivals, except output-off records. Stopping discards
 * what is waiting but still carries out a queued output-off.
 */
#include "smu/SourceMaster.h"

#include "smu/SMU2400Worker.h"
#include "smu/SMU2450Worker.h"
#include "smu/SMUM518QTRPlusWorker.h"

#include <QMutexLocker>
#include <QtDebug>

SourceMaster::SourceMaster(CommPortBase *port, int modelType, QObject *parent)
    : QThread(parent), m_modelType(modelType)
{
    // An unknown model type is logged and no worker is created.
    switch (modelType) {
    case Model2400:
        m_worker = new SMU2400Worker(port);
        break;
    case Model2450:
        m_worker = new SMU2450Worker(port);
        break;
    case ModelM518QTRPlus:
        m_worker = new SMUM518QTRPlusWorker(port);
        break;
    default:
        qWarning("SourceMaster: unknown model type %d, no worker", modelType);
        return;
    }
    // The worker has no parent, so it can be moved; its events are then handled on this thread,
    // while this object still deletes it.
    m_worker->moveToThread(this);
}

SourceMaster::~SourceMaster()
{
    // The owner stops and waits first; a thread still running here would
    // outlive its worker.
    if (isRunning()) {
        requestStop();
        wait();
    }
    delete m_worker;
}

void SourceMaster::enqueueCommand(SourceMasterCommand command)
{
    // The size is stored under the lock so readers can check it without locking; wakeOne wakes the
    // single run loop.
    QMutexLocker lock(&m_mutex);
    m_commands.enqueue(std::move(command));
    m_pending.store(static_cast<int>(m_commands.size()));
    m_wake.wakeOne();
}

bool SourceMaster::doHandshake(QString &model, QString &serial)
{
    // Called directly on the caller's thread rather than queued.
    return m_worker && m_worker->doHandshake(model, serial);
}

void SourceMaster::requestStop()
{
    QMutexLocker lock(&m_mutex);
    // Setting the flag under the mutex means the run loop cannot test it and then miss this wake.
    m_stopRequested.store(true);
    m_wake.wakeOne();
}

void SourceMaster::run()
{
    for (;;) {
        SourceMasterCommand command;
        {
            QMutexLocker lock(&m_mutex);
            while (m_commands.isEmpty() && !m_stopRequested.load()) {
                m_wake.wait(&m_mutex);
                // Counts every return from the wait, spurious ones included.
                ++m_wakeCount;
            }
            if (m_stopRequested.load()) {
                // What is still waiting is not run, but an output-off among
                // it is never lost.
                bool offPending = false;
                for (const SourceMasterCommand &c : std::as_const(m_commands))
                    offPending = offPending || c.code == OutputOff;
                m_commands.clear();
                m_pending.store(0);
                // The lock is released before the switch-off, so its port write does not block
                // enqueueCommand.
                lock.unlock();
                if (offPending && m_worker)
                    m_worker->doOutputEnable(false);
                return;
            }
            // Example: sequence 7 fails its check. A sequence-7 record enqueued afterwards is
            // skipped here, but an OutputOff of sequence 7 still runs. Sequence 0 means no
            // sequence and is never skipped.
            command = m_commands.dequeue();
            // The rest of a dropped sequence may still arrive after the drop
            // (its producer was slower than this thread): it is dropped too.
            const bool dropped =
                command.sequence != 0 && command.sequence == m_droppedSequence && command.code != OutputOff;
            // Busy before the record leaves the count: isIdle() never sees
            // a taken record as neither waiting nor running.
            if (!dropped)
                m_busy.store(true);
            m_pending.store(static_cast<int>(m_commands.size()));
            if (dropped)
                continue;
        }
        dispatch(command);
        // Cleared after dispatch returns, whatever the command did.
        m_busy.store(false);
    }
}

void SourceMaster::dropSequence(int sequence)
{
    // Sequence 0 marks commands outside any sequence, so nothing is dropped for it.
    if (sequence == 0)
        return;
    QMutexLocker lock(&m_mutex);
    // Only the latest dropped sequence is remembered; dropping another replaces it.
    m_droppedSequence = sequence;
    QQueue<SourceMasterCommand> kept;
    // Rebuilds the queue in order, keeping every record of other sequences and every OutputOff.
    for (SourceMasterCommand &c : m_commands) {
        if (c.sequence != sequence || c.code == OutputOff)
            kept.enqueue(std::move(c));
    }
    m_commands = std::move(kept);
    m_pending.store(static_cast<int>(m_commands.size()));
}

void SourceMaster::dispatch(const SourceMasterCommand &command)
{
    SMUPortWorkerBase *w = m_worker;
    if (!w)
        return;
    // Text commands take the argument as text; SourceCurrentAutoRange reads it with toBool.
    const QString text = command.argument.toString();
    switch (command.code) {
    case VoltageSourceInit:
        w->doVoltageSourceInit();
        break;
    case CurrentSourceInit:
        w->doCurrentSourceInit();
        break;
    case OutputOn:
        w->doOutputEnable(true);
        break;
    case OutputOff:
        w->doOutputEnable(false);
        break;
    case OutputCurrent:
        w->doOutputCurrent(text);
        break;
    case OutputVoltage:
        w->doOutputVoltage(text);
        break;
    case Reset:
        w->doReset();
        break;
    case Read:
        w->doRead();
        break;
    case OutputPanel:
        w->doOutputPanel(text);
        break;
    case Wiring:
        w->doWiring(text);
        break;
    case Speed:
        w->doSpeed(text);
        break;
    case SpeedCustom:
        w->doSpeedCustom(text);
        break;
    case AutoZero:
        w->doAutoZero(text);
        break;
    case Filtering:
        w->doFiltering(text);
        break;
    case FilterCount:
        w->doFilterCount(text);
        break;
    case VoltRangeMode:
        w->doVoltRangeMode(text);
        break;
    case VoltageRange:
        w->doVoltageRange(text);
        break;
    case SenseCurrRangeMode:
        w->doSenseCurrRangeMode(text);
        break;
    case CurrentRange:
        w->doCurrentRange(text);
        break;
    case SourceFunction:
        w->doSourceFunction(text);
        break;
    case SenseFunction:
        w->doSenseFunction(text);
        break;
    case SourceCurrentRange:
        w->doSourceCurrentRange(text);
        break;
    case SourceCurrentMode:
        w->doSourceCurrentMode(text);
        break;
    case SourceCurrentAutoRange:
        w->doSourceCurrentAutoRange(command.argument.toBool());
        break;
    case ClampCurrent:
        w->doClampCurrent(text);
        break;
    case ClampVoltage:
        w->doClampVoltage(text);
        break;
    case CheckErrors:
        if (!w->doCheckErrors(text))
            dropSequence(command.sequence);
        break;
    default:
        // 4, 6, 23, 24, 28 and anything else outside 0..30: taken, nothing done.
        break;
    }
}
