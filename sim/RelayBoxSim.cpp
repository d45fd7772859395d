// orv_relaysim: a probe-station relay box, a Modbus RTU slave with 8 or 16
// coils (coil i is relay i + 1) on a pseudo-terminal. The protocol work is
// libmodbus's: every frame that arrives is handed to a libmodbus RTU slave
// over a second, internal pseudo-terminal, so frames and checksums are
// checked by an implementation independent of the program's. The line
// transport (LineSim) serves the outer pseudo-terminal, frames messages by
// silence, logs and injects the transport's faults; this file adds the box.
//
// Options (--set key=value, or "set key=value" on the control input):
//   coils=<1..64>          number of coils (default 8)
//   address=<0..255>       slave address (default 254, as the panel's default;
//                          libmodbus takes only 1..247, so a box on 248..255
//                          is served through a translation: the frame's own
//                          checksum is checked here, then libmodbus sees the
//                          frame under address 247 and its reply goes out
//                          under the box's address again)
//   relays=<mask>          sets the coils (bit i = relay i + 1), e.g. 0x05
//   stuck=<r>[:on][,...]   relays that do not switch: held off (or on)
//                          whatever is written; "stuck=" frees them
//   gap=<ms>               silence that ends a frame (default 2)
// Faults of its own (fault rules, see sim/README.md), matched against the
// frame's log text "<function> <hex bytes>" (read, write-single,
// write-multiple), e.g. "crc@2 read*":
//   crc                    the request acts, the reply's checksum is wrong
//   short[:n]              a read-coils reply with byte count n (default one
//                          byte fewer than asked for) and a valid checksum
//   exception[:code]       an exception reply (default code 4), no action
//   wrongaddress           the reply comes from the next address
// Log: received and sent frames as "<function> <hex bytes>", and after every
// handled request the event "coils 0x...." with the relays' state.
#include "sim/LineSim.h"

#include <modbus/modbus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kLibmodbusTopAddress = 247;

uint16_t crc16(const std::string &bytes, size_t length)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < length; ++i) {
        crc ^= static_cast<uint8_t>(bytes[i]);
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

// Replaces the last two bytes with the checksum of the others.
void sealFrame(std::string &frame)
{
    if (frame.size() < 2)
        return;
    const uint16_t crc = crc16(frame, frame.size() - 2);
    frame[frame.size() - 2] = static_cast<char>(crc & 0xFF);
    frame[frame.size() - 1] = static_cast<char>(crc >> 8);
}

std::string withChecksum(std::string body)
{
    body.append(2, '\0');
    sealFrame(body);
    return body;
}

bool checksumOk(const std::string &frame)
{
    if (frame.size() < 4)
        return false;
    const uint16_t crc = crc16(frame, frame.size() - 2);
    return static_cast<uint8_t>(frame[frame.size() - 2]) == (crc & 0xFF)
        && static_cast<uint8_t>(frame[frame.size() - 1]) == (crc >> 8);
}

std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        const auto u = static_cast<uint8_t>(c);
        if (!out.empty())
            out += ' ';
        out += digits[u >> 4];
        out += digits[u & 15];
    }
    return out;
}

std::string functionName(const std::string &frame)
{
    if (frame.size() < 2)
        return "fragment";
    const auto fc = static_cast<uint8_t>(frame[1]);
    switch (fc) {
    case 0x01: return "read";
    case 0x05: return "write-single";
    case 0x0F: return "write-multiple";
    default: break;
    }
    char name[24];
    std::snprintf(name, sizeof name, fc & 0x80 ? "exception-%02X" : "function-%02X", fc & 0x7F);
    return name;
}

bool parseInt(const std::string &text, long *out)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 0);
    if (errno != 0 || !end || *end != '\0')
        return false;
    *out = v;
    return true;
}

struct Stuck {
    int coil = 0;
    bool on = false;
};

class RelayBox final : public LineSim::Personality
{
public:
    ~RelayBox() override { closeModbus(); }

    LineSim::Format format() const override
    {
        LineSim::Format f;
        f.frameGapMs = m_gapMs;
        return f;
    }

    LineSim::Response onLine(const std::string &frame, const std::string &) override
    {
        return handle(frame, std::string());
    }

    LineSim::Response onFault(const std::string &action, const std::string &frame, const std::string &) override
    {
        return handle(frame, action);
    }

    bool knowsFault(const std::string &action) const override
    {
        const std::string verb = action.substr(0, action.find(':'));
        const std::string args = action.find(':') == std::string::npos ? std::string() : action.substr(action.find(':') + 1);
        long v = 0;
        if (verb == "crc" || verb == "wrongaddress")
            return args.empty();
        if (verb == "short" || verb == "exception")
            return args.empty() || (parseInt(args, &v) && v >= 0 && v <= 255);
        return false;
    }

    std::string describe(const std::string &bytes, bool) const override
    {
        return functionName(bytes) + ' ' + hex(bytes);
    }

    bool setOption(const std::string &key, const std::string &value) override
    {
        long v = 0;
        if (key == "coils" && parseInt(value, &v) && v >= 1 && v <= 64) {
            m_coilCount = static_cast<int>(v);
            m_states.resize(static_cast<size_t>(m_coilCount), 0);
            closeModbus();
            return true;
        }
        if (key == "address" && parseInt(value, &v) && v >= 0 && v <= 255) {
            m_address = static_cast<int>(v);
            closeModbus();
            return true;
        }
        if (key == "relays" && parseInt(value, &v) && v >= 0) {
            for (int i = 0; i < m_coilCount; ++i)
                m_states[static_cast<size_t>(i)] = (i < 63 && ((v >> i) & 1)) ? 1 : 0;
            applyStuck();
            syncToModbus();
            return true;
        }
        if (key == "stuck")
            return parseStuck(value);
        if (key == "gap" && parseInt(value, &v) && v >= 1 && v <= 100) {
            m_gapMs = static_cast<double>(v);
            return true;
        }
        return false;
    }

    std::string state() const override
    {
        std::string stuck;
        for (const Stuck &s : m_stuck)
            stuck += (stuck.empty() ? "" : ",") + std::to_string(s.coil + 1) + (s.on ? ":on" : "");
        return "coils=" + maskText() + " count=" + std::to_string(m_coilCount) + " address="
            + std::to_string(m_address) + " stuck=" + stuck;
    }

private:
    bool translating() const { return m_address > kLibmodbusTopAddress; }
    int libmodbusAddress() const { return translating() ? kLibmodbusTopAddress : m_address; }

    std::string maskText() const
    {
        unsigned long long mask = 0;
        for (int i = 0; i < m_coilCount && i < 64; ++i)
            if (m_states[static_cast<size_t>(i)])
                mask |= 1ULL << i;
        char text[32];
        std::snprintf(text, sizeof text, "0x%04llX", mask);
        return text;
    }

    bool parseStuck(const std::string &value)
    {
        std::vector<Stuck> parsed;
        size_t start = 0;
        while (start < value.size()) {
            size_t comma = value.find(',', start);
            if (comma == std::string::npos)
                comma = value.size();
            std::string item = value.substr(start, comma - start);
            start = comma + 1;
            Stuck s;
            const size_t colon = item.find(':');
            if (colon != std::string::npos) {
                const std::string how = item.substr(colon + 1);
                if (how != "on" && how != "off")
                    return false;
                s.on = how == "on";
                item = item.substr(0, colon);
            }
            long relay = 0;
            if (!parseInt(item, &relay) || relay < 1 || relay > m_coilCount)
                return false;
            s.coil = static_cast<int>(relay - 1);
            parsed.push_back(s);
        }
        m_stuck = parsed;
        applyStuck();
        syncToModbus();
        return true;
    }

    void applyStuck()
    {
        for (const Stuck &s : m_stuck)
            if (s.coil < m_coilCount)
                m_states[static_cast<size_t>(s.coil)] = s.on ? 1 : 0;
    }

    void syncToModbus()
    {
        if (m_mapping)
            for (int i = 0; i < m_coilCount; ++i)
                m_mapping->tab_bits[i] = m_states[static_cast<size_t>(i)];
    }

    void syncFromModbus()
    {
        if (m_mapping)
            for (int i = 0; i < m_coilCount; ++i)
                m_states[static_cast<size_t>(i)] = m_mapping->tab_bits[i] ? 1 : 0;
    }

    void closeModbus()
    {
        if (m_ctx) {
            modbus_close(m_ctx);
            modbus_free(m_ctx);
            m_ctx = nullptr;
        }
        if (m_mapping) {
            modbus_mapping_free(m_mapping);
            m_mapping = nullptr;
        }
        if (m_master >= 0) {
            ::close(m_master);
            m_master = -1;
        }
    }

    // The libmodbus slave behind the internal pseudo-terminal, made on first use.
    bool ensureModbus(std::string *why)
    {
        if (m_ctx)
            return true;
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
            *why = std::string("internal pseudo-terminal: ") + std::strerror(errno);
            closeModbus();
            return false;
        }
        const char *slave = ::ptsname(m_master);
        m_ctx = modbus_new_rtu(slave ? slave : "", 115200, 'N', 8, 1);
        if (!m_ctx || modbus_set_slave(m_ctx, libmodbusAddress()) != 0 || modbus_connect(m_ctx) != 0) {
            *why = std::string("libmodbus: ") + modbus_strerror(errno);
            closeModbus();
            return false;
        }
        modbus_set_byte_timeout(m_ctx, 0, 50000);
        modbus_set_indication_timeout(m_ctx, 0, 200000);
        m_mapping = modbus_mapping_new(m_coilCount, 0, 0, 0);
        if (!m_mapping) {
            *why = "libmodbus: no coil table";
            closeModbus();
            return false;
        }
        syncToModbus();
        return true;
    }

    // What libmodbus wrote back: waits for the first byte, then until quiet.
    std::string readReply()
    {
        std::string out;
        int waitMs = 100;
        for (;;) {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, waitMs) <= 0)
                return out;
            char buf[512];
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n <= 0)
                return out;
            out.append(buf, static_cast<size_t>(n));
            waitMs = 5;
        }
    }

    LineSim::Response ignored(const std::string &why)
    {
        LineSim::Response r;
        r.notes.push_back("ignored: " + why);
        return r;
    }

    LineSim::Response handle(const std::string &received, const std::string &fault)
    {
        std::string why;
        if (!ensureModbus(&why))
            return ignored(why);
        std::string frame = received;
        if (translating() && !frame.empty()) {
            const int to = static_cast<uint8_t>(frame[0]);
            if (to == kLibmodbusTopAddress)
                return ignored("address " + std::to_string(to));
            if (to == m_address) {
                if (!checksumOk(frame))
                    return ignored("bad checksum");
                frame[0] = static_cast<char>(kLibmodbusTopAddress);
                sealFrame(frame);
            }
        }
        const std::string verb = fault.substr(0, fault.find(':'));
        long faultArg = -1;
        if (fault.find(':') != std::string::npos)
            parseInt(fault.substr(fault.find(':') + 1), &faultArg);
        if (verb == "exception") {
            LineSim::Response r;
            if (frame.size() >= 2) {
                std::string reply;
                reply += received[0];
                reply += static_cast<char>(static_cast<uint8_t>(frame[1]) | 0x80);
                reply += static_cast<char>(faultArg >= 0 ? faultArg : 4);
                r.bytes = withChecksum(reply);
            }
            r.notes.push_back("coils " + maskText());
            return r;
        }

        modbus_flush(m_ctx);
        if (::write(m_master, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()))
            return ignored("internal write failed");
        uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
        const int length = modbus_receive(m_ctx, query);
        if (length == 0)
            return ignored("address " + std::to_string(frame.empty() ? -1 : static_cast<uint8_t>(frame[0])));
        if (length < 0)
            return ignored(modbus_strerror(errno));
        modbus_reply(m_ctx, query, length, m_mapping);
        syncFromModbus();
        applyStuck();
        syncToModbus();
        std::string reply = readReply();

        LineSim::Response r;
        if (!reply.empty() && translating() && static_cast<uint8_t>(reply[0]) == kLibmodbusTopAddress) {
            reply[0] = static_cast<char>(m_address);
            sealFrame(reply);
        }
        if (verb == "crc" && reply.size() >= 2) {
            reply.back() = static_cast<char>(reply.back() ^ 0x5A);
        } else if (verb == "wrongaddress" && !reply.empty()) {
            reply[0] = static_cast<char>(static_cast<uint8_t>(reply[0]) + 1);
            sealFrame(reply);
        } else if (verb == "short" && reply.size() >= 5 && static_cast<uint8_t>(reply[1]) == 0x01) {
            const int asked = static_cast<uint8_t>(reply[2]);
            const int count = faultArg >= 0 ? static_cast<int>(faultArg) : std::max(asked - 1, 0);
            std::string body = reply.substr(0, 2);
            body += static_cast<char>(count);
            for (int i = 0; i < count; ++i)
                body += i < asked ? reply[static_cast<size_t>(3 + i)] : '\0';
            reply = withChecksum(body);
        }
        r.bytes = reply;
        r.notes.push_back("coils " + maskText());
        return r;
    }

    int m_coilCount = 8;
    int m_address = 254;
    double m_gapMs = 2;
    std::vector<uint8_t> m_states = std::vector<uint8_t>(8, 0);
    std::vector<Stuck> m_stuck;
    modbus_t *m_ctx = nullptr;
    modbus_mapping_t *m_mapping = nullptr;
    int m_master = -1;
};

} // namespace

int main(int argc, char **argv)
{
    RelayBox box;
    return LineSim::runMain(argc, argv, box);
}
