#pragma once

#include "sim/ScpiInstrument.h"

#include <string>
#include <vector>

namespace simsmu {

// Keithley 2450 in its native SCPI command set (*LANG SCPI), reached over USB
// (USBTMC): commands and replies end with LF. One channel. Its error queue is
// the event log's error list: an entry reads
// `<code>,"<message>;<type>;<seconds> <nanoseconds>"`, the empty queue
// `0,"No error;0;0 0"`.
class SimKeithley2450 : public ScpiInstrument
{
public:
    explicit SimKeithley2450(const std::string &serial = {});

    std::string model() const override { return "2450"; }
    std::string serialNumber() const override { return m_serial; }

protected:
    std::string identification() const override;
    std::string formatError(const ErrorEntry &entry) const override;
    std::string formatNoError() const override;
    std::string errorText(int code) const override;
    std::string formatReal(double value) const override;

private:
    std::string m_serial;
    int m_eventCount = 0;
};

// Keithley 2400 over RS-232: a command is executed when its CR arrives, and
// each reply ends with the transmit terminator (CR). One channel, an error
// queue of ten entries
// (`<code>,"<message>"`, empty `0,"No error"`), and the data elements of
// :FORMat:ELEMents that its readings carry.
class SimKeithley2400 : public ScpiInstrument
{
public:
    explicit SimKeithley2400(const std::string &serial = {});

    std::string model() const override { return "2400"; }
    std::string serialNumber() const override { return m_serial; }
    char inputTerminator() const override { return '\r'; }
    std::string outputTerminator() const override { return "\r"; }

    // The elements of :FORMat:ELEMents, in the instrument's fixed order
    // (VOLT, CURR, RES, TIME, STAT).
    const std::vector<std::string> &formatElements() const { return m_formatElements; }
    // :SENSe:<VOLTage|CURRent>:PROTection:RSYNchronize (index 0 voltage, 1 current).
    bool protectionRangeSync(int function) const { return m_rangeSync[function]; }

protected:
    std::string identification() const override;
    std::string errorText(int code) const override;
    void resetSettings() override;

private:
    std::string m_serial;
    std::vector<std::string> m_formatElements;
    bool m_rangeSync[2] = {false, false};
};

// Keysight B2900 series (B2901A, B2902A, B2911A, B2912A) over USB: LF both
// ways, channel numbers as header suffixes (:OUTP2) and channel lists
// ((@1,2)); a suffix naming a channel the model lacks is refused with -114.
// Errors read `<code>,"<message>"` with a signed code, the empty queue
// `+0,"No error"`.
class SimKeysightB2900 : public ScpiInstrument
{
public:
    SimKeysightB2900(const std::string &model, const std::string &serial = {});

    std::string model() const override { return m_model; }
    std::string serialNumber() const override { return m_serial; }

    // :OUTPut<c>:ON:AUTO and :OUTPut<c>:OFF:AUTO of a channel (1-based).
    bool outputOnAuto(int channel) const { return m_onAuto[channel - 1]; }
    bool outputOffAuto(int channel) const { return m_offAuto[channel - 1]; }
    // The elements of :FORMat:ELEMents:SENSe in the fixed order.
    const std::vector<std::string> &senseElements() const { return m_senseElements; }

protected:
    std::string identification() const override;
    std::string formatError(const ErrorEntry &entry) const override;
    std::string formatNoError() const override;
    void resetSettings() override;

private:
    std::string m_model;
    std::string m_serial;
    std::vector<bool> m_onAuto;
    std::vector<bool> m_offAuto;
    std::vector<std::string> m_senseElements;
};

// How many channels a B2900 model has: 2 for B2902 and B2912, 1 for the
// others of the series, 0 for a text that names none of them.
int b2900ChannelCount(const std::string &model);

} // namespace simsmu
