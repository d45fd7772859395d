#include "sourcemeter/SourceMeterOwnerRegistry.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

// Process lifetime; each function holds the mutex for its whole run and
// calls nothing else while holding it, so it never takes part in a cycle.
QMutex s_ownerMutex;
QString s_owner;

} // namespace

bool tryAcquireSourceMeter(const QString &owner)
{
    QMutexLocker lock(&s_ownerMutex);
    if (!s_owner.isEmpty() && s_owner != owner)
        return false;
    s_owner = owner;
    return true;
}

bool isSourceMeterOwner(const QString &owner)
{
    QMutexLocker lock(&s_ownerMutex);
    return s_owner == owner;
}

QString sourceMeterOwner()
{
    QMutexLocker lock(&s_ownerMutex);
    return s_owner;
}

void releaseSourceMeter(const QString &owner)
{
    QMutexLocker lock(&s_ownerMutex);
    if (s_owner == owner)
        s_owner.clear();
}

namespace {

QMutex s_runMutex;
QString s_runOwner;

} // namespace

bool tryAcquireSourceMeterRun(const QString &run)
{
    QMutexLocker lock(&s_runMutex);
    if (run.isEmpty() || (!s_runOwner.isEmpty() && s_runOwner != run))
        return false;
    s_runOwner = run;
    return true;
}

QString sourceMeterRunOwner()
{
    QMutexLocker lock(&s_runMutex);
    return s_runOwner;
}

void releaseSourceMeterRun(const QString &run)
{
    QMutexLocker lock(&s_runMutex);
    if (s_runOwner == run)
        s_runOwner.clear();
}
