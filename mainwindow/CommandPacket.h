#pragma once

#include <QList>
#include <QString>

#include <functional>

// A parameter change or stop request queued while acquisition runs, applied
// between two frames.
struct CommandPacket {
    enum Kind {
        CP_INTEGRATION_TIME = 1,
        CP_AVERAGING = 3,
        CP_STOP = 4,
    };
    QString serialNumber;
    int kind = CP_STOP;
    double value = 0;   // integration time in ms, for CP_INTEGRATION_TIME
    int count = 0;      // averaging count, for CP_AVERAGING

    static CommandPacket integrationTime(const QString &serial, double ms);
    static CommandPacket averaging(const QString &serial, int count);
    static CommandPacket stop(const QString &serial);
};

// Whether a stop packet is queued.
bool hasStopPacket(const QList<CommandPacket> &cache);
// The last queued packet of this kind for this serial; null when none.
const CommandPacket *lastPacketOf(const QList<CommandPacket> &cache, const QString &serial, int kind);
// Takes every packet of this kind for this serial out of the cache.
void removePacketsOf(QList<CommandPacket> &cache, const QString &serial, int kind);

// What applying the cache acts on: the main window in the program, a
// recorder in tests.
class CommandPacketTarget
{
public:
    virtual ~CommandPacketTarget() = default;
    virtual bool hasDevice(const QString &serial) const = 0;
    virtual void applyIntegrationTimePacket(const QString &serial, double ms) = 0;
    virtual void applyAveragingPacket(const QString &serial, int count) = 0;
    // Ends the run after the frame just processed.
    virtual void applyStopPacket() = 0;
};

// A target made of functions, for callers that keep the operations private.
class FunctionCommandPacketTarget : public CommandPacketTarget
{
public:
    std::function<bool(const QString &)> hasDeviceFn;
    std::function<void(const QString &, double)> integrationTimeFn;
    std::function<void(const QString &, int)> averagingFn;
    std::function<void()> stopFn;

    bool hasDevice(const QString &serial) const override { return hasDeviceFn && hasDeviceFn(serial); }
    void applyIntegrationTimePacket(const QString &serial, double ms) override
    {
        if (integrationTimeFn)
            integrationTimeFn(serial, ms);
    }
    void applyAveragingPacket(const QString &serial, int count) override
    {
        if (averagingFn)
            averagingFn(serial, count);
    }
    void applyStopPacket() override
    {
        if (stopFn)
            stopFn();
    }
};

// The outcome of one step of emptying the cache.
enum class CommandPacketStep {
    Empty,     // nothing was queued: go on with the cycle
    Applied,   // a setting was applied: wait the spacing, then the next packet
    Dropped,   // a packet without its device or of an unknown kind: wait the spacing, then the next
    Stopped,   // a stop packet: the run ends here; packets behind it stay queued
};

// Packets applied one after another are kept this far apart.
constexpr int kCommandPacketSpacingMs = 100;

// Takes the first packet out of the cache and applies it to the target. The
// packet leaves the cache before it is applied, so whatever the target does
// (a cleared cache, a new packet) acts on the remaining ones.
CommandPacketStep applyNextCommandPacket(QList<CommandPacket> &cache, CommandPacketTarget &target);
