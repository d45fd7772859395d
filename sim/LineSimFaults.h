#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Fault rules of the line transport. A rule is "<action>[@<calls>] <match>":
//   actions  delay:<ms>              the reply goes out <ms> later (and what
//                                    follows it waits too, as on a real
//                                    instrument; <ms> beyond the reader's
//                                    time-out makes a late line)
//            silence                 the line is ignored: no action, no reply
//            partial:<n>[:<ms>]      only the first <n> bytes of the reply go
//                                    out; the rest <ms> later, or never
//            close                   the link closes instead of answering
//            anything else           a fault of the instrument's own, when
//                                    the personality knows it
//   calls    n, n+, n-m              which matching lines (counted per rule
//                                    from when it was added); all by default
//   match    *                       any line
//            text*                   lines beginning with "text"
//            text                    exactly this line (after trimming)
// The first rule whose match and calls fit a line decides; a line no rule
// fits is answered normally.
namespace LineSim {

struct FaultRule {
    enum class Action { Delay, Silence, Partial, Close, Custom };
    Action action = Action::Delay;
    std::string custom;        // Custom: the action as written ("name[:arguments]")
    double delayMs = 0;        // delay, or the wait before the rest of a partial reply
    long partialBytes = 0;
    bool restFollows = false;  // partial: the rest is sent after delayMs
    uint64_t from = 1;         // first and last matching line the rule takes
    uint64_t to = UINT64_MAX;
    std::string match;
    uint64_t seen = 0;         // matching lines so far
};

// Parses one rule; false with *error set when it cannot. An action that is
// none of the transport's own is taken as Custom when `customAction` accepts it.
bool parseFaultRule(const std::string &text, FaultRule *rule, std::string *error,
                    const std::function<bool(const std::string &)> &customAction = {});

// Whether a rule's match takes this line (without counting it).
bool faultMatches(const FaultRule &rule, const std::string &line);

// Counts the line for every rule that matches it and returns the first rule
// whose calls include this count, or null.
FaultRule *pickFault(std::vector<FaultRule> &rules, const std::string &line);

} // namespace LineSim
