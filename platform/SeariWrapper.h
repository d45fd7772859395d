#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class SerialLink;

// The serial-port component the probe station's relay box is reached
// through (the easyserial interface), over our termios layer. Every
// operation names its port by the "COMn" name the port list shows; a port
// is open in one instance at a time (the serial layer opens exclusively).
//
// Threads: the owner calls the port operations from one thread at a time
// (the GUI thread, later the relay command thread), but `isOpened` may be
// asked from another thread while a read waits; the port table is locked,
// never during a read or write.
class SeariWrapper
{
public:
    SeariWrapper();
    ~SeariWrapper();   // closes every port still open
    SeariWrapper(const SeariWrapper &) = delete;
    SeariWrapper &operator=(const SeariWrapper &) = delete;

    // The names of the serial ports present, ascending by number.
    std::vector<std::string> getPortList() const;

    // Opens the port raw at 8 data bits, no parity, one stop bit, without
    // flow control; false when the name is unknown, the device cannot be
    // opened (or is open elsewhere) or the baud rate is not one of the
    // standard rates (0, as the "Custom" entry gives, is refused). A port
    // already open here stays open and counts as success.
    bool open(const std::string &port, int baud);
    void close(const std::string &port);
    // Open, and the device (or the peer of a pseudo-terminal) still there:
    // a vanished device turns this false at once.
    bool isOpened(const std::string &port) const;

    // Sends every byte: `length`, or -1 when the port is not open or the
    // write failed.
    int write(const std::string &port, const unsigned char *data, int length);
    // Gathers bytes until `wanted` have come or `timeoutMs` has passed: the
    // count (0 when nothing came), -1 when the port is not open or failed.
    int read(const std::string &port, unsigned char *buffer, int wanted, int timeoutMs);
    // Drops what has arrived and not been read (stale input).
    void flush(const std::string &port);

private:
    struct Port;
    std::shared_ptr<Port> find(const std::string &port) const;
    static void closeLink(Port &port);

    mutable std::mutex m_mutex;   // guards the table
    std::vector<std::pair<std::string, std::shared_ptr<Port>>> m_ports;
};
