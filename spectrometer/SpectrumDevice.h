#pragma once

#include "common/SpectrumCommon.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QThread>
#include <QWaitCondition>
#include <QString>

class ISpectrometerBackend;

// The acquisition worker: lives on the acquisition thread and reads one
// spectrum through the backend per request, in arrival order.
class SpectrumDevice : public QObject
{
    Q_OBJECT
public:
    explicit SpectrumDevice(ISpectrometerBackend *backend, QObject *parent = nullptr);
    ~SpectrumDevice() override;

signals:
    void resSpectrumFormat(QString serial_number, SpectrumCommon::device_info info);
    void deviceStatusError(QString serial_number);

public slots:
    void onSpectrumFormat(QString serial_number, SpectrumCommon::device_info info);

private:
    ISpectrometerBackend *backend = nullptr; // not owned
};

// The acquisition thread: reads the requests handed to it one after the
// other, in arrival order, through its SpectrumDevice, without an event
// loop. A read is thus never called from Qt's event dispatch, so a thread
// terminated inside a hung driver (the last resort of the manager's stop)
// unwinds through this loop only.
class SpectrumAcquisitionThread : public QThread
{
    Q_OBJECT
public:
    explicit SpectrumAcquisitionThread(SpectrumDevice *device, QObject *parent = nullptr);
    ~SpectrumAcquisitionThread() override;

    // Queues a request; ignored once finishing.
    void enqueue(const QString &serial, const SpectrumCommon::device_info &info);
    // Drops the requests not yet started and ends the loop after the read
    // in flight, if any.
    void finish();

protected:
    void run() override;

private:
    struct Job {
        QString serial;
        SpectrumCommon::device_info info;
    };
    SpectrumDevice *m_device;   // deleted by the thread when it ends
    QMutex m_mutex;
    QWaitCondition m_wake;
    QList<Job> m_jobs;
    bool m_finishing = false;
};
