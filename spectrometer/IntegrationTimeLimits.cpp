#include "spectrometer/IntegrationTimeLimits.h"

#include "app/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QtDebug>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

IntegrationTimeRule makeRule(const QString &vendor, const QString &prefix, double minMs, double maxMs)
{
    IntegrationTimeRule rule;
    rule.vendor = vendor;
    rule.prefix = prefix;
    rule.minMs = minMs;
    rule.maxMs = maxMs;
    rule.source = QStringLiteral("builtin");
    return rule;
}

// Bounds of a rule file, checked before and while it is read: the shipped
// file is a few kilobytes and a few elements deep.
constexpr qint64 kMaxRuleFileBytes = 1024 * 1024;
constexpr int kMaxRuleDepth = 32;

// The longest integration time any spectrometer interface takes: a 32-bit
// count of microseconds. A rule minimum above it leaves no valid time.
constexpr double kLongestIntegrationMs = 4294967295.0 / 1000.0;

// One element as the reader met it: its tag, its attributes and the tag and
// id of the element it is in.
struct RuleElement {
    QString tag;
    QXmlStreamAttributes attributes;
    QString parentTag;
    QString parentId;
    qint64 line = 0;

    QString attr(const QString &name) const { return attributes.value(name).toString().trimmed(); }
};

// One limit as the rule file gives it.
struct Limit {
    double value = 0; // 0 = not given
    QString text;     // the text taken, for the operator
    bool nonFinite = false;
};

// "A, else B": the text of A when it is not empty, else that of B, read as a
// number with a decimal point. Empty and non-numeric texts count as not
// given (0). A number too large for a double ("1e400") or written as "inf"
// or "nan" is not finite; the rule that carries it is refused.
Limit limitValue(const RuleElement &element, const QString &first, const QString &second)
{
    Limit limit;
    limit.text = element.attr(first);
    if (limit.text.isEmpty())
        limit.text = element.attr(second);
    if (limit.text.isEmpty())
        return limit;
    bool ok = false;
    const double value = limit.text.toDouble(&ok);
    if (ok && std::isfinite(value)) {
        limit.value = value;
        return limit;
    }
    if (ok) {
        limit.nonFinite = true;
        return limit;
    }
    // Out of range is reported as a failure; tell it from a text that is no number.
    const QByteArray latin = limit.text.toLatin1();
    char *end = nullptr;
    errno = 0;
    const double wide = std::strtod(latin.constData(), &end);
    limit.nonFinite = end == latin.constData() + latin.size() && end != latin.constData() && errno == ERANGE
        && !std::isfinite(wide);
    return limit;
}

bool given(const IntegrationTimeRule &rule)
{
    return rule.minMs != 0 || rule.maxMs != 0;
}

// What the operator reads to find a rule in the file: its element, line and keys.
QString describeRuleElement(const RuleElement &element, const IntegrationTimeRule &rule)
{
    QStringList keys;
    const auto add = [&keys](const char *name, const QString &value) {
        if (!value.isEmpty())
            keys.append(QStringLiteral("%1=%2").arg(QLatin1String(name), value));
    };
    add("vendor", rule.vendor);
    add("model", rule.model);
    add("prefix", rule.prefix);
    add("pattern", rule.pattern);
    return QStringLiteral("<%1%2>(第%3行)")
        .arg(element.tag, keys.isEmpty() ? QString() : QLatin1Char(' ') + keys.join(QLatin1Char(' ')))
        .arg(element.line);
}

// A rule's limits must be finite, above 0 when given, and leave a time
// between them: a minimum above the maximum (or above the longest time any
// spectrometer takes) would leave no valid integration time at all.
bool acceptRule(const RuleElement &element, const IntegrationTimeRule &rule, const Limit &minimum,
                const Limit &maximum, const QString &fileName, QString *problems)
{
    const double ceiling = rule.maxMs > 0 ? rule.maxMs : kLongestIntegrationMs;
    const bool valid = !minimum.nonFinite && !maximum.nonFinite && rule.minMs >= 0 && rule.maxMs >= 0
        && rule.minMs <= ceiling;
    if (!valid && problems) {
        problems->append(QStringLiteral("%1 规则 %2 的积分时间限值无效(min=%3, max=%4)，已忽略；")
                             .arg(fileName, describeRuleElement(element, rule),
                                  minimum.text.isEmpty() ? QStringLiteral("-") : minimum.text,
                                  maximum.text.isEmpty() ? QStringLiteral("-") : maximum.text));
    }
    return valid;
}

// The four element kinds below the root, each in document order.
struct CollectedElements {
    QList<RuleElement> rules;
    QList<RuleElement> models;
    QList<RuleElement> vendors;
    QList<RuleElement> defaults;
};

// Reads the whole document with a streaming reader that refuses more than
// kMaxRuleDepth levels of elements: a document nested a hundred thousand
// levels deep costs no more than a flat one. False with the parser's
// message and line on any error.
bool collectRuleElements(const QByteArray &data, CollectedElements *out, QString *message, qint64 *line)
{
    QXmlStreamReader reader(data);
    struct Open {
        QString tag;
        QString id;
    };
    QList<Open> open; // the elements the reader is in, outermost first
    bool rootSeen = false;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (open.size() >= kMaxRuleDepth) {
                *message = QStringLiteral("元素嵌套超过%1层").arg(kMaxRuleDepth);
                *line = reader.lineNumber();
                return false;
            }
            RuleElement element;
            element.tag = reader.qualifiedName().toString();
            element.attributes = reader.attributes();
            element.line = reader.lineNumber();
            if (!open.isEmpty()) {
                element.parentTag = open.last().tag;
                element.parentId = open.last().id;
                if (element.tag == QLatin1String("Rule"))
                    out->rules.append(element);
                else if (element.tag == QLatin1String("Model"))
                    out->models.append(element);
                else if (element.tag == QLatin1String("Vendor"))
                    out->vendors.append(element);
                else if (element.tag == QLatin1String("Default"))
                    out->defaults.append(element);
            }
            rootSeen = true;
            open.append({element.tag, element.attr(QStringLiteral("id"))});
        } else if (token == QXmlStreamReader::EndElement) {
            if (!open.isEmpty())
                open.removeLast();
        }
    }
    if (reader.hasError()) {
        *message = reader.errorString();
        *line = reader.lineNumber();
        return false;
    }
    return rootSeen;
}

QString ruleIdentity(const IntegrationTimeRule &rule)
{
    if (!rule.model.isEmpty())
        return rule.model;
    if (!rule.pattern.isEmpty())
        return rule.pattern;
    if (!rule.prefix.isEmpty())
        return rule.prefix;
    if (!rule.vendor.isEmpty())
        return rule.vendor;
    return QStringLiteral("default");
}

} // namespace

IntegrationTimeLimitRules builtInIntegrationTimeRules()
{
    return {
        makeRule(QStringLiteral("oceandirect"), QStringLiteral("QE"), 8.0, 0),
        makeRule(QStringLiteral("oceandirect"), QStringLiteral("USB2"), 1.0, 0),
        makeRule(QStringLiteral("veltrix"), QString(), 0.06, 100000.0),
        makeRule(QString(), QString(), 1.0, 0),
    };
}

bool parseIntegrationTimeRuleFile(const QString &path, const QString &source,
                                  IntegrationTimeLimitRules *rules, QString *problems)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return false;
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        if (problems)
            problems->append(QStringLiteral("无法读取 %1；").arg(path));
        return false;
    }
    // Neither the size nor the depth of a file is allowed to hold up the start.
    if (file.size() > kMaxRuleFileBytes) {
        if (problems)
            problems->append(QStringLiteral("%1 解析失败: 文件过大(%2 字节，上限 %3 字节)；")
                                 .arg(info.fileName())
                                 .arg(file.size())
                                 .arg(kMaxRuleFileBytes));
        return false;
    }
    const QByteArray data = file.read(kMaxRuleFileBytes + 1);
    file.close();
    if (data.size() > kMaxRuleFileBytes) { // grew while it was read
        if (problems)
            problems->append(QStringLiteral("%1 解析失败: 文件过大(超过 %2 字节)；")
                                 .arg(info.fileName())
                                 .arg(kMaxRuleFileBytes));
        return false;
    }

    CollectedElements elements;
    QString message;
    qint64 line = 0;
    if (!collectRuleElements(data, &elements, &message, &line)) {
        if (!message.isEmpty() && problems)
            problems->append(QStringLiteral("%1 解析失败(第%2行): %3；")
                                 .arg(info.fileName(), QString::number(line), message));
        return false; // an error, or no root element
    }

    IntegrationTimeLimitRules found;
    const auto take = [&](const RuleElement &element, IntegrationTimeRule rule, const Limit &minimum,
                          const Limit &maximum, bool keyed) {
        rule.minMs = minimum.value;
        rule.maxMs = maximum.value;
        const bool hasLimit = given(rule) || minimum.nonFinite || maximum.nonFinite;
        if (!hasLimit || !keyed)
            return;
        if (acceptRule(element, rule, minimum, maximum, info.fileName(), problems))
            found.append(rule);
    };
    for (const RuleElement &element : elements.rules) {
        IntegrationTimeRule rule;
        rule.vendor = element.attr(QStringLiteral("vendor")).toLower();
        rule.model = element.attr(QStringLiteral("model"));
        rule.prefix = element.attr(QStringLiteral("prefix"));
        rule.pattern = element.attr(QStringLiteral("pattern"));
        take(element, rule, limitValue(element, QStringLiteral("minMs"), QStringLiteral("minIntegrationMs")),
             limitValue(element, QStringLiteral("maxMs"), QStringLiteral("maxIntegrationMs")), true);
    }
    for (const RuleElement &element : elements.models) {
        IntegrationTimeRule rule;
        rule.vendor = element.attr(QStringLiteral("vendor")).toLower();
        if (rule.vendor.isEmpty() && element.parentTag.compare(QStringLiteral("Vendor"), Qt::CaseInsensitive) == 0)
            rule.vendor = element.parentId.toLower();
        rule.model = element.attr(QStringLiteral("model"));
        rule.prefix = element.attr(QStringLiteral("prefix"));
        rule.pattern = element.attr(QStringLiteral("pattern"));
        const bool keyed = !rule.vendor.isEmpty() || !rule.model.isEmpty() || !rule.prefix.isEmpty()
                           || !rule.pattern.isEmpty();
        take(element, rule, limitValue(element, QStringLiteral("minIntegrationMs"), QStringLiteral("minMs")),
             limitValue(element, QStringLiteral("maxIntegrationMs"), QStringLiteral("maxMs")), keyed);
    }
    for (const RuleElement &element : elements.vendors) {
        IntegrationTimeRule rule;
        rule.vendor = element.attr(QStringLiteral("id")).toLower();
        take(element, rule,
             limitValue(element, QStringLiteral("defaultMinIntegrationMs"), QStringLiteral("minMs")),
             limitValue(element, QStringLiteral("defaultMaxIntegrationMs"), QStringLiteral("maxMs")),
             !rule.vendor.isEmpty());
    }
    for (const RuleElement &element : elements.defaults) {
        IntegrationTimeRule rule;
        take(element, rule, limitValue(element, QStringLiteral("minIntegrationMs"), QStringLiteral("minMs")),
             limitValue(element, QStringLiteral("maxIntegrationMs"), QStringLiteral("maxMs")), true);
    }
    for (IntegrationTimeRule &rule : found)
        rule.source = source;
    if (rules)
        rules->append(found);
    return true;
}

IntegrationTimeLimitRules loadIntegrationTimeRules(const QString &shippedPath, const QString &userPath,
                                                   QString *problems)
{
    if (problems)
        problems->clear();
    IntegrationTimeLimitRules rules;
    if (!parseIntegrationTimeRuleFile(shippedPath, QStringLiteral("bundled"), &rules, problems))
        rules = builtInIntegrationTimeRules();
    parseIntegrationTimeRuleFile(userPath, QStringLiteral("user"), &rules, problems);
    return rules;
}

int integrationTimeRuleScore(const IntegrationTimeRule &rule, const QString &vendorIn,
                             const QString &serialIn, const QString &modelIn)
{
    const QString vendor = vendorIn.trimmed();
    const QString serial = serialIn.trimmed();
    const QString model = modelIn.trimmed();

    if (!rule.vendor.isEmpty() && rule.vendor.compare(vendor, Qt::CaseInsensitive) != 0)
        return -1;

    int score = 0;
    if (!rule.model.isEmpty() && rule.prefix.isEmpty() && rule.pattern.isEmpty()) {
        if (model.isEmpty() || rule.model.compare(model, Qt::CaseInsensitive) != 0)
            return -1;
        score = rule.vendor.isEmpty() ? 100 : 120;
    } else {
        score = rule.vendor.isEmpty() ? 0 : 20;
        if (!rule.model.isEmpty() && !model.isEmpty() && rule.model.compare(model, Qt::CaseInsensitive) == 0)
            score += 10;
        if (!rule.pattern.isEmpty()) {
            const QRegularExpression expression(rule.pattern, QRegularExpression::CaseInsensitiveOption);
            if (!expression.isValid() || !expression.match(serial).hasMatch())
                return -1;
            score += 80;
        }
        if (!rule.prefix.isEmpty()) {
            if (!serial.startsWith(rule.prefix, Qt::CaseInsensitive))
                return -1;
            score += 10 + int(rule.prefix.size());
        }
        if (rule.model.isEmpty() && rule.pattern.isEmpty() && rule.prefix.isEmpty())
            score += 1;
    }
    if (rule.source == QStringLiteral("user"))
        score += 2;
    return score;
}

IntegrationTimeLimits lookupIntegrationTimeLimits(const IntegrationTimeLimitRules &rules, const QString &vendor,
                                                  const QString &serial, const QString &model,
                                                  double deviceMinMs, double deviceMaxMs)
{
    const IntegrationTimeRule *winner = nullptr;
    int best = -1;
    for (const IntegrationTimeRule &rule : rules) {
        const int score = integrationTimeRuleScore(rule, vendor, serial, model);
        if (score > best) { // strictly higher: the earlier rule keeps a tie
            best = score;
            winner = &rule;
        }
    }

    const auto positive = [](double v) { return std::isfinite(v) && v > 0 ? v : 0.0; };
    double minMs = positive(deviceMinMs);
    double maxMs = positive(deviceMaxMs);
    if (winner && winner->minMs > 0)
        minMs = minMs > 0 ? std::max(minMs, winner->minMs) : winner->minMs;
    if (minMs <= 0)
        minMs = 1.0;
    if (winner && winner->maxMs > 0)
        maxMs = maxMs > 0 ? std::min(maxMs, winner->maxMs) : winner->maxMs;
    if (maxMs > 0 && maxMs < minMs)
        maxMs = minMs;

    IntegrationTimeLimits limits;
    limits.minMs = minMs;
    limits.maxMs = maxMs;
    limits.ruleLabel = winner ? QStringLiteral("%1:%2").arg(winner->source, ruleIdentity(*winner))
                              : QStringLiteral("default");
    return limits;
}

QString shippedIntegrationTimeRulesPath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("config/spectrometer_models.xml"));
}

QString userIntegrationTimeRulesPath()
{
    return appPaths().configFilePath(QStringLiteral("spectrometer_integration_rules.xml"));
}

IntegrationTimeLimitRules loadIntegrationTimeRulesLogged(const QString &shippedPath, const QString &userPath)
{
    QString problems;
    const IntegrationTimeLimitRules rules = loadIntegrationTimeRules(shippedPath, userPath, &problems);
    if (!problems.isEmpty())
        qWarning().noquote() << QStringLiteral("[PROFILE] 型号目录加载提示: %1").arg(problems);

    int builtin = 0;
    int bundled = 0;
    int user = 0;
    for (const IntegrationTimeRule &rule : rules) {
        if (rule.source == QStringLiteral("user"))
            ++user;
        else if (rule.source == QStringLiteral("bundled"))
            ++bundled;
        else
            ++builtin;
    }
    const auto state = [](const QString &path) {
        return QFileInfo::exists(path) ? QStringLiteral("present") : QStringLiteral("missing");
    };
    qInfo().noquote() << QStringLiteral("[PROFILE] integration-time rules: shipped=%1 (%2, %3 rules) "
                                        "builtin=%4 user=%5 (%6, %7 rules)")
                             .arg(shippedPath, state(shippedPath), QString::number(bundled),
                                  QString::number(builtin), userPath, state(userPath),
                                  QString::number(user));
    return rules;
}
