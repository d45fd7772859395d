#pragma once

#include <QString>

// The output-safety view of a source meter: is there a working link, switch
// the output, read the output state back. The driver implements it; the
// functions below never trust a switch-off command alone but read the state
// back.
class SourceMeterOutputControl
{
public:
    virtual ~SourceMeterOutputControl() = default;
    // A working link to the instrument exists.
    virtual bool isConnected() const = 0;
    // The output was switched as asked.
    virtual bool setOutputEnabled(bool on, QString *error) = 0;
    // The output state was read into `on`.
    virtual bool queryOutputEnabled(bool *on, QString *error) = 0;
    // The link to a connected instrument broke and its output has not been
    // confirmed off since, so it may still be on. False for a control that
    // was never connected or was disconnected in an orderly way.
    virtual bool isLinkLost() const { return false; }
};

// What reading the output state back gave.
struct SourceMeterOutputStateResult {
    enum State {
        OutputStateUnknown = 0,    // no control, or not connected
        OutputStateOff = 1,
        OutputStateOn = 2,
        OutputStateReadFailed = 3,
    };
    int state = OutputStateUnknown;
    QString message;
};

// What switching the output off and reading it back gave.
struct SourceMeterOutputOffResult {
    enum State {
        OutputOffConfirmed = 0,
        OutputOffUnconfirmed = 1,   // still on, or the read-back failed on a working link
        OutputOffUnreachable = 2,   // no link, or the link broke
    };
    int state = OutputOffUnreachable;
    // Empty only when confirmed. Unreachable without anything sent (no link,
    // or a link lost before the check) says the state cannot be confirmed;
    // the communication-lost text is kept for a link that broke after the
    // off command was sent.
    QString message;
    // Unreachable because the link to a connected instrument was lost
    // (before or during the check): its output may still be on. False when
    // unreachable because nothing was connected.
    bool linkLost = false;
};

// The output state read back: unknown without a control or link, on, off,
// or the read failure with the device's text.
SourceMeterOutputStateResult readOutputState(SourceMeterOutputControl *control);

// One switch-off command and one read-back; the read-back decides.
SourceMeterOutputOffResult confirmSourceMeterOutputOff(SourceMeterOutputControl *control);

// "ON"/"OFF" in any case and with blanks around, or a finite number equal to
// 1 or 0. False (and `on` untouched) for anything else or without `on`.
bool parseOnOff(const QString &text, bool *on);

// A protection limit fits a fixed measure range when it is at most 1.05
// times the range (signs ignored); both must be finite and non-zero.
bool checkFixedRangeProtection(double fixedRange, double protection, QString *error);

// The texts of the results, for callers that compare them.
namespace SourceMeterOutputTexts {
inline const char *const NotConnected = "Source meter is not connected; output state cannot be confirmed.";
inline const char *const LinkLost =
    "Source meter communication lost; the output may still be on and cannot be confirmed off.";
inline const char *const ReadbackFailed = "Output state readback failed without device details.";
inline const char *const StillEnabled = "Output is still enabled after the output-off command.";
inline const char *const OffCommandFailed = "Output-off command failed without device details.";
} // namespace SourceMeterOutputTexts
