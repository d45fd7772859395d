/*
 * Builds queued command packets and works on that queue. Each factory sets the serial, the kind
 * and only the field its kind reads. The helpers find or remove packets by serial and kind.
 * applyNextCommandPacket takes one packet off the front per call and hands it to the target, so a
 * caller empties the queue by calling it repeatedly, spacing the calls as the returned step says,
 * until the step is Empty or Stopped.
 */
#include "mainwindow/CommandPacket.h"

#include <algorithm>

CommandPacket CommandPacket::integrationTime(const QString &serial, double ms)
{
    CommandPacket packet;
    packet.serialNumber = serial;
    packet.kind = CP_INTEGRATION_TIME;
    packet.value = ms;
    return packet;
}

CommandPacket CommandPacket::averaging(const QString &serial, int count)
{
    CommandPacket packet;
    packet.serialNumber = serial;
    packet.kind = CP_AVERAGING;
    packet.count = count;
    return packet;
}

CommandPacket CommandPacket::stop(const QString &serial)
{
    CommandPacket packet;
    packet.serialNumber = serial;
    packet.kind = CP_STOP;
    return packet;
}

bool hasStopPacket(const QList<CommandPacket> &cache)
{
    return std::any_of(cache.cbegin(), cache.cend(),
                       [](const CommandPacket &packet) { return packet.kind == CommandPacket::CP_STOP; });
}

const CommandPacket *lastPacketOf(const QList<CommandPacket> &cache, const QString &serial, int kind)
{
    // Walks from the back, so the newest matching packet wins. The pointer points into the list
    // and should not be kept across a change to the cache.
    for (auto it = cache.crbegin(); it != cache.crend(); ++it) {
        if (it->kind == kind && it->serialNumber == serial)
            return &*it;
    }
    return nullptr;
}

void removePacketsOf(QList<CommandPacket> &cache, const QString &serial, int kind)
{
    // Removes all matches wherever they sit; packets of other kinds or serials keep their order.
    cache.removeIf([&](const CommandPacket &packet) { return packet.kind == kind && packet.serialNumber == serial; });
}

CommandPacketStep applyNextCommandPacket(QList<CommandPacket> &cache, CommandPacketTarget &target)
{
    if (cache.isEmpty())
        return CommandPacketStep::Empty;
    const CommandPacket packet = cache.takeFirst();
    // The device is checked before the kind, so a stop packet whose serial the target lacks is
    // dropped and does not end the run.
    if (!target.hasDevice(packet.serialNumber))
        return CommandPacketStep::Dropped;
    switch (packet.kind) {
    case CommandPacket::CP_INTEGRATION_TIME:
        target.applyIntegrationTimePacket(packet.serialNumber, packet.value);
        return CommandPacketStep::Applied;
    case CommandPacket::CP_AVERAGING:
        target.applyAveragingPacket(packet.serialNumber, packet.count);
        return CommandPacketStep::Applied;
    case CommandPacket::CP_STOP:
        target.applyStopPacket();
        return CommandPacketStep::Stopped;
    default:
        return CommandPacketStep::Dropped;
    }
}
