// The probe panel and its dialog against the simulated relay box (a
// libmodbus RTU slave, address 254 as the panel's default, on a
// pseudo-terminal named COM9): connect, automatic connect, disconnect, the
// safe-disconnect check of the dialog, the exit shutdown, relay commands
// that wait, manual relays, the poll, the EQE page's position selector, the
// self-test, settings and the destructor. Every test that switches a relay
// on ends with the box's own log showing every relay off.
#include "app/AppPaths.h"
#include "platform/SeariWrapper.h"
#include "probe/IndicatorLabel.h"
#include "probe/ProbeControlDialog.h"
#include "probe/ProbeDeviceForm.h"
#include "probe/ProbeModbus.h"
#include "tests/probe/RelayBoxProcess.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScriptedModal.h"
#include "tests/support/TestMain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <limits>
#include <memory>

using O = ProbeControlOwner;

namespace {

QString settingsFile()
{
    // init removes this file, so each test starts from the panel's defaults unless it writes the
    // file first.
    return QDir(appPaths().configDir()).filePath(QStringLiteral("setting_probe.ini"));
}

// A panel with its log lines ("level text") and owner changes recorded.
class Panel
{
public:
    // Each connection uses the form as its context, so the lambdas are disconnected when the form
    // is destroyed.
    Panel()
    {
        form = std::make_unique<ProbeDeviceForm>();
        QObject::connect(form.get(), &ProbeDeviceForm::logMessage, form.get(),
                         [this](SpectrumCommon::LOG_LEVEL level, const QString &model, const QString &text) {
                             // A wrong model name fails the running test from inside the slot.
                             QCOMPARE(model, QStringLiteral("探针台"));
                             // Stored as "level text", with the level as a number. For example, 0
                             // is used for the connect message and 2 for faults.
                             logs << QStringLiteral("%1 %2").arg(int(level)).arg(text);
                         });
        QObject::connect(form.get(), &ProbeDeviceForm::controlOwnerChanged, form.get(),
                         [this](ProbeControlOwner o) { owners << int(o); });
        QObject::connect(form.get(), &ProbeDeviceForm::probeConnectionChanged, form.get(),
                         [this](bool on, const QString &port) {
                             // "1 COM9" on a connect; "0 " with an empty port on a disconnect or a
                             // failed connect.
                             connections << QStringLiteral("%1 %2").arg(int(on)).arg(port);
                         });
    }
    // The panel goes first: its destructor may still log (a failed
    // switch-off at exit) into the lists below.
    ~Panel() { form.reset(); }
    // Not copyable, because the lambdas capture this.
    Panel(const Panel &) = delete;
    Panel &operator=(const Panel &) = delete;

    ProbeDeviceForm *operator->() const { return form.get(); }
    ProbeDeviceForm *get() const { return form.get(); }

    template <typename T>
    T *child(const QString &name) const
    {
        // qFatal stops the whole run on a missing name instead of letting a later call dereference
        // null.
        T *w = form->findChild<T *>(name);
        if (!w)
            qFatal("no child %s", qPrintable(name));
        return w;
    }
    QToolButton *openButton() const { return child<QToolButton>(QStringLiteral("toolButtonSerialOpen")); }
    QToolButton *closeButton() const { return child<QToolButton>(QStringLiteral("toolButtonSerialClose")); }
    QCheckBox *relayBox(int n) const { return child<QCheckBox>(QStringLiteral("RelayCheckBox%1").arg(n)); }
    IndicatorLabel *lamp(int n) const { return child<IndicatorLabel>(QStringLiteral("labelProbe_%1").arg(n)); }
    QLabel *error() const { return child<QLabel>(QStringLiteral("ProbeRelayError")); }
    QString banner() const { return child<QLabel>(QStringLiteral("ProbeConnectionStatus"))->text(); }
    QString bannerState() const
    {
        return child<QFrame>(QStringLiteral("ProbeConnectionBanner"))->property("connectionState").toString();
    }
    QTimer *poll() const { return child<QTimer>(QStringLiteral("ProbePollTimer")); }
    // Builds the displayed mask from all 16 check boxes, bit n-1 for box n. Hidden boxes beyond
    // the channel count still exist and are read.
    int checkedRelays() const
    {
        int mask = 0;
        for (int n = 1; n <= 16; ++n)
            mask |= relayBox(n)->isChecked() ? 1 << (n - 1) : 0;
        return mask;
    }
    bool hasLog(const QString &line) const { return logs.contains(line); }

    // Declared before the lists, so without the reset in the destructor the form would outlive
    // them.
    std::unique_ptr<ProbeDeviceForm> form;
    QStringList logs;
    QList<int> owners;
    QStringList connections;
};

// Counts frames the box logged as writes, single or multiple, and ignores reads. Two counts can
// then show that no relay command went out.
int relayWrites(const QStringList &frames)
{
    int n = 0;
    for (const QString &f : frames)
        n += f.startsWith(QLatin1String("write")) ? 1 : 0;
    return n;
}

// Runs `f` while the command thread waits inside the result signal of a
// command: `trigger` is queued, and until `f` returns nothing leaves the
// queue and no later result arrives. False when no result came.
bool whileStationHeld(ProbeStation *station, const ProbeCommand &trigger, const std::function<void()> &f)
{
    // Context object for the connection, so it is dropped when this function returns even if no
    // result came.
    QObject gate;
    bool ran = false;
    // The station's thread stays blocked in its emit until f returns on this thread, which
    // requires it to emit from another thread. SingleShotConnection lets only the first result be
    // held.
    QObject::connect(
        station, &ProbeStation::probeCommandFinished, &gate,
        [&] {
            ran = true;
            f();
        },
        Qt::ConnectionType(Qt::BlockingQueuedConnection | Qt::SingleShotConnection));
    station->enqueueProbeCommand(trigger);   // refused when the poll has filled the queue: any result does
    // qWaitFor runs the event loop, which the queued call needs in order to run here; it gives up
    // after 5 s.
    return QTest::qWaitFor([&] { return ran; }, 5000);
}

// Saves a picture of `w` into $ORV_SCREENSHOT_DIR when set, else into the
// test's sandbox home.
void saveShot(QWidget *w, const QString &name)
{
    QString folder = qEnvironmentVariable("ORV_SCREENSHOT_DIR");
    if (folder.isEmpty())
        folder = QDir::homePath();
    // Shown and exposed first, so grab paints the laid-out widget.
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QTest::qWait(50);
    // A QVERIFY failure here only leaves this helper; the calling test carries on.
    QVERIFY(w->grab().save(QDir(folder).filePath(name)));
}

} // namespace

class TestProbePanel : public QObject
{
    Q_OBJECT

    std::unique_ptr<RelayBoxProcess> m_box;

    void startBox(const QStringList &settings = {})
    {
        // Settings such as "relays=0x03", "stuck=2:on", "coils=16" or "address=1" set up the
        // simulated box before it starts.
        m_box = std::make_unique<RelayBoxProcess>(settings);
        QVERIFY2(m_box->start(), qPrintable(m_box->errorString()));
    }

    // Connects through the panel's button; the box must answer.
    void connectPanel(Panel &p)
    {
        QCOMPARE(p->currentPortName(), QStringLiteral("COM9"));
        // Connecting finishes inside the click, so the state can be checked right after.
        p.openButton()->click();
        QVERIFY(p->isProbeConnected());
        QVERIFY(p->station());
    }

private slots:
    void initTestCase() { qputenv("ORVANTA_PORTS_CONFIG", "/nonexistent/ports.ini"); }

    void init()
    {
        // Each test starts without saved settings, with no serial map and with autoscan off.
        QFile::remove(settingsFile());
        qunsetenv("ORVANTA_SERIAL_MAP");
        qputenv("ORVANTA_SERIAL_AUTOSCAN", "0");
    }

    void cleanup()
    {
        // Stopping the simulator is checked, so a test that leaves it unable to stop still fails.
        if (m_box)
            QVERIFY(m_box->sim().stop());
        m_box.reset();
    }

    // ---- connect and disconnect --------------------------------------------

    void connectSwitchesEverythingOffAndDisconnects()
    {
        startBox({QStringLiteral("relays=0x03")});   // relays left on by someone
        Panel p;
        connectPanel(p);
        // relays() is the box's live state; loggedRelays() is the state according to the box's own
        // log. Both must be 0 after the connect's all-off.
        QCOMPARE(m_box->relays(), 0);
        QCOMPARE(m_box->loggedRelays(), 0);
        QCOMPARE(p.banner(), QStringLiteral("串口连接成功 · COM9"));
        QCOMPARE(p.bannerState(), QStringLiteral("connected"));
        QVERIFY(p.hasLog(QStringLiteral("0 设备已连接")));
        QCOMPARE(p.connections, QStringList{"1 COM9"});
        QVERIFY(p.poll()->isActive());
        // The poll rereads the box every 200 ms while connected.
        QCOMPARE(p.poll()->interval(), 200);
        QVERIFY(!p.child<QComboBox>(QStringLiteral("comboBoxProbeSerialPorts"))->isEnabled());
        QVERIFY(!p.child<QComboBox>(QStringLiteral("comboBoxProbeChannels"))->isEnabled());
        QVERIFY(!p.child<QLineEdit>(QStringLiteral("lineEditProbeDeviceID"))->isEnabled());
        QVERIFY(!p.openButton()->isEnabled());
        QVERIFY(p.closeButton()->isEnabled());
        QVERIFY(p.relayBox(1)->isEnabled());
        QVERIFY(p.child<QPushButton>(QStringLiteral("ProbeSelfTestButton"))->isEnabled());
        // The connect reads, switches all coils off and reads again, all addressed to 254.
        QCOMPARE(m_box->frames().mid(0, 3),
                 (QStringList{frameText("read", ProbeModbus::readCoilsRequest(254, 8)),
                              frameText("write-multiple", ProbeModbus::writeAllCoilsRequest(254, 8, false)),
                              frameText("read", ProbeModbus::readCoilsRequest(254, 8))}));

        p.closeButton()->click();
        QVERIFY(!p->isProbeConnected());
        // The station is destroyed on disconnect, not just stopped.
        QVERIFY(!p->station());
        QVERIFY(!p.poll()->isActive());
        QCOMPARE(p.banner(), QStringLiteral("未连接"));
        QCOMPARE(p.bannerState(), QStringLiteral("disconnected"));
        QVERIFY(p.hasLog(QStringLiteral("0 串口已关闭")));
        QCOMPARE(p.connections.last(), QStringLiteral("0 "));
        QVERIFY(p.openButton()->isEnabled());
        QVERIFY(p.child<QLineEdit>(QStringLiteral("lineEditProbeDeviceID"))->isEnabled());
        QVERIFY(!p.relayBox(1)->isEnabled());
        // Opening COM9 again succeeds only if the panel really released it.
        SeariWrapper other;   // the port is really closed
        QVERIFY(other.open("COM9", 9600));
        QCOMPARE(m_box->loggedRelays(), 0);
    }

    void connectFailures()
    {
        {
            // Scoped, so this panel is destroyed before the box starts and the next panel finds
            // the port.
            Panel p;   // no port at all
            p.openButton()->click();
            QCOMPARE(p.banner(), QStringLiteral("未发现可用串口"));
            QCOMPARE(p.bannerState(), QStringLiteral("error"));
            QVERIFY(p.hasLog(QStringLiteral("1 未发现探针串口设备")));
            QCOMPARE(p.connections, QStringList{"0 "});
        }
        startBox({QStringLiteral("address=1")});   // a box that does not answer to 254
        Panel p;
        // "Custom" is not a usable rate, so the port fails to open at all.
        p.child<QComboBox>(QStringLiteral("comboBoxProbeSerialBaudRate"))->setCurrentText(QStringLiteral("Custom"));
        p.openButton()->click();
        QCOMPARE(p.banner(), QStringLiteral("串口打开失败"));
        QVERIFY(p.hasLog(QStringLiteral("1 打开串口设备失败")));
        p.child<QComboBox>(QStringLiteral("comboBoxProbeSerialBaudRate"))->setCurrentText(QStringLiteral("9600"));
        p.openButton()->click();
        // The port opens at 9600, but nothing answers to 254, so the connect stops at "not found"
        // and closes the port again.
        QCOMPARE(p.banner(), QStringLiteral("未发现探针台控制器"));
        QVERIFY(p.hasLog(QStringLiteral("1 未发现设备")));
        QCOMPARE(p.connections, (QStringList{"0 ", "0 "}));
        QVERIFY(!p->station());
        QVERIFY(!p->isProbeConnected());
        SeariWrapper other;
        QVERIFY(other.open("COM9", 9600));   // closed again
        QVERIFY(p.openButton()->isEnabled());
    }

    // The slave address is never the broadcast 0 (every box switches, none
    // answers, the panel shows relays off that are on) nor above 255: the
    // field cannot be typed to it, a connect with such a text opens and
    // sends nothing and says why, and while connected the field is locked
    // and every command goes to the address the connect checked.
    void addressIsCheckedAndFixedWhileConnected()
    {
        startBox();   // address 254
        Panel p;
        auto *field = p.child<QLineEdit>(QStringLiteral("lineEditProbeDeviceID"));
        field->clear();
        // The validator rejects the keystroke "0" outright, leaving the field empty.
        QTest::keyClicks(field, QStringLiteral("0"));
        QCOMPARE(field->text(), QString());
        QTest::keyClicks(field, QStringLiteral("300"));
        // The third digit would make 300, so it is refused and "30" stays.
        QCOMPARE(field->text(), QStringLiteral("30"));

        for (const QString &text : {QString(), QStringLiteral("0"), QStringLiteral("256")}) {
            // setText bypasses the validator, so the connect must check the text itself.
            field->setText(text);   // what a program or an old file may still put there
            p.logs.clear();
            p.openButton()->click();
            QVERIFY(!p->isProbeConnected());
            QVERIFY(!p->station());
            QCOMPARE(p.banner(), QStringLiteral("设备地址无效，请输入 1-255"));
            QCOMPARE(p.bannerState(), QStringLiteral("error"));
            // The log line quotes the refused text; for the empty text the quotes hold nothing.
            QCOMPARE(p.logs, QStringList{QStringLiteral("1 设备地址“%1”无效（应为 1-255），未连接").arg(text)});
            QCOMPARE(p.connections.last(), QStringLiteral("0 "));
            QVERIFY(p.openButton()->isEnabled());
        }
        saveShot(p.get(), QStringLiteral("probe_address_refused.png"));
        // The box logged no frame, so nothing was sent for any of the refused addresses.
        QVERIFY(m_box->frames().isEmpty());
        {
            SeariWrapper other;   // the port was not even opened
            QVERIFY(other.open("COM9", 9600));
        }

        field->setText(QStringLiteral("254"));
        connectPanel(p);
        QVERIFY(!field->isEnabled());
        saveShot(p.get(), QStringLiteral("probe_connected_address_fixed.png"));
        // Writing to the disabled field changes its text but not the address in use.
        field->setText(QStringLiteral("0"));   // a locked field made to say something else
        p.relayBox(3)->click();
        QCOMPARE(m_box->relays(), 0x04);
        QVERIFY(p.relayBox(3)->isChecked());
        p.relayBox(3)->click();
        QCOMPARE(m_box->relays(), 0);
        QVERIFY(!p.relayBox(3)->isChecked());
        // The poll is stopped so the frame list no longer grows while it is checked.
        p.poll()->stop();
        for (const QString &frame : m_box->frames())
            QCOMPARE(frame.section(QLatin1Char(' '), 1, 1), QStringLiteral("FE"));
        QVERIFY(p.error()->isHidden());

        field->setText(QStringLiteral("254"));
        p.closeButton()->click();
        QVERIFY(!p->isProbeConnected());
        QVERIFY(field->isEnabled());
        QCOMPARE(m_box->loggedRelays(), 0);
    }

    void relayStuckOnAtConnect()
    {
        // Relay 2 stays on whatever is commanded, so the connect's all-off cannot be confirmed.
        startBox({QStringLiteral("stuck=2:on")});
        Panel p;
        connectPanel(p);
        // The panel stays connected but in the unconfirmed state, with every relay control
        // disabled except disconnect.
        QCOMPARE(p->controlOwner(), O::SafetyUnconfirmed);
        QCOMPARE(p.bannerState(), QStringLiteral("error"));
        QCOMPARE(p.banner(), QStringLiteral("已连接，但继电器安全状态未确认 · COM9"));
        QCOMPARE(p.error()->text(), QStringLiteral("连接后无法确认全部继电器已断开"));
        QVERIFY(p.hasLog(QStringLiteral("2 连接后无法确认全部继电器已断开")));
        QCOMPARE(p.connections, QStringList{"1 COM9"});
        QVERIFY(!p.relayBox(1)->isEnabled());
        QVERIFY(!p.child<QPushButton>(QStringLiteral("ProbeAllOnButton"))->isEnabled());
        QVERIFY(p.closeButton()->isEnabled());
        auto *owner = p.child<QLabel>(QStringLiteral("ProbeControlOwner"));
        QCOMPARE(owner->text(), QStringLiteral("控制状态：安全状态未确认"));
        QCOMPARE(owner->property("controlState").toString(), QStringLiteral("fault"));

        // Disconnect cannot confirm either: the port stays open.
        p.closeButton()->click();
        QVERIFY(p->isProbeConnected());
        QVERIFY(p.poll()->isActive());
        QCOMPARE(p.error()->text(), QStringLiteral("无法确认全部继电器已断开，串口保持连接"));
        QVERIFY(p.hasLog(QStringLiteral("2 关闭串口前无法确认继电器已全部断开，已取消断开")));

        // The relay is freed: disconnect works, the owner stays unconfirmed
        // until a connect confirms all off.
        QVERIFY(m_box->set(QStringLiteral("stuck=")));
        p.closeButton()->click();
        QVERIFY(!p->isProbeConnected());
        // A disconnect that switches off does not clear the unconfirmed state; only the next
        // connect, which confirms all off, returns it to Idle.
        QCOMPARE(p->controlOwner(), O::SafetyUnconfirmed);
        p.owners.clear();
        p.openButton()->click();
        QCOMPARE(p->controlOwner(), O::Idle);
        // Exactly one owner change is reported on that connect.
        QCOMPARE(p.owners, QList<int>{int(O::Idle)});
        QCOMPARE(owner->property("controlState").toString(), QStringLiteral("normal"));
        QVERIFY(p.relayBox(1)->isEnabled());
        QCOMPARE(m_box->loggedRelays(), 0);
    }

    void disconnectWhileTheBoxIsSilent()
    {
        startBox();
        Panel p;
        connectPanel(p);
        // The box answers no frame at all until clearFaults.
        QVERIFY(m_box->fault(QStringLiteral("silence *")));
        p.closeButton()->click();
        QVERIFY(p->isProbeConnected());
        QVERIFY(p->station());
        QVERIFY(p.poll()->isActive());
        QCOMPARE(p.error()->text(), QStringLiteral("无法确认全部继电器已断开，串口保持连接"));
        // The connect used request ids 1 and 2, so the disconnect's all-off is request 3.
        QVERIFY(p.hasLog(QStringLiteral("2 继电器命令执行失败，请求号: 3")));
        QVERIFY(m_box->clearFaults());
        p.closeButton()->click();
        QVERIFY(!p->isProbeConnected());
    }

    void disconnectAfterTheCableWasPulled()
    {
        startBox();
        Panel p;
        connectPanel(p);
        p.poll()->stop();
        QTest::qWait(50);
        const int before = m_box->frames().size();
        // Closing the pseudo-terminal acts like a pulled cable; the panel must notice by itself
        // within 2 s.
        QVERIFY(m_box->sim().closeLinks(QStringLiteral("pty")));
        QTRY_VERIFY_WITH_TIMEOUT(!p->isProbeConnected(), 2000);
        p.closeButton()->click();
        QVERIFY(!p->station());
        QCOMPARE(p.banner(), QStringLiteral("未连接"));
        // With the link gone, disconnect sends nothing; the frame count is the one taken before
        // the link closed.
        QCOMPARE(m_box->frames().size(), before);   // no relay command tried
    }

    void autoConnect()
    {
        {
            Panel p;
            // With no saved port there is nothing to try; this is logged at level 0, not as a
            // fault.
            QVERIFY(!p->autoConnectProbe());
            QVERIFY(p.hasLog(QStringLiteral("0 自动连接：未保存探针台串口，跳过")));
        }
        {
            QSettings ini(settingsFile(), QSettings::IniFormat);
            ini.setValue(QStringLiteral("Probe/SerialPort"), QStringLiteral("COM9"));
        }
        {
            Panel p;   // COM9 is not there
            QVERIFY(!p->autoConnectProbe());
            QVERIFY(p.hasLog(QStringLiteral("1 自动连接：上次探针台串口 COM9 不存在（可能已拔出）")));
        }
        // A start without the box keeps the port stored for the next one.
        QCOMPARE(QSettings(settingsFile(), QSettings::IniFormat).value(QStringLiteral("Probe/SerialPort")).toString(),
                 QStringLiteral("COM9"));
        // Relay 8 is on when the box starts; the automatic connect switches it off like a manual
        // one.
        startBox({QStringLiteral("relays=0x80")});
        Panel p;
        QVERIFY(p->autoConnectProbe());
        QVERIFY(p.hasLog(QStringLiteral("0 自动连接：探针台 COM9 已连接")));
        // A second call while connected returns true without connecting again.
        QVERIFY(p->autoConnectProbe());   // already open
        QCOMPARE(m_box->loggedRelays(), 0);
    }

    // ---- relay commands that wait ---------------------------------------------

    void requestIdsAndGuards()
    {
        startBox();
        Panel p;
        int states = -1;
        // Refused before queuing, so no request id is used.
        QVERIFY(!p->readRelayStates(&states, 3000));   // not connected: nothing queued
        QVERIFY(p.hasLog(QStringLiteral("0 探针台未连接，跳过继电器操作")));
        QCOMPARE(p->nextRequestId(), quint64(1));
        connectPanel(p);
        // Ids start at 1, and the connect's all-off and read took 1 and 2.
        QCOMPARE(p->nextRequestId(), quint64(3));      // the connect's all-off and read took 1 and 2
        p.logs.clear();
        // A time-out of 0 is refused with the not-connected log line and uses no id.
        QVERIFY(!p->setAllRelaysOff(0));
        QCOMPARE(p.logs, QStringList{"0 探针台未连接，跳过继电器操作"});
        QVERIFY(!p->setRelay(9, true, 3000));
        QVERIFY(!p->selectSingleRelay(0, 3000));
        QVERIFY(!p->readRelayStates(nullptr, 3000));
        // Bad relay numbers and a null out pointer are refused before queuing, so the next id
        // stays 3.
        QCOMPARE(p.logs.mid(1), (QStringList{"1 继电器编号无效: 9", "1 继电器编号无效: 0", "1 继电器状态接收地址无效"}));
        QCOMPARE(p->nextRequestId(), quint64(3));

        // After the highest id the counter skips 0 and goes on at 1.
        p->setNextRequestId(std::numeric_limits<quint64>::max());
        QVERIFY(p->readRelayStates(&states, 3000));
        QCOMPARE(p->nextRequestId(), quint64(1));      // never 0
        QVERIFY(p->selectSingleRelay(8, 3000));
        QCOMPARE(m_box->relays(), 0x80);
        QVERIFY(p->readRelayStates(&states, 3000));
        QCOMPARE(states, 0x80);
        QVERIFY(p->setRelay(8, false, 3000));
        QCOMPARE(m_box->loggedRelays(), 0);
    }

    void waitPausesThePoll()
    {
        startBox();
        Panel p;
        connectPanel(p);
        // Delays the first read by 80 ms, so the wait lasts long enough to look at the poll timer
        // from inside it.
        QVERIFY(m_box->fault(QStringLiteral("delay:80@1 read*")));
        // The read's own result arrives inside the wait, before the signal
        // that ends it: the poll is looked at then.
        bool pollDuringWait = true;
        bool looked = false;
        // The id the next waiting command will take, used to pick out its own status signal.
        const quint64 id = p->nextRequestId();
        QObject context;
        connect(p->station(), &ProbeStation::probeStatusRead, &context, [&](qulonglong requestId, int) {
            if (requestId != id)
                return;
            pollDuringWait = p.poll()->isActive();
            looked = true;
        });
        int states = -1;
        QVERIFY(p->readRelayStates(&states, 3000));
        QVERIFY(looked);
        QVERIFY(!pollDuringWait);
        // The poll resumes after the wait with its 200 ms interval.
        QVERIFY(p.poll()->isActive());
        QCOMPARE(p.poll()->interval(), 200);
        // A stopped poll stays stopped.
        p.poll()->stop();
        QVERIFY(p->readRelayStates(&states, 3000));
        // A poll that was stopped before the wait is not restarted by it.
        QVERIFY(!p.poll()->isActive());
    }

    // A read that times out reports failure and leaves the caller's states
    // alone; its late result only reaches the check boxes. The read waits
    // behind a command whose result the thread is held in, so it cannot
    // finish before its time-out.
    void timeoutAndLateResult()
    {
        startBox();
        Panel p;
        connectPanel(p);
        p.poll()->stop();
        ProbeCommand allOff;
        allOff.command = ProbeCommand::SetAll;
        // The trigger is a SetAll with the default enable, addressed to 254, so holding its result
        // switches nothing on.
        allOff.deviceId = 254;
        int states = -7;
        quint64 id = 0;
        bool result = true;
        int shownAfterTimeout = -1;
        QVERIFY(whileStationHeld(p->station(), allOff, [&] {
            QVERIFY(m_box->set(QStringLiteral("relays=0x05")));
            id = p->nextRequestId();
            // The read is queued behind the held result, so a 40 ms wait must run out.
            result = p->readRelayStates(&states, 40);
            // Taken right after the time-out: the timed-out read has not updated the display yet.
            shownAfterTimeout = p.checkedRelays();
        }));
        QVERIFY(!result);
        QVERIFY(p.hasLog(QStringLiteral("2 继电器命令超时，请求号: %1").arg(id)));
        QCOMPARE(shownAfterTimeout, 0);
        // The late read still reaches the check boxes, nothing else.
        QTRY_COMPARE_WITH_TIMEOUT(p.checkedRelays(), 0x05, 2000);
        // The late result never reaches the caller's variable, which keeps its starting -7.
        QCOMPARE(states, -7);
        QVERIFY(p->confirmAllRelaysOff());
        QCOMPARE(m_box->loggedRelays(), 0);
    }

    // A full queue refuses a waiting command at once, with its request id in
    // the log; it never reaches the box and the poll carries on. The queue is
    // filled while the command thread is held, so nothing can leave it
    // before the request.
    void fullQueue()
    {
        startBox();
        Panel p;
        connectPanel(p);
        QVERIFY(p.poll()->isActive());
        QVERIFY(m_box->fault(QStringLiteral("silence *")));
        ProbeStation *station = p->station();
        ProbeCommand read;
        read.deviceId = 254;
        quint64 id = 0;
        bool refused = false;
        bool pollAfterRefusal = false;
        int queuedAfterRefusal = -1;
        const int writes = relayWrites(m_box->frames());
        QVERIFY(whileStationHeld(station, read, [&] {
            // Enqueues until the station refuses, leaving the queue at its limit.
            while (station->enqueueProbeCommand(read)) {
            }
            id = p->nextRequestId();
            refused = !p->setAllRelaysOff(3000);
            pollAfterRefusal = p.poll()->isActive();
            queuedAfterRefusal = station->queuedCount();
        }));
        QVERIFY(refused);
        QVERIFY(p.hasLog(QStringLiteral("2 继电器命令队列已满，请求号: %1").arg(id)));
        QVERIFY(!p.hasLog(QStringLiteral("2 继电器命令超时，请求号: %1").arg(id)));
        QCOMPARE(queuedAfterRefusal, ProbeStation::kMaxQueued);
        // The refused request still used up its id.
        QCOMPARE(p->nextRequestId(), id + 1);   // the refused request used its id
        QVERIFY(pollAfterRefusal);
        QVERIFY(m_box->clearFaults());
        // Once the box answers again the queue drains; waiting for that keeps the final checks
        // free of queued reads.
        QTRY_COMPARE_WITH_TIMEOUT(station->queuedCount(), 0, 5000);
        QCOMPARE(relayWrites(m_box->frames()), writes);   // the refused all-off was never sent
        QVERIFY(p->confirmAllRelaysOff());
        QCOMPARE(m_box->loggedRelays(), 0);
    }

    // ---- manual control and the poll ---------------------------------------------

    void manualAllRelays()
    {
        startBox({QStringLiteral("coils=16")});
        Panel p;
        // The channel count is set before connecting, because the combo box is locked while
        // connected.
        p.child<QComboBox>(QStringLiteral("comboBoxProbeChannels"))->setCurrentText(QStringLiteral("16"));
        connectPanel(p);
        p.poll()->stop();
        auto *allOn = p.child<QPushButton>(QStringLiteral("ProbeAllOnButton"));
        auto *allOff = p.child<QPushButton>(QStringLiteral("ProbeAllOffButton"));
        p.owners.clear();
        allOn->click();
        QCOMPARE(m_box->relays(), 0xFFFF);
        QCOMPARE(p->lastConfirmedStates(), 0xFFFF);
        QCOMPARE(p.checkedRelays(), 0xFFFF);
        // The all-on takes Manual control and gives it back when it finishes.
        QCOMPARE(p.owners, (QList<int>{int(O::Manual), int(O::Idle)}));
        allOff->click();
        QCOMPARE(m_box->relays(), 0);
        QCOMPARE(p.checkedRelays(), 0);

        // Relay 16 does not switch on: the all-on falls back to a confirmed all-off.
        QVERIFY(m_box->set(QStringLiteral("stuck=16")));
        allOn->click();
        QCOMPARE(m_box->relays(), 0);
        QCOMPARE(p.checkedRelays(), 0);
        QCOMPARE(p.error()->text(), QStringLiteral("全部接通未确认，已执行并确认全部断开"));
        // The confirmed all-off leaves the owner Idle, not unconfirmed.
        QCOMPARE(p->controlOwner(), O::Idle);

        // The box stops answering writes: nothing can be confirmed.
        QVERIFY(m_box->set(QStringLiteral("stuck=")));
        // Only write-multiple frames go unanswered; reads are still answered.
        QVERIFY(m_box->fault(QStringLiteral("silence write-multiple*")));
        allOn->click();
        QCOMPARE(p->controlOwner(), O::SafetyUnconfirmed);
        QCOMPARE(p.error()->text(), QStringLiteral("继电器安全状态无法确认，请检查连接后重新连接探针台"));
        QVERIFY(!allOn->isEnabled());
        QVERIFY(m_box->clearFaults());
        // An exit all-off that is confirmed also clears the unconfirmed state.
        QVERIFY(p->shutdownProbe());   // a confirmed all-off clears it at exit
        QCOMPARE(p->controlOwner(), O::Idle);
        QCOMPARE(m_box->loggedRelays(), 0);
    }

    void manualSingleRelay()
    {
        // Relay 5 never switches on, so its read cannot confirm an on command.
        startBox({QStringLiteral("stuck=5")});
        Panel p;
        connectPanel(p);
        p.poll()->stop();
        p.relayBox(3)->click();
        QCOMPARE(m_box->relays(), 0x04);
        QVERIFY(p.relayBox(3)->isChecked());
        QCOMPARE(p->lastConfirmedStates(), 0x04);
        QVERIFY(p.error()->isHidden());

        // Relay 5 does not switch: the box snaps back to the last confirmed state.
        p.relayBox(5)->click();
        QVERIFY(!p.relayBox(5)->isChecked());
        // The boxes return to the last confirmed mask 0x04, not to what was clicked.
        QCOMPARE(p.checkedRelays(), 0x04);
        QCOMPARE(p.error()->text(), QStringLiteral("继电器 5 状态未确认，已恢复最后一次确认显示"));
        QCOMPARE(p->controlOwner(), O::Idle);

        // Someone else holds the relays: the click is refused and not shown.
        QVERIFY(p->acquireProbeControl(O::SelfTest));
        p->switchRelayManually(2, true);
        // The refused click does not tick the box, and the box is not switched.
        QVERIFY(!p.relayBox(2)->isChecked());
        QCOMPARE(p.error()->text(), QStringLiteral("探针台正在执行其他控制任务"));
        QCOMPARE(m_box->relays(), 0x04);
        QVERIFY(p->releaseProbeControl(O::SelfTest));

        p.relayBox(3)->click();
        // Relay 3 is switched back off, so the box ends with every relay off.
        QVERIFY(!p.relayBox(3)->isChecked());
        QCOMPARE(m_box->loggedRelays(), 0);
    }

    void pollShowsTheBox()
    {
        startBox();
        Panel p;
        connectPanel(p);
        const int writes = relayWrites(m_box->frames());
        // Changes the box's relays without going through the panel; only the poll can bring the
        // change in.
        QVERIFY(m_box->set(QStringLiteral("relays=0x05")));
        QTRY_COMPARE_WITH_TIMEOUT(p.checkedRelays(), 0x05, 2000);
        QCOMPARE(p->lastConfirmedStates(), 0x05);
        QCOMPARE(relayWrites(m_box->frames()), writes);   // the display starts no relay action
        QVERIFY(p->confirmAllRelaysOff());
        QCOMPARE(m_box->loggedRelays(), 0);
    }

    // The EQE page's position selector goes through the owner and a range check.
    void probePositionSelector()
    {
        startBox();
        Panel p;
        // False with the port closed, before any parsing.
        QVERIFY(!p->applyProbePosition(QStringLiteral("3")));   // port closed: nothing
        connectPanel(p);
        p.poll()->stop();
        QVERIFY(p->applyProbePosition(QStringLiteral("3")));
        // The position is applied without waiting, so the box is polled until relay 3 shows on.
        QTRY_COMPARE_WITH_TIMEOUT(m_box->relays(), 0x04, 2000);
        const int frames = m_box->frames().size();
        p.logs.clear();
        QVERIFY(!p->applyProbePosition(QStringLiteral("abc")));
        QVERIFY(!p->applyProbePosition(QStringLiteral("9")));
        QVERIFY(!p->applyProbePosition(QStringLiteral("0")));
        QVERIFY(p->acquireProbeControl(O::SelfTest));
        QVERIFY(!p->applyProbePosition(QStringLiteral("2")));
        QVERIFY(!p->applyProbePosition(QStringLiteral("全开")));
        QVERIFY(p->releaseProbeControl(O::SelfTest));
        QCOMPARE(p.logs, (QStringList{"1 探针位置无效，已忽略: abc", "1 探针位置无效，已忽略: 9",
                                      "1 探针位置无效，已忽略: 0", "1 探针台正在执行其他控制任务，已忽略探针位置: 2",
                                      "1 探针台正在执行其他控制任务，已忽略探针位置: 全开"}));
        // Gives any stray frame time to arrive before the count is compared.
        QTest::qWait(50);
        QCOMPARE(m_box->frames().size(), frames);   // none of them reached the box
        QCOMPARE(m_box->relays(), 0x04);
        QVERIFY(p->applyProbePosition(QStringLiteral("全关")));
        QTRY_COMPARE_WITH_TIMEOUT(m_box->relays(), 0, 2000);
        QCOMPARE(m_box->loggedRelays(), 0);
    }

    // ---- self-test ------------------------------------------------------------------

    void selfTestHealthyBox()
    {
        startBox();
        Panel p;
        connectPanel(p);
        // Records the message box instead of showing it, so startSelfTest returns without a click.
        ScriptedModal modal;
        p.owners.clear();
        p->startSelfTest(false);
        QCOMPARE(modal.count(), 1);
        const ModalUi::Request &box = modal.last();
        QCOMPARE(box.kind, ModalUi::Kind::Information);
        QCOMPARE(box.title, QStringLiteral("探针台自检结果"));
        QCOMPARE(box.text, QStringLiteral("探针台自检通过"));
        QCOMPARE(box.informativeText, QStringLiteral("正常通道：1、2、3、4、5、6、7、8\n异常通道：无\n未完成通道：无\n"
                                                     "全部断开：已确认"));
        QCOMPARE(box.parent, static_cast<QWidget *>(p.get()));
        for (int n = 1; n <= 8; ++n)
            QCOMPARE(p.lamp(n)->indicatorState(), 3);
        // The self-test holds control only for the run and gives it back to Idle.
        QCOMPARE(p.owners, (QList<int>{int(O::SelfTest), int(O::Idle)}));
        // Each relay went on alone and off again, and the box ended all off.
        QCOMPARE(m_box->frames().filter(QStringLiteral("write-single FE 05 00 04 FF 00")).size(), 1);
        QCOMPARE(m_box->loggedRelays(), 0);
    }

    void selfTestRelayThatDoesNotSwitch()
    {
        startBox({QStringLiteral("coils=16"), QStringLiteral("stuck=3")});
        Panel p;
        p.child<QComboBox>(QStringLiteral("comboBoxProbeChannels"))->setCurrentText(QStringLiteral("16"));
        connectPanel(p);
        ScriptedModal modal;
        // With true, the report ends with the source-meter line.
        p->startSelfTest(true);
        QCOMPARE(modal.count(), 1);
        QCOMPARE(modal.last().kind, ModalUi::Kind::Warning);
        QCOMPARE(modal.last().text, QStringLiteral("探针台自检发现异常"));
        const QStringList lines = modal.last().informativeText.split('\n');
        QCOMPARE(lines.at(1), QStringLiteral("异常通道：3（接通状态不一致）"));
        QCOMPARE(lines.last(), QStringLiteral("源表输出已安全关闭，源表输出不会自动恢复。"));
        // The stuck channel's lamp shows state 4, while the last of the 16 channels still shows
        // passed.
        QCOMPARE(p.lamp(3)->indicatorState(), 4);
        QCOMPARE(p.lamp(16)->indicatorState(), 3);
        QCOMPARE(p->controlOwner(), O::Idle);
        QCOMPARE(m_box->loggedRelays(), 0);
    }

    void selfTestPreconditions()
    {
        // Declared outside both panels, so its count runs across the two cases.
        ScriptedModal modal;
        {
            Panel p;
            p->startSelfTest(false);
            QCOMPARE(modal.count(), 1);
            QCOMPARE(modal.last().kind, ModalUi::Kind::Warning);
            QCOMPARE(modal.last().title, QStringLiteral("探针台自检"));
            QCOMPARE(modal.last().text, QStringLiteral("请先连接探针台。"));
            QCOMPARE(p.error()->text(), QStringLiteral("探针台未连接，无法执行自检"));
        }
        startBox();
        Panel p;
        connectPanel(p);
        QVERIFY(p->acquireProbeControl(O::EqeBatch));
        // With another owner holding control, the self-test button is disabled.
        QVERIFY(!p.child<QPushButton>(QStringLiteral("ProbeSelfTestButton"))->isEnabled());
        p->startSelfTest(false);
        // Still 1: a busy owner refuses without a message box and shows the reason in the error
        // label.
        QCOMPARE(modal.count(), 1);   // no box
        QCOMPARE(p.error()->text(), QStringLiteral("探针台正在执行其他控制任务"));
        QVERIFY(p->releaseProbeControl(O::EqeBatch));
    }

    // ---- dialog, safe disconnect and exit -----------------------------------------------

    void dialogClosesOnlyWhenAllOffIsConfirmed()
    {
        Panel p;
        ProbeControlDialog dialog(p.get());
        QCOMPARE(dialog.windowTitle(), QStringLiteral("探针台控制"));
        QVERIFY(dialog.windowFlags() & Qt::Tool);
        QCOMPARE(dialog.minimumWidth(), 520);
        dialog.show();
        // With the port closed the dialog closes at once.
        QVERIFY(dialog.close());   // port closed: at once

        startBox();
        Panel q;
        ProbeControlDialog hosted(q.get());
        connectPanel(q);
        q.poll()->stop();
        QVERIFY(q->selectSingleRelay(2, 3000));
        // Relay 2 is on, so the close must switch it off first.
        QCOMPARE(m_box->relays(), 0x02);
        hosted.show();
        q.child<QPushButton>(QStringLiteral("ProbeCloseButton"))->click();   // the same close path
        QVERIFY(!hosted.isVisible());
        QCOMPARE(m_box->relays(), 0);
        // Closing the dialog only hides it; the port stays open.
        QVERIFY(q->isProbeConnected());   // the port stays open

        hosted.show();
        QVERIFY(q->acquireProbeControl(O::SelfTest));
        // While the self-test holds control the close is refused and the dialog stays visible.
        QVERIFY(!hosted.close());
        QVERIFY(hosted.isVisible());
        QCOMPARE(q.error()->text(), QStringLiteral("探针台正在执行控制任务，完成安全清理后才能关闭窗口"));
        QVERIFY(q->releaseProbeControl(O::SelfTest));

        QVERIFY(m_box->fault(QStringLiteral("silence *")));
        // Escape takes the same close path; with the box silent the all-off cannot be confirmed,
        // so the dialog stays open and the owner becomes unconfirmed.
        QTest::keyClick(&hosted, Qt::Key_Escape);
        QVERIFY(hosted.isVisible());
        QCOMPARE(q->controlOwner(), O::SafetyUnconfirmed);
        QCOMPARE(q.error()->text(), QStringLiteral("无法确认全部继电器已断开，请检查探针台连接"));
        QVERIFY(m_box->clearFaults());
        QVERIFY(q->shutdownProbe());
        QCOMPARE(m_box->loggedRelays(), 0);
    }

    void shutdownKeepsThePortWhenOffIsUnconfirmed()
    {
        startBox();
        Panel p;
        connectPanel(p);
        // Relay 4 is on, so a silent box leaves it on.
        QVERIFY(p->selectSingleRelay(4, 3000));
        QVERIFY(m_box->fault(QStringLiteral("silence *")));
        // Shutdown fails and keeps the port, the station and the poll, so that a later attempt can
        // still switch the relay off.
        QVERIFY(!p->shutdownProbe());
        QVERIFY(p->isProbeConnected());
        QVERIFY(p->station());
        QVERIFY(p.poll()->isActive());
        QCOMPARE(p->controlOwner(), O::SafetyUnconfirmed);
        QCOMPARE(m_box->relays(), 0x08);   // still on: that is why the port is kept

        QVERIFY(m_box->clearFaults());
        QVERIFY(p->shutdownProbe());
        QVERIFY(!p->isProbeConnected());
        QVERIFY(!p->station());
        QCOMPARE(p->controlOwner(), O::Idle);
        QCOMPARE(p.connections.last(), QStringLiteral("0 "));
        QCOMPARE(m_box->loggedRelays(), 0);
    }

    void shutdownDuringASelfTestClaim()
    {
        startBox();
        Panel p;
        connectPanel(p);
        QVERIFY(p->acquireProbeControl(O::SelfTest));
        p.owners.clear();
        QVERIFY(p->shutdownProbe());
        // Shutdown takes the self-test's claim away and runs its own safe disconnect before ending
        // at Idle.
        QCOMPARE(p.owners, (QList<int>{int(O::Idle), int(O::SafeDisconnect), int(O::Idle)}));
        QVERIFY(!p->isProbeConnected());
        // With the port already closed, a second shutdown has nothing to do and succeeds.
        QVERIFY(p->shutdownProbe());   // nothing left to release
        QCOMPARE(m_box->loggedRelays(), 0);
    }

    void destructorSwitchesOff()
    {
        startBox();
        {
            Panel p;
            connectPanel(p);
            QVERIFY(p->selectSingleRelay(1, 3000));
            QCOMPARE(m_box->relays(), 0x01);
        }
        // Destroying the connected panel switched relay 1 off.
        QCOMPARE(m_box->relays(), 0);
        {
            Panel p;
            connectPanel(p);
            QVERIFY(m_box->fault(QStringLiteral("silence *")));
            LogCapture log;
            // Destroyed while the box is silent: the destructor can only warn, and the warning is
            // captured here.
            p.form.reset();
            QVERIFY(log.warnings().contains(QStringLiteral("Probe station shutdown could not confirm all relays off")));
        }
        QCOMPARE(m_box->loggedRelays(), 0);
    }

    // ---- settings and channels ----------------------------------------------------

    void settingsAndChannels()
    {
        {
            QSettings ini(settingsFile(), QSettings::IniFormat);
            // 12 channels and address "300" are not valid choices; the stored baud rate is.
            ini.setValue(QStringLiteral("Probe/ChannelCount"), 12);
            ini.setValue(QStringLiteral("Probe/DeviceId"), QStringLiteral("300"));
            ini.setValue(QStringLiteral("Probe/SerialBaudRate"), QStringLiteral("115200"));
        }
        {
            Panel p;
            p->show();
            // The invalid stored count falls back to 8, and channel rows beyond it are hidden.
            QCOMPARE(p->probeChannelCount(), 8);
            QVERIFY(p.child<QWidget>(QStringLiteral("ProbeRelayChannel8"))->isVisible());
            QVERIFY(!p.child<QWidget>(QStringLiteral("ProbeRelayChannel9"))->isVisible());
            // The invalid stored address falls back to 254.
            QCOMPARE(p.child<QLineEdit>(QStringLiteral("lineEditProbeDeviceID"))->text(), QStringLiteral("254"));
            QCOMPARE(p.child<QComboBox>(QStringLiteral("comboBoxProbeSerialBaudRate"))->currentText(),
                     QStringLiteral("115200"));
            QSignalSpy channels(p.get(), &ProbeDeviceForm::channelsChanged);
            p.child<QComboBox>(QStringLiteral("comboBoxProbeChannels"))->setCurrentText(QStringLiteral("16"));
            QCOMPARE(channels.count(), 1);
            QCOMPARE(channels.first().at(0).toInt(), 16);
            QVERIFY(p.child<QWidget>(QStringLiteral("ProbeRelayChannel16"))->isVisible());
            QVERIFY(p.lamp(16)->isVisible());
            // Calls the combo's slot by name with a count the combo does not offer, as a stored or
            // programmatic value would.
            QVERIFY(QMetaObject::invokeMethod(p.get(), "on_comboBoxProbeChannels_currentTextChanged",
                                              Q_ARG(QString, QStringLiteral("12"))));
            QCOMPARE(p->probeChannelCount(), 8);
            QCOMPARE(p.child<QComboBox>(QStringLiteral("comboBoxProbeChannels"))->currentText(), QStringLiteral("8"));
            // The call emits once for the value it ends up with; moving the combo back to 8 does
            // not emit a second time.
            QCOMPARE(channels.count(), 2);   // one call, no second one from the snap-back
            p.child<QComboBox>(QStringLiteral("comboBoxProbeChannels"))->setCurrentText(QStringLiteral("16"));
        }
        QSettings ini(settingsFile(), QSettings::IniFormat);
        // Read after the panel is gone: the last count, the default address and the kept baud rate
        // are all stored.
        QCOMPARE(ini.value(QStringLiteral("Probe/ChannelCount")).toInt(), 16);
        QCOMPARE(ini.value(QStringLiteral("Probe/DeviceId")).toString(), QStringLiteral("254"));
        QCOMPARE(ini.value(QStringLiteral("Probe/SerialBaudRate")).toString(), QStringLiteral("115200"));
    }

    // A picture of the dialog with the box connected, after a self-test that
    // found relay 3 stuck and with relay 1 switched on by hand: saved into
    // $ORV_SCREENSHOT_DIR when set, else into the test's sandbox.
    void screenshot()
    {
        startBox({QStringLiteral("stuck=3")});
        Panel p;
        ProbeControlDialog dialog(p.get());
        connectPanel(p);
        ScriptedModal modal;
        p->startSelfTest(false);
        // After the self-test, relay 1 is switched on by hand, so the picture shows a relay on.
        p.relayBox(1)->click();
        QCOMPARE(m_box->relays(), 0x01);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTest::qWait(100);
        const QPixmap shot = dialog.grab();
        // The dialog keeps at least its 520-pixel minimum width.
        QVERIFY(shot.width() >= 520);
        QString folder = qEnvironmentVariable("ORV_SCREENSHOT_DIR");
        if (folder.isEmpty())
            folder = QDir::homePath();
        QVERIFY(shot.save(QDir(folder).filePath(QStringLiteral("probe_control_dialog.png"))));
        // The close switches relay 1 off before the dialog goes away.
        QVERIFY(dialog.close());
        QCOMPARE(m_box->loggedRelays(), 0);
    }

    void panelShape()
    {
        Panel p;
        QCOMPARE(p->objectName(), QStringLiteral("ProbeDeviceForm"));
        QCOMPARE(p.openButton()->text(), QStringLiteral("连接"));
        QCOMPARE(p.closeButton()->text(), QStringLiteral("断开"));
        QCOMPARE(p.child<QPushButton>(QStringLiteral("ProbeAllOnButton"))->text(), QStringLiteral("全部接通"));
        QCOMPARE(p.child<QPushButton>(QStringLiteral("ProbeAllOffButton"))->text(), QStringLiteral("全部断开"));
        QCOMPARE(p.child<QPushButton>(QStringLiteral("ProbeSelfTestButton"))->text(), QStringLiteral("自检"));
        QCOMPARE(p.child<QLabel>(QStringLiteral("ProbeControlOwner"))->text(), QStringLiteral("控制状态：空闲"));
        QCOMPARE(p.relayBox(7)->accessibleName(), QStringLiteral("继电器 7"));
        QCOMPARE(p.lamp(7)->toolTip(), QStringLiteral("通道 7 自检状态"));
        QCOMPARE(p.lamp(7)->text(), QStringLiteral("7"));
        QVERIFY(p.error()->isHidden());
        // Unconnected, disconnect and self-test are disabled.
        QVERIFY(!p.closeButton()->isEnabled());
        QVERIFY(!p.child<QPushButton>(QStringLiteral("ProbeSelfTestButton"))->isEnabled());
        QSignalSpy selfTest(p.get(), &ProbeDeviceForm::selfTestRequested);
        QSignalSpy close(p.get(), &ProbeDeviceForm::closeRequested);
        // The panel's close button only emits closeRequested; hiding is left to whatever hosts the
        // panel.
        p.child<QPushButton>(QStringLiteral("ProbeCloseButton"))->click();
        QCOMPARE(close.count(), 1);
        p->markProbeSafetyUnconfirmed();
        QCOMPARE(p.child<QLabel>(QStringLiteral("ProbeControlOwner"))->text(), QStringLiteral("控制状态：安全状态未确认"));
        // After a mark while disconnected, connecting is still possible, and only a connect can
        // confirm all off.
        QVERIFY(p.openButton()->isEnabled());
    }
};

ORV_TEST_MAIN(TestProbePanel)
#include "tst_probepanel.moc"
