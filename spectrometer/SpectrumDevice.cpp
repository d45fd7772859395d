/*
 * SpectrumDevice performs one backend read per call, stamps its start and end times, and reports
 * it through one of two signals. SpectrumAcquisitionThread feeds it from a mutex-guarded job queue
 * in its own loop. enqueue and finish may be called from other threads. run takes one job at a
 * time under the lock and performs the read with the lock released, so callers never wait for a
 * frame. The thread owns the device and deletes it when the loop ends.
 */
#include "spectrometer/SpectrumDevice.h"

#include "spectrometer/ISpectrometerBackend.h"

#include <QDateTime>
#include <QtDebug>

#include <cxxabi.h>
#include <exception>

SpectrumDevice::SpectrumDevice(ISpectrometerBackend *backend, QObject *parent)
    : QObject(parent)
    , backend(backend)
{
}

SpectrumDevice::~SpectrumDevice() = default;

void SpectrumDevice::onSpectrumFormat(QString serial_number, SpectrumCommon::device_info info)
{
    // Stamped before the read and again after it, so the span covers driver time even when the
    // read fails.
    info.acquire_start_time = QDateTime::currentMSecsSinceEpoch();
    QString error;
    bool ok = false;
    // With no backend, ok stays false and error stays empty, so the request ends in a warning and
    // deviceStatusError.
    if (backend) {
        // Backends promise not to throw; should one do so anyway the frame
        // counts as failed instead of ending the program. Forced unwinding
        // (the thread being cancelled after its stop time-out) must pass.
        try {
            ok = backend->readSpectrum(serial_number, &info.spectrum_data, &error);
        } catch (abi::__forced_unwind &) {
            throw;
        } catch (const std::exception &e) {
            ok = false;
            error = QString::fromLocal8Bit(e.what());
        } catch (...) {
            ok = false;
            error = QStringLiteral("unexpected exception");
        }
    }
    info.acquire_end_time = QDateTime::currentMSecsSinceEpoch();
    // Success needs both a true result and at least one sample.
    if (ok && !info.spectrum_data.isEmpty()) {
        emit resSpectrumFormat(serial_number, info);
        return;
    }
    if (ok)
        error.clear(); // a read that delivered no samples reports an empty reason
    qWarning().noquote() << QStringLiteral("Failed to acquire spectrum from %1: %2").arg(serial_number, error);
    emit deviceStatusError(serial_number);
}

// ---------------------------------------------------------------------------

SpectrumAcquisitionThread::SpectrumAcquisitionThread(SpectrumDevice *device, QObject *parent)
    : QThread(parent)
    , m_device(device)
{
}

SpectrumAcquisitionThread::~SpectrumAcquisitionThread() = default;

void SpectrumAcquisitionThread::enqueue(const QString &serial, const SpectrumCommon::device_info &info)
{
    QMutexLocker lock(&m_mutex);
    // After finish no further job is accepted, so the loop cannot be revived by a late request.
    if (m_finishing)
        return;
    m_jobs.append(Job{serial, info});
    m_wake.wakeOne();
}

void SpectrumAcquisitionThread::finish()
{
    QMutexLocker lock(&m_mutex);
    m_finishing = true;
    m_jobs.clear();
    m_wake.wakeOne();
}

void SpectrumAcquisitionThread::run()
{
    for (;;) {
        Job job;
        {
            QMutexLocker lock(&m_mutex);
            // Waits in a loop so that a spurious wake-up with nothing queued goes back to sleep.
            while (m_jobs.isEmpty() && !m_finishing)
                m_wake.wait(&m_mutex);
            // finishing is checked before a job is taken, so jobs queued just before finish are
            // never read.
            if (m_finishing)
                break;
            job = m_jobs.takeFirst();
        }
        m_device->onSpectrumFormat(job.serial, job.info);
    }
    // Deleted here, on the thread it was moved to, so no other code may delete the device.
    delete m_device;
    m_device = nullptr;
}
