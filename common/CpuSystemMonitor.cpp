/*
 * Measures whole-machine CPU usage from two readings of the kernel's cumulative counters taken an
 * interval apart. parseProcStatCpuTimes turns the aggregate line into CpuTimes, and
 * cpuUsagePercent turns two readings into a percentage. CpuSystemWorker::calCpuUsage does read,
 * sleep, read on whichever thread it lives on. CpuSystemController owns that thread, forwards
 * startRunning to the worker and keeps the last result.
 */
#include "common/CpuSystemMonitor.h"

#include <QFile>
#include <QList>

#include <cmath>

bool parseProcStatCpuTimes(const QByteArray &procStat, CpuTimes *times)
{
    for (const QByteArray &line : procStat.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Only the aggregate "cpu" line counts; per-core lines such as "cpu0" are skipped.
        if (fields.isEmpty() || fields.first() != "cpu")
            continue;
        // user nice system idle iowait irq softirq steal
        quint64 v[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        // Fewer than four counters after the label is refused; later counters that are absent,
        // such as steal, stay 0.
        if (fields.size() < 5)
            return false;
        for (int i = 0; i < 8 && i + 1 < fields.size(); ++i) {
            bool ok = false;
            v[i] = fields.at(i + 1).toULongLong(&ok);
            if (!ok)
                return false;
        }
        const quint64 idle = v[3] + v[4];
        times->idle = idle;
        times->user = v[0] + v[1];
        times->kernel = v[2] + v[5] + v[6] + v[7] + idle;
        return true;
    }
    return false;
}

bool readSystemCpuTimes(CpuTimes *times)
{
    QFile file(QStringLiteral("/proc/stat"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // /proc files report size 0: read up to the first lines only.
    return parseProcStatCpuTimes(file.read(4096), times);
}

int cpuUsagePercent(const CpuTimes &first, const CpuTimes &second)
{
    // Unsigned 32-bit subtraction wraps, so a counter that passes 2^32 still gives its true step:
    // going from 0xFFFFFFF0 to 0x10 is a step of 32.
    const quint32 dIdle = static_cast<quint32>(second.idle) - static_cast<quint32>(first.idle);
    const quint32 dKernel = static_cast<quint32>(second.kernel) - static_cast<quint32>(first.kernel);
    const quint32 dUser = static_cast<quint32>(second.user) - static_cast<quint32>(first.user);
    const double total = static_cast<double>(dKernel) + static_cast<double>(dUser);
    if (total <= 0.0)
        return 0;
    const double busy = total - static_cast<double>(dIdle);
    // Rounding up reports any busy time as at least 1: busy 1 out of a total of 300 gives 1.
    const double usage = std::ceil(busy * 100.0 / total);
    // A negative or NaN result, where idle grew by more than the total, gives 0.
    if (!(usage > 0.0))
        return 0;
    return usage >= 100.0 ? 100 : static_cast<int>(usage);
}

CpuSystemWorker::CpuSystemWorker(QObject *parent)
    : QObject(parent)
    , m_reader(&readSystemCpuTimes)
{
}

CpuSystemWorker::~CpuSystemWorker() = default;

void CpuSystemWorker::setTimesReader(TimesReader reader)
{
    // An empty reader restores the /proc/stat default, so m_reader is never empty.
    m_reader = reader ? std::move(reader) : TimesReader(&readSystemCpuTimes);
}

void CpuSystemWorker::setSampleIntervalMs(int ms)
{
    m_intervalMs = qMax(0, ms);
}

void CpuSystemWorker::calCpuUsage()
{
    CpuTimes first;
    CpuTimes second;
    const bool firstOk = m_reader(&first);
    // The sleep blocks the worker's thread for the whole interval; with an interval of 0 the two
    // readings come back to back.
    QThread::msleep(static_cast<unsigned long>(m_intervalMs));
    const bool secondOk = m_reader(&second);
    emit resultReady(firstOk && secondOk ? cpuUsagePercent(first, second) : 0);
}

CpuSystemController::CpuSystemController(QObject *parent)
    : QObject(parent)
    , m_worker(new CpuSystemWorker)
{
    // The worker is created without a parent so it can move to m_thread, where startRunning's
    // queued call runs calCpuUsage.
    m_worker->moveToThread(&m_thread);
    connect(this, &CpuSystemController::startRunning, m_worker, &CpuSystemWorker::calCpuUsage);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_worker, &CpuSystemWorker::resultReady, this, &CpuSystemController::on_receivResult);
}

CpuSystemController::~CpuSystemController()
{
    m_thread.quit();
    m_thread.wait();
    // A thread that never ran never deletes its worker.
    delete m_worker.data();
}

void CpuSystemController::on_receivResult(int dosage)
{
    m_dosage = dosage;
}
