/*
 * Gives each control owner its operator text and implements the arbiter's transitions as plain
 * comparisons and assignments on a single owner value.
 */
#include "probe/ProbeControlOwner.h"

QString probeControlOwnerText(ProbeControlOwner owner)
{
    using O = ProbeControlOwner;
    switch (owner) {
    case O::Idle: return QStringLiteral("空闲");
    case O::Manual: return QStringLiteral("手动控制中");
    case O::SelfTest: return QStringLiteral("自检中");
    case O::EqeBatch: return QStringLiteral("EQE轮测中");
    case O::SafeDisconnect: return QStringLiteral("安全断开中");
    case O::SafetyUnconfirmed: return QStringLiteral("安全状态未确认");
    default: return QStringLiteral("未知");
    }
}

namespace {
using O = ProbeControlOwner;
// Idle and SafetyUnconfirmed are states, not holders: neither may acquire or release, so even
// release(Idle) while idle returns false.
bool canHold(O requester) { return requester != O::Idle && requester != O::SafetyUnconfirmed; }
} // namespace

bool ProbeControlArbiter::tryAcquire(ProbeControlOwner requester)
{
    if (!canHold(requester) || m_owner != O::Idle)
        return false;
    m_owner = requester;
    return true;
}

bool ProbeControlArbiter::release(ProbeControlOwner requester)
{
    if (!canHold(requester) || requester != m_owner)
        return false;
    m_owner = O::Idle;
    return true;
}

bool ProbeControlArbiter::clearSafetyUnconfirmed(bool allOffConfirmed)
{
    // A marked fault leaves only through a confirmed all-off; without confirmation, or from any
    // other owner, the value stays.
    if (m_owner != O::SafetyUnconfirmed || !allOffConfirmed)
        return false;
    m_owner = O::Idle;
    return true;
}
