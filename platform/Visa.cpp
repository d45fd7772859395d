/*
 * Implements part of the VISA C API (opening a resource manager, finding, opening, reading,
 * writing, attributes, flushing, closing) on top of VisaIo transports, which are USB TMC device
 * files and TCP sockets. Every manager, find list and instrument is a Session held in a global
 * handle table, and each call looks its handle up there. Find lists and instruments remember the
 * manager they were made from, so closing a manager closes them too. A resource name is looked up
 * in the VISA settings map first, and the mapped target or the name itself is then parsed into a
 * socket or USB target. Calls listed in kFunctions can be made to fail on purpose through fault
 * rules, which viOpenDefaultRM takes from ORVANTA_VISA_FAULTS.
 */
#include "platform/Visa.h"

#include "platform/PortSettings.h"
#include "platform/VisaIo.h"
#include "platform/FaultRules.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------- faults

const std::vector<std::string> kFunctions{"viOpenDefaultRM", "viFindRsrc", "viFindNext", "viOpen", "viSetAttribute",
                                          "viRead", "viWrite", "viFlush"};

// Rules installed by setFaultRules and consulted by injectedStatus on each call named in
// kFunctions.
FaultRules::FaultTable g_faults;
std::mutex g_faultEnvMutex;
// The variable text last handed to setFaultRules. A text the parser rejected is remembered as
// well, so it is not parsed again until the variable changes.
std::string g_faultEnvApplied;

// The status a rule injects into this call of `function`, 0 for none.
ViStatus injectedStatus(const char *function)
{
    // Only Status rules yield a code here. A hit with any other action makes the call go on
    // normally.
    const std::optional<FaultRules::FaultRule> rule = g_faults.hit(function);
    return rule && rule->action == FaultRules::FaultAction::Status ? static_cast<ViStatus>(rule->status) : 0;
}

void takeOverFaultVariable()
{
    // An unset variable counts as empty text.
    const char *env = std::getenv("ORVANTA_VISA_FAULTS");
    const std::string text = env ? env : "";
    {
        std::lock_guard<std::mutex> lock(g_faultEnvMutex);
        // Only the comparison and the update happen under the mutex. The rules are parsed and
        // installed after it is released.
        if (text == g_faultEnvApplied)
            return;
        g_faultEnvApplied = text;
    }
    VisaLayer::setFaultRules(text);
}

// ---------------------------------------------------------------- sessions

struct Session {
    // The kind decides which calls accept the handle. For example, viRead takes only Instrument,
    // viFindNext only FindList and viFindRsrc only Manager.
    enum class Kind { Manager, FindList, Instrument };
    Kind kind = Kind::Manager;
    // viClose uses this to close every find list and instrument of a manager being closed.
    ViSession manager = 0;   // the manager a find list or an instrument belongs to

    std::vector<std::string> found;
    // viFindRsrc already hands out found[0], so a new list starts at 1.
    size_t next = 0;

    std::string name;
    std::unique_ptr<VisaIo::Transport> io;
    // Bytes the transport delivered beyond what viRead asked for stay here for the next read.
    std::string input;        // received, not yet read
    bool endPending = false;  // END follows the last byte of `input`
    // Milliseconds, 2000 by default. VI_TMO_INFINITE means reads and writes wait without limit.
    ViUInt32 timeoutMs = 2000;
    // Only searched for while termCharEnabled is true.
    ViByte termChar = '\n';
    bool termCharEnabled = false;
    bool sendEnd = true;

    // Serialises reads, writes, attribute access and flushes on one instrument, and the cursor of
    // a find list.
    std::mutex ioMutex;
};

std::mutex g_tableMutex;
std::map<ViSession, std::shared_ptr<Session>> g_sessions;
// Handles start at 0x1000. If the counter wraps to 0 it restarts there, so VI_NULL is never handed
// out.
ViSession g_nextSession = 0x1000;

// Returns a shared reference, so a session closed meanwhile stays alive until the caller drops it.
std::shared_ptr<Session> findSession(ViObject id)
{
    std::lock_guard<std::mutex> lock(g_tableMutex);
    const auto it = g_sessions.find(id);
    return it == g_sessions.end() ? nullptr : it->second;
}

ViSession addSession(std::shared_ptr<Session> session)
{
    std::lock_guard<std::mutex> lock(g_tableMutex);
    const ViSession id = g_nextSession++;
    if (g_nextSession == 0)
        g_nextSession = 0x1000;
    g_sessions[id] = std::move(session);
    return id;
}

// Truncates to VI_FIND_BUFLEN-1 bytes and always NUL-terminates. The caller's buffer must hold
// VI_FIND_BUFLEN bytes.
void copyDescription(const std::string &text, ViChar desc[])
{
    const size_t n = std::min<size_t>(text.size(), VI_FIND_BUFLEN - 1);
    std::memcpy(desc, text.data(), n);
    desc[n] = '\0';
}

// ---------------------------------------------------------------- names

std::vector<std::string> splitParts(const std::string &name)
{
    // Splits at every "::". For example, "TCPIP0::host::5025::SOCKET" gives 4 parts, "" gives one
    // empty part and "A::" gives "A" and "".
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t sep = name.find("::", start);
        parts.push_back(name.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
        if (sep == std::string::npos)
            break;
        start = sep + 2;
    }
    return parts;
}

// "TCPIP", "TCPIP0", "USB3": the interface keyword with an optional board
// number.
bool isInterface(const std::string &part, const char *keyword)
{
    // Case-insensitive prefix, then only digits. For example, "usb3" and "TCPIP" match, while
    // "TCPIPX" and "USB-1" do not.
    const std::string up = PortSettings::upper(part);
    const size_t k = std::strlen(keyword);
    if (up.compare(0, k, keyword) != 0)
        return false;
    return std::all_of(up.begin() + static_cast<long>(k), up.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool sameNumber(const std::string &a, const std::string &b)
{
    char *ea = nullptr;
    char *eb = nullptr;
    // Base 0 accepts hex and decimal, so "0x10" and "16" are the same number. Both texts must
    // parse completely, so an empty text never matches.
    const unsigned long va = std::strtoul(a.c_str(), &ea, 0);
    const unsigned long vb = std::strtoul(b.c_str(), &eb, 0);
    return ea != a.c_str() && *ea == '\0' && eb != b.c_str() && *eb == '\0' && va == vb;
}

std::string mappedTarget(const std::string &name)
{
    // The first mapping whose name matches without regard to case wins. The result is empty when
    // none does.
    for (const PortSettings::Mapping &m : PortSettings::mappings("VISA", "ORVANTA_VISA_MAP", {"AutoScan"}))
        if (PortSettings::equalsNoCase(m.name, name))
            return m.target;
    return {};
}

// Opens the transport a resource name (after the map) stands for.
std::unique_ptr<VisaIo::Transport> openTarget(const std::string &target, ViUInt32 openTimeout, ViStatus *status)
{
    // A target starting with '/' is a device file path, which lets a mapping point straight at a
    // USB TMC device.
    if (!target.empty() && target[0] == '/')
        return VisaIo::openUsbTmc(target, status);
    const std::vector<std::string> parts = splitParts(target);
    // TCPIPn::host::port::SOCKET, where both host and port must be non-empty.
    if (parts.size() == 4 && isInterface(parts[0], "TCPIP") && PortSettings::equalsNoCase(parts[3], "SOCKET")
        && !parts[1].empty() && !parts[2].empty()) {
        // VI_TMO_INFINITE becomes -1. Other values are capped at 2^30 ms so they fit in an int.
        const int timeout = openTimeout == VI_TMO_INFINITE ? -1 : static_cast<int>(std::min<ViUInt32>(openTimeout, 1u << 30));
        return VisaIo::connectSocket(parts[1], parts[2], timeout, status);
    }
    // USBn::vendor::product::serial[::interface]::INSTR. With 5 parts the interface is 0.
    if ((parts.size() == 5 || parts.size() == 6) && isInterface(parts[0], "USB")
        && PortSettings::equalsNoCase(parts.back(), "INSTR")) {
        const std::string interface = parts.size() == 6 ? parts[4] : "0";
        for (const VisaLayer::UsbTmcDevice &d : VisaLayer::usbTmcDevices()) {
            const std::vector<std::string> dp = splitParts(d.name);
            const std::string dInterface = dp.size() == 6 ? dp[4] : "0";
            // Vendor, product and interface are compared as numbers, and the serial is compared
            // exactly, case included. The first scanned device that agrees is opened.
            if (dp.size() >= 5 && sameNumber(dp[1], parts[1]) && sameNumber(dp[2], parts[2]) && dp[3] == parts[3]
                && sameNumber(dInterface, interface))
                return VisaIo::openUsbTmc(d.path, status);
        }
        *status = VI_ERROR_RSRC_NFOUND;
        return nullptr;
    }
    *status = VI_ERROR_INV_RSRC_NAME;
    return nullptr;
}

// ---------------------------------------------------------------- reading

ViStatus readSession(Session &s, ViPBuf buf, ViUInt32 cnt, ViUInt32 *copied)
{
    *copied = 0;
    // A zero count returns at once without touching the transport.
    if (cnt == 0)
        return VI_SUCCESS_MAX_CNT;
    const bool forever = s.timeoutMs == VI_TMO_INFINITE;
    // When waiting forever the deadline is never consulted.
    const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : s.timeoutMs);
    // Makes sure at least one transport read is tried, even with a timeout of 0, before
    // VI_ERROR_TMO is reported.
    bool waited = false;
    // The transport is read in chunks of up to 4096 bytes. Whatever exceeds cnt stays in s.input.
    ViByte scratch[4096];
    for (;;) {
        if (!s.input.empty()) {
            size_t take = std::min<size_t>(s.input.size(), cnt - *copied);
            bool term = false;
            if (s.termCharEnabled) {
                // The search is limited to `take`, so a termination character beyond the room left
                // in buf is not seen, and the read ends with VI_SUCCESS_MAX_CNT instead.
                const void *hit = std::memchr(s.input.data(), s.termChar, take);
                if (hit) {
                    // Cuts the copy just after the termination character. Bytes after it stay
                    // buffered.
                    take = static_cast<size_t>(static_cast<const char *>(hit) - s.input.data()) + 1;
                    term = true;
                }
            }
            std::memcpy(buf + *copied, s.input.data(), take);
            *copied += static_cast<ViUInt32>(take);
            s.input.erase(0, take);
            // END is reported once the buffer is drained and the transport flagged END, or, with
            // the termination character off, when the transport treats each data boundary as an
            // end. For example, with input "1.5\n", cnt 100 and '\n' enabled, take=4, term is true
            // and endPending is false, so the read returns VI_SUCCESS_TERM_CHAR after copying 4
            // bytes.
            if (s.input.empty() && (s.endPending || (!s.termCharEnabled && s.io->endAtDataBoundary()))) {
                s.endPending = false;
                return term ? VI_SUCCESS_TERM_CHAR : VI_SUCCESS;
            }
            if (term)
                return VI_SUCCESS_TERM_CHAR;
            if (*copied == cnt)
                return VI_SUCCESS_MAX_CNT;
        } else if (s.endPending) {
            s.endPending = false;
            return VI_SUCCESS;
        }
        int budget = -1;
        if (!forever) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // Time runs out only after at least one wait has happened.
            if (left <= 0 && waited)
                return VI_ERROR_TMO;
            // The milliseconds left, never negative. A budget of 0 makes the transport poll once.
            budget = static_cast<int>(std::max<long long>(left, 0));
        }
        waited = true;
        size_t got = 0;
        bool end = false;
        const ViStatus st = s.io->read(scratch, sizeof scratch, budget, &got, &end);
        if (st < 0) {
            // A transport time-out inside the budget loops back, and the deadline check then
            // returns VI_ERROR_TMO.
            if (st == VI_ERROR_TMO && !forever && budget > 0)
                continue;   // the deadline check above ends the read
            return st;
        }
        s.input.append(reinterpret_cast<const char *>(scratch), got);
        // The END flag of the latest chunk replaces the old one.
        s.endPending = end;
    }
}

// The checks every read and write starts with: 0 and the session, or the
// status the call returns at once.
ViStatus startTransfer(const char *function, ViSession vi, const void *buf, ViUInt32 cnt, ViPUInt32 retCnt,
                       std::shared_ptr<Session> *session)
{
    // Zeroed first, so every refused call reports 0 bytes.
    if (retCnt)
        *retCnt = 0;
    // Injection comes before the handle check, so an injected status is returned even for an
    // unknown handle.
    if (const ViStatus f = injectedStatus(function))
        return f;
    *session = findSession(vi);
    if (!*session || (*session)->kind != Session::Kind::Instrument)
        return VI_ERROR_INV_OBJECT;
    // A null buffer is accepted only with a count of 0.
    if (!buf && cnt > 0)
        return VI_ERROR_INV_PARAMETER;
    return VI_SUCCESS;
}

// ---------------------------------------------------------------- status texts

struct StatusText {
    ViStatus status;
    const char *text;
};

// Searched linearly by viStatusDesc. Codes missing here get a generic hex text.
const StatusText kStatusTexts[] = {
    {VI_SUCCESS, "VI_SUCCESS: the operation completed successfully."},
    {VI_SUCCESS_TERM_CHAR, "VI_SUCCESS_TERM_CHAR: the termination character was read."},
    {VI_SUCCESS_MAX_CNT, "VI_SUCCESS_MAX_CNT: as many bytes were read as were asked for."},
    {VI_WARN_NULL_OBJECT, "VI_WARN_NULL_OBJECT: the session to close was VI_NULL."},
    {VI_WARN_UNKNOWN_STATUS, "VI_WARN_UNKNOWN_STATUS: the status code is not known."},
    {VI_ERROR_SYSTEM_ERROR, "VI_ERROR_SYSTEM_ERROR: the operating system refused the operation."},
    {VI_ERROR_INV_OBJECT, "VI_ERROR_INV_OBJECT: the session or object reference is not valid."},
    {VI_ERROR_INV_EXPR, "VI_ERROR_INV_EXPR: the search expression is not valid."},
    {VI_ERROR_RSRC_NFOUND, "VI_ERROR_RSRC_NFOUND: the resource is not present or could not be found."},
    {VI_ERROR_INV_RSRC_NAME, "VI_ERROR_INV_RSRC_NAME: the resource name is not valid."},
    {VI_ERROR_TMO, "VI_ERROR_TMO: the time-out expired before the operation completed."},
    {VI_ERROR_NSUP_ATTR, "VI_ERROR_NSUP_ATTR: the attribute is not supported by this resource."},
    {VI_ERROR_NSUP_ATTR_STATE, "VI_ERROR_NSUP_ATTR_STATE: the attribute value is not supported."},
    {VI_ERROR_ALLOC, "VI_ERROR_ALLOC: not enough memory for the operation."},
    {VI_ERROR_IO, "VI_ERROR_IO: an input/output error occurred."},
    {VI_ERROR_RSRC_BUSY, "VI_ERROR_RSRC_BUSY: the resource is in use by someone else."},
    {VI_ERROR_INV_MASK, "VI_ERROR_INV_MASK: the mask is not valid."},
    {VI_ERROR_INV_PARAMETER, "VI_ERROR_INV_PARAMETER: a parameter is not valid."},
    {VI_ERROR_CONN_LOST, "VI_ERROR_CONN_LOST: the connection to the resource has been lost."},
};

} // namespace

// ===================================================================== VISA calls

extern "C" {

// Each call creates a new, independent manager. This is the only place the fault variable is taken
// over.
ViStatus viOpenDefaultRM(ViPSession vi)
{
    takeOverFaultVariable();
    // The null check comes first, so an injected failure still leaves *vi set to VI_NULL.
    if (!vi)
        return VI_ERROR_INV_PARAMETER;
    *vi = VI_NULL;
    if (const ViStatus f = injectedStatus("viOpenDefaultRM"))
        return f;
    auto s = std::make_shared<Session>();
    s->kind = Session::Kind::Manager;
    *vi = addSession(std::move(s));
    return VI_SUCCESS;
}

ViStatus viFindRsrc(ViSession sesn, ViConstString expr, ViPFindList vi, ViPUInt32 retCnt, ViChar desc[])
{
    if (vi)
        *vi = VI_NULL;
    if (retCnt)
        *retCnt = 0;
    if (const ViStatus f = injectedStatus("viFindRsrc"))
        return f;
    // Find lists and instruments cannot be searched from, only managers.
    const std::shared_ptr<Session> rm = findSession(sesn);
    if (!rm || rm->kind != Session::Kind::Manager)
        return VI_ERROR_INV_OBJECT;
    if (!expr || !vi)
        return VI_ERROR_INV_PARAMETER;
    auto list = std::make_shared<Session>();
    list->kind = Session::Kind::FindList;
    list->manager = sesn;
    // Candidates are the mapped names followed by scanned devices. The expression is checked while
    // matching the first name. If there are no names at all, it is never checked and the result is
    // VI_ERROR_RSRC_NFOUND.
    for (const std::string &name : VisaLayer::resourceNames()) {
        bool valid = true;
        if (VisaLayer::matchExpression(expr, name, &valid))
            list->found.push_back(name);
        if (!valid)
            return VI_ERROR_INV_EXPR;
    }
    if (list->found.empty())
        return VI_ERROR_RSRC_NFOUND;
    // The first match goes into desc at once, so the list counts it as consumed.
    if (desc)
        copyDescription(list->found[0], desc);
    list->next = 1;
    if (retCnt)
        *retCnt = static_cast<ViUInt32>(list->found.size());
    *vi = addSession(std::move(list));
    return VI_SUCCESS;
}

ViStatus viFindNext(ViFindList vi, ViChar desc[])
{
    if (const ViStatus f = injectedStatus("viFindNext"))
        return f;
    const std::shared_ptr<Session> list = findSession(vi);
    if (!list || list->kind != Session::Kind::FindList)
        return VI_ERROR_INV_OBJECT;
    // The lock makes concurrent calls on one list receive different names.
    std::lock_guard<std::mutex> lock(list->ioMutex);
    // The list stays open after its end is reached, until viClose.
    if (list->next >= list->found.size())
        return VI_ERROR_RSRC_NFOUND;
    if (desc)
        copyDescription(list->found[list->next], desc);
    ++list->next;
    return VI_SUCCESS;
}

// The access mode is ignored. The timeout applies only to socket connects.
ViStatus viOpen(ViSession sesn, ViConstRsrc name, ViAccessMode, ViUInt32 timeout, ViPSession vi)
{
    if (vi)
        *vi = VI_NULL;
    if (const ViStatus f = injectedStatus("viOpen"))
        return f;
    const std::shared_ptr<Session> rm = findSession(sesn);
    if (!rm || rm->kind != Session::Kind::Manager)
        return VI_ERROR_INV_OBJECT;
    if (!name || !vi)
        return VI_ERROR_INV_PARAMETER;
    // The trimmed name, not the mapped target, is what VI_ATTR_RSRC_NAME reports later.
    const std::string resource = PortSettings::trim(name);
    if (resource.empty())
        return VI_ERROR_INV_RSRC_NAME;
    const std::string mapped = mappedTarget(resource);
    // Used when openTarget returns nothing without setting a status.
    ViStatus status = VI_ERROR_RSRC_NFOUND;
    std::unique_ptr<VisaIo::Transport> io = openTarget(mapped.empty() ? resource : mapped, timeout, &status);
    if (!io)
        return status;
    auto s = std::make_shared<Session>();
    s->kind = Session::Kind::Instrument;
    s->manager = sesn;
    s->name = resource;
    s->io = std::move(io);
    *vi = addSession(std::move(s));
    return VI_SUCCESS;
}

ViStatus viClose(ViObject vi)
{
    if (vi == VI_NULL)
        return VI_WARN_NULL_OBJECT;
    // Keeps the removed sessions referenced until the function returns. Their transports are
    // therefore released after g_tableMutex is unlocked.
    std::vector<std::shared_ptr<Session>> closing;
    {
        std::lock_guard<std::mutex> lock(g_tableMutex);
        const auto it = g_sessions.find(vi);
        if (it == g_sessions.end())
            return VI_ERROR_INV_OBJECT;
        // Closing a find list or an instrument removes only that one entry.
        const bool manager = it->second->kind == Session::Kind::Manager;
        closing.push_back(it->second);
        g_sessions.erase(it);
        // Closing a resource manager closes everything opened through it.
        if (manager) {
            for (auto s = g_sessions.begin(); s != g_sessions.end();) {
                if (s->second->manager == vi) {
                    closing.push_back(s->second);
                    s = g_sessions.erase(s);
                } else {
                    ++s;
                }
            }
        }
    }
    // A call still running on another thread keeps its session alive until
    // it returns; the transport is released with the last reference.
    return VI_SUCCESS;
}

ViStatus viSetAttribute(ViObject vi, ViAttr attrName, ViAttrState attrValue)
{
    // As with every call, managers and find lists accept no attribute.
    if (const ViStatus f = injectedStatus("viSetAttribute"))
        return f;
    const std::shared_ptr<Session> s = findSession(vi);
    if (!s)
        return VI_ERROR_INV_OBJECT;
    if (s->kind != Session::Kind::Instrument)
        return VI_ERROR_NSUP_ATTR;
    std::lock_guard<std::mutex> lock(s->ioMutex);
    switch (attrName) {
    case VI_ATTR_TMO_VALUE:
        // Any value is taken, VI_TMO_INFINITE included. It applies from the next read or write.
        s->timeoutMs = static_cast<ViUInt32>(attrValue);
        return VI_SUCCESS;
    case VI_ATTR_TERMCHAR:
        // The termination character must fit in one byte.
        if (attrValue > 0xFF)
            return VI_ERROR_NSUP_ATTR_STATE;
        s->termChar = static_cast<ViByte>(attrValue);
        return VI_SUCCESS;
    case VI_ATTR_TERMCHAR_EN:
    case VI_ATTR_SEND_END_EN:
        // Only exactly VI_TRUE or VI_FALSE is accepted.
        if (attrValue != VI_TRUE && attrValue != VI_FALSE)
            return VI_ERROR_NSUP_ATTR_STATE;
        (attrName == VI_ATTR_TERMCHAR_EN ? s->termCharEnabled : s->sendEnd) = attrValue == VI_TRUE;
        return VI_SUCCESS;
    default:
        return VI_ERROR_NSUP_ATTR;
    }
}

// Not subject to fault injection. attrValue must point to the type of the attribute, and
// VI_ATTR_RSRC_NAME needs a VI_FIND_BUFLEN buffer.
ViStatus viGetAttribute(ViObject vi, ViAttr attrName, void *attrValue)
{
    const std::shared_ptr<Session> s = findSession(vi);
    if (!s)
        return VI_ERROR_INV_OBJECT;
    if (!attrValue)
        return VI_ERROR_INV_PARAMETER;
    if (s->kind != Session::Kind::Instrument)
        return VI_ERROR_NSUP_ATTR;
    std::lock_guard<std::mutex> lock(s->ioMutex);
    switch (attrName) {
    case VI_ATTR_TMO_VALUE:
        *static_cast<ViUInt32 *>(attrValue) = s->timeoutMs;
        return VI_SUCCESS;
    case VI_ATTR_TERMCHAR:
        *static_cast<ViByte *>(attrValue) = s->termChar;
        return VI_SUCCESS;
    case VI_ATTR_TERMCHAR_EN:
        *static_cast<ViBoolean *>(attrValue) = s->termCharEnabled ? VI_TRUE : VI_FALSE;
        return VI_SUCCESS;
    case VI_ATTR_SEND_END_EN:
        *static_cast<ViBoolean *>(attrValue) = s->sendEnd ? VI_TRUE : VI_FALSE;
        return VI_SUCCESS;
    case VI_ATTR_RSRC_NAME:
        copyDescription(s->name, static_cast<ViChar *>(attrValue));
        return VI_SUCCESS;
    default:
        return VI_ERROR_NSUP_ATTR;
    }
}

ViStatus viStatusDesc(ViObject vi, ViStatus status, ViChar desc[])
{
    // Any live handle is accepted here, a manager included.
    if (!findSession(vi))
        return VI_ERROR_INV_OBJECT;
    if (!desc)
        return VI_ERROR_INV_PARAMETER;
    for (const StatusText &t : kStatusTexts) {
        if (t.status == status) {
            copyDescription(t.text, desc);
            return VI_SUCCESS;
        }
    }
    char text[96];
    // For example, status -1 gives "Unknown status 0xFFFFFFFF." together with
    // VI_WARN_UNKNOWN_STATUS.
    std::snprintf(text, sizeof text, "Unknown status 0x%08X.", static_cast<unsigned>(status));
    copyDescription(text, desc);
    return VI_WARN_UNKNOWN_STATUS;
}

ViStatus viRead(ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPUInt32 retCnt)
{
    std::shared_ptr<Session> s;
    if (const ViStatus refused = startTransfer("viRead", vi, buf, cnt, retCnt, &s))
        return refused;
    // Held for the whole read, waiting included, so a viWrite or attribute change on the same
    // session waits until the read ends.
    std::lock_guard<std::mutex> lock(s->ioMutex);
    ViUInt32 copied = 0;
    const ViStatus st = readSession(*s, buf, cnt, &copied);
    if (retCnt)
        *retCnt = copied;
    return st;
}

ViStatus viWrite(ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPUInt32 retCnt)
{
    std::shared_ptr<Session> s;
    if (const ViStatus refused = startTransfer("viWrite", vi, buf, cnt, retCnt, &s))
        return refused;
    std::lock_guard<std::mutex> lock(s->ioMutex);
    // The same conversion as for socket connects: -1 for infinite, otherwise capped at 2^30 ms.
    const int timeout = s->timeoutMs == VI_TMO_INFINITE ? -1 : static_cast<int>(std::min<ViUInt32>(s->timeoutMs, 1u << 30));
    size_t written = 0;
    // A zero count succeeds without touching the transport. sendEnd tells the transport whether to
    // mark the end of this write.
    const ViStatus st = cnt == 0 ? VI_SUCCESS : s->io->write(buf, cnt, timeout, s->sendEnd, &written);
    if (retCnt)
        *retCnt = static_cast<ViUInt32>(written);
    return st;
}

ViStatus viFlush(ViSession vi, ViUInt16 mask)
{
    if (const ViStatus f = injectedStatus("viFlush"))
        return f;
    const std::shared_ptr<Session> s = findSession(vi);
    if (!s || s->kind != Session::Kind::Instrument)
        return VI_ERROR_INV_OBJECT;
    constexpr ViUInt16 known = VI_READ_BUF | VI_WRITE_BUF | VI_READ_BUF_DISCARD | VI_WRITE_BUF_DISCARD | VI_IO_IN_BUF
                               | VI_IO_OUT_BUF | VI_IO_IN_BUF_DISCARD | VI_IO_OUT_BUF_DISCARD;
    // A zero mask, or a mask with any bit outside the known set, is refused.
    if (mask == 0 || (mask & ~known))
        return VI_ERROR_INV_MASK;
    std::lock_guard<std::mutex> lock(s->ioMutex);
    // Writes are never buffered here: the write masks have nothing to do.
    if (mask & (VI_READ_BUF | VI_READ_BUF_DISCARD | VI_IO_IN_BUF | VI_IO_IN_BUF_DISCARD)) {
        // Drops buffered bytes, any pending END and whatever the transport itself holds, so the
        // next read sees only new data.
        s->input.clear();
        s->endPending = false;
        s->io->discardInput();
    }
    return VI_SUCCESS;
}

} // extern "C"

// ===================================================================== extras

namespace VisaLayer {

// All or nothing. Text that fails to parse, or any rule that is not a Status rule or injects
// status 0, leaves the current rules in place and returns false.
bool setFaultRules(const std::string &rules)
{
    std::vector<std::string> problems;
    std::vector<FaultRules::FaultRule> parsed = FaultRules::parseFaultRules(rules, &kFunctions, &problems);
    for (const FaultRules::FaultRule &r : parsed)
        if (r.action != FaultRules::FaultAction::Status || r.status == 0)
            problems.push_back(r.operation);
    if (!problems.empty())
        return false;
    g_faults.setRules(std::move(parsed));
    return true;
}

// Turns the VISA search expression into an ECMAScript regex that must match the whole name,
// ignoring case. For example, "USB?*INSTR" becomes "USB.*INSTR", which matches
// "USB0::0x1234::0x5678::SN1::INSTR".
bool matchExpression(const std::string &expression, const std::string &name, bool *valid)
{
    if (valid)
        *valid = true;
    std::string re;
    // False at the start and after '|', '(', '*' or '+'. This is why a leading "*" or "**" is
    // refused.
    bool repeatable = false;   // something precedes that '*' or '+' may repeat
    for (size_t i = 0; i < expression.size(); ++i) {
        const char c = expression[i];
        switch (c) {
        case '?':
            re += '.';
            repeatable = true;
            break;
        case '*':
        case '+':
            if (!repeatable) {
                if (valid)
                    *valid = false;
                return false;
            }
            re += c;
            repeatable = false;
            break;
        case '\\':
            if (i + 1 >= expression.size()) {
                if (valid)
                    *valid = false;
                return false;
            }
            ++i;
            // An escape is passed on as a regex escape of the next character, and a trailing
            // backslash is invalid.
            re += '\\';
            re += expression[i];
            repeatable = true;
            break;
        case '[': {
            const size_t close = expression.find(']', i + 1);
            if (close == std::string::npos) {
                if (valid)
                    *valid = false;
                return false;
            }
            // A bracket class is copied as it stands, up to the first ']'.
            re += expression.substr(i, close - i + 1);
            i = close;
            repeatable = true;
            break;
        }
        case '|':
        case '(':
            re += c;
            repeatable = false;
            break;
        case ')':
            re += c;
            repeatable = true;
            break;
        default:
            // Regex metacharacters that have no meaning in the expression are escaped, so they
            // match literally.
            if (std::strchr(".^${}]", c))
                re += '\\';
            re += c;
            repeatable = true;
            break;
        }
    }
    try {
        const std::regex pattern(re, std::regex::ECMAScript | std::regex::icase);
        return std::regex_match(name, pattern);
    } catch (const std::regex_error &) {
        if (valid)
            *valid = false;
        return false;
    }
}

std::vector<std::string> resourceNames()
{
    std::vector<std::string> names;
    // Mapped names come first, in settings order, whether or not their target exists.
    for (const PortSettings::Mapping &m : PortSettings::mappings("VISA", "ORVANTA_VISA_MAP", {"AutoScan"}))
        names.push_back(m.name);
    if (!PortSettings::switchOn("VISA", "AutoScan", "ORVANTA_VISA_AUTOSCAN"))
        return names;
    for (const UsbTmcDevice &d : usbTmcDevices()) {
        // A scanned device whose name is already mapped (compared without case) is listed once,
        // under the mapping.
        const bool mapped = std::any_of(names.begin(), names.end(),
                                        [&](const std::string &n) { return PortSettings::equalsNoCase(n, d.name); });
        if (!mapped)
            names.push_back(d.name);
    }
    return names;
}

std::vector<UsbTmcDevice> usbTmcDevices(const std::string &sysDir, const std::string &devDir)
{
    std::vector<std::pair<int, std::string>> entries;
    if (DIR *dir = ::opendir(sysDir.c_str())) {
        while (const dirent *e = ::readdir(dir)) {
            const std::string n = e->d_name;
            // Only "usbtmc" followed by something counts. The number after it sorts usbtmc2 before
            // usbtmc10.
            if (n.compare(0, 6, "usbtmc") == 0 && n.size() > 6)
                entries.emplace_back(std::atoi(n.c_str() + 6), n);
        }
        ::closedir(dir);
    }
    std::sort(entries.begin(), entries.end());
    std::vector<UsbTmcDevice> out;
    for (const auto &entry : entries) {
        // device -> the USB interface; its parent folder is the USB device.
        const std::string interfaceDir = sysDir + "/" + entry.second + "/device";
        const std::string deviceDir = interfaceDir + "/..";
        auto field = [](const std::string &path) { return PortSettings::trim(PortSettings::readTextFile(path)); };
        const std::string vendor = field(deviceDir + "/idVendor");
        const std::string product = field(deviceDir + "/idProduct");
        const std::string serial = field(deviceDir + "/serial");
        // Entries without vendor or product ids are skipped.
        if (vendor.empty() || product.empty())
            continue;
        // Read as hex. A missing file gives interface 0, which adds no suffix.
        const unsigned long interface = std::strtoul(field(interfaceDir + "/bInterfaceNumber").c_str(), nullptr, 16);
        char name[VI_FIND_BUFLEN];
        // Vendor "1234", product "abcd", serial "SN1" and interface 1 give
        // "USB0::0x1234::0xABCD::SN1::1::INSTR". An empty serial is written as "0".
        std::snprintf(name, sizeof name, "USB0::0x%04lX::0x%04lX::%s%s::INSTR", std::strtoul(vendor.c_str(), nullptr, 16),
                      std::strtoul(product.c_str(), nullptr, 16), serial.empty() ? "0" : serial.c_str(),
                      interface ? ("::" + std::to_string(interface)).c_str() : "");
        // The device file carries the same usbtmcN name under devDir.
        out.push_back(UsbTmcDevice{name, devDir + "/" + entry.second});
    }
    return out;
}

} // namespace VisaLayer
