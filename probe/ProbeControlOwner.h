#pragma once

#include <QMetaType>
#include <QString>

// Who holds the probe station's relays. One user at a time acquires
// control under its own value and gives it back; SafetyUnconfirmed marks a
// failed all-off confirmation and refuses every acquisition until a later
// confirmed all-off clears it.
enum class ProbeControlOwner : int {
    Idle = 0,
    Manual = 1,
    SelfTest = 2,
    EqeBatch = 3,
    SafeDisconnect = 4,
    SafetyUnconfirmed = 5,
};

// The operator text of an owner value ("未知" for a value outside 0 to 5).
QString probeControlOwnerText(ProbeControlOwner owner);

// The owner value and its transitions; it only compares and assigns.
class ProbeControlArbiter
{
public:
    ProbeControlOwner owner() const { return m_owner; }
    // False for Idle or SafetyUnconfirmed as requester, or when someone holds control.
    bool tryAcquire(ProbeControlOwner requester);
    // False for Idle or SafetyUnconfirmed as requester, or when the requester does not hold control.
    bool release(ProbeControlOwner requester);
    // Whoever held control.
    void markSafetyUnconfirmed() { m_owner = ProbeControlOwner::SafetyUnconfirmed; }
    // Back to Idle only from SafetyUnconfirmed and only with a confirmed all-off.
    bool clearSafetyUnconfirmed(bool allOffConfirmed);

private:
    ProbeControlOwner m_owner = ProbeControlOwner::Idle;
};

Q_DECLARE_METATYPE(ProbeControlOwner)
