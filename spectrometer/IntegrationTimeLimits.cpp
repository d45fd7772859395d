#include "spectrometer/IntegrationTimeLimits.h"

#include "app/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QDomElement>
#include <QDomNodeList>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtDebug>

#include <algorithm>
#include <cmath>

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

QString attr(const QDomElement &element, const QString &name)
{
    return element.attribute(name).trimmed();
}

// "A, else B": the text of A when it is not empty, else that of B, read as a
// number with a decimal point. Empty, non-numeric and non-finite texts count
// as not given (0): an "inf" limit would lock a device out entirely.
double limitValue(const QDomElement &element, const QString &first, const QString &second)
{
    QString text = attr(element, first);
    if (text.isEmpty())
        text = attr(element, second);
    if (text.isEmpty())
        return 0;
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return 0;
    return value;
}

bool given(const IntegrationTimeRule &rule)
{
    return rule.minMs != 0 || rule.maxMs != 0;
}

QList<QDomElement> descendants(const QDomElement &root, const QString &tag)
{
    QList<QDomElement> out;
    const QDomNodeList nodes = root.elementsByTagName(tag);
    out.reserve(nodes.size());
    for (int i = 0; i < nodes.size(); ++i)
        out.append(nodes.at(i).toElement());
    return out;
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
    const QByteArray data = file.readAll();
    file.close();

    QDomDocument document;
    QString message;
    int line = 0;
    int column = 0;
    if (!document.setContent(data, &message, &line, &column)) {
        if (problems)
            problems->append(QStringLiteral("%1 解析失败(第%2行): %3；")
                                .arg(info.fileName(), QString::number(line), message));
        return false;
    }
    const QDomElement root = document.documentElement();
    if (root.isNull())
        return false;

    IntegrationTimeLimitRules found;
    for (const QDomElement &element : descendants(root, QStringLiteral("Rule"))) {
        IntegrationTimeRule rule;
        rule.vendor = attr(element, QStringLiteral("vendor")).toLower();
        rule.model = attr(element, QStringLiteral("model"));
        rule.prefix = attr(element, QStringLiteral("prefix"));
        rule.pattern = attr(element, QStringLiteral("pattern"));
        rule.minMs = limitValue(element, QStringLiteral("minMs"), QStringLiteral("minIntegrationMs"));
        rule.maxMs = limitValue(element, QStringLiteral("maxMs"), QStringLiteral("maxIntegrationMs"));
        if (given(rule))
            found.append(rule);
    }
    for (const QDomElement &element : descendants(root, QStringLiteral("Model"))) {
        IntegrationTimeRule rule;
        rule.vendor = attr(element, QStringLiteral("vendor")).toLower();
        if (rule.vendor.isEmpty()) {
            const QDomElement parent = element.parentNode().toElement();
            if (!parent.isNull() && parent.tagName().compare(QStringLiteral("Vendor"), Qt::CaseInsensitive) == 0)
                rule.vendor = attr(parent, QStringLiteral("id")).toLower();
        }
        rule.model = attr(element, QStringLiteral("model"));
        rule.prefix = attr(element, QStringLiteral("prefix"));
        rule.pattern = attr(element, QStringLiteral("pattern"));
        rule.minMs = limitValue(element, QStringLiteral("minIntegrationMs"), QStringLiteral("minMs"));
        rule.maxMs = limitValue(element, QStringLiteral("maxIntegrationMs"), QStringLiteral("maxMs"));
        const bool keyed = !rule.vendor.isEmpty() || !rule.model.isEmpty() || !rule.prefix.isEmpty()
                           || !rule.pattern.isEmpty();
        if (given(rule) && keyed)
            found.append(rule);
    }
    for (const QDomElement &element : descendants(root, QStringLiteral("Vendor"))) {
        IntegrationTimeRule rule;
        rule.vendor = attr(element, QStringLiteral("id")).toLower();
        rule.minMs = limitValue(element, QStringLiteral("defaultMinIntegrationMs"), QStringLiteral("minMs"));
        rule.maxMs = limitValue(element, QStringLiteral("defaultMaxIntegrationMs"), QStringLiteral("maxMs"));
        if (!rule.vendor.isEmpty() && given(rule))
            found.append(rule);
    }
    for (const QDomElement &element : descendants(root, QStringLiteral("Default"))) {
        IntegrationTimeRule rule;
        rule.minMs = limitValue(element, QStringLiteral("minIntegrationMs"), QStringLiteral("minMs"));
        rule.maxMs = limitValue(element, QStringLiteral("maxIntegrationMs"), QStringLiteral("maxMs"));
        if (given(rule))
            found.append(rule);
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
