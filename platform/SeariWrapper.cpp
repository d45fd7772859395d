#include "platform/SeariWrapper.h"

#include "platform/SerialLink.h"
#include "platform/SerialPorts.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <poll.h>

namespace {

// How long a close waits for a read or write under way (they end within
// their own time-outs); a holder that never lets go (a thread terminated
// inside a read) must not keep the program from closing the port.
constexpr auto kCloseWait = std::chrono::milliseconds(3000);

} // namespace

struct SeariWrapper::Port {
    std::timed_mutex io;           // one read or write at a time; close waits for it
    SerialLink link;
    int fd = -1;                   // stays valid while the entry is in the table
    std::atomic_bool lost{false};
};

SeariWrapper::SeariWrapper() = default;

SeariWrapper::~SeariWrapper()
{
    std::vector<std::pair<std::string, std::shared_ptr<Port>>> ports;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ports.swap(m_ports);
    }
    for (auto &p : ports)
        closeLink(*p.second);
}

std::vector<std::string> SeariWrapper::getPortList() const
{
    std::vector<std::string> names;
    for (const SerialPorts::Port &p : SerialPorts::listPorts())
        names.push_back(p.name);
    return names;
}

std::shared_ptr<SeariWrapper::Port> SeariWrapper::find(const std::string &port) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto &p : m_ports)
        if (p.first == port)
            return p.second;
    return nullptr;
}

bool SeariWrapper::open(const std::string &port, int baud)
{
    if (isOpened(port))
        return true;
    close(port);   // a port whose device vanished is opened afresh
    const std::string path = SerialPorts::devicePath(port);
    if (path.empty() || baud <= 0)
        return false;
    auto entry = std::make_shared<Port>();
    if (!entry->link.open(path, baud))
        return false;
    entry->fd = entry->link.fd();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ports.emplace_back(port, entry);
    return true;
}

void SeariWrapper::close(const std::string &port)
{
    std::shared_ptr<Port> entry;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = std::find_if(m_ports.begin(), m_ports.end(), [&](const auto &p) { return p.first == port; });
        if (it == m_ports.end())
            return;
        entry = it->second;
        m_ports.erase(it);
    }
    closeLink(*entry);
}

void SeariWrapper::closeLink(Port &port)
{
    const bool locked = port.io.try_lock_for(kCloseWait);
    port.link.close();
    if (locked)
        port.io.unlock();
}

bool SeariWrapper::isOpened(const std::string &port) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto &p : m_ports) {
        if (p.first != port)
            continue;
        if (p.second->lost)
            return false;
        // A hang-up shows without reading: the device or the peer is gone.
        pollfd probe{p.second->fd, 0, 0};
        if (::poll(&probe, 1, 0) > 0 && (probe.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            p.second->lost = true;
            return false;
        }
        return true;
    }
    return false;
}

int SeariWrapper::write(const std::string &port, const unsigned char *data, int length)
{
    std::shared_ptr<Port> entry = find(port);
    if (!entry || !data || length <= 0)
        return -1;
    std::lock_guard<std::timed_mutex> io(entry->io);
    const long done = entry->link.writeAll(data, static_cast<size_t>(length));
    if (entry->link.linkLost())
        entry->lost = true;
    return done == length ? length : -1;
}

int SeariWrapper::read(const std::string &port, unsigned char *buffer, int wanted, int timeoutMs)
{
    std::shared_ptr<Port> entry = find(port);
    if (!entry || !buffer || wanted <= 0)
        return -1;
    std::lock_guard<std::timed_mutex> io(entry->io);
    const long got = entry->link.readUpTo(buffer, static_cast<size_t>(wanted), std::max(timeoutMs, 0));
    if (entry->link.linkLost())
        entry->lost = true;
    return static_cast<int>(got);
}

void SeariWrapper::flush(const std::string &port)
{
    std::shared_ptr<Port> entry = find(port);
    if (!entry)
        return;
    std::lock_guard<std::timed_mutex> io(entry->io);
    entry->link.discardInput();
}
