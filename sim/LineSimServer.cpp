/*
 * Runs a simulated line instrument, a Personality, behind a pseudo-terminal and/or a loopback TCP
 * listener, all driven by one ppoll loop in Server::run. runMain turns the arguments into Options;
 * Server::start applies settings, takes the framing from the personality, parses fault rules,
 * opens the log and the links, and announces a READY line. Each turn, bytes read from a link
 * become lines or silence-delimited frames. handleLine passes each one through the fault rules to
 * the personality and queues the reply with a due time that keeps answers in order. flushDue later
 * writes due bytes without blocking, while control lines on stdin add or clear faults, close or
 * reopen links, inject bytes and drain input.
 */
#include "sim/LineSim.h"
#include "sim/LineSimFaults.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace LineSim {

namespace {

using Clock = std::chrono::steady_clock;

// Seconds with nanosecond resolution from CLOCK_MONOTONIC, used only to stamp log entries, so
// wall-clock changes never reorder them.
double monotonicSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Milliseconds are truncated to whole microseconds: 2.5 ms adds 2500 µs, and 0.0004 ms adds
// nothing.
Clock::time_point after(Clock::time_point t, double ms)
{
    return t + std::chrono::microseconds(static_cast<long long>(ms * 1000.0));
}

struct Options {
    bool pty = false;
    bool tcp = false;
    int tcpPort = 0;
    std::string ptyLink;
    std::string logPath;
    std::string readyPath;
    std::vector<std::string> faults;
    std::vector<std::string> sets;
    std::string rxTerm;      // empty: the personality's
    std::string txTerm;
    // Tells an explicit "--tx-term none" (an empty txTerm) apart from no --tx-term at all.
    bool txTermGiven = false;
    // False with --no-control: stdin is then neither made non-blocking nor polled.
    bool control = true;
};

struct Outgoing {
    Clock::time_point due;
    std::string bytes;
};

struct Link {
    std::string name;
    int fd = -1;
    bool pty = false;
    int peerPort = 0;                    // TCP: the client's port
    // Bytes of an unfinished line, or of a frame still gathering in frame mode.
    std::string input;
    // Stays ordered by due time, because each new entry is due no earlier than busyUntil, which
    // every push advances; flushDue relies on this by checking only the front.
    std::deque<Outgoing> queue;
    std::string writing;                 // due bytes the descriptor has not taken yet
    Clock::time_point busyUntil{};       // the instrument answers in order
    Clock::time_point frameDue{};        // frame mode: when the input is a whole message
};

// Retries short writes and EINTR until every byte is out; any other error, or a write of zero
// bytes, gives false with part of the text possibly already written.
bool writeFully(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        return false;
    }
    return true;
}

bool parseTerm(const std::string &name, std::string *out, bool input)
{
    // Input terminators form a set of characters, so "crlf" and "any" both let either CR or LF end
    // a line; "none" is only accepted for output, and "any" only for input.
    if (name == "lf")
        *out = "\n";
    else if (name == "cr")
        *out = "\r";
    else if (name == "crlf" || (name == "any" && input))
        *out = "\r\n";
    else if (name == "none" && !input)
        *out = "";
    else
        return false;
    return true;
}

class Server
{
public:
    Server(Personality &personality, Options options) : m_personality(personality), m_options(std::move(options)) {}
    ~Server();

    bool start(std::string *error);
    int run();

private:
    bool openPty(std::string *error);
    bool openListener(std::string *error);
    void acceptClient();
    void readLink(Link &link);
    void handleLine(Link &link, const std::string &line);
    void closeLink(Link &link, const char *why);
    void flushDue(Link &link);
    void takeDueFrames();
    bool parseRule(const std::string &text, FaultRule *rule, std::string *error);
    void handleControl(const std::string &line);
    void reply(const std::string &text);
    void log(const std::string &link, char direction, const std::string &text);
    std::string readyLine() const;
    const timespec *pollTimeout(timespec *buffer) const;

    Personality &m_personality;
    Options m_options;
    Format m_format;
    std::vector<std::unique_ptr<Link>> m_links;
    int m_ptyKeeper = -1;     // our own slave descriptor: the master never sees a hang-up
    std::string m_ptyPath;
    int m_listenFd = -1;
    int m_boundPort = 0;
    int m_tcpCount = 0;
    int m_logFd = -1;
    int m_signalFd = -1;
    std::string m_controlInput;
    std::vector<FaultRule> m_rules;
    bool m_stopping = false;
};

// Besides closing descriptors, removes the --pty-link symlink so no stale link to a freed
// pseudo-terminal stays behind.
Server::~Server()
{
    for (auto &l : m_links)
        if (l->fd >= 0)
            ::close(l->fd);
    if (m_ptyKeeper >= 0)
        ::close(m_ptyKeeper);
    if (!m_options.ptyLink.empty())
        ::unlink(m_options.ptyLink.c_str());
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    if (m_logFd >= 0)
        ::close(m_logFd);
    if (m_signalFd >= 0)
        ::close(m_signalFd);
}

// Each entry is "<seconds> <link> <direction> <escaped text>", with '<' for input, '>' for output
// and '*' for events; nothing is written without a log file.
void Server::log(const std::string &link, char direction, const std::string &text)
{
    if (m_logFd < 0)
        return;
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%.6f ", monotonicSeconds());
    std::string entry = stamp + link + ' ' + direction + ' ' + escape(text) + '\n';
    writeFully(m_logFd, entry);
}

void Server::reply(const std::string &text)
{
    // Answers to control lines and the READY line go to stdout, one per line.
    writeFully(STDOUT_FILENO, text + "\n");
}

bool Server::openPty(std::string *error)
{
    // The master is non-blocking because run reads and writes it only when ppoll reports it ready.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        *error = std::string("pseudo-terminal: ") + std::strerror(errno);
        if (master >= 0)
            ::close(master);
        return false;
    }
    const char *slave = ::ptsname(master);
    m_ptyPath = slave ? slave : "";
    // Holding the slave open here is also what lets the raw attributes below be set before any
    // client opens the device.
    m_ptyKeeper = ::open(m_ptyPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (m_ptyKeeper < 0) {
        *error = "pseudo-terminal slave " + m_ptyPath + ": " + std::strerror(errno);
        ::close(master);
        return false;
    }
    // Raw from the start: no echo of what the port sends, no line editing,
    // no CR/LF translation.
    termios tio;
    if (::tcgetattr(m_ptyKeeper, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(m_ptyKeeper, TCSANOW, &tio);
    }
    // A leftover path from an earlier run is removed first, because symlink fails on an existing
    // name.
    if (!m_options.ptyLink.empty()) {
        ::unlink(m_options.ptyLink.c_str());
        if (::symlink(m_ptyPath.c_str(), m_options.ptyLink.c_str()) != 0) {
            *error = "link " + m_options.ptyLink + ": " + std::strerror(errno);
            ::close(master);
            ::close(m_ptyKeeper);
            m_ptyKeeper = -1;
            return false;
        }
    }
    // The master side becomes the "pty" link; clients talk through the slave path named in the
    // READY line.
    auto link = std::make_unique<Link>();
    link->name = "pty";
    link->fd = master;
    link->pty = true;
    m_links.push_back(std::move(link));
    log("pty", '*', "opened " + m_ptyPath);
    m_personality.onLinkOpened("pty");
    return true;
}

bool Server::openListener(std::string *error)
{
    // Only loopback is bound, so only local clients can reach the simulator.
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listenFd < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // SO_REUSEADDR lets a restarted simulator bind a fixed port again while the old connections
    // still linger in TIME_WAIT.
    const int on = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(m_options.tcpPort));
    if (::bind(m_listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
        || ::listen(m_listenFd, 8) != 0) {
        *error = "TCP port " + std::to_string(m_options.tcpPort) + ": " + std::strerror(errno);
        return false;
    }
    // With port 0 the kernel picks a free port; reading it back here is how the READY line can
    // name it.
    socklen_t len = sizeof addr;
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&addr), &len);
    m_boundPort = ntohs(addr.sin_port);
    return true;
}

void Server::acceptClient()
{
    // The listener is non-blocking, so this takes every pending connection and stops at the first
    // failure, normally EAGAIN when none is left.
    for (;;) {
        sockaddr_in peer;
        socklen_t peerLength = sizeof peer;
        const int fd = ::accept4(m_listenFd, reinterpret_cast<sockaddr *>(&peer), &peerLength,
                                 SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        // TCP_NODELAY sends each short reply at once instead of letting Nagle's algorithm hold it
        // for coalescing.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto link = std::make_unique<Link>();
        // Names run tcp1, tcp2, … and are never reused within one run, so log entries stay
        // unambiguous.
        link->name = "tcp" + std::to_string(++m_tcpCount);
        link->fd = fd;
        link->peerPort = peer.sin_family == AF_INET ? ntohs(peer.sin_port) : 0;
        log(link->name, '*', "opened");
        m_personality.onLinkOpened(link->name);
        m_links.push_back(std::move(link));
    }
}

// Does nothing for an already closed link, so several paths may close the same link. The Link
// object itself stays in m_links until the next turn of run erases it, so callers' references
// remain valid.
void Server::closeLink(Link &link, const char *why)
{
    if (link.fd < 0)
        return;
    ::close(link.fd);
    link.fd = -1;
    link.queue.clear();
    link.writing.clear();
    // Closing the keeper and the symlink makes the pseudo-terminal disappear for clients; "reopen"
    // must create a new one, whose path may differ.
    if (link.pty) {
        if (m_ptyKeeper >= 0)
            ::close(m_ptyKeeper);
        m_ptyKeeper = -1;
        if (!m_options.ptyLink.empty())
            ::unlink(m_options.ptyLink.c_str());
        m_ptyPath.clear();
    }
    log(link.name, '*', why);
    m_personality.onLinkClosed(link.name);
}

// Reads until the descriptor has nothing left; a read of zero or a hard error closes the link as
// closed by the peer.
void Server::readLink(Link &link)
{
    char buf[4096];
    for (;;) {
        const ssize_t r = ::read(link.fd, buf, sizeof buf);
        // Frame mode does not split at all: every read extends the pending frame and pushes its
        // due time a full gap further.
        if (r > 0 && m_format.frameGapMs > 0) {
            link.input.append(buf, static_cast<size_t>(r));
            link.frameDue = after(Clock::now(), m_format.frameGapMs);
            continue;
        }
        if (r > 0) {
            for (ssize_t i = 0; i < r && link.fd >= 0; ++i) {
                const char c = buf[i];
                if (m_format.inputTerminators.find(c) != std::string::npos) {
                    // Consecutive terminators such as CR LF yield no empty line, because an empty
                    // buffer is skipped.
                    if (!link.input.empty()) {
                        const std::string line = link.input;
                        link.input.clear();
                        handleLine(link, line);
                    }
                } else {
                    link.input += c;
                }
            }
            // handleLine may have closed the link through a Close fault; the rest of the buffer is
            // then dropped, not read into a dead link.
            if (link.fd < 0)
                return;
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        closeLink(link, "closed by peer");
        return;
    }
}

// Frame mode: input after a long enough silence is one message.
void Server::takeDueFrames()
{
    // Example: with a 20 ms gap and bytes arriving at t=0 and t=5 ms, frameDue is 25 ms, and the
    // frame is handed over on the first turn at or after then.
    if (m_format.frameGapMs <= 0)
        return;
    const auto now = Clock::now();
    for (auto &l : m_links) {
        if (l->fd < 0 || l->input.empty() || l->frameDue > now)
            continue;
        const std::string message = l->input;
        l->input.clear();
        handleLine(*l, message);
    }
}

bool Server::parseRule(const std::string &text, FaultRule *rule, std::string *error)
{
    // Actions the transport itself does not know become Custom only when the personality claims
    // them.
    return parseFaultRule(text, rule, error,
                          [this](const std::string &action) { return m_personality.knowsFault(action); });
}

void Server::handleLine(Link &link, const std::string &line)
{
    // Rules match the personality's description of the line, not the raw bytes; the raw line is
    // still what the personality receives.
    const std::string described = m_personality.describe(line, true);
    log(link.name, '<', described);
    FaultRule *fault = pickFault(m_rules, described);
    // Silence skips the personality entirely and leaves busyUntil unchanged, so the line costs no
    // time.
    if (fault && fault->action == FaultRule::Action::Silence) {
        log(link.name, '*', "fault silence");
        return;
    }
    if (fault && fault->action == FaultRule::Action::Close) {
        closeLink(link, "closed by fault");
        return;
    }
    Response r;
    if (fault && fault->action == FaultRule::Action::Custom) {
        log(link.name, '*', "fault " + fault->custom);
        r = m_personality.onFault(fault->custom, line, link.name);
    } else {
        r = m_personality.onLine(line, link.name);
    }
    for (const std::string &note : r.notes)
        log(link.name, '*', note);
    // Raw bytes come first, then each reply line with the output terminator appended.
    std::string bytes = r.bytes;
    for (const std::string &l : r.lines)
        bytes += l + m_format.outputTerminator;
    double delay = r.delayMs;
    if (fault && fault->action == FaultRule::Action::Delay) {
        delay += fault->delayMs;
        log(link.name, '*', "fault delay " + std::to_string(fault->delayMs) + " ms");
    }
    const auto now = Clock::now();
    // Replies never overtake each other: a 10 ms reply to a line arriving while busyUntil is still
    // 50 ms ahead is due at the 50 ms mark, not after 10 ms.
    Clock::time_point due = std::max(after(now, delay), link.busyUntil);
    // Moved even when there is nothing to send, so a command without a reply still occupies the
    // instrument for its delay.
    link.busyUntil = due;
    if (bytes.empty())
        return;
    // Example: with partial:3 and a reply of "OK 1\n", "OK " goes out at the due time and "1\n"
    // either follows delayMs later or is dropped. A count not below the reply's length falls
    // through and sends the whole reply unchanged.
    if (fault && fault->action == FaultRule::Action::Partial
        && static_cast<size_t>(fault->partialBytes) < bytes.size()) {
        const std::string head = bytes.substr(0, static_cast<size_t>(fault->partialBytes));
        const std::string rest = bytes.substr(head.size());
        // partial:0 queues no head, so nothing is sent until the rest, if any.
        if (!head.empty())
            link.queue.push_back({due, head});
        if (fault->restFollows) {
            const auto restDue = after(due, fault->delayMs);
            link.queue.push_back({restDue, rest});
            // Later replies wait behind the delayed rest, keeping the queue ordered.
            link.busyUntil = restDue;
            log(link.name, '*', "fault partial: " + std::to_string(rest.size()) + " bytes follow later");
        } else {
            log(link.name, '*', "fault partial: " + std::to_string(rest.size()) + " bytes dropped");
        }
        return;
    }
    link.queue.push_back({due, bytes});
}

// Logging happens as bytes leave the queue, so the log shows when a reply was sent, not when it
// was computed.
void Server::flushDue(Link &link)
{
    const auto now = Clock::now();
    while (!link.queue.empty() && link.queue.front().due <= now) {
        log(link.name, '>', m_personality.describe(link.queue.front().bytes, false));
        link.writing += link.queue.front().bytes;
        link.queue.pop_front();
    }
    while (!link.writing.empty() && link.fd >= 0) {
        const ssize_t w = ::write(link.fd, link.writing.data(), link.writing.size());
        if (w > 0) {
            link.writing.erase(0, static_cast<size_t>(w));
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        // Bytes the descriptor will not take yet stay in writing; run then polls for POLLOUT and
        // calls this again.
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // closeLink sets fd to -1, which ends the loop.
        closeLink(link, "closed by peer");
    }
}

// How long the loop may sleep before a reply falls due; null for "until
// something happens". Microsecond precision, so short answer times are kept.
const timespec *Server::pollTimeout(timespec *buffer) const
{
    // Covers both reply queues and pending frames; without either, ppoll sleeps until a descriptor
    // or signal wakes it.
    Clock::time_point earliest = Clock::time_point::max();
    for (const auto &l : m_links) {
        if (l->fd >= 0 && !l->queue.empty())
            earliest = std::min(earliest, l->queue.front().due);
        if (l->fd >= 0 && !l->input.empty() && m_format.frameGapMs > 0)
            earliest = std::min(earliest, l->frameDue);
    }
    if (earliest == Clock::time_point::max())
        return nullptr;
    // An overdue time gives zero, not a negative wait. Example: 1.5 ms left becomes tv_sec 0 and
    // tv_nsec 1500000.
    const long long left =
        std::max<long long>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(earliest - Clock::now()).count());
    buffer->tv_sec = static_cast<time_t>(left / 1000000000LL);
    buffer->tv_nsec = static_cast<long>(left % 1000000000LL);
    return buffer;
}

// Fields appear only for what is served: pty= and link= with a pseudo-terminal, tcp= with the
// bound port, and log= when a log file was asked for.
std::string Server::readyLine() const
{
    std::string line = "READY";
    if (m_options.pty) {
        line += " pty=" + m_ptyPath;
        if (!m_options.ptyLink.empty())
            line += " link=" + m_options.ptyLink;
    }
    if (m_options.tcp)
        line += " tcp=" + std::to_string(m_boundPort);
    line += " pid=" + std::to_string(::getpid());
    if (!m_options.logPath.empty())
        line += " log=" + m_options.logPath;
    return line;
}

void Server::handleControl(const std::string &raw)
{
    // Trailing CR and spaces are removed, so control lines sent with CRLF are handled the same as
    // with LF.
    std::string line = raw;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    if (line.empty())
        return;
    // Only the first space separates the verb, so "fault delay:100 *IDN?" gives the verb "fault"
    // and the whole rule "delay:100 *IDN?" as its argument.
    const size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string arg = space == std::string::npos ? std::string() : line.substr(space + 1);
    log("control", '*', line);
    if (verb == "ping") {
        reply("OK pong");
    } else if (verb == "fault") {
        FaultRule rule;
        std::string error;
        if (parseRule(arg, &rule, &error)) {
            // Appended after the existing rules, so rules added earlier take precedence for lines
            // both would take.
            m_rules.push_back(rule);
            reply("OK");
        } else {
            reply("ERR " + error);
        }
    } else if (verb == "clear") {
        m_rules.clear();
        reply("OK");
    } else if (verb == "close") {
        // A client whose connection is made but not yet taken counts too.
        if (m_listenFd >= 0)
            acceptClient();
        // An empty argument or "all" closes every link; "pty" or "tcp" close just that kind.
        for (auto &l : m_links)
            if ((arg.empty() || arg == "all" || (arg == "pty" && l->pty) || (arg == "tcp" && !l->pty)) && l->fd >= 0)
                closeLink(*l, "closed by control");
        reply("OK");
    } else if (verb == "reopen") {
        if (!m_options.pty) {
            reply("ERR no pseudo-terminal served");
            return;
        }
        // When the pseudo-terminal is still open, no new one is made, and the answer simply names
        // the current path.
        const bool open = std::any_of(m_links.begin(), m_links.end(),
                                      [](const std::unique_ptr<Link> &l) { return l->pty && l->fd >= 0; });
        std::string error;
        if (!open && !openPty(&error)) {
            reply("ERR " + error);
            return;
        }
        reply("OK pty=" + m_ptyPath);
    } else if (verb == "send") {
        // Out at once, whatever the instrument is busy with: an unasked line.
        const std::string bytes = unescape(arg);
        for (auto &l : m_links) {
            if (l->fd < 0)
                continue;
            log(l->name, '>', m_personality.describe(bytes, false));
            l->writing += bytes;
            flushDue(*l);
        }
        reply("OK");
    } else if (verb == "set") {
        // Split at the first '=', so the value may itself contain '='.
        const size_t eq = arg.find('=');
        if (eq == std::string::npos || !m_personality.setOption(arg.substr(0, eq), arg.substr(eq + 1)))
            reply("ERR unknown option: " + arg);
        else
            reply("OK");
    } else if (verb == "state") {
        reply("OK " + m_personality.state());
    } else if (verb == "drain") {
        // Whatever has reached a link by now is read and handled before the
        // answer, so the log holds every line written before this was asked.
        // A read of the pseudo-terminal's master side takes in what a
        // returned write on its slave side put there; on TCP, what the
        // kernel has acknowledged. The answer names the links still open,
        // a TCP link with its client's port.
        if (m_listenFd >= 0)
            acceptClient();
        std::string open;
        for (size_t i = 0; i < m_links.size(); ++i) {
            Link &l = *m_links[i];
            if (l.fd >= 0)
                readLink(l);
            if (l.fd >= 0)
                open += ' ' + l.name + (l.pty ? std::string() : ':' + std::to_string(l.peerPort));
        }
        reply("OK" + open);
    } else if (verb == "quit") {
        // Lines still buffered after quit are never handled, because run's control loop checks
        // m_stopping.
        reply("OK");
        m_stopping = true;
    } else {
        reply("ERR unknown control line: " + line);
    }
}

bool Server::start(std::string *error)
{
    // Options go to the personality before anything opens; an unknown one fails the start.
    for (const std::string &kv : m_options.sets) {
        const size_t eq = kv.find('=');
        if (eq == std::string::npos || !m_personality.setOption(kv.substr(0, eq), kv.substr(eq + 1))) {
            *error = "unknown option: " + kv;
            return false;
        }
    }
    // After the options: they may choose the framing.
    m_format = m_personality.format();
    if (!m_options.rxTerm.empty())
        m_format.inputTerminators = m_options.rxTerm;
    if (m_options.txTermGiven)
        m_format.outputTerminator = m_options.txTerm;
    // Command-line rules keep their order and precede any added later by control lines.
    for (const std::string &text : m_options.faults) {
        FaultRule rule;
        if (!parseRule(text, &rule, error))
            return false;
        m_rules.push_back(rule);
    }
    if (!m_options.logPath.empty()) {
        // The log is truncated at start, so it describes only this run.
        m_logFd = ::open(m_options.logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
        if (m_logFd < 0) {
            *error = "log " + m_options.logPath + ": " + std::strerror(errno);
            return false;
        }
    }
    // Blocking these signals and reading them from a signalfd turns them into an ordinary event
    // for ppoll, after which run returns and the destructor cleans up.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    m_signalFd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    // With SIGPIPE ignored, writing to a vanished TCP client fails with EPIPE, and flushDue closes
    // the link instead of the process dying.
    std::signal(SIGPIPE, SIG_IGN);
    if (m_options.pty && !openPty(error))
        return false;
    if (m_options.tcp && !openListener(error))
        return false;
    if (m_options.control) {
        const int flags = ::fcntl(STDIN_FILENO, F_GETFL);
        ::fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK);
    }
    const std::string ready = readyLine();
    if (!m_options.readyPath.empty()) {
        // Written to a temporary file and renamed, so anyone waiting for the ready file sees
        // either nothing or the whole line.
        const std::string temp = m_options.readyPath + ".tmp";
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || !writeFully(fd, ready + "\n") || ::close(fd) != 0
            || ::rename(temp.c_str(), m_options.readyPath.c_str()) != 0) {
            *error = "ready file " + m_options.readyPath + ": " + std::strerror(errno);
            return false;
        }
    }
    reply(ready);
    return true;
}

int Server::run()
{
    std::vector<pollfd> fds;
    while (!m_stopping) {
        // Links closed during the previous turn are removed only here, between turns, never while
        // loops hold references into m_links.
        m_links.erase(std::remove_if(m_links.begin(), m_links.end(),
                                     [](const std::unique_ptr<Link> &l) { return l->fd < 0; }),
                      m_links.end());
        fds.clear();
        fds.push_back({m_signalFd, POLLIN, 0});
        // ppoll ignores negative descriptors, so the control and listener entries are inert when
        // stdin control or TCP is off.
        fds.push_back({m_options.control ? STDIN_FILENO : -1, POLLIN, 0});
        fds.push_back({m_listenFd, POLLIN, 0});
        for (const auto &l : m_links)
            fds.push_back({l->fd, static_cast<short>(POLLIN | (l->writing.empty() ? 0 : POLLOUT)), 0});
        timespec wait;
        const int r = ::ppoll(fds.data(), fds.size(), pollTimeout(&wait), nullptr);
        if (r < 0 && errno != EINTR)
            return 1;
        if (fds[0].revents) {
            signalfd_siginfo info;
            while (::read(m_signalFd, &info, sizeof info) > 0) {
            }
            // Reading every queued signal is enough; any of them stops the loop.
            break;
        }
        if (fds[1].revents) {
            char buf[1024];
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                break;   // whoever started us is gone
            if (n > 0) {
                m_controlInput.append(buf, static_cast<size_t>(n));
                size_t nl;
                while ((nl = m_controlInput.find('\n')) != std::string::npos && !m_stopping) {
                    const std::string line = m_controlInput.substr(0, nl);
                    m_controlInput.erase(0, nl + 1);
                    handleControl(line);
                }
            }
        }
        if (fds[2].revents)
            acceptClient();
        // Links accepted or reopened during this turn have no poll entry yet; the descriptor
        // comparison also keeps an entry from being applied to the wrong link.
        const size_t linkCount = std::min(m_links.size(), fds.size() - 3);
        for (size_t i = 0; i < linkCount; ++i) {
            Link &l = *m_links[i];
            if (l.fd >= 0 && fds[i + 3].fd == l.fd && (fds[i + 3].revents & (POLLIN | POLLHUP | POLLERR)))
                readLink(l);
        }
        // Frames are handed over before flushing, so a reply computed this turn with no delay goes
        // out in the same turn.
        takeDueFrames();
        for (auto &l : m_links)
            if (l->fd >= 0)
                flushDue(*l);
    }
    return 0;
}

void usage()
{
    std::fprintf(stderr,
                 "usage: <simulator> [--pty] [--pty-link PATH] [--tcp PORT] [--log FILE] [--ready FILE]\n"
                 "                   [--fault RULE]... [--set KEY=VALUE]... [--rx-term lf|cr|crlf|any]\n"
                 "                   [--tx-term lf|cr|crlf|none] [--no-control]\n"
                 "Without --pty and --tcp both are served (TCP on a free port). See sim/README.md.\n");
}

} // namespace

int runMain(int argc, char **argv, Personality &personality)
{
    // Ends with whoever started it, so a crashed test leaves nothing behind.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Consumes the next argument as the option's value; an option missing its value falls
        // through to usage.
        auto value = [&](std::string *out) {
            if (i + 1 >= argc)
                return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--pty") {
            o.pty = true;
        } else if (a == "--pty-link" && value(&o.ptyLink)) {
            o.pty = true;
        } else if (a == "--tcp" && value(&v)) {
            o.tcp = true;
            // A non-numeric port becomes 0, which lets the kernel choose a free port.
            o.tcpPort = std::atoi(v.c_str());
        } else if (a == "--log" && value(&o.logPath)) {
        } else if (a == "--ready" && value(&o.readyPath)) {
        } else if (a == "--fault" && value(&v)) {
            o.faults.push_back(v);
        } else if (a == "--set" && value(&v)) {
            o.sets.push_back(v);
        } else if (a == "--rx-term" && value(&v) && parseTerm(v, &o.rxTerm, true)) {
        } else if (a == "--tx-term" && value(&v) && parseTerm(v, &o.txTerm, false)) {
            o.txTermGiven = true;
        } else if (a == "--no-control") {
            o.control = false;
        } else {
            usage();
            // "--help" exits with 0; any unknown or malformed argument exits with 2.
            return a == "--help" ? 0 : 2;
        }
    }
    // Without --pty or --tcp, both are served, and TCP then listens on a free port.
    if (!o.pty && !o.tcp)
        o.pty = o.tcp = true;
    Server server(personality, o);
    std::string error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return 1;
    }
    return server.run();
}

} // namespace LineSim
