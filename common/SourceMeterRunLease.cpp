/*
 * Holds one process-wide owner name behind a mutex, and an empty name marks the lease free.
 * Acquiring with an empty owner therefore leaves the lease free.
 */
#include "common/SourceMeterRunLease.h"

#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex s_runMutex;
QString s_runOwner;
} // namespace

bool tryAcquireSourceMeterRun(const QString &owner)
{
    QMutexLocker lock(&s_runMutex);
    if (!s_runOwner.isEmpty() && s_runOwner != owner)
        return false;
    s_runOwner = owner;
    return true;
}

QString sourceMeterRunOwner()
{
    QMutexLocker lock(&s_runMutex);
    return s_runOwner;
}

void releaseSourceMeterRun(const QString &owner)
{
    QMutexLocker lock(&s_runMutex);
    if (s_runOwner == owner)
        s_runOwner.clear();
}
