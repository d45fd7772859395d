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
// Source (:SOURce:FUNCtion, levels, ranges, :VOLTage:ILIMit and
// :CURRent:VLIMit with their TRIPped queries, read-back), measurement per
// function (:SENSe:FUNCtion with a quoted name, ranges and auto range with its
// lower limit, NPLC, auto-zero and :AZERo:ONCE, the averaging filter, remote
// sense), overvoltage protection (PROT<n>|NONE), display digits per
// function, :ROUTe:TERMinals, and readings: :READ? with a reading buffer and
// its elements (READing, SOURce, ...), :MEASure:<function>? (which makes the
// function the measured one). A reading beyond a fixed measure range reads
// 9.9E+37. With the output off the terminals carry nothing and read 0.
class SimKeithley2450 : public ScpiInstrument
{
public:
    explicit SimKeithley2450(const std::string &serial = {});

    std::string model() const override { return "2450"; }
    std::string serialNumber() const override { return m_serial; }
    std::vector<double> ranges(SmuQuantity q, bool source) const override;

protected:
    std::string identification() const override;
    std::string formatError(const ErrorEntry &entry) const override;
    std::string formatNoError() const override;
    std::string errorText(int code) const override;
    std::string formatReal(double value) const override;
    SmuChannelState channelDefaults() const override;
    void resetSettings() override;

private:
    void addSourceAndLimitCommands();
    void addSenseCommands();
    void addReadingCommands();
    // :DISPlay:<function>:DIGits (3..6, i.e. 3.5 to 6.5 digits).
    void addDisplayCommands();
    // One :READ? or :MEASure? reply: the elements asked for, joined by ",".
    void replyReading(Call &call, size_t firstElement);

    std::string m_serial;
    int m_eventCount = 0;
    int m_overVoltage = 0;            // PROT<n> volts, 0 for NONE
    int m_displayDigits[3] = {5, 5, 5};   // volts, amps, ohms
};

// Keithley 2400 over RS-232: a command is executed when its CR arrives, and
// each reply ends with the transmit terminator (CR). One channel, an error
// queue of ten entries
// (`<code>,"<message>"`, empty `0,"No error"`), and the data elements of
// :FORMat:ELEMents that its readings carry.
// Source (:SOURce:FUNCtion, :<F>:MODE, levels, ranges, over-voltage
// protection :SOURce:VOLTage:PROTection), measurement (:SENSe:FUNCtion with
// quoted names, several functions on at once; :PROTection compliance with
// TRIPped; ranges; one speed in NPLC for all functions; the averaging
// filter), :SYSTem:AZERo, :SYSTem:RSENse, :ROUTe:TERMinals and :READ?. A
// :READ? with the output off queues +803 and answers nothing. A reading
// carries the :FORMat:ELEMents: a function not measured gives the programmed
// level when it is sourced and 9.91E+37 otherwise, a measurement beyond its
// fixed range 9.9E+37; the status word has bit 0 (over range), 1 (filter), 2
// (front terminals), 3 (compliance), 4 (over-voltage protection), 11-13 (the
// measure functions on), 14/15 (volts/amps sourced) and 22 (remote sense).
class SimKeithley2400 : public ScpiInstrument
{
public:
    explicit SimKeithley2400(const std::string &serial = {});

    std::string model() const override { return "2400"; }
    std::string serialNumber() const override { return m_serial; }
    char inputTerminator() const override { return '\r'; }
    std::string outputTerminator() const override { return "\r"; }
    std::vector<double> ranges(SmuQuantity q, bool source) const override;
    // Also "status-next=<bits>": the next reading's status word carries
    // these bits as well (a transient the instrument reports once).
    bool configure(const std::string &key, const std::string &value) override;

    // The elements of :FORMat:ELEMents, in the instrument's fixed order
    // (VOLT, CURR, RES, TIME, STAT).
    const std::vector<std::string> &formatElements() const { return m_formatElements; }
    // :SENSe:<VOLTage|CURRent>:PROTection:RSYNchronize (index 0 voltage, 1 current).
    bool protectionRangeSync(int function) const { return m_rangeSync[function]; }

protected:
    std::string identification() const override;
    std::string errorText(int code) const override;
    void resetSettings() override;
    SmuChannelState channelDefaults() const override;
    double effectiveLimit(const SmuChannelState &c) const override;

private:
    void addSourceModeCommands();
    void addSenseCommands();
    std::string reading();
    int statusWord(const SmuMeasurement &m) const;

    std::string m_serial;
    std::vector<std::string> m_formatElements;
    bool m_rangeSync[2] = {false, false};
    bool m_functionOn[3] = {false, true, false};   // volts, amps, ohms
    bool m_concurrent = true;
    int m_sourceMode[2] = {0, 0};                  // FIXed, LIST, SWEep
    bool m_sourceMemory = false;                   // :SOURce:FUNCtion MEMory
    double m_overVoltage = 210;                    // NONE: above every step
    int m_displayDigits = 6;                       // 4..7: 3.5 to 6.5 digits
    bool m_nullOn = false;                         // :CALCulate2:NULL:STATe
    int m_statusNext = 0;
    double m_startSeconds = 0;
};

// Keysight B2900 series (B2901A, B2902A, B2911A, B2912A) over USB: LF both
// ways, channel numbers as header suffixes (:OUTP2) and channel lists
// ((@1,2)); a suffix naming a channel the model lacks is refused with -114.
// Errors read `<code>,"<message>"` with a signed code, the empty queue
// `+0,"No error"`.
// Source (:SOURce<c>:FUNCtion:MODE, levels, ranges), measurement
// (:SENSe<c>:<f>:PROTection with TRIPped, ranges, NPLC, :SENSe<c>:REMote)
// and spot measurements :MEASure[:<f>]? [(@list)]. A measurement with the
// output off turns the output on while :OUTPut:ON:AUTO is on, and reads
// 9.91E+37 (no data) while it is off; beyond a fixed range it reads 9.9E+37.
class SimKeysightB2900 : public ScpiInstrument
{
public:
    SimKeysightB2900(const std::string &model, const std::string &serial = {});

    std::string model() const override { return m_model; }
    std::string serialNumber() const override { return m_serial; }
    std::vector<double> ranges(SmuQuantity q, bool source) const override;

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
    SmuChannelState channelDefaults() const override;

private:
    void addSourceAndSenseCommands();
    // The measured elements of one channel, in the instrument's fixed order.
    std::vector<std::string> measureChannel(int channel, int function);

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
