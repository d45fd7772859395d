/*
 * Runs one command line of the instrument's Lua subset in three steps. tokenize turns the text
 * into a token list that always ends in an End token. Parser builds a list of Statement trees from
 * it by recursive descent. Evaluator then executes those statements against the interpreter's
 * globals map. Syntax problems travel as SyntaxFault and run-time problems as RuntimeFault, and
 * run catches both and turns them into a TspError. Globals persist from one run to the next, while
 * print's output target is set only for the length of one run.
 */
#include "sim/TspInterpreter.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace simsmu {

// ---------------------------------------------------------------- values

TspValue TspValue::fromNumber(double value)
{
    TspValue v;
    v.kind = Kind::Number;
    v.number = value;
    return v;
}

TspValue TspValue::fromString(const std::string &value)
{
    TspValue v;
    v.kind = Kind::String;
    v.text = value;
    return v;
}

TspValue TspValue::fromBool(bool value)
{
    TspValue v;
    v.kind = Kind::Boolean;
    v.boolean = value;
    return v;
}

TspValue TspValue::fromObject(std::shared_ptr<TspObject> value)
{
    TspValue v;
    v.kind = Kind::Object;
    v.object = std::move(value);
    return v;
}

TspValue TspValue::fromFunction(TspFunction value)
{
    TspValue v;
    v.kind = Kind::Function;
    // The callable sits behind a shared_ptr, so every copy of this value shares one function
    // object, and valueText prints that object's address as its identity.
    v.function = std::make_shared<TspFunction>(std::move(value));
    return v;
}

std::string TspValue::typeName() const
{
    switch (kind) {
    case Kind::Nil: return "nil";
    case Kind::Boolean: return "boolean";
    case Kind::Number: return "number";
    case Kind::String: return "string";
    // Objects carry the Lua type name, so run-time messages read "(a table value)".
    case Kind::Object: return "table";
    case Kind::Function: return "function";
    }
    // Reached only when kind holds a value outside the enum.
    return "nil";
}

void TspObject::addConstant(const std::string &field, const TspValue &value)
{
    // A constant is a getter that returns its own captured copy, paired with an empty setter.
    // set() therefore refuses it as read-only, and the functions and children added below go
    // through here, so they are read-only as well.
    m_fields[field] = Field{[value] { return value; }, {}};
}

void TspObject::addAttribute(const std::string &field, Getter getter, Setter setter)
{
    m_fields[field] = Field{std::move(getter), std::move(setter)};
}

void TspObject::addFunction(const std::string &field, TspFunction function)
{
    addConstant(field, TspValue::fromFunction(std::move(function)));
}

void TspObject::addChild(const std::string &field, std::shared_ptr<TspObject> child)
{
    addConstant(field, TspValue::fromObject(std::move(child)));
}

TspValue TspObject::get(const std::string &field) const
{
    const auto it = m_fields.find(field);
    // A field the object does not have reads as nil and raises no error.
    return it == m_fields.end() ? TspValue() : it->second.get();
}

TspError TspObject::set(const std::string &field, const TspValue &value)
{
    const auto it = m_fields.find(field);
    // The message tells unknown fields apart from read-only ones, e.g. "attempt to write to
    // read-only field 'x' of " followed by the object's name.
    if (it == m_fields.end() || !it->second.set)
        return TspError{TspRuntimeErrorCode, "attempt to write to " + std::string(it == m_fields.end() ? "unknown" : "read-only")
                                                 + " field '" + field + "' of " + m_name};
    // The setter's own error comes back unchanged, and its code need not be TspRuntimeErrorCode.
    return it->second.set(value);
}

// ---------------------------------------------------------------- lexer

namespace {

enum class Tok { Name, Number, String, Symbol, End };

struct Token {
    Tok kind = Tok::End;
    // The number field holds the parsed value for Number tokens only.
    std::string text;   // Name, Symbol, the string's contents, a number as written
    double number = 0;
};

// These words are rejected wherever a name is expected, while nil, true and false are handled as
// literals by the parser.
const std::set<std::string> &unsupportedKeywords()
{
    static const std::set<std::string> words = {"and", "break", "do", "else", "elseif", "end",
                                                "for", "function", "if", "in", "local", "not",
                                                "or", "repeat", "return", "then", "until", "while"};
    return words;
}

// Thrown by tokenize and Parser and caught only in TspInterpreter::run, which turns it into a -285
// error.
struct SyntaxFault {
    std::string message;
};

std::vector<Token> tokenize(const std::string &text)
{
    std::vector<Token> out;
    size_t i = 0;
    const size_t n = text.size();
    // The text from `from` up to the next blank, used to show the offending spot in error
    // messages.
    auto near = [&](size_t from) {
        size_t e = from;
        while (e < n && !std::isspace(static_cast<unsigned char>(text[e])))
            ++e;
        return text.substr(from, e - from);
    };
    while (i < n) {
        const char c = text[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        // Because run gets a single line, '--' ends tokenizing for all of the remaining input.
        if (c == '-' && i + 1 < n && text[i + 1] == '-')
            break; // a comment runs to the end of the line
        Token t;
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t e = i;
            while (e < n && (std::isalnum(static_cast<unsigned char>(text[e])) || text[e] == '_'))
                ++e;
            t.kind = Tok::Name;
            t.text = text.substr(i, e - i);
            i = e;
        } else if (std::isdigit(static_cast<unsigned char>(c))
                   || (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(text[i + 1])))) {
            size_t e = i;
            // Takes letters, digits, dots, and a sign right after e or E, so "1.5e-3" is one
            // token. "12abc" is also taken whole, and strtod then stops at 'a', which raises
            // "malformed number".
            while (e < n && (std::isalnum(static_cast<unsigned char>(text[e])) || text[e] == '.'
                             || ((text[e] == '+' || text[e] == '-') && (text[e - 1] == 'e' || text[e - 1] == 'E'))))
                ++e;
            t.kind = Tok::Number;
            t.text = text.substr(i, e - i);
            char *end = nullptr;
            t.number = std::strtod(t.text.c_str(), &end);
            if (end != t.text.c_str() + t.text.size())
                throw SyntaxFault{"malformed number near '" + t.text + "'"};
            i = e;
        } else if (c == '"' || c == '\'') {
            size_t e = i + 1;
            std::string value;
            bool closed = false;
            while (e < n) {
                if (text[e] == c) {
                    closed = true;
                    break;
                }
                // \n, \t and \r are translated and any other escaped character is kept as itself,
                // so \" yields a quote. A backslash as the last character is copied literally.
                if (text[e] == '\\' && e + 1 < n) {
                    const char x = text[e + 1];
                    value += x == 'n' ? '\n' : x == 't' ? '\t' : x == 'r' ? '\r' : x;
                    e += 2;
                    continue;
                }
                value += text[e++];
            }
            if (!closed)
                throw SyntaxFault{"unfinished string near '" + near(i) + "'"};
            t.kind = Tok::String;
            t.text = value;
            i = e + 1;
        } else if (c == '.' && i + 1 < n && text[i + 1] == '.') {
            t.kind = Tok::Symbol;
            t.text = "..";
            i += 2;
        } else if (std::string("=,;().+-*/").find(c) != std::string::npos) {
            // Rejected here explicitly because it would otherwise lex as two '=' symbols.
            if (c == '=' && i + 1 < n && text[i + 1] == '=')
                throw SyntaxFault{"unexpected symbol near '=='"};
            t.kind = Tok::Symbol;
            t.text = std::string(1, c);
            ++i;
        } else {
            // Any other character, such as '{' or '#', stops the whole line.
            throw SyntaxFault{"unexpected symbol near '" + near(i) + "'"};
        }
        out.push_back(t);
    }
    // The closing End token lets peek() look one past the last real token without leaving the
    // vector.
    out.push_back(Token{});
    return out;
}

// ---------------------------------------------------------------- syntax tree

struct Expr;
using ExprPtr = std::shared_ptr<Expr>;

struct Expr {
    enum class Kind { Nil, True, False, Number, String, Name, Field, Call, Negate, Binary };
    Kind kind = Kind::Nil;
    double number = 0;
    std::string text;      // Name and Field: the name; String: the value; Binary: the operator
    ExprPtr base;          // Field: the object; Call: the function; Negate, Binary: the (left) operand
    ExprPtr right;         // Binary
    // Filled only for Call: the argument expressions, in order.
    std::vector<ExprPtr> args;
};

// Exactly one form is set: either targets and values for an assignment, or call.
struct Statement {
    std::vector<ExprPtr> targets;  // an assignment
    std::vector<ExprPtr> values;
    ExprPtr call;                  // a function call
};

class Parser
{
public:
    explicit Parser(std::vector<Token> tokens) : m_tokens(std::move(tokens)) {}

    // Statements need no separator between them, and stray ';' are skipped.
    std::vector<Statement> chunk()
    {
        std::vector<Statement> out;
        while (peek().kind != Tok::End) {
            if (isSymbol(";")) {
                next();
                continue;
            }
            out.push_back(statement());
        }
        return out;
    }

private:
    const Token &peek() const { return m_tokens[m_pos]; }
    const Token &next() { return m_tokens[m_pos++]; }
    bool isSymbol(const char *s) const { return peek().kind == Tok::Symbol && peek().text == s; }
    std::string nearText() const
    {
        if (peek().kind == Tok::End)
            return "'<eof>'";
        return "'" + peek().text + "'";
    }
    [[noreturn]] void fail(const std::string &what) const { throw SyntaxFault{what + " near " + nearText()}; }

    void expect(const char *symbol)
    {
        if (!isSymbol(symbol))
            fail(std::string("'") + symbol + "' expected");
        next();
    }

    // The statement is read as a suffixed expression first, and the token after it decides its
    // kind. '=' or ',' makes it an assignment. Anything else must be a call, so a bare "x" is a
    // syntax error.
    Statement statement()
    {
        Statement s;
        ExprPtr first = suffixed();
        if (isSymbol("=") || isSymbol(",")) {
            s.targets.push_back(first);
            while (isSymbol(",")) {
                next();
                s.targets.push_back(suffixed());
            }
            // Only names and fields can be assigned, so "f() = 1" fails here before anything runs.
            for (const ExprPtr &t : s.targets) {
                if (t->kind != Expr::Kind::Name && t->kind != Expr::Kind::Field)
                    fail("syntax error");
            }
            expect("=");
            s.values = expressionList();
            return s;
        }
        if (first->kind != Expr::Kind::Call)
            fail("syntax error");
        s.call = first;
        return s;
    }

    std::vector<ExprPtr> expressionList()
    {
        std::vector<ExprPtr> out{expression()};
        while (isSymbol(",")) {
            next();
            out.push_back(expression());
        }
        return out;
    }

    // A suffixed chain can start only with a name or a parenthesised expression, so "nil = 1" and
    // "'a'.x" fail as unexpected symbols.
    ExprPtr primary()
    {
        if (peek().kind == Tok::Name) {
            if (unsupportedKeywords().count(peek().text) || peek().text == "nil" || peek().text == "true"
                || peek().text == "false")
                fail("unexpected symbol");
            auto e = std::make_shared<Expr>();
            e->kind = Expr::Kind::Name;
            e->text = next().text;
            return e;
        }
        if (isSymbol("(")) {
            next();
            ExprPtr inner = expression();
            expect(")");
            // The inner node is returned as it is, so "(f())" in last position still expands to
            // all of f's results.
            return inner;
        }
        fail("unexpected symbol");
    }

    ExprPtr suffixed()
    {
        ExprPtr e = primary();
        while (true) {
            if (isSymbol(".")) {
                next();
                if (peek().kind != Tok::Name)
                    fail("<name> expected");
                auto f = std::make_shared<Expr>();
                f->kind = Expr::Kind::Field;
                f->text = next().text;
                f->base = e;
                e = f;
            } else if (isSymbol("(")) {
                next();
                auto c = std::make_shared<Expr>();
                c->kind = Expr::Kind::Call;
                c->base = e;
                if (!isSymbol(")"))
                    c->args = expressionList();
                expect(")");
                e = c;
            } else if (peek().kind == Tok::String) {
                auto c = std::make_shared<Expr>();
                c->kind = Expr::Kind::Call;
                c->base = e;
                auto s = std::make_shared<Expr>();
                s->kind = Expr::Kind::String;
                s->text = next().text;
                c->args.push_back(s);
                e = c;
            } else {
                return e;
            }
        }
    }

    // Literals first; everything else goes through suffixed, so literals can appear only as
    // operands, never as statement starts.
    ExprPtr simple()
    {
        const Token &t = peek();
        auto e = std::make_shared<Expr>();
        if (t.kind == Tok::Number) {
            e->kind = Expr::Kind::Number;
            e->number = next().number;
            return e;
        }
        if (t.kind == Tok::String) {
            e->kind = Expr::Kind::String;
            e->text = next().text;
            return e;
        }
        if (t.kind == Tok::Name && (t.text == "nil" || t.text == "true" || t.text == "false")) {
            e->kind = t.text == "nil" ? Expr::Kind::Nil : t.text == "true" ? Expr::Kind::True : Expr::Kind::False;
            next();
            return e;
        }
        return suffixed();
    }

    // Unary minus recurses on itself and binds tighter than * and /, so "-a*b" is (-a)*b and "-
    // -2" is 2.
    ExprPtr unary()
    {
        if (isSymbol("-")) {
            next();
            auto e = std::make_shared<Expr>();
            e->kind = Expr::Kind::Negate;
            e->base = unary();
            return e;
        }
        return simple();
    }

    ExprPtr binary(ExprPtr left, const std::string &op, ExprPtr right)
    {
        auto e = std::make_shared<Expr>();
        e->kind = Expr::Kind::Binary;
        e->text = op;
        e->base = std::move(left);
        e->right = std::move(right);
        return e;
    }

    // The loop makes the operators left-associative: "8/2/2" builds (8/2)/2, which gives 2.
    ExprPtr multiplicative()
    {
        ExprPtr e = unary();
        while (isSymbol("*") || isSymbol("/")) {
            const std::string op = next().text;
            e = binary(e, op, unary());
        }
        return e;
    }

    ExprPtr additive()
    {
        ExprPtr e = multiplicative();
        while (isSymbol("+") || isSymbol("-")) {
            const std::string op = next().text;
            e = binary(e, op, multiplicative());
        }
        return e;
    }

    // '..' has the lowest precedence and recurses to the right, so "'a'..1+2" concatenates "a"
    // with 3, and "a..b..c" is a..(b..c).
    ExprPtr expression()
    {
        ExprPtr e = additive();
        if (isSymbol("..")) {
            next();
            return binary(e, "..", expression());
        }
        return e;
    }

    std::vector<Token> m_tokens;
    size_t m_pos = 0;
};

// ---------------------------------------------------------------- evaluation

struct RuntimeFault {
    // Carries the error raised by a built-in function or setter with its own code, or a -286 error
    // from runtimeFault.
    TspError error;
};

// Names the operand in run-time messages: a global, a field, or "a value" for anything else.
std::string describe(const Expr &e)
{
    if (e.kind == Expr::Kind::Name)
        return "global '" + e.text + "'";
    if (e.kind == Expr::Kind::Field)
        return "field '" + e.text + "'";
    return "a value";
}

[[noreturn]] void runtimeFault(const std::string &message)
{
    throw RuntimeFault{TspError{TspRuntimeErrorCode, message}};
}

class Evaluator
{
public:
    Evaluator(std::map<std::string, TspValue> &globals, const TspInterpreter &interpreter)
        : m_globals(globals), m_interpreter(interpreter)
    {
    }

    // All values are evaluated, left to right, before any target is assigned. Only the last value
    // expression expands to all of its results; extra values are dropped and missing ones become
    // nil. Example: in "a, b, c = f(), g()" with g returning two values, a gets f's first result
    // and b and c get g's two.
    void execute(const Statement &s)
    {
        if (s.call) {
            evaluate(*s.call);
            return;
        }
        TspValues values;
        for (size_t i = 0; i < s.values.size(); ++i) {
            if (i + 1 == s.values.size()) {
                const TspValues all = evaluate(*s.values[i]);
                values.insert(values.end(), all.begin(), all.end());
            } else {
                values.push_back(single(*s.values[i]));
            }
        }
        for (size_t i = 0; i < s.targets.size(); ++i) {
            const TspValue value = i < values.size() ? values[i] : TspValue();
            const Expr &target = *s.targets[i];
            if (target.kind == Expr::Kind::Name) {
                m_globals[target.text] = value;
                continue;
            }
            // A field target's object is evaluated only here, after all the values and one target
            // at a time, so an earlier target may already have been assigned when a later one
            // fails.
            const TspValue holder = single(*target.base);
            if (holder.kind != TspValue::Kind::Object)
                runtimeFault("attempt to index " + describe(*target.base) + " (a " + holder.typeName() + " value)");
            const TspError error = holder.object->set(target.text, value);
            if (error)
                throw RuntimeFault{error};
        }
    }

private:
    // Yields the first result, or nil when a function returned nothing.
    TspValue single(const Expr &e)
    {
        const TspValues all = evaluate(e);
        return all.empty() ? TspValue() : all.front();
    }

    // A string counts as a number only when all of it parses: "2.5" gives 2.5, while "2.5V" and ""
    // raise an arithmetic fault.
    double arithmetic(const Expr &e)
    {
        const TspValue v = single(e);
        if (v.kind == TspValue::Kind::Number)
            return v.number;
        if (v.kind == TspValue::Kind::String) {
            char *end = nullptr;
            const double d = std::strtod(v.text.c_str(), &end);
            if (!v.text.empty() && *end == '\0')
                return d;
        }
        runtimeFault("attempt to perform arithmetic on " + describe(e) + " (a " + v.typeName() + " value)");
    }

    TspValues evaluate(const Expr &e)
    {
        switch (e.kind) {
        case Expr::Kind::Nil:
            return {TspValue()};
        case Expr::Kind::True:
            return {TspValue::fromBool(true)};
        case Expr::Kind::False:
            return {TspValue::fromBool(false)};
        case Expr::Kind::Number:
            return {TspValue::fromNumber(e.number)};
        case Expr::Kind::String:
            return {TspValue::fromString(e.text)};
        // A global that was never set reads as nil.
        case Expr::Kind::Name: {
            const auto it = m_globals.find(e.text);
            return {it == m_globals.end() ? TspValue() : it->second};
        }
        case Expr::Kind::Field: {
            const TspValue holder = single(*e.base);
            if (holder.kind != TspValue::Kind::Object)
                runtimeFault("attempt to index " + describe(*e.base) + " (a " + holder.typeName() + " value)");
            return {holder.object->get(e.text)};
        }
        case Expr::Kind::Call: {
            // The callee is evaluated before its arguments, and only the last argument expands to
            // all of its results.
            const TspValue callee = single(*e.base);
            if (callee.kind != TspValue::Kind::Function)
                runtimeFault("attempt to call " + describe(*e.base) + " (a " + callee.typeName() + " value)");
            TspValues args;
            for (size_t i = 0; i < e.args.size(); ++i) {
                if (i + 1 == e.args.size()) {
                    const TspValues all = evaluate(*e.args[i]);
                    args.insert(args.end(), all.begin(), all.end());
                } else {
                    args.push_back(single(*e.args[i]));
                }
            }
            TspError error;
            // A built-in function reports failure through the error pointer. A set code aborts the
            // line and keeps that code.
            TspValues results = (*callee.function)(args, &error);
            if (error)
                throw RuntimeFault{error};
            return results;
        }
        case Expr::Kind::Negate:
            return {TspValue::fromNumber(-arithmetic(*e.base))};
        case Expr::Kind::Binary: {
            if (e.text == "..") {
                // Strings are used as they are, and numbers go through valueText, so with the
                // default format 1 becomes "1.00000e+00".
                auto piece = [this](const Expr &x) {
                    const TspValue v = single(x);
                    if (v.kind == TspValue::Kind::String)
                        return v.text;
                    if (v.kind == TspValue::Kind::Number)
                        return m_interpreter.valueText(v);
                    runtimeFault("attempt to concatenate " + describe(x) + " (a " + v.typeName() + " value)");
                };
                // The left piece is stored first so that it is evaluated before the right one.
                // Inside one expression, the order of the two calls would be unspecified.
                const std::string left = piece(*e.base);
                return {TspValue::fromString(left + piece(*e.right))};
            }
            // The left operand is checked first, so when both are bad, the left one is named in
            // the fault.
            const double a = arithmetic(*e.base);
            const double b = arithmetic(*e.right);
            double r = 0;
            if (e.text == "+")
                r = a + b;
            else if (e.text == "-")
                r = a - b;
            else if (e.text == "*")
                r = a * b;
            else
                r = a / b;
            return {TspValue::fromNumber(r)};
        }
        }
        // Reached only for a kind outside the enum.
        return {TspValue()};
    }

    // A reference to the interpreter's own map, so assignments outlive the run that made them.
    std::map<std::string, TspValue> &m_globals;
    const TspInterpreter &m_interpreter;
};

} // namespace

// ---------------------------------------------------------------- interpreter

TspInterpreter::TspInterpreter()
{
    // The default format, e.g. 1.5 prints as "1.50000e+00"; setNumberFormat replaces it.
    m_numberFormat = [](double value) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.5e", value);
        return std::string(buf);
    };
    // print joins its arguments with tabs into one entry. Outside run m_output is null and the
    // text is discarded. The lambda holds this interpreter's pointer, so print always writes to
    // the output of the run on this object.
    setGlobal("print", TspValue::fromFunction([this](const TspValues &args, TspError *) {
        std::string line;
        for (size_t i = 0; i < args.size(); ++i)
            line += (i ? "\t" : "") + valueText(args[i]);
        if (m_output)
            m_output->push_back(line);
        return TspValues{};
    }));
}

void TspInterpreter::setGlobal(const std::string &name, const TspValue &value)
{
    m_globals[name] = value;
}

TspValue TspInterpreter::global(const std::string &name) const
{
    const auto it = m_globals.find(name);
    return it == m_globals.end() ? TspValue() : it->second;
}

std::string TspInterpreter::valueText(const TspValue &value) const
{
    // 48 bytes hold the "function: " prefix plus a printed pointer.
    char buf[48];
    switch (value.kind) {
    case TspValue::Kind::Nil:
        return "nil";
    case TspValue::Kind::Boolean:
        return value.boolean ? "true" : "false";
    case TspValue::Kind::Number:
        return m_numberFormat(value.number);
    case TspValue::Kind::String:
        return value.text;
    case TspValue::Kind::Object:
        std::snprintf(buf, sizeof buf, "table: %p", static_cast<const void *>(value.object.get()));
        return buf;
    case TspValue::Kind::Function:
        std::snprintf(buf, sizeof buf, "function: %p", static_cast<const void *>(value.function.get()));
        return buf;
    }
    return "nil";
}

TspError TspInterpreter::run(const std::string &line, std::vector<std::string> *output)
{
    std::vector<Statement> statements;
    try {
        // The whole line is parsed before anything executes, so a syntax error anywhere leaves
        // globals and objects untouched.
        statements = Parser(tokenize(line)).chunk();
    } catch (const SyntaxFault &fault) {
        return TspError{TspSyntaxErrorCode, "TSP Syntax error at line 1: " + fault.message};
    }
    // The output target is valid only during this run and is cleared again below.
    m_output = output;
    TspError result;
    try {
        // A fresh Evaluator works on the shared globals, so statements that ran before a fault
        // keep their effects.
        Evaluator evaluator(m_globals, *this);
        for (const Statement &s : statements)
            evaluator.execute(s);
    } catch (const RuntimeFault &fault) {
        result = fault.error;
        // Only -286 errors get the line prefix, while errors with other codes from functions or
        // setters pass through as they are.
        if (result.code == TspRuntimeErrorCode)
            result.message = "TSP Runtime error at line 1: " + result.message;
    }
    m_output = nullptr;
    return result;
}

} // namespace simsmu
