#pragma once

#include <string>
#include <vector>

// The byte port an instrument driver talks through. A port moves bytes and
// frames replies; it knows nothing of command languages. One owner creates
// it with new, serialises every call (ports are called from threads without
// an event loop) and deletes it through this base.
//
// read() returns -1 on failure, otherwise the bytes placed in `buf` (never
// more than `len`); a `timeoutMs` of 0 means 2000 ms. A time-out is no
// failure: ComPort returns 0; UsbPort returns the bytes of a reply that had
// begun only when reply framing is off (see UsbPort.h). A vanished peer is a
// failure (-1), never a time-out.
class CommPortBase
{
public:
    virtual ~CommPortBase() = default;
    // Endpoint names open() accepts, in enumeration order; empty when none.
    virtual std::vector<std::string> availablePorts() = 0;
    virtual bool open(const char *name, int baud) = 0;
    virtual void close() = 0;
    // `len` when every byte went out, -1 on failure.
    virtual int write(const char *data, unsigned len) = 0;
    virtual int read(char *buf, unsigned len, unsigned timeoutMs) = 0;
    // Reply framing on or off, and the byte that ends a reply.
    virtual void setTerminalChar(bool enabled, char terminator) = 0;
    // The first entry of availablePorts(), or "RET_NULL" when there is none.
    virtual std::string firstPort() = 0;
    // Drops whatever has been received and not read yet, so that a reply
    // that came too late for its request is not taken for the next one.
    virtual void discardInput() {}
};
