#pragma once

#include <string>
#include <vector>

namespace simsmu {

// The pieces of a SCPI program message as an instrument's parser sees them
// (IEEE 488.2 syntax, SCPI header rules). Nothing here knows a command set.

// One header mnemonic as written: upper-cased name and its numeric suffix
// (-1 when none was written).
struct ScpiMnemonic {
    std::string name;
    int suffix = -1;
};

enum class ScpiParamKind {
    Numeric,     // a decimal number (NR1/NR2/NR3)
    Character,   // a keyword such as ON, VOLT, MIN
    String,      // a quoted string; `text` holds it without the quotes
    ChannelList, // (@1), (@1,2), (@1:2)
};

struct ScpiParam {
    ScpiParamKind kind = ScpiParamKind::Character;
    std::string text;          // as written (upper-cased for Character)
    double number = 0;         // Numeric
    std::vector<int> channels; // ChannelList, in the order written
};

// One message unit: a common command (*IDN?) or a program header with its
// parameters.
struct ScpiUnit {
    bool common = false;
    std::string commonName;              // without the star, upper case
    bool absolute = false;               // the header began with a colon
    std::vector<ScpiMnemonic> header;    // program headers only
    bool query = false;
    std::vector<ScpiParam> params;
};

// SCPI error codes the parsers and instruments raise.
enum ScpiErrorCode {
    ScpiNoError = 0,
    ScpiSyntaxError = -102,
    ScpiDataTypeError = -104,
    ScpiParameterNotAllowed = -108,
    ScpiMissingParameter = -109,
    ScpiUndefinedHeader = -113,
    ScpiHeaderSuffixOutOfRange = -114,
    ScpiSettingsConflict = -221,
    ScpiDataOutOfRange = -222,
    ScpiIllegalParameterValue = -224,
    ScpiQueueOverflow = -350,
};

// The standard text of a SCPI error code ("Undefined header"); empty for
// codes this table does not hold.
std::string scpiStandardMessage(int code);

// Splits a program message at the unit separators ';' that stand outside
// quoted strings and brackets. False (with -102) on an unterminated string
// or unbalanced brackets.
bool splitScpiUnits(const std::string &message, std::vector<std::string> *units, int *error);

// Parses one unit. False with the error code for the first fault found.
bool parseScpiUnit(const std::string &text, ScpiUnit *unit, int *error);

// The pattern of one command in the manual's notation, e.g.
// "[:SOURce#]:VOLTage[:LEVel][:IMMediate][:AMPLitude]": upper-case letters
// give the short form, brackets mark an optional node, and '#' after a node
// lets it carry a numeric suffix (a channel). Digits after a node make a
// fixed part of its name ("CALCulate2": the header must say CALC2). A header
// matches when every mnemonic is the short or the long form of its node.
class ScpiPattern
{
public:
    explicit ScpiPattern(const std::string &pattern);

    struct Match {
        bool matched = false;
        int suffix = -1;   // the suffix written on a '#' node, -1 when none
    };
    Match match(const std::vector<ScpiMnemonic> &header) const;

private:
    struct Node {
        std::string shortForm;
        std::string longForm;
        bool optional = false;
        bool takesSuffix = false;
        int fixedSuffix = -1;   // digits written after the node's name
    };
    bool matchFrom(size_t node, size_t mnemonic, const std::vector<ScpiMnemonic> &header,
                   Match *result) const;
    std::vector<Node> m_nodes;
};

// True when `word` (any case) is the short or the long form of `keyword`
// written in the manual's notation ("VOLTage").
bool scpiKeywordMatches(const std::string &keyword, const std::string &word);

} // namespace simsmu
