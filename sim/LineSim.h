#pragma once

#include <string>
#include <vector>

// The line-protocol transport of simulated instruments. A simulator is a
// process of its own that serves one instrument on a real pseudo-terminal
// and on a loopback TCP port at the same time; what the instrument says is
// its "personality": a line comes in, lines go out. The transport frames
// lines, logs every line it received, paces replies and injects faults.
// See sim/README.md for the command line, the control lines, the fault rules
// and the log format.
namespace LineSim {

// How lines are framed on the wire.
struct Format {
    // Any of these bytes ends a received line; empty lines are skipped.
    std::string inputTerminators = "\n";
    // Appended to every line sent.
    std::string outputTerminator = "\n";
    // Above 0: binary messages framed by silence instead of by terminators
    // (as Modbus RTU frames are): the bytes received until the link has been
    // quiet for this many milliseconds form one message. The personality
    // gets each message as a "line"; the terminators are not used.
    double frameGapMs = 0;
};

// What the instrument answers to one line.
struct Response {
    std::vector<std::string> lines;  // each sent followed by the output terminator
    std::string bytes;               // sent as they are, before the lines
    double delayMs = 0;              // time the instrument takes before answering
    std::vector<std::string> notes;  // logged as events after the received line

    static Response none() { return {}; }
    static Response line(std::string text, double delayMs = 0)
    {
        Response r;
        r.lines.push_back(std::move(text));
        r.delayMs = delayMs;
        return r;
    }
};

// One simulated instrument. All calls come from the transport's single
// thread, in the order the lines arrived, whichever link they came from.
class Personality
{
public:
    virtual ~Personality() = default;

    virtual Format format() const { return {}; }

    // One received line without its terminator (never empty). The link is
    // "pty" or "tcp1", "tcp2", ... for the TCP connections in order.
    virtual Response onLine(const std::string &line, const std::string &link) = 0;

    // A link opened (a TCP client connected, a pseudo-terminal was made) or
    // closed (the peer went away, or a fault or control line closed it).
    virtual void onLinkOpened(const std::string &link) {}
    virtual void onLinkClosed(const std::string &link) {}

    // "--set key=value" on the command line, or "set key=value" on the
    // control input. False (reported as an error) for a key it does not know.
    virtual bool setOption(const std::string &key, const std::string &value) { return false; }

    // A line for the control input's "state" query, describing what a test
    // may want to check (output on or off, levels, ...); empty by default.
    virtual std::string state() const { return {}; }

    // The text of a received line (`received` true) or of sent bytes in the
    // log; received lines are matched against fault rules by this text too.
    // The bytes themselves by default (binary instruments show hex).
    virtual std::string describe(const std::string &bytes, bool received) const { return bytes; }

    // Fault actions of the instrument's own, beyond delay, silence, partial
    // and close: whether it knows `action` ("name" or "name:arguments").
    virtual bool knowsFault(const std::string &action) const { return false; }
    // Answers a line that such a fault rule took, in place of onLine.
    virtual Response onFault(const std::string &action, const std::string &line, const std::string &link)
    {
        return onLine(line, link);
    }
};

// Runs a simulator process: parses the command line, serves until stopped
// (SIGTERM, SIGINT, end of the control input, or "quit") and returns the
// process's exit code. Use it as the whole of main():
//     int main(int argc, char **argv) { MyInstrument p; return LineSim::runMain(argc, argv, p); }
int runMain(int argc, char **argv, Personality &personality);

// "\r", "\n", "\t", "\\", "\xNN" in `text` become their bytes.
std::string unescape(const std::string &text);
// The reverse, for logs: control bytes, bytes above 0x7E and '\' escaped.
std::string escape(const std::string &bytes);

} // namespace LineSim
