// Integration-time limit rules: the built-in rules, the rule files (shipped
// and user), precedence between rules, and what a broken file does.

#include "spectrometer/IntegrationTimeLimits.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"
#include "tests/support/TestSandbox.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

// Exercises the integration-time limit rules end to end: the four built-in rules, scoring one rule
// against a device, lookup that picks the best-scoring rule and clamps it against the device's own
// range, parsing of XML rule files, and loading the shipped file and the user file on top of the
// built-ins. Helpers in the anonymous namespace write sandbox files, build rules field by field,
// and flatten rules into pipe-joined strings so whole rule lists compare as QStringLists. Lookup
// tests feed rule lists in directly, while file tests write into a TestSandbox directory first.
// Registering the rule type lets it serve as a QTest data column in ruleScores.
Q_DECLARE_METATYPE(IntegrationTimeRule)

namespace {

QString writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write(content);
    return path;
}

// Sets every field explicitly; source defaults to bundled, which is why lookups on hand-built
// rules report labels such as bundled:QE Pro.
IntegrationTimeRule rule(const QString &vendor, const QString &model, const QString &prefix, const QString &pattern,
                         double minMs, double maxMs, const QString &source = QStringLiteral("bundled"))
{
    IntegrationTimeRule r;
    r.vendor = vendor;
    r.model = model;
    r.prefix = prefix;
    r.pattern = pattern;
    r.minMs = minMs;
    r.maxMs = maxMs;
    r.source = source;
    return r;
}

// The four-argument arg fills %1 to %4 in one pass, then the three numeric args fill %5 to %7 in
// turn, giving vendor|model|prefix|pattern|min|max|source, e.g. oceandirect||QE||8|0|builtin for
// the built-in QE rule.
QString describe(const IntegrationTimeRule &r)
{
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
        .arg(r.vendor, r.model, r.prefix, r.pattern)
        .arg(r.minMs)
        .arg(r.maxMs)
        .arg(r.source);
}

// Keeps the list order, so a comparison catches wrong order as well as wrong content.
QStringList describe(const IntegrationTimeLimitRules &rules)
{
    QStringList out;
    for (const auto &r : rules)
        out.append(describe(r));
    return out;
}

} // namespace

// Slots ending in _data supply rows to the slot of the same name; the file cases build their
// inputs inside a fresh TestSandbox.
class TestIntegrationTimeLimits : public QObject
{
    Q_OBJECT

private slots:
    // Pins the built-in list and its order: two serial-prefix rules, a vendor rule with both
    // bounds, and the catch-all last. A maximum of 0 acts as no upper bound, as the lookup rows
    // show when a device maximum of 60000 survives the QE rule.
    void builtInRules()
    {
        QCOMPARE(describe(builtInIntegrationTimeRules()),
                 (QStringList{QStringLiteral("oceandirect||QE||8|0|builtin"),
                              QStringLiteral("oceandirect||USB2||1|0|builtin"),
                              QStringLiteral("veltrix||||0.06|100000|builtin"), QStringLiteral("||||1|0|builtin")}));
    }

    // The expected limits combine device and rule: the minimum is the larger of the two, the
    // maximum the smaller of those that are set, 0 meaning unset. QE row: device 3.8, rule 8, so
    // 8. Veltrix row: device 200000, rule 100000, so 100000. The label is the rule's source joined
    // to the key that made it match.
    void lookupWithBuiltInRules_data()
    {
        QTest::addColumn<QString>("vendor");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("model");
        QTest::addColumn<double>("deviceMin");
        QTest::addColumn<double>("deviceMax");
        QTest::addColumn<double>("minMs");
        QTest::addColumn<double>("maxMs");
        QTest::addColumn<QString>("label");
        QTest::newRow("QE serial raises a 3.8 ms device minimum")
            << "oceandirect" << "QEP01234" << "QE65000" << 3.8 << 0.0 << 8.0 << 0.0 << "builtin:QE";
        QTest::newRow("USB2 serial without own minimum")
            << "oceandirect" << "USB2+H0042" << "USB2000+" << 0.0 << 0.0 << 1.0 << 0.0 << "builtin:USB2";
        QTest::newRow("veltrix range narrowed")
            << "veltrix" << "VX-1" << "" << 0.01 << 200000.0 << 0.06 << 100000.0 << "builtin:veltrix";
        QTest::newRow("other OceanDirect device")
            << "oceandirect" << "HR4C1234" << "HR4000" << 0.0 << 0.0 << 1.0 << 0.0 << "builtin:default";
        // Vendor and serial are trimmed and compared without regard to case, so ' qe123 ' still
        // fits the QE prefix.
        QTest::newRow("blanks and letter case ignored")
            << " OceanDirect " << " qe123 " << "" << 0.0 << 0.0 << 8.0 << 0.0 << "builtin:QE";
        // Device minimum 12 exceeds the rule's 8, and the device maximum 60000 stays because the
        // QE rule sets none.
        QTest::newRow("device minimum above the rule's stays")
            << "oceandirect" << "QE1" << "" << 12.0 << 60000.0 << 12.0 << 60000.0 << "builtin:QE";
        // The rule allows up to 100000 but the device's 50 is lower, so 50 wins; the device
        // minimum 1 beats the rule's 0.06.
        QTest::newRow("device maximum below the rule's stays")
            << "veltrix" << "VX-2" << "" << 1.0 << 50.0 << 1.0 << 50.0 << "builtin:veltrix";
        QTest::newRow("unknown vendor gets the catch-all")
            << "acme" << "X" << "" << 0.5 << 0.0 << 1.0 << 0.0 << "builtin:default";
        // An infinite minimum and a NaN maximum are treated as not given, leaving the catch-all's
        // 1 ms minimum and no maximum.
        QTest::newRow("non-finite device figures count as not given")
            << "acme" << "X" << "" << qInf() << qQNaN() << 1.0 << 0.0 << "builtin:default";
    }
    // Looks up against the built-in list only, so every expected label in the rows carries the
    // builtin source.
    void lookupWithBuiltInRules()
    {
        QFETCH(QString, vendor);
        QFETCH(QString, serial);
        QFETCH(QString, model);
        QFETCH(double, deviceMin);
        QFETCH(double, deviceMax);
        QFETCH(double, minMs);
        QFETCH(double, maxMs);
        QFETCH(QString, label);
        const IntegrationTimeLimits limits =
            lookupIntegrationTimeLimits(builtInIntegrationTimeRules(), vendor, serial, model, deviceMin, deviceMax);
        QCOMPARE(limits.minMs, minMs);
        QCOMPARE(limits.maxMs, maxMs);
        QCOMPARE(limits.ruleLabel, label);
    }

    // The numbers show the scale: model with vendor 120, model without vendor 100, vendor with
    // pattern 100, vendor alone 21, catch-all 1, and -1 for a rule that does not apply. Each extra
    // prefix character counts: QE gives 32, qep0 gives 34. A user source adds 2, as 1 becomes 3
    // and 21 becomes 23.
    void ruleScores_data()
    {
        QTest::addColumn<IntegrationTimeRule>("rule");
        QTest::addColumn<int>("score");
        // The device: vendor oceandirect, serial QEP0042, model QE Pro.
        QTest::newRow("model only, with vendor") << rule("oceandirect", "qe pro", "", "", 8, 0) << 120;
        // Model comparison ignores case, so QE PRO fits the device's QE Pro.
        QTest::newRow("model only, any vendor") << rule("", "QE PRO", "", "", 8, 0) << 100;
        // A model-only rule naming a different model scores -1.
        QTest::newRow("model only, other model") << rule("", "USB4000", "", "", 8, 0) << -1;
        QTest::newRow("vendor and prefix QE") << rule("oceandirect", "", "QE", "", 8, 0) << 32;
        QTest::newRow("vendor and longer prefix") << rule("oceandirect", "", "qep0", "", 8, 0) << 34;
        QTest::newRow("prefix that does not fit") << rule("oceandirect", "", "USB", "", 8, 0) << -1;
        // The pattern is searched case-insensitively anywhere in the serial, not only at its
        // start: p00\d+$ fits the P0042 tail of QEP0042.
        QTest::newRow("vendor and pattern") << rule("oceandirect", "", "", "p00\\d+$", 8, 0) << 100;
        QTest::newRow("pattern without match") << rule("oceandirect", "", "", "^X", 8, 0) << -1;
        // A pattern that does not compile scores -1 instead of raising an error.
        QTest::newRow("invalid pattern never applies") << rule("oceandirect", "", "", "QE(", 8, 0) << -1;
        // With a prefix present, an equal model adds 10 to the prefix score (42 against 32)
        // instead of earning the model-only 120, and a differing model does not disqualify the
        // rule.
        QTest::newRow("model and prefix, model equal") << rule("oceandirect", "QE Pro", "QE", "", 8, 0) << 42;
        QTest::newRow("model and prefix, model differs") << rule("oceandirect", "Flame", "QE", "", 8, 0) << 32;
        QTest::newRow("vendor only") << rule("oceandirect", "", "", "", 8, 0) << 21;
        // A rule for another vendor scores -1 for this device.
        QTest::newRow("other vendor") << rule("veltrix", "", "", "", 8, 0) << -1;
        QTest::newRow("catch-all") << rule("", "", "", "", 1, 0) << 1;
        QTest::newRow("catch-all from the user file") << rule("", "", "", "", 1, 0, "user") << 3;
        QTest::newRow("vendor only from the user file") << rule("OceanDirect", "", "", "", 1, 0, "user") << 23;
    }
    // Calls the scorer directly, so clamping and tie-breaking between rules play no part here.
    void ruleScores()
    {
        QFETCH(IntegrationTimeRule, rule);
        QFETCH(int, score);
        QCOMPARE(integrationTimeRuleScore(rule, QStringLiteral("oceandirect"), QStringLiteral("QEP0042"),
                                          QStringLiteral("QE Pro")),
                 score);
    }

    void precedence()
    {
        // A user Default (3) beats the built-in catch-all (1) ...
        IntegrationTimeLimitRules rules = builtInIntegrationTimeRules();
        // Appended after the built-ins, so it can only win on score, never by coming earlier in
        // the list.
        rules.append(rule("", "", "", "", 2.5, 0, "user"));
        IntegrationTimeLimits l = lookupIntegrationTimeLimits(rules, "oceandirect", "HR4C1", "HR4000", 0, 0);
        QCOMPARE(l.minMs, 2.5);
        QCOMPARE(l.ruleLabel, QStringLiteral("user:default"));
        // ... but not a vendor rule (21).
        l = lookupIntegrationTimeLimits(rules, "veltrix", "VX", "", 0, 0);
        QCOMPARE(l.ruleLabel, QStringLiteral("builtin:veltrix"));

        // Model-only without vendor (100) against vendor with pattern (100):
        // the earlier rule wins.
        const IntegrationTimeRule modelOnly = rule("", "QE Pro", "", "", 9, 0);
        const IntegrationTimeRule pattern = rule("oceandirect", "", "", "^QEP", 11, 0);
        l = lookupIntegrationTimeLimits({modelOnly, pattern}, "oceandirect", "QEP1", "QE Pro", 0, 0);
        QCOMPARE(l.minMs, 9.0);
        QCOMPARE(l.ruleLabel, QStringLiteral("bundled:QE Pro"));
        // The same two rules reversed now yield 11 ms, and the label quotes the pattern text
        // itself.
        l = lookupIntegrationTimeLimits({pattern, modelOnly}, "oceandirect", "QEP1", "QE Pro", 0, 0);
        QCOMPARE(l.minMs, 11.0);
        QCOMPARE(l.ruleLabel, QStringLiteral("bundled:^QEP"));

        // A model-only rule needs the device's model.
        l = lookupIntegrationTimeLimits({modelOnly}, "oceandirect", "QEP1", "", 0, 0);
        // With no rule matching and no catch-all in the list, the label is a bare default with no
        // source and the minimum falls back to 1 ms.
        QCOMPARE(l.ruleLabel, QStringLiteral("default"));
        QCOMPARE(l.minMs, 1.0);
    }

    // Worked case: rule maximum 5, device range 10 to 1000. The minimum becomes 10; the maximum,
    // min(5, 1000) = 5, would sit below it, so it is lifted to 10, leaving one allowed value
    // instead of an empty range.
    void maximumBelowMinimumIsRaised()
    {
        const IntegrationTimeLimits l =
            lookupIntegrationTimeLimits({rule("acme", "", "", "", 0, 5.0)}, "acme", "A1", "", 10.0, 1000.0);
        QCOMPARE(l.minMs, 10.0);
        QCOMPARE(l.maxMs, 10.0);
        QCOMPARE(l.ruleLabel, QStringLiteral("bundled:acme"));
    }

    // An empty rule list still yields usable limits: the negative device minimum is discarded, the
    // 1 ms fallback minimum applies and no maximum is set.
    void noRulesAtAll()
    {
        const IntegrationTimeLimits l = lookupIntegrationTimeLimits({}, "acme", "A1", "", -3.0, 0.0);
        QCOMPARE(l.minMs, 1.0);
        QCOMPARE(l.maxMs, 0.0);
        QCOMPARE(l.ruleLabel, QStringLiteral("default"));
    }

    // ---- rule files ----------------------------------------------------------

    void parsesAllFourElementKindsInOrder()
    {
        // The root element name is ignored and elements are found at any depth. Vendor ids are
        // trimmed and lowercased; model text is trimmed but keeps its case. A Model inside a
        // Vendor takes that vendor and prefers minIntegrationMs over minMs and maxIntegrationMs
        // over maxMs. A Vendor contributes only defaultMinIntegrationMs, and a Rule inside a
        // Vendor takes no vendor and keeps minMs over minIntegrationMs.
        TestSandbox box;
        const QString path = writeFile(box.path("rules.xml"), R"(<?xml version="1.0"?>
<Anything>
  <Default minMs="2"/>
  <Vendor id=" OceanDirect " defaultMinIntegrationMs="1.5" minMs="99">
    <Model model=" QE Pro " minIntegrationMs="9" minMs="5"/>
    <Rule model="Inner" minMs="5" minIntegrationMs="9"/>
    <Model prefix="USB4" maxMs="10000"/>
  </Vendor>
  <deeper><still><Rule vendor="VELTRIX" pattern="^SIM-\d+" minIntegrationMs="0.5" maxIntegrationMs="9000"/></still></deeper>
  <Model vendor="Acme" model="A" minMs="3" maxIntegrationMs="700" maxMs="800"/>
  <Model model="B" minMs="abc"/>
  <Model minIntegrationMs="4"/>
  <Vendor defaultMinIntegrationMs="4"/>
  <Vendor id="empty"/>
  <Rule vendor="x" minMs="inf"/>
  <Default maxIntegrationMs="60000"/>
</Anything>
)");
        // The list and the problems string are pre-filled to show that parsing appends to both
        // instead of replacing them.
        IntegrationTimeLimitRules rules;
        rules.append(rule("keep", "", "", "", 1, 0, "earlier"));
        QString problems = QStringLiteral("before;");
        // Returns true even though one rule is refused; a single bad limit does not fail the whole
        // file.
        QVERIFY(parseIntegrationTimeRuleFile(path, QStringLiteral("user"), &rules, &problems));
        // The one rule with a limit that is not finite is refused and named.
        QCOMPARE(problems, QStringLiteral("before;rules.xml 规则 <Rule vendor=x>(第15行) 的积分时间限值无效"
                                          "(min=inf, max=-)，已忽略；"));
        // The Model with minMs=abc, the Model with neither model nor prefix, the Vendor without id
        // and the Vendor without a limit leave no rule and no warning, while a Default carrying
        // only a maximum still counts, with minimum 0.
        QCOMPARE(describe(rules), (QStringList{
                                      QStringLiteral("keep||||1|0|earlier"),
                                      // Rules first: no vendor taken from an enclosing Vendor
                                      QStringLiteral("|Inner|||5|0|user"),
                                      QStringLiteral("veltrix|||^SIM-\\d+|0.5|9000|user"),
                                      // then Models
                                      QStringLiteral("oceandirect|QE Pro|||9|0|user"),
                                      QStringLiteral("oceandirect||USB4||0|10000|user"),
                                      QStringLiteral("acme|A|||3|700|user"),
                                      // then Vendors
                                      QStringLiteral("oceandirect||||1.5|0|user"),
                                      // then Defaults
                                      QStringLiteral("||||2|0|user"),
                                      QStringLiteral("||||0|60000|user"),
                                  }));
    }

    // Three ways a file can fail: absent, a directory at its path, and malformed XML.
    void brokenFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing") << QStringLiteral("missing");
        QTest::newRow("folder in place of the file") << QStringLiteral("folder");
        QTest::newRow("syntax error on line 7") << QStringLiteral("syntax");
    }
    void brokenFiles()
    {
        QFETCH(QString, kind);
        TestSandbox box;
        const QString path = box.path(QStringLiteral("config/spectrometer_models.xml"));
        QString expected;
        // A directory cannot be read as a file; this warning names the full path, not just the
        // file name.
        if (kind == QStringLiteral("folder")) {
            QDir().mkpath(path);
            expected = QStringLiteral("无法读取 %1；").arg(path);
        } else if (kind == QStringLiteral("syntax")) {
            writeFile(path, "<?xml version=\"1.0\"?>\n<SpectrometerModels>\n  <Default minMs=\"1\"/>\n"
                            "  <Vendor id=\"veltrix\">\n  </Vendor>\n\n  <Model model=\"x\" minMs=\"2\">\n"
                            "</SpectrometerModels>\n");
        }
        IntegrationTimeLimitRules rules;
        QString problems;
        // A failed parse returns false and adds no rules; for a missing file the problems text
        // stays empty, so absence alone is not reported.
        QVERIFY(!parseIntegrationTimeRuleFile(path, QStringLiteral("bundled"), &rules, &problems));
        QVERIFY(rules.isEmpty());
        if (kind == QStringLiteral("syntax")) {
            QVERIFY2(problems.startsWith(QStringLiteral("spectrometer_models.xml 解析失败(第")), qPrintable(problems));
            QVERIFY(problems.endsWith(QStringLiteral("；")));
            // The size check only proves some text follows the line number, since the exact line
            // and message are not pinned here.
            QVERIFY(problems.size() > QStringLiteral("spectrometer_models.xml 解析失败(第7行): ；").size());
        } else {
            QCOMPARE(problems, expected);
        }

        // Loading: the built-in rules stand in, the user's rules follow.
        const QString user = writeFile(box.path(QStringLiteral("user.xml")),
                                       "<R><Rule vendor=\"veltrix\" minMs=\"0.2\"/></R>");
        // Seeded with stale text to show that loading replaces the problems string instead of
        // appending to it.
        QString loadProblems = QStringLiteral("stale");
        const IntegrationTimeLimitRules loaded = loadIntegrationTimeRules(path, user, &loadProblems);
        QCOMPARE(loadProblems, problems);
        // Four built-ins stand in for the unreadable shipped file, and the single user rule
        // follows them.
        QCOMPARE(loaded.size(), 5);
        QCOMPARE(describe(loaded.mid(0, 4)), describe(builtInIntegrationTimeRules()));
        // The user rule gives only minMs, so its maximum prints as 0.
        QCOMPARE(describe(loaded.last()), QStringLiteral("veltrix||||0.2|0|user"));
    }

    // A syntax error reported on the line it is on.
    void syntaxErrorNamesItsLine()
    {
        TestSandbox box;
        const QString path = writeFile(box.path(QStringLiteral("spectrometer_models.xml")),
                                       "<?xml version=\"1.0\"?>\n<M>\n\n\n\n\n<Rule minMs=\"1\" <broken/>\n</M>\n");
        QString problems;
        const IntegrationTimeLimitRules rules = loadIntegrationTimeRules(path, QString(), &problems);
        QVERIFY2(problems.startsWith(QStringLiteral("spectrometer_models.xml 解析失败(第7行): ")), qPrintable(problems));
        QCOMPARE(describe(rules), describe(builtInIntegrationTimeRules()));
    }

    // A user file that fails to parse contributes no rules, while the shipped rules still load
    // normally.
    void brokenUserFileAddsNothing()
    {
        TestSandbox box;
        const QString shipped = writeFile(box.path(QStringLiteral("shipped.xml")),
                                          "<M><Vendor id=\"veltrix\" defaultMinIntegrationMs=\"0.06\"/></M>");
        const QString user = writeFile(box.path(QStringLiteral("spectrometer_integration_rules.xml")),
                                       "<M><Rule vendor=\"veltrix\" minMs=\"5\"></M>");
        QString problems;
        const IntegrationTimeLimitRules rules = loadIntegrationTimeRules(shipped, user, &problems);
        QCOMPARE(describe(rules), QStringList{QStringLiteral("veltrix||||0.06|0|bundled")});
        QVERIFY2(problems.startsWith(QStringLiteral("spectrometer_integration_rules.xml 解析失败(第1行): ")),
                 qPrintable(problems));

        // Both broken: the shipped file's problem comes first.
        const QString badShipped = writeFile(box.path(QStringLiteral("bad.xml")), "<M>");
        // The problems string is reused; since the result starts with the new shipped error, the
        // earlier content was replaced, and the two messages are joined by the full-width
        // semicolon that ends each one.
        loadIntegrationTimeRules(badShipped, user, &problems);
        QVERIFY(problems.startsWith(QStringLiteral("bad.xml 解析失败")));
        QVERIFY(problems.contains(QStringLiteral("；spectrometer_integration_rules.xml 解析失败")));
    }

    // A rule file nested far deeper than any real one, or far larger, is
    // refused before it is parsed, with the rule file's usual warning; the
    // shipped rules (or the built-in ones) stand, and the file stays.
    void hostileRuleFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("warning");
        QByteArray deep;
        // Seven bytes per level, three for <a> and four for </a>, plus room for the Default
        // element.
        deep.reserve(100000 * 7 + 40);
        for (int i = 0; i < 100000; ++i)
            deep += "<a>";
        deep += "<Default minMs=\"5\"/>";
        for (int i = 0; i < 100000; ++i)
            deep += "</a>";
        QTest::newRow("100,000 levels deep")
            << deep << QStringLiteral("spectrometer_integration_rules.xml 解析失败(第1行): 元素嵌套超过32层；");
        // The comment body pushes the file past 2 MiB; the warning gives the exact size in bytes
        // and the 1048576-byte cap, and no line number.
        QByteArray large = "<M><Default minMs=\"5\"/><!--";
        large += QByteArray(2 * 1024 * 1024, 'x');
        large += "--></M>";
        QTest::newRow("2 MiB") << large
                               << QStringLiteral("spectrometer_integration_rules.xml 解析失败: 文件过大(%1 字节，"
                                                 "上限 1048576 字节)；").arg(large.size());
        // M, 30 D levels and the Default make 32 levels, the deepest accepted, so no warning is
        // given and the Default loads as a user rule.
        QByteArray thirtyTwo = "<M>";
        for (int i = 0; i < 30; ++i)
            thirtyTwo += "<D>";
        thirtyTwo += "<Default minMs=\"5\"/>";
        for (int i = 0; i < 30; ++i)
            thirtyTwo += "</D>";
        thirtyTwo += "</M>";
        QTest::newRow("32 levels are read") << thirtyTwo << QString();
    }
    // Each row is tried first as the user file and then in place of the shipped file.
    void hostileRuleFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, warning);
        TestSandbox box;
        const QString shipped = writeFile(box.path(QStringLiteral("spectrometer_models.xml")),
                                          "<M><Vendor id=\"veltrix\" defaultMinIntegrationMs=\"0.06\"/></M>");
        const QString user = writeFile(box.path(QStringLiteral("spectrometer_integration_rules.xml")), content);
        QString problems;
        const IntegrationTimeLimitRules rules = loadIntegrationTimeRules(shipped, user, &problems);
        QCOMPARE(problems, warning);
        if (warning.isEmpty()) {
            QCOMPARE(describe(rules), (QStringList{QStringLiteral("veltrix||||0.06|0|bundled"),
                                                   QStringLiteral("||||5|0|user")}));
        } else {
            QCOMPARE(describe(rules), QStringList{QStringLiteral("veltrix||||0.06|0|bundled")});
        }
        QCOMPARE(readTestFile(user), content);

        // The same file in place of the shipped one: the built-in rules stand in.
        QString shippedProblems;
        // On refusal of the shipped file, the four built-ins replace it.
        const IntegrationTimeLimitRules fallback = loadIntegrationTimeRules(user, QString(), &shippedProblems);
        QCOMPARE(shippedProblems, warning);
        if (!warning.isEmpty())
            QCOMPARE(describe(fallback), describe(builtInIntegrationTimeRules()));
    }

    // A rule whose limits leave no valid integration time (not finite, not
    // above 0, minimum above the maximum or above the longest time any
    // spectrometer takes) is refused with a warning naming it; the device
    // then gets the shipped rule, and the other rules of the file stay.
    void rulesWithImpossibleLimitsAreRefused_data()
    {
        // The named part quotes each limit as written in the file, including 1e400 and nan, and
        // shows - for a limit that is absent.
        QTest::addColumn<QString>("attributes");
        QTest::addColumn<QString>("named");
        QTest::newRow("minimum 1e300") << "minMs=\"1e300\"" << "(min=1e300, max=-)";
        QTest::newRow("minimum above maximum") << "minMs=\"500\" maxMs=\"20\"" << "(min=500, max=20)";
        QTest::newRow("negative minimum") << "minMs=\"-1\"" << "(min=-1, max=-)";
        QTest::newRow("negative maximum") << "maxMs=\"-100\"" << "(min=-, max=-100)";
        QTest::newRow("infinite maximum") << "minMs=\"1\" maxMs=\"inf\"" << "(min=1, max=inf)";
        QTest::newRow("NaN minimum") << "minMs=\"nan\"" << "(min=nan, max=-)";
        // 1e400 is beyond the range of a double and is refused like the infinite cases.
        QTest::newRow("minimum beyond a double") << "minMs=\"1e400\"" << "(min=1e400, max=-)";
    }
    void rulesWithImpossibleLimitsAreRefused()
    {
        QFETCH(QString, attributes);
        QFETCH(QString, named);
        TestSandbox box;
        const QString user = writeFile(box.path(QStringLiteral("spectrometer_integration_rules.xml")),
                                       QStringLiteral("<M>\n<Rule vendor=\"veltrix\" prefix=\"VX\" %1/>\n"
                                                      "<Model vendor=\"acme\" model=\"A\" minMs=\"3\"/>\n</M>\n")
                                           .arg(attributes)
                                           .toUtf8());
        QString problems;
        // Uses the real shipped file, so the veltrix device falls back to the bundled vendor rule
        // once the user rule is gone.
        const IntegrationTimeLimitRules rules =
            loadIntegrationTimeRules(shippedIntegrationTimeRulesPath(), user, &problems);
        QCOMPARE(problems, QStringLiteral("spectrometer_integration_rules.xml 规则 <Rule vendor=veltrix prefix=VX>"
                                          "(第2行) 的积分时间限值无效%1，已忽略；").arg(named));
        QCOMPARE(rules.last().model, QStringLiteral("A")); // the sound rule of the file is kept
        // No user rule for veltrix may remain, which shows the refused rule was dropped, not
        // clamped.
        for (const auto &r : rules)
            QVERIFY(r.source != QStringLiteral("user") || r.vendor != QStringLiteral("veltrix"));

        const IntegrationTimeLimits limits =
            lookupIntegrationTimeLimits(rules, "veltrix", "VX000001", QString(), 0.01, 200000.0);
        // The device's 0.01 to 200000 is narrowed by the bundled veltrix rule to 0.06 to 100000.
        QCOMPARE(limits.minMs, 0.06);
        QCOMPARE(limits.maxMs, 100000.0);
        QCOMPARE(limits.ruleLabel, QStringLiteral("bundled:veltrix"));
    }

    // Both files give oceandirect USB4000 a vendor-and-model rule, the shipped one through its
    // enclosing Vendor; the user copy wins, model comparison ignores case, and the label quotes
    // the user's lowercase spelling. Device 3.8 to 10000 becomes 20 to 5000.
    void userRulesWinTies()
    {
        TestSandbox box;
        const QString shipped = writeFile(box.path(QStringLiteral("shipped.xml")),
                                          "<M><Vendor id=\"oceandirect\"><Model model=\"USB4000\" "
                                          "minIntegrationMs=\"3.8\"/></Vendor></M>");
        const QString user = writeFile(box.path(QStringLiteral("user.xml")),
                                       "<M><Model vendor=\"oceandirect\" model=\"usb4000\" minIntegrationMs=\"20\" "
                                       "maxIntegrationMs=\"5000\"/></M>");
        // No problems pointer is passed, so loading also works without one.
        const IntegrationTimeLimitRules rules = loadIntegrationTimeRules(shipped, user);
        const IntegrationTimeLimits l =
            lookupIntegrationTimeLimits(rules, "oceandirect", "USB4F0001", "USB4000", 3.8, 10000);
        QCOMPARE(l.minMs, 20.0);
        QCOMPARE(l.maxMs, 5000.0);
        QCOMPARE(l.ruleLabel, QStringLiteral("user:usb4000"));
    }

    // The shipped file lacks its closing tag and the user file's folder does not exist; the logged
    // loader must emit exactly one warning and one info line.
    void loggedLoadReportsProblemsAndSources()
    {
        TestSandbox box;
        const QString shipped = writeFile(box.path(QStringLiteral("spectrometer_models.xml")), "<M><Default minMs=\"1\"/>");
        const QString user = box.path(QStringLiteral("absent/spectrometer_integration_rules.xml"));
        LogCapture log;
        const IntegrationTimeLimitRules rules = loadIntegrationTimeRulesLogged(shipped, user);
        // Four rules: the built-ins standing in for the broken shipped file.
        QCOMPARE(rules.size(), 4);
        const QStringList warnings = log.messages(QtWarningMsg);
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().startsWith(QStringLiteral("[PROFILE] 型号目录加载提示: spectrometer_models.xml 解析失败(")),
                 qPrintable(warnings.first()));
        const QStringList infos = log.messages(QtInfoMsg);
        QCOMPARE(infos.size(), 1);
        QVERIFY(infos.first().startsWith(QStringLiteral("[PROFILE] integration-time rules: ")));
        QVERIFY(infos.first().contains(QStringLiteral("builtin=4")));
        // A missing user file raises no warning; the info line lists it as missing with 0 rules.
        QVERIFY(infos.first().contains(user + QStringLiteral(" (missing, 0 rules)")));
    }

    // Shipped rules sit beside the executable and user rules in the writable app-local data
    // folder, each under config/.
    void pathsOfTheTwoFiles()
    {
        QCOMPARE(shippedIntegrationTimeRulesPath(),
                 QCoreApplication::applicationDirPath() + QStringLiteral("/config/spectrometer_models.xml"));
        QVERIFY(userIntegrationTimeRulesPath().endsWith(QStringLiteral("/config/spectrometer_integration_rules.xml")));
        QVERIFY(userIntegrationTimeRulesPath().startsWith(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)));
    }

    // ---- the shipped file ------------------------------------------------------

    void shippedFileLoadsAndKeepsTheBuiltInOutcomes_data()
    {
        // The shipped file must reproduce the built-in outcomes with bundled labels and add
        // per-model minimums that outrank the serial-prefix rules.
        QTest::addColumn<QString>("vendor");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("model");
        QTest::addColumn<double>("deviceMin");
        QTest::addColumn<double>("deviceMax");
        QTest::addColumn<double>("minMs");
        QTest::addColumn<double>("maxMs");
        QTest::addColumn<QString>("label");
        QTest::newRow("QE serial") << "oceandirect" << "QEB1234" << "" << 3.8 << 0.0 << 8.0 << 0.0 << "bundled:QE";
        QTest::newRow("USB2 serial") << "oceandirect" << "USB2+H1" << "" << 0.0 << 0.0 << 1.0 << 0.0 << "bundled:USB2";
        QTest::newRow("veltrix") << "veltrix" << "VX-1" << "" << 0.01 << 200000.0 << 0.06 << 100000.0
                                 << "bundled:veltrix";
        QTest::newRow("other device") << "acme" << "Z1" << "" << 0.0 << 0.0 << 1.0 << 0.0 << "bundled:default";
        // Published minimums by model name.
        QTest::newRow("QE Pro") << "oceandirect" << "QEP00042" << "QE Pro" << 4.0 << 3600000.0 << 8.0 << 3600000.0
                                << "bundled:QE Pro";
        // Model match ignores case, so usb4000 finds the USB4000 rule; the next row reaches the
        // same 3.8 through the USB4 serial prefix instead.
        QTest::newRow("USB4000 by model") << "oceandirect" << "X1" << "usb4000" << 0.0 << 0.0 << 3.8 << 0.0
                                          << "bundled:USB4000";
        QTest::newRow("USB4000 by serial") << "oceandirect" << "USB4F01234" << "" << 0.0 << 0.0 << 3.8 << 0.0
                                           << "bundled:USB4";
        // The model rule outranks the USB2 prefix that the serial also fits, giving 3.0 instead of
        // 1.0.
        QTest::newRow("USB2000 beats the USB2 prefix") << "oceandirect" << "USB2G123" << "USB2000" << 0.0 << 0.0
                                                       << 3.0 << 0.0 << "bundled:USB2000";
        QTest::newRow("Maya2000 Pro") << "oceandirect" << "MAYP11111" << "" << 0.0 << 5000.0 << 7.2 << 5000.0
                                      << "bundled:MAYP";
        QTest::newRow("Flame-S") << "oceandirect" << "FLMS01234" << "Flame-S" << 0.0 << 0.0 << 1.0 << 0.0
                                 << "bundled:Flame-S";
        // The device's own 0.01 minimum stands, so the Ocean FX rule sets no minimum above it.
        QTest::newRow("Ocean FX keeps its own minimum") << "oceandirect" << "OFX1" << "Ocean FX" << 0.01 << 10000.0
                                                        << 0.01 << 10000.0 << "bundled:Ocean FX";
    }
    // Loads only the shipped file with no user file: it must parse without problems, and each rule
    // must carry the bundled source.
    void shippedFileLoadsAndKeepsTheBuiltInOutcomes()
    {
        QFETCH(QString, vendor);
        QFETCH(QString, serial);
        QFETCH(QString, model);
        QFETCH(double, deviceMin);
        QFETCH(double, deviceMax);
        QFETCH(double, minMs);
        QFETCH(double, maxMs);
        QFETCH(QString, label);
        QString problems;
        const IntegrationTimeLimitRules rules =
            loadIntegrationTimeRules(shippedIntegrationTimeRulesPath(), QString(), &problems);
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        for (const auto &r : rules)
            QCOMPARE(r.source, QStringLiteral("bundled"));
        const IntegrationTimeLimits l = lookupIntegrationTimeLimits(rules, vendor, serial, model, deviceMin, deviceMax);
        QCOMPARE(l.minMs, minMs);
        QCOMPARE(l.maxMs, maxMs);
        QCOMPARE(l.ruleLabel, label);
    }
};

ORV_TEST_GUILESS_MAIN(TestIntegrationTimeLimits)
#include "tst_integrationtimelimits.moc"
