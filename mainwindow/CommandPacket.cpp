#include "CommandPacket.h"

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

CommandPacketStep applyNextCommandPacket(QList<CommandPacket> &cache, CommandPacketTarget &target)
{
    if (cache.isEmpty())
        return CommandPacketStep::Empty;
    const CommandPacket packet = cache.takeFirst();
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
