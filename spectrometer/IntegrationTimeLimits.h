#pragma once

#include <QList>
#include <QString>

// Integration-time limits per spectrometer: the figures a backend reports at
// discovery, narrowed by rules keyed by backend id, model, serial prefix or
// serial pattern. The rules come from "config/spectrometer_models.xml" beside
// the executable (source "bundled", replaced by four built-in rules when it
// cannot be read) followed by the user's "spectrometer_integration_rules.xml"
// in the data root's config folder (source "user").

struct IntegrationTimeRule {
    QString vendor;   // backend id, lower case; empty = any backend
    QString model;    // whole model text, case-insensitive; empty = any
    QString prefix;   // serial must begin with it (case-insensitive); empty = any
    QString pattern;  // regular expression searched in the serial, case-insensitive
    double minMs = 0; // 0 = not given
    double maxMs = 0; // 0 = not given
    QString source;   // "builtin", "bundled" or "user"
};

// Ordered: with equal scores the earlier rule wins.
using IntegrationTimeLimitRules = QList<IntegrationTimeRule>;

struct IntegrationTimeLimits {
    double minMs = 1.0;   // always above 0
    double maxMs = 0;     // 0 = no limit
    QString ruleLabel = QStringLiteral("default");
};

// The four rules used when the shipped file cannot be read.
IntegrationTimeLimitRules builtInIntegrationTimeRules();

// Appends the rules of one XML file, each labelled with `source`. Returns true
// when the file was read as XML with a root element. A missing file returns
// false silently; an unreadable or malformed one also appends a line to
// *problems (when given).
bool parseIntegrationTimeRuleFile(const QString &path, const QString &source,
                                  IntegrationTimeLimitRules *rules, QString *problems = nullptr);

// The complete list: the shipped file's rules (or the built-in ones), then the
// user file's. *problems (cleared first) receives what the two parses reported.
IntegrationTimeLimitRules loadIntegrationTimeRules(const QString &shippedPath, const QString &userPath,
                                                   QString *problems = nullptr);

// The best rule for a device combined with the device's own limits.
IntegrationTimeLimits lookupIntegrationTimeLimits(const IntegrationTimeLimitRules &rules,
                                                  const QString &vendor, const QString &serial,
                                                  const QString &model, double deviceMinMs,
                                                  double deviceMaxMs);

// Score of one rule for a device, or -1 when the rule does not apply.
// Exposed so the choice between rules can be checked directly.
int integrationTimeRuleScore(const IntegrationTimeRule &rule, const QString &vendor,
                             const QString &serial, const QString &model);

// "config/spectrometer_models.xml" beside the running executable.
QString shippedIntegrationTimeRulesPath();
// "spectrometer_integration_rules.xml" in the user's config folder.
QString userIntegrationTimeRulesPath();

// Loads the rules as the program does at start: logs a non-empty problem text
// as the warning "[PROFILE] 型号目录加载提示: %1" and one information line
// saying which files were used and how many rules each gave.
IntegrationTimeLimitRules loadIntegrationTimeRulesLogged(const QString &shippedPath,
                                                         const QString &userPath);
