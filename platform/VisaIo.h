#pragma once

#include "platform/Visa.h"

#include <memory>
#include <string>

// The byte transports behind VISA instrument sessions (internal to the VISA
// layer). Time-outs are in milliseconds; a negative time-out waits forever.
namespace VisaIo {

class Transport
{
public:
    virtual ~Transport() = default;
    // Reads what arrives first, up to `n` bytes. VI_SUCCESS with *got > 0
    // (*end set when a message ended with these bytes), VI_ERROR_TMO,
    // VI_ERROR_CONN_LOST or VI_ERROR_IO.
    virtual ViStatus read(ViByte *buf, size_t n, int timeoutMs, size_t *got, bool *end) = 0;
    // Writes all `n` bytes (the last with an END indication when `sendEnd`
    // and the transport has one). VI_SUCCESS, VI_ERROR_TMO (with *written
    // the bytes that went), VI_ERROR_CONN_LOST or VI_ERROR_IO.
    virtual ViStatus write(const ViByte *buf, size_t n, int timeoutMs, bool sendEnd, size_t *written) = 0;
    // Drops received bytes not read yet, without waiting.
    virtual void discardInput() = 0;
    // Whether the end of the bytes that have arrived counts as END when the
    // termination character is off (a stream without message ends).
    virtual bool endAtDataBoundary() const = 0;
};

// A raw TCP instrument socket. VI_ERROR_RSRC_NFOUND when nothing listens or
// the host is unknown, VI_ERROR_TMO when the connection is not made in time.
std::unique_ptr<Transport> connectSocket(const std::string &host, const std::string &port, int timeoutMs,
                                         ViStatus *status);

// A Linux usbtmc character device.
std::unique_ptr<Transport> openUsbTmc(const std::string &path, ViStatus *status);

} // namespace VisaIo
