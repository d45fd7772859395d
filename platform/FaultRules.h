#pragma once

// Injected fault rules: which named call fails how, and on which of its
// calls. Used by our VISA layer for tests (ORVANTA_VISA_FAULTS) and by the
// simulated instruments of sim/, which carry out the actions that crash,
// throw or hang (sim/SimFaults.h). Plain C++.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace FaultRules {

// What an injected fault does to one call of a simulated or layered function.
enum class FaultAction {
    Crash,   // a real invalid memory access (SIGSEGV)
    Fpe,     // an integer division by zero (SIGFPE)
    Ill,     // an illegal instruction (SIGILL)
    Trap,    // a breakpoint trap (SIGTRAP)
    Throw,   // a C++ exception escapes from the function
    Hang,    // the call sleeps, forever or for hangMs, then goes on normally
    Status,  // the call returns `status` and does nothing else
    Stale,   // a spectrum read returns the same frame over and over
    NoWrite, // the call reports success but leaves its output untouched
};

// One fault: which function, what happens, and on which of its calls
// (counted from 1 since the rules were last changed).
struct FaultRule {
    std::string operation;
    FaultAction action = FaultAction::Status;
    int status = 0;
    int64_t hangMs = -1; // -1: forever
    uint64_t firstCall = 1;
    uint64_t lastCall = UINT64_MAX;

    bool operator==(const FaultRule &) const = default;
};

// Parses "operation=action[@calls]" entries separated by ';' or ',':
//   action: crash | fpe | ill | trap | throw | hang[:ms] | status:<n> | stale | nowrite
//   calls:  n (only the n-th call), n+ (from the n-th on), n-m (n-th to m-th)
// e.g. "get_full_spectrum_data=crash@3+; scan_devices=status:-2". Entries
// that cannot be read, or that name an operation not in `knownOperations`
// (when given), are skipped with a line in *problems.
std::vector<FaultRule> parseFaultRules(const std::string &text,
                                       const std::vector<std::string> *knownOperations,
                                       std::vector<std::string> *problems);
// A call range: "n", "n+" or "n-m" (1-based); false when it is none.
bool parseCallRange(const std::string &text, uint64_t *first, uint64_t *last);

// One entry, operation and action already split.
bool parseFaultRule(const std::string &operation, const std::string &action, FaultRule *rule, std::string *error);

// The fault rules in force and how often each operation has been called.
class FaultTable
{
public:
    // Replaces the rules. The call counts start again only when the rules
    // differ from those in force, so re-reading the same settings keeps them.
    void setRules(std::vector<FaultRule> rules);
    std::vector<FaultRule> rules() const;

    // Counts one call of `operation` and returns the first rule that applies.
    std::optional<FaultRule> hit(const std::string &operation);

private:
    mutable std::mutex m_mutex;
    std::vector<FaultRule> m_rules;
    std::map<std::string, uint64_t> m_calls;
};

} // namespace FaultRules
