/*
 * Turns fault-injection text into FaultRule values and keeps them in a mutex-guarded table that
 * counts calls per operation. parseFaultRules cuts the text into entries at ';', ',' or newline,
 * and splits each entry at its first '=' into an operation and an action. parseFaultRule strips an
 * "@range" with parseCallRange and then reads the action as name[:argument]. A bad entry is
 * dropped with a message in problems, and the rest still load. FaultTable::hit counts each call
 * and returns the first rule, in list order, whose range covers it.
 */
#include "platform/FaultRules.h"

#include "platform/PlainText.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace FaultRules {

using PlainText::lower;
using PlainText::toInteger;
using PlainText::trim;

// Examples: "3+" gives 3 to UINT64_MAX; "2-5" gives 2 to 5; "4" gives 4 to 4. "0" and "5-2" are
// refused, because the first call must be at least 1 and the last must not come before the first.
bool parseCallRange(const std::string &text, uint64_t *first, uint64_t *last)
{
    std::string t = trim(text);
    long long a = 0;
    long long b = 0;
    // A trailing '+' is tested before any '-', so "3+" never reaches the dash split.
    if (!t.empty() && t.back() == '+') {
        if (!toInteger(t.substr(0, t.size() - 1), &a) || a < 1)
            return false;
        *first = static_cast<uint64_t>(a);
        *last = UINT64_MAX;
        return true;
    }
    const size_t dash = t.find('-');
    if (dash != std::string::npos) {
        if (!toInteger(t.substr(0, dash), &a) || !toInteger(t.substr(dash + 1), &b) || a < 1 || b < a)
            return false;
        *first = static_cast<uint64_t>(a);
        *last = static_cast<uint64_t>(b);
        return true;
    }
    if (!toInteger(t, &a) || a < 1)
        return false;
    *first = *last = static_cast<uint64_t>(a);
    return true;
}

bool parseFaultRule(const std::string &operation, const std::string &action, FaultRule *rule, std::string *error)
{
    FaultRule r;
    r.operation = trim(operation);
    if (r.operation.empty()) {
        *error = "fault without an operation";
        return false;
    }
    std::string body = trim(action);
    // The range is cut off at the first '@' before the name is split, so "hang:500@2" reads as
    // range "2" and body "hang:500".
    const size_t at = body.find('@');
    if (at != std::string::npos) {
        if (!parseCallRange(body.substr(at + 1), &r.firstCall, &r.lastCall)) {
            *error = "bad call range in fault \"" + action + "\"";
            return false;
        }
        body = trim(body.substr(0, at));
    }
    // With no colon, the whole body is the name and the argument stays empty.
    std::string name = lower(body);
    std::string argument;
    const size_t colon = body.find(':');
    if (colon != std::string::npos) {
        name = lower(trim(body.substr(0, colon)));
        argument = trim(body.substr(colon + 1));
    }
    long long number = 0;
    // These actions take no argument: "crash:1" falls through to the unknown-fault error.
    if ((name == "crash" || name == "segv") && argument.empty()) {
        r.action = FaultAction::Crash;
    } else if (name == "fpe" && argument.empty()) {
        r.action = FaultAction::Fpe;
    } else if (name == "ill" && argument.empty()) {
        r.action = FaultAction::Ill;
    } else if (name == "trap" && argument.empty()) {
        r.action = FaultAction::Trap;
    } else if (name == "throw" && argument.empty()) {
        r.action = FaultAction::Throw;
    } else if (name == "stale" && argument.empty()) {
        r.action = FaultAction::Stale;
    } else if (name == "nowrite" && argument.empty()) {
        r.action = FaultAction::NoWrite;
    } else if (name == "hang") {
        r.action = FaultAction::Hang;
        if (!argument.empty()) {
            if (!toInteger(argument, &number) || number < 0) {
                *error = "bad hang time in fault \"" + action + "\"";
                return false;
            }
            r.hangMs = number;
        }
    } else if (name == "status") {
        // The range is checked in long long before the narrowing cast to int.
        if (!toInteger(argument, &number) || number < INT32_MIN || number > INT32_MAX) {
            *error = "bad status in fault \"" + action + "\"";
            return false;
        }
        r.action = FaultAction::Status;
        r.status = static_cast<int>(number);
    } else {
        *error = "unknown fault \"" + action + "\"";
        return false;
    }
    *rule = r;
    return true;
}

std::vector<FaultRule> parseFaultRules(const std::string &text,
                                       const std::vector<std::string> *knownOperations,
                                       std::vector<std::string> *problems)
{
    std::vector<FaultRule> rules;
    std::string entry;
    // Blank entries are skipped, so "x=crash;;" or a trailing separator adds nothing.
    auto flush = [&] {
        const std::string e = trim(entry);
        entry.clear();
        if (e.empty())
            return;
        const size_t eq = e.find('=');
        std::string why;
        FaultRule rule;
        if (eq == std::string::npos) {
            why = "fault \"" + e + "\" lacks '='";
        } else if (parseFaultRule(e.substr(0, eq), e.substr(eq + 1), &rule, &why)) {
            // With knownOperations null, any operation name is accepted.
            if (knownOperations
                && std::find(knownOperations->begin(), knownOperations->end(), rule.operation)
                       == knownOperations->end()) {
                why = "fault names an unknown function \"" + rule.operation + "\"";
            } else {
                rules.push_back(rule);
                return;
            }
        }
        if (problems)
            problems->push_back(why);
    };
    // There is no quoting: every ';', ',' or newline ends an entry.
    for (char c : text) {
        if (c == ';' || c == ',' || c == '\n')
            flush();
        else
            entry += c;
    }
    // Handles the last entry, which has no separator after it.
    flush();
    return rules;
}

void FaultTable::setRules(std::vector<FaultRule> rules)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Compares every field through FaultRule's defaulted operator==, so re-setting identical rules
    // keeps the counts.
    if (rules == m_rules)
        return;
    m_rules = std::move(rules);
    m_calls.clear();
}

std::vector<FaultRule> FaultTable::rules() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rules;
}

std::optional<FaultRule> FaultTable::hit(const std::string &operation)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The count rises before matching and also for operations with no rule, so the first call is
    // 1. operator[] starts a new name at 0.
    const uint64_t call = ++m_calls[operation];
    // When ranges overlap, list order wins. With "x=status:-1@2" listed before "x=crash@1+", call
    // 1 crashes and call 2 returns -1.
    for (const FaultRule &rule : m_rules) {
        if (rule.operation == operation && call >= rule.firstCall && call <= rule.lastCall)
            return rule;
    }
    return std::nullopt;
}

} // namespace FaultRules
