#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace simsmu {

class TspObject;
struct TspValue;
using TspValues = std::vector<TspValue>;

// An error raised by a line: a syntax error (-285) means the line ran not at
// all, a run-time error (-286) or a refused setting ends it where it stands.
struct TspError {
    int code = 0;
    std::string message;
    explicit operator bool() const { return code != 0; }
};

constexpr int TspSyntaxErrorCode = -285;
constexpr int TspRuntimeErrorCode = -286;

// A built-in function: the arguments in, the results out; a set `error`
// raises it.
using TspFunction = std::function<TspValues(const TspValues &args, TspError *error)>;

// A value of the instrument's Lua: nil, boolean, number, string, an
// instrument object or a built-in function.
struct TspValue {
    enum class Kind { Nil, Boolean, Number, String, Object, Function };
    Kind kind = Kind::Nil;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::shared_ptr<TspObject> object;
    std::shared_ptr<TspFunction> function;

    static TspValue fromNumber(double value);
    static TspValue fromString(const std::string &value);
    static TspValue fromBool(bool value);
    static TspValue fromObject(std::shared_ptr<TspObject> value);
    static TspValue fromFunction(TspFunction value);
    bool isNil() const { return kind == Kind::Nil; }
    bool isNumber() const { return kind == Kind::Number; }
    std::string typeName() const;
};

// An instrument object such as smua, smua.source or errorqueue: named fields
// read and written through hooks. A field it does not have reads as nil and
// cannot be written.
class TspObject
{
public:
    using Getter = std::function<TspValue()>;
    using Setter = std::function<TspError(const TspValue &)>;

    explicit TspObject(std::string name) : m_name(std::move(name)) {}

    const std::string &name() const { return m_name; }
    void addConstant(const std::string &field, const TspValue &value);
    // Without a setter the attribute is read-only.
    void addAttribute(const std::string &field, Getter getter, Setter setter = {});
    void addFunction(const std::string &field, TspFunction function);
    void addChild(const std::string &field, std::shared_ptr<TspObject> child);

    TspValue get(const std::string &field) const;
    TspError set(const std::string &field, const TspValue &value);

private:
    struct Field {
        Getter get;
        Setter set;
    };
    std::string m_name;
    std::map<std::string, Field> m_fields;
};

// The line interpreter of a TSP instrument: a subset of Lua 5.0 that covers
// what is typed at the instrument's command interface line by line:
// assignments (also several at once: `a, b = f()`), function calls, field
// access with '.', numbers, strings, nil/true/false, unary minus, + - * /
// and the concatenation '..', statements separated by blanks or ';'. The
// control-flow keywords (if, for, function, ...) are not part of it and give
// a syntax error.
class TspInterpreter
{
public:
    TspInterpreter();

    void setGlobal(const std::string &name, const TspValue &value);
    TspValue global(const std::string &name) const;

    // How print() writes a number.
    void setNumberFormat(std::function<std::string(double)> format) { m_numberFormat = std::move(format); }
    std::string valueText(const TspValue &value) const;

    // Compiles the whole line first (a syntax error runs nothing), then runs
    // it statement by statement until the end or the first error. What
    // print() wrote is appended to `output`, one entry per call.
    TspError run(const std::string &line, std::vector<std::string> *output);

private:
    std::map<std::string, TspValue> m_globals;
    std::function<std::string(double)> m_numberFormat;
    std::vector<std::string> *m_output = nullptr;
};

} // namespace simsmu
