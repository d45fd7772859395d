#pragma once

#include <QObject>
#include <QPointer>
#include <QThread>
#include <QtGlobal>

#include <functional>

// The machine's total CPU usage in percent, measured off the GUI thread.
// An owner creates a controller, starts its thread (workerThread()->start())
// and emits startRunning; each request takes one measurement of 500 ms and
// the result lands in dosage(). Nothing in the program creates one today.

// Cumulative whole-machine CPU counters. kernel includes idle, as the
// Windows counters the formula was written for do.
struct CpuTimes {
    quint64 idle = 0;
    quint64 kernel = 0;
    quint64 user = 0;
};

// The first "cpu" line of /proc/stat: idle = idle + iowait,
// user = user + nice, kernel = system + irq + softirq + steal + idle.
bool parseProcStatCpuTimes(const QByteArray &procStat, CpuTimes *times);
bool readSystemCpuTimes(CpuTimes *times);

// busy = dKernel + dUser - dIdle, total = dKernel + dUser, on the low 32 bits
// of each counter with wrap-around; usage = ceil(busy * 100 / total),
// kept within 0..100; 0 when no counter advanced.
int cpuUsagePercent(const CpuTimes &first, const CpuTimes &second);

class CpuSystemWorker : public QObject
{
    Q_OBJECT
public:
    using TimesReader = std::function<bool(CpuTimes *)>;

    explicit CpuSystemWorker(QObject *parent = nullptr);
    ~CpuSystemWorker() override;

    // Replaces the counter source (tests); the default reads /proc/stat.
    void setTimesReader(TimesReader reader);
    void setSampleIntervalMs(int ms);

signals:
    void resultReady(int dosage);

public slots:
    void calCpuUsage();

private:
    TimesReader m_reader;
    int m_intervalMs = 500;
};

class CpuSystemController : public QObject
{
    Q_OBJECT
public:
    explicit CpuSystemController(QObject *parent = nullptr);
    // Quits the thread and waits for it.
    ~CpuSystemController() override;

    QThread *workerThread() { return &m_thread; }
    CpuSystemWorker *worker() const { return m_worker; }
    int dosage() const { return m_dosage; }

signals:
    void startRunning();

public slots:
    void on_receivResult(int dosage);

private:
    QThread m_thread;
    QPointer<CpuSystemWorker> m_worker;
    int m_dosage = 0;
};
