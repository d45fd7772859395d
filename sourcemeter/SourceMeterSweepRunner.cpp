/*
 * Runs the sweep body on the runner's thread. startSweep stores the driver and a copy of the
 * settings under m_mutex; run copies them out again, configures the instrument through
 * SourceMeterOperation, and steps through the values from buildSweepPoints. The stop flag is the
 * only state the owner's thread changes during a sweep, and it is read and written under the same
 * mutex. Once configuration begins, every ending goes through confirmedSwitchOff before
 * sweepFinished.
 */
#include "sourcemeter/SourceMeterSweepRunner.h"

#include "sourcemeter/SourceMeterOperation.h"

#include <QMutexLocker>

namespace {

// Switches the output off and reads it back; the text to add to a
// finishing message when that was not confirmed (empty when it was).
QString confirmedSwitchOff(SourceMeterOperation *operation)
{
    // Only OutputOffConfirmed counts as off. Any other state gives a note carrying the driver's
    // message.
    const SourceMeterOutputOffResult off = confirmSourceMeterOutputOff(operation);
    if (off.state == SourceMeterOutputOffResult::OutputOffConfirmed)
        return {};
    return QStringLiteral("源表输出关闭状态无法确认: %1").arg(off.message);
}

} // namespace

SourceMeterSweepRunner::SourceMeterSweepRunner(QObject *parent) : QThread(parent) {}

// wait returns at once when no sweep was started.
SourceMeterSweepRunner::~SourceMeterSweepRunner()
{
    requestStop();
    wait();
}

// The lock covers both the running check and the start, so two callers cannot both start a sweep.
// The stop flag is cleared so that an earlier stop does not cancel this one.
bool SourceMeterSweepRunner::startSweep(SourceMeterOperation *operation, const SourceMeterSweepConfig &config,
                                        QString *error)
{
    QMutexLocker lock(&m_mutex);
    if (isRunning()) {
        if (error)
            *error = QStringLiteral("Sweep 正在运行");
        return false;
    }
    if (!operation || !operation->isConnected()) {
        if (error)
            *error = QStringLiteral("源表未连接");
        return false;
    }
    m_operation = operation;
    m_config = config;
    m_stopRequested = false;
    start(InheritPriority);
    return true;
}

void SourceMeterSweepRunner::requestStop()
{
    QMutexLocker lock(&m_mutex);
    m_stopRequested = true;
}

bool SourceMeterSweepRunner::stopRequested()
{
    QMutexLocker lock(&m_mutex);
    return m_stopRequested;
}

// A negative time-out is treated as 0. The driver pointer is read under the lock before terminate,
// so the driver can be told afterwards.
bool SourceMeterSweepRunner::stopWithin(int timeoutMs)
{
    requestStop();
    if (wait(QDeadlineTimer(qMax(0, timeoutMs))))
        return true;
    SourceMeterOperation *operation = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        operation = m_operation;
    }
    terminate();
    wait();
    if (operation)
        operation->noteForcedThreadEnd();
    return false;
}

void SourceMeterSweepRunner::run()
{
    SourceMeterOperation *operation = nullptr;
    SourceMeterSweepConfig config;
    {
        QMutexLocker lock(&m_mutex);
        operation = m_operation;
        config = m_config;
    }
    if (!operation) {
        emit sweepFinished(false, QStringLiteral("Sweep 初始化失败"));
        return;
    }
    // Any nonzero source mode means current, e.g. 2 gives 1.
    const int mode = config.sourceMode != 0 ? 1 : 0;
    QString e;
    auto finishWithError = [&] {
        const QString note = confirmedSwitchOff(operation);
        if (!note.isEmpty())
            e += QStringLiteral("; ") + note;
        emit sweepFinished(false, e);
    };

    // With auto range on, its low limit is set. Otherwise a fixed range is set only when positive,
    // so 0 leaves the instrument's range as it was.
    bool ok = operation->setSourceFunction(mode, &e) && operation->setMeasureAutoRange(mode, config.measureAutoRange, &e);
    if (ok && config.measureAutoRange)
        ok = operation->setMeasureAutoRangeLowLimit(mode, &e);
    else if (ok && config.measureRange > 0)
        ok = operation->setMeasureRange(mode, config.measureRange, &e);
    ok = ok && operation->setCompliance(mode, config.compliance, &e) && operation->setNplc(config.nplc, &e)
         && operation->setFilter(config.filterMode, config.filterCount, &e) && operation->setAutoZero(config.autoZero, &e)
         && operation->setTerminal(config.terminal, &e) && operation->setRemoteSense(config.remoteSense, &e);
    const QList<double> points = SourceMeterOperation::buildSweepPoints(config);
    // The device gets the first point's level (0 without points) from the
    // moment the output goes on, never what the instrument held before; the
    // instrument must have taken it.
    ok = ok && operation->setSourceLevel(mode, points.isEmpty() ? 0.0 : points.first(), &e)
         && operation->checkErrorQueue(&e) && operation->setOutputEnabled(true, &e);
    if (!ok) {
        finishWithError();
        return;
    }
    emit sweepStarted(static_cast<int>(points.size()));

    bool canceled = false;
    for (int i = 0; i < points.size(); ++i) {
        if (stopRequested()) {
            canceled = true;
            break;
        }
        bool interrupted = false;
        // The lambda lets the settling wait see a stop, and an interrupted point is dropped
        // unreported.
        SourceMeterSweepPoint point = operation->applySweepPoint(
            mode, points.at(i), config.settleTimeMs, &e, [this] { return stopRequested(); }, &interrupted);
        if (interrupted) {
            canceled = true;
            break;
        }
        point.index = i + 1;
        emit sweepPointReady(point);
        // A point with an error is still reported before the sweep ends with that error.
        if (!e.isEmpty()) {
            finishWithError();
            return;
        }
    }
    // On a normal end or a stop, the message is empty unless the switch-off was not confirmed.
    emit sweepFinished(canceled, confirmedSwitchOff(operation));
}
