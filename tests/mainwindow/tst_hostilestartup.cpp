#include "mainwindow/MainWindow.h"
#include "spectrometer/DeviceProfileStore.h"
#include "spectrometer/IntegrationTimeLimits.h"
#include "spectrometer/ProfileFileIo.h"
#include "tests/support/HostileFiles.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScriptedModal.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QCryptographicHash>
#include <QFile>
#include <QPlainTextEdit>

// The real main window with one simulated spectrometer, started over a
// profile folder and a config folder full of damaged and hostile files: a
// dark.csv of 10 million rows, a white reference holding NaN, a profile.ini
// of impossible settings, integration-time rules nested 100,000 levels deep
// or with a minimum above any maximum. The window comes up with every file
// refused in plain words, nothing of the files changed, and the memory the
// start took bounded. (How long the start takes is measured by
// bench/bench_startup.)
namespace {

void setSimulatedDevice(const QByteArray &device)
{
    qputenv("ORVANTA_SIM_VELTRIX_DEVICES", device);
    qunsetenv("ORVANTA_SIM_VELTRIX_FAULTS");
}

// The profile the device gets at its first start.
DeviceProfile firstRun(const QByteArray &device)
{
    setSimulatedDevice(device);
    MainWindow w;
    w.initDevice(nullptr, nullptr);
    return w.currentDeviceProfile();
}

// The process's resident memory in kB ("VmRSS") or its peak since the last
// reset ("VmHWM").
qint64 memoryKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

bool resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

QByteArray sha256(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result() : QByteArray();
}

QString runtimeLog(MainWindow &w) { return w.runtimeLogView()->toPlainText(); }

} // namespace

class TestHostileStartup : public QObject
{
    Q_OBJECT
private slots:
    void everyHostileFileAtOnce()
    {
        const DeviceProfile first = firstRun("HOST01:VX-2048");
        QVERIFY(QFile::exists(first.profileIniPath));

        QVERIFY(HostileFiles::writeHugeCorrectionCsv(first.darkPath, 10'000'000));
        QList<double> wavelengths;
        for (int i = 0; i < 2048; ++i)
            wavelengths.append(200.0 + 900.0 * i / 2047.0);
        QList<double> withNan(2048, 3000.0);
        withNan[1000] = qQNaN();
        QVERIFY(writeCorrectionCsv(first.referencePath, 10.0, wavelengths, withNan));
        QVERIFY(HostileFiles::writeHostileProfileValues(first.profileIniPath));
        const QString rules = userIntegrationTimeRulesPath();
        writeTestFile(rules, HostileFiles::deeplyNestedRules(100000));

        const qint64 darkSize = QFileInfo(first.darkPath).size();
        QVERIFY(darkSize > 120'000'000);
        const QByteArray darkHash = sha256(first.darkPath);
        const QByteArray reference = readTestFile(first.referencePath);
        const QByteArray rulesBytes = readTestFile(rules);

        ScriptedModal modal;
        LogCapture log;
        QVERIFY(resetPeakMemory());
        const qint64 before = memoryKb("VmRSS:");
        MainWindow w;
        w.initDevice(nullptr, nullptr);
        const qint64 peak = memoryKb("VmHWM:");

        // The window is up with the device, nothing was asked of the operator.
        QVERIFY(w.isVisible());
        QCOMPARE(w.currentSerialNumber(), QStringLiteral("HOST01"));
        QCOMPARE(modal.count(), 0);
        // The start took far less memory than the dark file's size (reading
        // it used to cost 2.1 GB); a second window over sound files takes
        // about 5 MB here.
        QVERIFY2(peak - before < 64 * 1024, qPrintable(QStringLiteral("%1 kB more").arg(peak - before)));

        const DeviceEntry entry = w.devices().value(QStringLiteral("HOST01"));
        // The dark: refused on its size, never read.
        QVERIFY(entry.info.dark_data.isEmpty());
        QCOMPARE(entry.darkStatus, QStringLiteral("未采集"));
        QVERIFY(!entry.profile.hasDark);
        QVERIFY(runtimeLog(w).contains(QStringLiteral("[系统] 加载暗背景数据文件错误")));
        QVERIFY(log.containsFragment(
            QStringLiteral("[DARK_LOAD] %1 not used: %2 bytes, more than 2048 rows can take (the spectrometer has "
                           "2048 pixels)").arg(first.darkPath).arg(darkSize)));
        QVERIFY(log.containsFragment(
            QStringLiteral("[PROFILE] 档案数据文件无效，未使用: %1 (%2 bytes, more than 2048 points can take)")
                .arg(first.darkPath).arg(darkSize)));
        // The reference: refused for its NaN.
        QVERIFY(entry.info.reference_data.isEmpty());
        QVERIFY(!entry.profile.hasReference);
        QVERIFY(runtimeLog(w).contains(QStringLiteral("[系统] 白参考文件数据无效(含NaN或无穷大),已忽略")));
        // The profile: the device's values, said once, written back.
        QCOMPARE(log.count(QStringLiteral("[PROFILE] 设备档案有损坏或超出范围的项")), 1);
        QCOMPARE(entry.info.averaging, 1);
        QCOMPARE(entry.info.smoothing, 0);
        QCOMPARE(entry.info.integration_time, 10.0);
        QCOMPARE(entry.profile.displayStartNm, 200.0);
        QCOMPARE(entry.profile.tecSetpointC, -10.0);
        ProfileFileIo::IniReader stored(first.profileIniPath);
        QCOMPARE(stored.value(QStringLiteral("Acquisition/averaging")).toInt(), 1);
        QCOMPARE(stored.value(QStringLiteral("Acquisition/integrationTimeMs")).toDouble(), 10.0);
        QCOMPARE(stored.value(QStringLiteral("Display/endNm")).toDouble(), 1100.0);
        // The rules: the rule file's usual warning, the shipped rules apply.
        QVERIFY(log.contains(QStringLiteral("[PROFILE] 型号目录加载提示: spectrometer_integration_rules.xml "
                                            "解析失败(第1行): 元素嵌套超过32层；")));
        QCOMPARE(entry.info.min_integration_time, 0.06);
        QCOMPARE(entry.info.max_integration_time, 100000.0);

        // Every hostile file is where it was, as it was.
        QCOMPARE(QFileInfo(first.darkPath).size(), darkSize);
        QCOMPARE(sha256(first.darkPath), darkHash);
        QCOMPARE(readTestFile(first.referencePath), reference);
        QCOMPARE(readTestFile(rules), rulesBytes);
        QFile::remove(first.darkPath);
    }

    // A user rule that leaves no integration time (a minimum above any
    // maximum) is refused with a warning naming it; the device gets the
    // shipped limits and a time within them.
    void impossibleUserRuleFallsBackToTheShippedRules()
    {
        setSimulatedDevice("HOST02:VX-2048");
        const QString rules = userIntegrationTimeRulesPath();
        const QByteArray content = "<Rules>\n  <Rule vendor=\"veltrix\" minMs=\"1e300\"/>\n</Rules>\n";
        writeTestFile(rules, content);
        LogCapture log;
        MainWindow w;
        w.initDevice(nullptr, nullptr);
        QVERIFY(w.isVisible());
        QVERIFY2(log.contains(QStringLiteral("[PROFILE] 型号目录加载提示: spectrometer_integration_rules.xml 规则 "
                                             "<Rule vendor=veltrix>(第2行) 的积分时间限值无效(min=1e300, max=-)，已忽略；")),
                 qPrintable(log.messages(QtWarningMsg).join(QLatin1Char('\n'))));
        const SpectrumCommon::device_info *active = w.activeDeviceInfo();
        QVERIFY(active);
        QCOMPARE(active->min_integration_time, 0.06);
        QCOMPARE(active->max_integration_time, 100000.0);
        QVERIFY(active->integration_time >= 0.06 && active->integration_time <= 100000.0);
        QCOMPARE(readTestFile(rules), content);
        QFile::remove(rules);
    }
};

ORV_TEST_MAIN(TestHostileStartup)
#include "tst_hostilestartup.moc"
