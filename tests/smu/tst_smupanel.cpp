// The second source-meter panel without an instrument: its widget tree and
// texts, what construction leaves, the controls of each model, the handlers
// that work (or refuse) without a connection, the failed opens, the value
// scaling and limit checks, and the settings file "setting_smu.ini".

#include "app/AppPaths.h"
#include "smu/SMUDeviceForm.h"
#include "smu/SMUPanelWindow.h"
#include "smu/SmuPanelValues.h"
#include "sourcemeter/SourceMeterOwnerRegistry.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TestMain.h"
#include "tests/support/WheelEvents.h"
#include "widgets/WheelGuard.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace {

// The text the USB resource field shows right after construction and the value saved as
// USBResource. initTestCase maps it to a socket so that an open attempt finds no instrument.
const QString kVisaName = QStringLiteral("USB0::0x05E6::0x2450::04400009::INSTR");

// init deletes this file before every test, so each test starts without saved settings unless it
// writes some itself.
QString settingsFile()
{
    return appPaths().configDir() + QStringLiteral("/setting_smu.ini");
}

// Items are read by index, so the list keeps the box's order, and a box with no items gives an
// empty list.
QStringList itemsOf(const QComboBox *box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

// The panel's messages, as "text" per logMessage.
class PanelMessages
{
public:
    // The panel is the context object, so the connection is dropped when the panel is destroyed.
    // The three lists grow together, one entry per signal, so index i in each belongs to the same
    // message.
    explicit PanelMessages(SMUDeviceForm *panel)
    {
        QObject::connect(panel, &SMUDeviceForm::logMessage, panel,
                         [this](SpectrumCommon::LOG_LEVEL level, const QString &source, const QString &text) {
                             // The level is stored as an int so it can be compared with a plain
                             // QList<int>.
                             levels << int(level);
                             sources << source;
                             texts << text;
                         });
    }
    QList<int> levels;
    QStringList sources;
    QStringList texts;
};

// Every combo box with its items, in order.
QList<QPair<QString, QStringList>> comboTable()
{
    // The 26 rows must match the widget count checked in comboItems; a box added to the panel
    // needs a row here.
    QList<QPair<QString, QStringList>> rows;
    // The unit lists start with the base unit written with a leading space, and their order is the
    // unit index used by SmuPanelValues::scaledValue (0 base, 1 milli, 2 micro and so on).
    const QStringList volts{" V", "mV", "uV", "nV", "pV", "fV", "aV"};
    const QStringList amps{" A", "mA", "uA", "nA", "pA", "fA", "aA"};
    // The nine current ranges shared by the 2450 and M518QTRPlus boxes, which add the two nA
    // ranges to the 2400's seven, in this order.
    const QStringList curr9{"1A", "100mA", "10nA", "100nA", "1uA", "10uA", "100uA", "1mA", "10mA"};
    rows.append({QStringLiteral("comboBoxSMUModel"), QStringList{"2400", "2450", "M518QTRPlus"}});
    // The two names set through ORVANTA_SERIAL_MAP in initTestCase; with autoscan off no other
    // port appears.
    rows.append({QStringLiteral("comboBoxSerialPorts"), QStringList{"COM3", "COM5"}});
    rows.append({QStringLiteral("comboBoxSerialBaudRate"), QStringList{"9600", "19200", "38400", "57600", "115200", "Custom"}});
    rows.append({QStringLiteral("comboBoxSerialDataBits"), QStringList{"8", "7", "6", "5"}});
    rows.append({QStringLiteral("comboBoxSerialParityBits"), QStringList{"None", "Even", "Odd", "Mark", "Space"}});
    rows.append({QStringLiteral("comboBoxSerialStopBits"), QStringList{"1", "1.5", "2"}});
    rows.append({QStringLiteral("comboBoxOutputPanel"), QStringList{"前面板", "后面板"}});
    rows.append({QStringLiteral("comboBoxOutputWiring"), QStringList{"2线制", "4线制"}});
    rows.append({QStringLiteral("comboBoxOutputSpeed"), QStringList{"缺省", "高速", "中速", "高精度", "其它"}});
    rows.append({QStringLiteral("comboBoxOutputZeroing"), QStringList{"开启", "关闭", "单次"}});
    rows.append({QStringLiteral("comboBoxOutputFiltering"), QStringList{"关闭", "滑动滤波", "重复滤波"}});
    rows.append({QStringLiteral("comboBoxOutputMeasurementSetting"), QStringList{"单阶恒压输出", "单阶恒流输出"}});
    rows.append({QStringLiteral("comboBoxOutputVoltageRangeMode"), QStringList{"固定量程", "自动量程"}});
    rows.append({QStringLiteral("comboBoxOutputVoltageRangeUnit"), volts});
    rows.append({QStringLiteral("comboBoxVoltRange2400"), QStringList{"20V", "2V", "200mV"}});
    rows.append({QStringLiteral("comboBoxCurrRange2400"), QStringList{"1A", "100mA", "1uA", "10uA", "100uA", "1mA", "10mA"}});
    rows.append({QStringLiteral("comboBoxVoltRange2450"), QStringList{"20V", "20mV", "200mV", "2V"}});
    rows.append({QStringLiteral("comboBoxCurrRange2450"), curr9});
    rows.append({QStringLiteral("comboBoxVoltRangeM518QTRPlus"), QStringList{"20V", "20mV", "200mV", "2V", "24V"}});
    rows.append({QStringLiteral("comboBoxCurrRangeM518QTRPlus"), curr9});
    rows.append({QStringLiteral("comboBoxOutputCurrentClampUnit"), amps});
    rows.append({QStringLiteral("comboBoxOutputVoltageUnit"), volts});
    rows.append({QStringLiteral("comboBoxOutputCurrentRangeMode"), QStringList{"自动量程", "固定量程"}});
    // Holds a single item until the current range mode is set to fixed; see
    // currentRangeModeFillsTheRangeList.
    rows.append({QStringLiteral("comboBoxOutputCurrentRangeUnit"), QStringList{"自动"}});
    rows.append({QStringLiteral("comboBoxOutputCurrentUnit"), amps});
    rows.append({QStringLiteral("comboBoxOutputVoltageClampUnit"), volts});
        return rows;
}

} // namespace

// Runs every check on an SMUDeviceForm, or on an SMUPanelWindow, built without an instrument. The
// environment set in initTestCase decides which ports and resources the panel finds.
class TestSmuPanel : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScopedEnv> m_serialMap;
    // Kept as members so the variables stay set for every test in the class, not just for
    // initTestCase.
    std::unique_ptr<ScopedEnv> m_serialScan;
    std::unique_ptr<ScopedEnv> m_visaMap;
    std::unique_ptr<ScopedEnv> m_visaScan;

    // Stops the run with the missing name instead of continuing with a null pointer, so a renamed
    // widget shows up at once.
    template <typename T>
    static T *child(QWidget *panel, const char *name)
    {
        T *w = panel->findChild<T *>(QLatin1String(name));
        if (!w)
            qFatal("no %s", name);
        return w;
    }
    static QComboBox *box(QWidget *p, const char *name) { return child<QComboBox>(p, name); }

private slots:
    // Runs once before all tests and sets up what every panel built later reads at construction.
    void initTestCase()
    {
        // Registered before any panel exists, since the panel's signals carry source-meter types.
        registerSourceMeterMetaTypes();
        // Two COM ports that exist (and are no serial devices), one VISA
        // resource on a closed loopback port.
        m_serialMap = std::make_unique<ScopedEnv>("ORVANTA_SERIAL_MAP", QStringLiteral("COM3=/dev/null;COM5=/dev/null"));
        // With autoscan off, the port list holds exactly the mapped COM3 and COM5 that comboTable
        // expects.
        m_serialScan = std::make_unique<ScopedEnv>("ORVANTA_SERIAL_AUTOSCAN", QStringLiteral("0"));
        m_visaMap = std::make_unique<ScopedEnv>("ORVANTA_VISA_MAP", kVisaName + "=TCPIP0::127.0.0.1::1::SOCKET");
        m_visaScan = std::make_unique<ScopedEnv>("ORVANTA_VISA_AUTOSCAN", QStringLiteral("0"));
        // The wheel guard is installed on the application, which
        // wheelScrollsThePanelPastUnfocusedBoxes relies on.
        installWheelGuard(qApp);
    }
    // Runs before each test; settingsWrittenWithoutAnyChange checks that the file is really gone.
    void init() { QFile::remove(settingsFile()); }
    // After each test no module may still hold the source meter; if one does, the failure message
    // names it.
    void cleanup() { QVERIFY2(sourceMeterOwner().isEmpty(), qPrintable(sourceMeterOwner())); }

    // ------------------------------------------------------------ layout and texts

    void comboItems()
    {
        SMUDeviceForm panel;
        // Counts every combo box in the panel's tree, so one added or removed fails here even
        // before the item check.
        QCOMPARE(panel.findChildren<QComboBox *>().size(), 26);
        for (const auto &[name, items] : comboTable()) {
            QComboBox *b = box(&panel, qPrintable(name));
            // Checks the item texts in order, so reordering items, which also changes their
            // indices, fails here.
            QCOMPARE(itemsOf(b), items);
            // Right after construction (no settings file) every box shows
            // its first item, none is editable.
            QVERIFY2(b->currentIndex() == 0, qPrintable(name));
            QVERIFY2(!b->isEditable(), qPrintable(name));
        }
    }

    // Each widget name paired with the text it must show.
    void texts()
    {
        const QList<QPair<const char *, const char *>> texts{
            {"labelSMUModel", "源表型号"}, {"groupBoxSMUSerialSetting", "串口设置"}, {"label", "端 口"},
            {"label_2", "波特率"}, {"label_3", "数据位"}, {"label_4", "校验位"}, {"label_5", "停止位"},
            {"toolButtonSerialClose", "关闭"}, {"toolButtonSerialOpen", "打开"}, {"groupBoxSMUUSBSetting", "USB设置"},
            {"label_18", "资源字符串"}, {"toolButtonUSBClose", "关闭"}, {"toolButtonUSBOpen", "打开"},
            {"labelModelName", "未发现源表"}, {"groupBoxSMUOutputGeneralSetting", "通用设置"}, {"label_6", "输出面板"},
            {"label_7", "接线方式"}, {"label_8", "测量速度"}, {"toolButtonOutputSetSpeed", "确定"},
            {"label_9", "自动调零"}, {"label_10", "滤波开关"}, {"labelOutputFilteringCount", "重复次数"},
            {"toolButtonOutputSetFilterCount", "确定"}, {"label_17", "输出模式"},
            {"groupBoxSMUOutputVoltageMeasurementSetting", "单阶恒压输出测量设置"}, {"label_14", "量程模式"},
            {"toolButtonOutputSetOutputVoltageRange", "确定"}, {"labelVoltRange2400", "电压范围"},
            {"labelCurrRange2400", "电流范围"}, {"labelVoltRange2450", "电压范围"}, {"labelCurrRange2450", "电流范围"},
            {"labelVoltRangeM518QTRPlus", "电压范围"}, {"labelCurrRangeM518QTRPlus", "电流范围"},
            {"label_13", "钳位电流"}, {"toolButtonOutputSetCurrentClamp", "确定"}, {"label_11", "输出电压"},
            {"toolButtonOutputSetOutputVoltage", "确定"}, {"labelFixVoltageRange", "固定量程:0-10V(0-500mA)"},
            {"groupBoxSMUOutputCurrentMeasurementSetting", "单阶恒流输出测量设置"}, {"label_15", "量程模式"},
            {"toolButtonOutputSetOutputCurrentRange", "确定"}, {"label_12", "输出电流"},
            {"toolButtonOutputSetOutputCurrent", "确定"}, {"label_16", "钳位电压"},
            {"toolButtonOutputSetVoltageClamp", "确定"}, {"labelEnableStatus", "输出状态"},
            {"toolButtonOutputEnable", "输出"}};
        SMUDeviceForm panel;
        for (const auto &[name, text] : texts) {
            QObject *o = panel.findChild<QObject *>(QLatin1String(name));
            QVERIFY2(o, name);
            // Group boxes are read through their title and everything else through the "text"
            // property. A widget without such a property reads as empty and fails the comparison.
            const QString shown = qobject_cast<QGroupBox *>(o) ? static_cast<QGroupBox *>(o)->title()
                                                               : o->property("text").toString();
            QCOMPARE(shown, QString::fromUtf8(text));
        }
    }

    // What an SMUDeviceForm built without a settings file looks like before any interaction.
    void constructionState()
    {
        SMUDeviceForm panel;
        QCOMPARE(panel.objectName(), QStringLiteral("SMUDeviceForm"));
        QCOMPARE(panel.windowTitle(), QStringLiteral("Form"));
        QCOMPARE(panel.sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
        QVERIFY(!panel.isConnected());
        QCOMPARE(box(&panel, "comboBoxSMUModel")->currentText(), QStringLiteral("2400"));
        QCOMPARE(child<QLineEdit>(&panel, "lineEditUSBResourceString")->text(), kVisaName);
        QCOMPARE(child<QLineEdit>(&panel, "lineEditOutputFilteringCount")->placeholderText(),
                 QStringLiteral("重复滤波次数(1~100)"));
        // isVisibleTo is used because the panel is never shown. It reports what would be visible
        // once the panel is shown, while isHidden only sees an explicit hide.
        for (const char *hidden : {"toolButtonOutputSetSpeed", "labelOutputFilteringCount", "lineEditOutputFilteringCount",
                                   "toolButtonOutputSetFilterCount", "groupBoxSMUOutputCurrentMeasurementSetting",
                                   "groupBoxSMUUSBSetting"})
            QVERIFY2(!child<QWidget>(&panel, hidden)->isVisibleTo(&panel), hidden);
        for (const char *shown : {"groupBoxSMUSerialSetting", "groupBoxSMUOutputVoltageMeasurementSetting",
                                  "toolButtonOutputSetOutputCurrentRange", "comboBoxOutputCurrentRangeUnit"})
            QVERIFY2(!child<QWidget>(&panel, shown)->isHidden(), shown);
        // The setting groups stay disabled until a connection is made; of the serial settings only
        // the port and baud rate can be changed before that.
        for (const char *disabled : {"groupBoxSMUOutputGeneralSetting", "groupBoxSMUOutputVoltageMeasurementSetting",
                                     "groupBoxSMUOutputCurrentMeasurementSetting", "comboBoxSerialDataBits",
                                     "comboBoxSerialParityBits", "comboBoxSerialStopBits", "toolButtonSerialClose",
                                     "toolButtonUSBClose"})
            QVERIFY2(!child<QWidget>(&panel, disabled)->isEnabled(), disabled);
        QVERIFY(child<QWidget>(&panel, "toolButtonSerialOpen")->isEnabled());
        QVERIFY(child<QWidget>(&panel, "toolButtonUSBOpen")->isEnabled());
        QCOMPARE(child<QLabel>(&panel, "labelModelName")->alignment(), Qt::AlignCenter);
        // The "status" property on this label is what smupanel_child polls to see the output as
        // on, and it starts at false.
        QCOMPARE(child<QLabel>(&panel, "labelEnableStatus")->property("status"), QVariant(false));
        // The voltage mode's field defaults.
        QCOMPARE(child<QLineEdit>(&panel, "lineEditOutputClampCurrent")->text(), QString());
        // Only checks that some style sheet is set, not its content.
        QVERIFY(!child<QWidget>(&panel, "groupBoxSMUOutputGeneralSetting")->styleSheet().isEmpty());
    }

    // model is the index in comboBoxSMUModel. The 2400 and M518QTRPlus show the serial settings
    // and the 2450 shows the USB settings. Each model shows only its own two range boxes, and the
    // M518QTRPlus also hides the voltage range mode.
    void controlsOfEachModel_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("hidden");
        const QStringList rangeMode{"label_14", "comboBoxOutputVoltageRangeMode"};
        const QStringList r2400{"labelVoltRange2400", "comboBoxVoltRange2400", "labelCurrRange2400", "comboBoxCurrRange2400"};
        const QStringList r2450{"labelVoltRange2450", "comboBoxVoltRange2450", "labelCurrRange2450", "comboBoxCurrRange2450"};
        const QStringList rM518{"labelVoltRangeM518QTRPlus", "comboBoxVoltRangeM518QTRPlus", "labelCurrRangeM518QTRPlus",
                                "comboBoxCurrRangeM518QTRPlus"};
        QTest::newRow("2400") << 0 << QStringList{"groupBoxSMUSerialSetting"} + rangeMode + r2400
                              << QStringList{"groupBoxSMUUSBSetting"} + r2450 + rM518;
        QTest::newRow("2450") << 1 << QStringList{"groupBoxSMUUSBSetting"} + rangeMode + r2450
                              << QStringList{"groupBoxSMUSerialSetting"} + r2400 + rM518;
        QTest::newRow("M518QTRPlus") << 2 << QStringList{"groupBoxSMUSerialSetting"} + rM518
                                     << QStringList{"groupBoxSMUUSBSetting"} + rangeMode + r2400 + r2450;
    }
    void controlsOfEachModel()
    {
        QFETCH(int, model);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, hidden);
        SMUDeviceForm panel;
        // Setting the index alone must switch the controls; no other call is made before the
        // checks.
        box(&panel, "comboBoxSMUModel")->setCurrentIndex(model);
        for (const QString &n : shown)
            QVERIFY2(!child<QWidget>(&panel, qPrintable(n))->isHidden(), qPrintable(n));
        for (const QString &n : hidden)
            QVERIFY2(child<QWidget>(&panel, qPrintable(n))->isHidden(), qPrintable(n));
        // Any other index changes nothing.
        panel.updateUiForModel(7);
        // The same shown list is checked again after an out-of-range model index.
        for (const QString &n : shown)
            QVERIFY2(!child<QWidget>(&panel, qPrintable(n))->isHidden(), qPrintable(n));
    }

    // ------------------------------------------------------------ without a connection

    void rememberedChoiceBoxesRefuseWithoutConnection_data()
    {
        // Each index is non-zero, so a refused change shows up as the box going back to index 0.
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("index");
        QTest::newRow("panel") << "comboBoxOutputPanel" << 1;
        QTest::newRow("wiring") << "comboBoxOutputWiring" << 1;
        QTest::newRow("speed") << "comboBoxOutputSpeed" << 2;
        QTest::newRow("zeroing") << "comboBoxOutputZeroing" << 2;
        QTest::newRow("filtering") << "comboBoxOutputFiltering" << 2;
    }
    // Choosing another item in any of these boxes while disconnected must be undone, with exactly
    // one message and no side effects.
    void rememberedChoiceBoxesRefuseWithoutConnection()
    {
        QFETCH(QString, name);
        QFETCH(int, index);
        SMUDeviceForm panel;
        PanelMessages messages(&panel);
        QComboBox *b = box(&panel, qPrintable(name));
        // The setter goes through the same slot a user's choice would, so the refusal happens
        // before the next line.
        b->setCurrentIndex(index);
        QCOMPARE(b->currentIndex(), 0);
        // Exactly one message: the text, its level and its source are each checked as one-element
        // lists.
        QCOMPARE(messages.texts, QStringList{"源表异常"});
        QCOMPARE(messages.levels, QList<int>{1});
        QCOMPARE(messages.sources, QStringList{"源表"});
        // Nothing that belongs to the refused choice happened.
        QVERIFY(child<QWidget>(&panel, "toolButtonOutputSetSpeed")->isHidden());
        QVERIFY(child<QWidget>(&panel, "lineEditOutputFilteringCount")->isHidden());
    }

    // Every command button logs one refusal while disconnected. The range controls after it fail
    // silently, without a message.
    void commandsRefuseWithoutConnection()
    {
        SMUDeviceForm panel;
        PanelMessages messages(&panel);
        const char *buttons[] = {"toolButtonOutputSetSpeed", "toolButtonOutputSetFilterCount",
                                 "toolButtonOutputSetOutputVoltage", "toolButtonOutputSetCurrentClamp",
                                 "toolButtonOutputSetOutputCurrent", "toolButtonOutputSetVoltageClamp",
                                 "toolButtonOutputSetOutputVoltageRange", "toolButtonOutputEnable"};
        // invokeMethod returns false when no slot has the built name, so a renamed slot fails here
        // instead of skipping its check.
        for (const char *b : buttons)
            QVERIFY(QMetaObject::invokeMethod(&panel, qPrintable(QStringLiteral("on_%1_clicked").arg(QLatin1String(b)))));
        // One refusal per button, eight in all, in the order they were invoked.
        QCOMPARE(messages.texts, QStringList(qsizetype(std::size(buttons)), QStringLiteral("源表异常")));
        // The output button text does not change when the enable click is refused.
        QCOMPARE(child<QToolButton>(&panel, "toolButtonOutputEnable")->text(), QStringLiteral("输出"));
        // Silent without a connection: range boxes, range mode, current range button.
        messages.texts.clear();
        // Index 3 and index 1 are changes from the constructed first items, so the slots really
        // run.
        box(&panel, "comboBoxCurrRange2400")->setCurrentIndex(3);
        box(&panel, "comboBoxVoltRange2400")->setCurrentIndex(1);
        box(&panel, "comboBoxOutputVoltageRangeMode")->setCurrentIndex(1);
        QVERIFY(QMetaObject::invokeMethod(&panel, "on_toolButtonOutputSetOutputCurrentRange_clicked"));
        QVERIFY(messages.texts.isEmpty());
    }

    // Switching the output mode fills in that mode's defaults. Going back to voltage gives a 500
    // mA clamp, although construction left that field empty (see constructionState).
    void outputModeFillsItsFields()
    {
        SMUDeviceForm panel;
        QComboBox *mode = box(&panel, "comboBoxOutputMeasurementSetting");
        mode->setCurrentIndex(1);
        QVERIFY(child<QWidget>(&panel, "groupBoxSMUOutputVoltageMeasurementSetting")->isHidden());
        QVERIFY(!child<QWidget>(&panel, "groupBoxSMUOutputCurrentMeasurementSetting")->isHidden());
        QCOMPARE(child<QLineEdit>(&panel, "lineEditOutputCurrent")->text(), QStringLiteral("0"));
        QCOMPARE(box(&panel, "comboBoxOutputCurrentUnit")->currentText(), QStringLiteral("mA"));
        QCOMPARE(child<QLineEdit>(&panel, "lineEditOutputClampVoltage")->text(), QStringLiteral("3.3"));
        QCOMPARE(box(&panel, "comboBoxOutputVoltageClampUnit")->currentText(), QStringLiteral(" V"));
        mode->setCurrentIndex(0);
        QVERIFY(!child<QWidget>(&panel, "groupBoxSMUOutputVoltageMeasurementSetting")->isHidden());
        QVERIFY(child<QWidget>(&panel, "groupBoxSMUOutputCurrentMeasurementSetting")->isHidden());
        QCOMPARE(child<QLineEdit>(&panel, "lineEditOutputVoltage")->text(), QStringLiteral("0"));
        QCOMPARE(box(&panel, "comboBoxOutputVoltageUnit")->currentText(), QStringLiteral(" V"));
        QCOMPARE(child<QLineEdit>(&panel, "lineEditOutputClampCurrent")->text(), QStringLiteral("500"));
        QCOMPARE(box(&panel, "comboBoxOutputCurrentClampUnit")->currentText(), QStringLiteral("mA"));
    }

    // Fixed mode lists the seven ranges, selects 10mA and enables the box. Automatic mode puts
    // back the single item and disables the box, with a tooltip for each state.
    void currentRangeModeFillsTheRangeList()
    {
        SMUDeviceForm panel;
        QComboBox *mode = box(&panel, "comboBoxOutputCurrentRangeMode");
        QComboBox *unit = box(&panel, "comboBoxOutputCurrentRangeUnit");
        mode->setCurrentIndex(1);
        QCOMPARE(itemsOf(unit), (QStringList{"1uA", "10uA", "100uA", "1mA", "10mA", "100mA", "1A"}));
        QCOMPARE(unit->currentText(), QStringLiteral("10mA"));
        // isEnabledTo is used because the current group itself stays disabled without a
        // connection.
        QVERIFY(unit->isEnabledTo(child<QWidget>(&panel, "groupBoxSMUOutputCurrentMeasurementSetting")));
        QCOMPARE(unit->toolTip(), QStringLiteral("请选择合适的电流量程"));
        mode->setCurrentIndex(0);
        QCOMPARE(itemsOf(unit), QStringList{"自动"});
        QVERIFY(!unit->isEnabledTo(child<QWidget>(&panel, "groupBoxSMUOutputCurrentMeasurementSetting")));
        QCOMPARE(unit->toolTip(), QStringLiteral("自动量程模式下不可选择具体量程"));
    }

    // One row per model's voltage range slot; none of these boxes has a 200V item, so the text is
    // passed straight to the slot.
    void twoHundredVoltRangeIsRefused_data()
    {
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QString>("name");
        QTest::newRow("2400") << "on_comboBoxVoltRange2400_currentTextChanged" << "comboBoxVoltRange2400";
        QTest::newRow("2450") << "on_comboBoxVoltRange2450_currentTextChanged" << "comboBoxVoltRange2450";
        QTest::newRow("M518") << "on_comboBoxVoltRangeM518QTRPlus_currentTextChanged" << "comboBoxVoltRangeM518QTRPlus";
    }
    void twoHundredVoltRangeIsRefused()
    {
        QFETCH(QString, slot);
        QFETCH(QString, name);
        SMUDeviceForm panel;
        PanelMessages messages(&panel);
        QComboBox *b = box(&panel, qPrintable(name));
        b->setCurrentText(QStringLiteral("2V"));
        // The slot is called with spaces around the text and a lower-case unit and must still see
        // 200V, refuse it, and move the box back to 20V (from the 2V set above).
        QVERIFY(QMetaObject::invokeMethod(&panel, qPrintable(slot), Q_ARG(QString, QStringLiteral("  200v "))));
        QCOMPARE(messages.texts, QStringList{"200V 电压量程已禁用"});
        QCOMPARE(b->currentText(), QStringLiteral("20V"));
    }

    // Index 5 is "Custom". textActivated is emitted by hand because setCurrentIndex does not emit
    // the activation signals that the panel listens to.
    void customBaudRateMakesTheBoxEditable()
    {
        SMUDeviceForm panel;
        QComboBox *baud = box(&panel, "comboBoxSerialBaudRate");
        baud->setCurrentIndex(5);
        emit baud->textActivated(QStringLiteral("Custom"));
        QVERIFY(baud->isEditable());
        // Once editable, the box shows an empty text ready for typing.
        QCOMPARE(baud->currentText(), QString());
        // Picking a listed rate afterwards turns editing off again.
        emit baud->textActivated(QStringLiteral("9600"));
        QVERIFY(!baud->isEditable());
    }

    // In the panel's window, shorter than the panel, a wheel turned over
    // the model, port and baud-rate boxes scrolls the panel and changes no
    // choice (a model change would close the instrument); with the focus
    // (Tab) a box takes it.
    void wheelScrollsThePanelPastUnfocusedBoxes()
    {
        // The window is made shorter than the panel, so the scroll area has a range; the check on
        // the maximum below guards against a layout where it does not.
        SMUPanelWindow window;
        window.resize(340, 420);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        auto *scroll = window.findChild<QScrollArea *>();
        QVERIFY(scroll);
        QScrollBar *bar = scroll->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        const QList<QComboBox *> boxes {box(&window, "comboBoxSMUModel"), box(&window, "comboBoxSerialPorts"),
                                        box(&window, "comboBoxSerialBaudRate")};
        for (QComboBox *b : boxes) {
            // A box with one item or a disabled box could not show a wrongly taken wheel turn, so
            // both are required first.
            QVERIFY2(b->isEnabled() && b->count() > 1, qPrintable(b->objectName()));
            const QString before = b->currentText();
            // -1 turns down and 1 turns up; each direction is tried from the box's position in
            // view.
            for (int notches : {-1, 1}) {
                // The 40-pixel margin leaves room to scroll both ways where possible.
                scroll->ensureWidgetVisible(b, 0, 40);
                QCoreApplication::processEvents();
                // At the end the wheel is turning toward, the bar cannot move, so that direction
                // is skipped instead of failing.
                if (notches < 0 ? bar->value() == bar->maximum() : bar->value() == 0)
                    continue;
                const int scrolled = bar->value();
                turnWheel(b, notches);
                QCOMPARE(b->currentText(), before);
                QVERIFY(!b->hasFocus());
                // Turning down must raise the scroll value and turning up must lower it; the
                // failure message shows the box and both values.
                QVERIFY2(notches < 0 ? bar->value() > scrolled : bar->value() < scrolled,
                         qPrintable(QStringLiteral("%1: %2 -> %3").arg(b->objectName()).arg(scrolled).arg(bar->value())));
            }
        }
        // With Tab focus the baud-rate box must take the wheel itself.
        QComboBox *baud = boxes.last();
        const int index = baud->currentIndex();
        baud->setFocus(Qt::TabFocusReason);
        // The direction is chosen so a change is possible: from index 0 a down turn moves to the
        // next item, otherwise an up turn moves to the one before.
        turnWheel(baud, index > 0 ? 1 : -1);
        QVERIFY(baud->currentIndex() != index);
    }

    // ------------------------------------------------------------ failed opens

    void serialOpenFailures()
    {
        {
            // Scoped so this panel is destroyed before the port map is changed for the second
            // panel below.
            SMUDeviceForm panel;
            PanelMessages messages(&panel);
            // COM3 is /dev/null: no serial device.
            QVERIFY(QMetaObject::invokeMethod(&panel, "on_toolButtonSerialOpen_clicked"));
            QCOMPARE(messages.texts, QStringList{"打开设备失败"});
            QVERIFY(!panel.isConnected());
            QVERIFY(child<QWidget>(&panel, "toolButtonSerialOpen")->isEnabled());
        }
        // An empty map leaves no ports, so the open attempt fails before trying a device and logs
        // a different message.
        ScopedEnv noPorts("ORVANTA_SERIAL_MAP", QString());
        SMUDeviceForm panel;
        PanelMessages messages(&panel);
        QCOMPARE(box(&panel, "comboBoxSerialPorts")->count(), 0);
        QVERIFY(QMetaObject::invokeMethod(&panel, "on_toolButtonSerialOpen_clicked"));
        QCOMPARE(messages.texts, QStringList{"未发现源表串号编号"});
    }

    // Model 1 (2450) opens through USB and takes the shared source-meter lease, so both the held
    // lease and the failed open are checked.
    void usbOpenFailures()
    {
        SMUDeviceForm panel;
        PanelMessages messages(&panel);
        box(&panel, "comboBoxSMUModel")->setCurrentIndex(1);
        // Another module holds the source meter: nothing changes.
        QVERIFY(tryAcquireSourceMeter(QStringLiteral("SourceMeterForm")));
        QVERIFY(QMetaObject::invokeMethod(&panel, "on_toolButtonUSBOpen_clicked"));
        QCOMPARE(messages.texts, QStringList{"2450 当前被 SourceMeterForm 占用"});
        QCOMPARE(sourceMeterOwner(), QStringLiteral("SourceMeterForm"));
        // Released again so the next open can try the resource, and so cleanup's empty-owner check
        // passes.
        releaseSourceMeter(QStringLiteral("SourceMeterForm"));
        // The resource does not open: the lease goes back.
        messages.texts.clear();
        // The mapped socket gives no instrument; the panel must give back the lease it took and
        // stay disconnected.
        QVERIFY(QMetaObject::invokeMethod(&panel, "on_toolButtonUSBOpen_clicked"));
        QCOMPARE(messages.texts, QStringList{"打开USB设备失败"});
        QVERIFY(sourceMeterOwner().isEmpty());
        QVERIFY(!panel.isConnected());
    }

    // ------------------------------------------------------------ values

    void valueArguments_data()
    {
        // unit is the index in a unit box: 0 base, 1 milli, 2 micro, 4 pico, 6 atto. For example,
        // "500" with 1 becomes 0.5 and then "5.00e-01". With -1 the text is taken as it stands,
        // and text that is not a number becomes zero.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("unit");
        QTest::addColumn<QString>("argument");
        QTest::newRow("500 mA") << "500" << 1 << "5.00e-01";
        QTest::newRow("2 uA") << "2" << 2 << "2.00e-06";
        QTest::newRow("3 pA") << "3" << 4 << "3.00e-12";
        QTest::newRow("7 aA") << "7" << 6 << "7.00e-18";
        QTest::newRow("no unit chosen") << "0.25" << -1 << "2.50e-01";
        QTest::newRow("not a number") << "abc" << 0 << "0.00e+00";
    }
    void valueArguments()
    {
        QFETCH(QString, text);
        QFETCH(int, unit);
        QFETCH(QString, argument);
        QCOMPARE(SmuPanelValues::levelArgument(SmuPanelValues::scaledValue(text, unit)), argument);
    }

    // The model column picks the limits. Voltage is at most 20 V in size on every model, and NaN
    // is refused. The current limits are 1.05 A on the 2400 and 2450 and 1 A on the M518QTRPlus.
    // Clamps must be above zero, and only the 2450 has lower bounds, 0.02 V and 1e-09 A.
    void valueChecks_data()
    {
        using F = SmuPanelValues::Field;
        QTest::addColumn<int>("field");
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("model");
        // Accepted rows hold the argument text, refused rows hold the refusal after a leading "!".
        QTest::addColumn<QString>("result");   // argument, or "!" + refusal
        QTest::newRow("20 V") << int(F::OutputVoltage) << 20.0 << 0 << "2.00e+01";
        QTest::newRow("-20 V") << int(F::OutputVoltage) << -20.0 << 1 << "-2.00e+01";
        QTest::newRow("20.5 V") << int(F::OutputVoltage) << 20.5 << 0 << "!输出电压不得超过 20 V";
        QTest::newRow("-25 V") << int(F::OutputVoltage) << -25.0 << 0 << "!输出电压不得超过 20 V";
        QTest::newRow("nan V") << int(F::OutputVoltage) << qQNaN() << 0 << "!输出电压不得超过 20 V";
        QTest::newRow("clamp 20 V") << int(F::VoltageClamp) << 20.0 << 0 << "2.00e+01";
        QTest::newRow("clamp 21 V") << int(F::VoltageClamp) << 21.0 << 0 << "!限制电压不得超过 20 V";
        QTest::newRow("clamp 0 V") << int(F::VoltageClamp) << 0.0 << 0 << "!限制电压必须大于 0 V";
        // A zero voltage range is accepted and formatted like any level.
        QTest::newRow("range 0") << int(F::VoltageRange) << 0.0 << 0 << "0.00e+00";
        QTest::newRow("range 30 V") << int(F::VoltageRange) << 30.0 << 0 << "!电压量程不得超过 20 V";
        QTest::newRow("clamp 0.5 A") << int(F::CurrentClamp) << 0.5 << 0 << "5.00e-01";
        QTest::newRow("clamp 1.05 A 2450") << int(F::CurrentClamp) << 1.05 << 1 << "1.05e+00";
        QTest::newRow("clamp 1.05 A M518") << int(F::CurrentClamp) << 1.05 << 2 << "!限制电流不得超过 1 A";
        QTest::newRow("clamp 500 A") << int(F::CurrentClamp) << 500.0 << 0 << "!限制电流不得超过 1.05 A";
        QTest::newRow("clamp 0 A") << int(F::CurrentClamp) << 0.0 << 1 << "!限制电流必须大于 0 A";
        QTest::newRow("clamp -1 mA") << int(F::CurrentClamp) << -1e-3 << 1 << "!限制电流必须大于 0 A";
        QTest::newRow("current -1 A") << int(F::OutputCurrent) << -1.0 << 0 << "-1.00e+00";
        QTest::newRow("current 2 A") << int(F::OutputCurrent) << 2.0 << 1 << "!输出电流不得超过 1.05 A";
        QTest::newRow("current -1.01 A M518") << int(F::OutputCurrent) << -1.01 << 2 << "!输出电流不得超过 1 A";
        // A custom speed is accepted from 0.01 to 10 and formatted with five decimals, as the
        // doSpeedCustom row of the command table expects.
        QTest::newRow("speed 10") << int(F::CustomSpeed) << 10.0 << 0 << "10.00000";
        QTest::newRow("speed 0.01") << int(F::CustomSpeed) << 0.01 << 0 << "0.01000";
        QTest::newRow("speed 0.005") << int(F::CustomSpeed) << 0.005 << 0 << "!测量速度输入错误(0.01~10)";
        QTest::newRow("speed 0 (no number)") << int(F::CustomSpeed) << 0.0 << 0 << "!测量速度输入错误(0.01~10)";
        // The filter count is an integer from 1 to 100, written without decimals.
        QTest::newRow("count 100") << int(F::FilterCount) << 100.0 << 0 << "100";
        QTest::newRow("count 0") << int(F::FilterCount) << 0.0 << 0 << "!滤波次数输入错误";
        QTest::newRow("count 101") << int(F::FilterCount) << 101.0 << 0 << "!滤波次数输入错误";
        // The smallest limits of the 2450 (the 2400 and the M518QTRPlus take
        // any positive one).
        QTest::newRow("2450 clamp 10 mV") << int(F::VoltageClamp) << 0.01 << 1 << "!限制电压不得小于 0.02 V";
        QTest::newRow("2450 clamp 20 mV") << int(F::VoltageClamp) << 0.02 << 1 << "2.00e-02";
        QTest::newRow("2400 clamp 10 mV") << int(F::VoltageClamp) << 0.01 << 0 << "1.00e-02";
        QTest::newRow("2450 clamp 0.5 nA") << int(F::CurrentClamp) << 5e-10 << 1 << "!限制电流不得小于 1e-09 A";
    }

    // A level goes into a fixed source range up to 105 % of it.
    void fixedRangeChecks_data()
    {
        using F = SmuPanelValues::Field;
        QTest::addColumn<int>("field");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("range");
        QTest::addColumn<QString>("result");   // argument, or "!" + refusal
        QTest::newRow("5 V in 2V") << int(F::OutputVoltage) << 5.0 << "2V" << "!输出电压不得超过 2.1 V（固定量程 2V）";
        QTest::newRow("2.1 V in 2V") << int(F::OutputVoltage) << 2.1 << "2V" << "2.10e+00";
        QTest::newRow("-0.3 V in 200mV") << int(F::OutputVoltage) << -0.3 << "200mV"
                                         << "!输出电压不得超过 0.21 V（固定量程 200mV）";
        QTest::newRow("5 V automatic") << int(F::OutputVoltage) << 5.0 << "" << "5.00e+00";
        QTest::newRow("5 mA in 10mA") << int(F::OutputCurrent) << 5e-3 << "10mA" << "5.00e-03";
        QTest::newRow("50 mA in 10mA") << int(F::OutputCurrent) << 50e-3 << "10mA"
                                       << "!输出电流不得超过 0.0105 A（固定量程 10mA）";
        // The limit in the refusal is printed in its shortest form, here 1.05e-06 and not in fixed
        // decimals.
        QTest::newRow("2 uA in 1uA") << int(F::OutputCurrent) << 2e-6 << "1uA" << "!输出电流不得超过 1.05e-06 A（固定量程 1uA）";
        QTest::newRow("1 A in 1A") << int(F::OutputCurrent) << 1.0 << "1A" << "1.00e+00";
        QTest::newRow("50 mA, range 自动") << int(F::OutputCurrent) << 50e-3 << "自动" << "5.00e-02";
    }
    void fixedRangeChecks()
    {
        QFETCH(int, field);
        QFETCH(double, value);
        QFETCH(QString, range);
        QFETCH(QString, result);
        // Model 1 is used for all rows, and the range text is the fourth argument; valueChecks
        // uses the form without it.
        const auto c = SmuPanelValues::check(static_cast<SmuPanelValues::Field>(field), value, 1, range);
        if (result.startsWith(QLatin1Char('!'))) {
            QVERIFY(!c.accepted);
            QCOMPARE(c.refusal, result.mid(1));
        } else {
            // The refusal text is shown when a row that should pass is refused.
            QVERIFY2(c.accepted, qPrintable(c.refusal));
            QCOMPARE(c.argument, result);
        }
    }
    void valueChecks()
    {
        QFETCH(int, field);
        QFETCH(double, value);
        QFETCH(int, model);
        QFETCH(QString, result);
        // Called without a range, so only the model's own limits apply.
        const auto c = SmuPanelValues::check(static_cast<SmuPanelValues::Field>(field), value, model);
        if (result.startsWith(QLatin1Char('!'))) {
            QVERIFY(!c.accepted);
            QCOMPARE(c.refusal, result.mid(1));
        } else {
            QVERIFY(c.accepted);
            QCOMPARE(c.argument, result);
        }
    }

    // ------------------------------------------------------------ settings file

    void settingsWrittenWithoutAnyChange()
    {
        // Holds because init removed the file before this test.
        QVERIFY(!QFile::exists(settingsFile()));
        {
            // The panel is built and destroyed with no action in between, yet the file must exist
            // afterwards with every key and no message logged.
            SMUDeviceForm panel;
            PanelMessages messages(&panel);
            QVERIFY(messages.texts.isEmpty());
        }
        QSettings s(settingsFile(), QSettings::IniFormat);
        s.beginGroup(QStringLiteral("SMU"));
        // Fields that construction leaves empty are saved as empty strings, and each unit box
        // saves its first item.
        const QList<QPair<QString, QString>> expected{
            {"Model", "2400"}, {"SerialPort", "COM3"}, {"SerialBaudRate", "9600"}, {"USBResource", kVisaName},
            {"OutputPanel", "前面板"}, {"OutputWiring", "2线制"}, {"OutputSpeed", "缺省"}, {"OutputZeroing", "开启"},
            {"OutputFiltering", "关闭"}, {"OutputFilterCount", ""}, {"MeasurementSetting", "单阶恒压输出"},
            {"VoltageRangeMode", "固定量程"}, {"VoltageRangeUnit", " V"}, {"OutputVoltage", ""},
            {"OutputVoltageUnit", " V"}, {"ClampCurrent", ""}, {"ClampCurrentUnit", " A"},
            {"CurrentRangeMode", "自动量程"}, {"CurrentRangeUnit", "自动"}, {"OutputCurrent", ""},
            {"OutputCurrentUnit", " A"}, {"ClampVoltage", ""}, {"ClampVoltageUnit", " V"}, {"VoltRange2400", "20V"},
            {"CurrRange2400", "1A"}, {"VoltRange2450", "20V"}, {"CurrRange2450", "1A"},
            {"VoltRangeM518QTRPlus", "20V"}, {"CurrRangeM518QTRPlus", "1A"}};
        // Exactly 29 keys in the group, so an extra saved key fails even if all the expected ones
        // match.
        QCOMPARE(s.childKeys().size(), 29);
        for (const auto &[key, value] : expected)
            QCOMPARE(s.value(key).toString(), value);
    }

    // Every stored text comes back, also the five boxes that refuse a
    // change without a connection, and the next save keeps them.
    void settingsRoundTrip()
    {
        // Non-numeric texts such as "abc" and "not a count" are stored on purpose; they must come
        // back into their fields unchanged, unlike the out-of-range numbers in
        // hostileSettingsValuesAreRefused.
        const QList<QPair<QString, QString>> stored{
            {"Model", "M518QTRPlus"}, {"SerialPort", "COM5"}, {"SerialBaudRate", "57600"},
            {"USBResource", "USB0::0x05E6::0x2450::X::INSTR"}, {"OutputPanel", "后面板"}, {"OutputWiring", "4线制"},
            {"OutputSpeed", "高精度"}, {"OutputZeroing", "单次"}, {"OutputFiltering", "重复滤波"},
            {"OutputFilterCount", "not a count"}, {"MeasurementSetting", "单阶恒流输出"},
            {"VoltageRangeMode", "自动量程"}, {"VoltageRangeUnit", "mV"}, {"OutputVoltage", "1.5"},
            {"OutputVoltageUnit", "mV"}, {"ClampCurrent", "abc"}, {"ClampCurrentUnit", "uA"},
            {"CurrentRangeMode", "固定量程"}, {"CurrentRangeUnit", "100uA"}, {"OutputCurrent", "12"},
            {"OutputCurrentUnit", "uA"}, {"ClampVoltage", "4.5"}, {"ClampVoltageUnit", "mV"}, {"VoltRange2400", "200mV"},
            {"CurrRange2400", "10uA"}, {"VoltRange2450", "2V"}, {"CurrRange2450", "10nA"},
            {"VoltRangeM518QTRPlus", "24V"}, {"CurrRangeM518QTRPlus", "100nA"}};
        {
            // The scope closes the QSettings, so the values are on disk before the panel reads
            // them.
            QSettings s(settingsFile(), QSettings::IniFormat);
            s.beginGroup(QStringLiteral("SMU"));
            for (const auto &[key, value] : stored)
                s.setValue(key, value);
        }
        {
            SMUDeviceForm panel;
            PanelMessages messages(&panel);
            QCOMPARE(box(&panel, "comboBoxOutputPanel")->currentText(), QStringLiteral("后面板"));
            QCOMPARE(box(&panel, "comboBoxOutputWiring")->currentText(), QStringLiteral("4线制"));
            QCOMPARE(box(&panel, "comboBoxOutputSpeed")->currentText(), QStringLiteral("高精度"));
            QCOMPARE(box(&panel, "comboBoxOutputZeroing")->currentText(), QStringLiteral("单次"));
            QCOMPARE(box(&panel, "comboBoxOutputFiltering")->currentText(), QStringLiteral("重复滤波"));
            // The filter-count row belongs to the stored filter.
            QVERIFY(!child<QWidget>(&panel, "lineEditOutputFilteringCount")->isHidden());
            QCOMPARE(box(&panel, "comboBoxOutputCurrentRangeUnit")->currentText(), QStringLiteral("100uA"));
            QVERIFY(!child<QWidget>(&panel, "groupBoxSMUOutputCurrentMeasurementSetting")->isHidden());
            QVERIFY(!child<QWidget>(&panel, "groupBoxSMUSerialSetting")->isHidden());
            QVERIFY(!child<QWidget>(&panel, "comboBoxVoltRangeM518QTRPlus")->isHidden());
            QVERIFY(child<QWidget>(&panel, "comboBoxVoltRange2400")->isHidden());
            QCOMPARE(child<QLineEdit>(&panel, "lineEditOutputClampCurrent")->text(), QStringLiteral("abc"));
            QCOMPARE(child<QLineEdit>(&panel, "lineEditOutputFilteringCount")->text(), QStringLiteral("not a count"));
            // Loading the saved texts must not trigger the refusals that a user's change would.
            QVERIFY2(messages.texts.isEmpty(), qPrintable(messages.texts.join(QLatin1Char('|'))));
        }
        // After the panel has been destroyed, the file must hold the same texts, so the panel's
        // own save writes back what it loaded.
        QSettings s(settingsFile(), QSettings::IniFormat);
        s.beginGroup(QStringLiteral("SMU"));
        for (const auto &[key, value] : stored)
            QCOMPARE(s.value(key).toString(), value);
    }

    // Stored numbers the panel would never send are refused key by key: the
    // field shows what it showed before the key was read, one message names
    // the file and the keys, and the file stays as it was until the panel
    // saves (as it goes), when the fields' texts are written.
    void hostileSettingsValuesAreRefused()
    {
        {
            // Each number is out of range for its field: a count beyond int and beyond 100, a
            // voltage of 1e308, a clamp of -1 mA, NaN and infinity. The Model, wiring and filter
            // keys are valid and must still load.
            QSettings s(settingsFile(), QSettings::IniFormat);
            s.beginGroup(QStringLiteral("SMU"));
            s.setValue(QStringLiteral("Model"), QStringLiteral("2450"));
            s.setValue(QStringLiteral("OutputWiring"), QStringLiteral("4线制"));
            s.setValue(QStringLiteral("OutputFiltering"), QStringLiteral("重复滤波"));
            s.setValue(QStringLiteral("OutputFilterCount"), QStringLiteral("2147483648"));
            s.setValue(QStringLiteral("OutputVoltage"), QStringLiteral("1e308"));
            s.setValue(QStringLiteral("ClampCurrent"), QStringLiteral("-1"));
            s.setValue(QStringLiteral("ClampCurrentUnit"), QStringLiteral("mA"));
            s.setValue(QStringLiteral("MeasurementSetting"), QStringLiteral("单阶恒流输出"));
            s.setValue(QStringLiteral("OutputCurrent"), QStringLiteral("nan"));
            s.setValue(QStringLiteral("ClampVoltage"), QStringLiteral("inf"));
        }
        // The raw bytes are kept so the file can be compared exactly while the panel is alive.
        QFile file(settingsFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray stored = file.readAll();
        file.close();
        {
            SMUDeviceForm panel;
            PanelMessages messages(&panel);
            // Queued events are run first, so a message delivered through the event loop is
            // counted too.
            QCoreApplication::processEvents();
            // One message lists every refused key in the order read, with the file path in native
            // separators.
            QCOMPARE(messages.texts,
                     QStringList{QStringLiteral("设置文件 %1 中的无效值已忽略，改用默认值: OutputFilterCount, OutputVoltage, "
                                                "ClampCurrent, OutputCurrent, ClampVoltage")
                                     .arg(QDir::toNativeSeparators(settingsFile()))});
            // The defaults: empty fields, and the current mode's own texts.
            QCOMPARE(child<QLineEdit>(&panel, "lineEditOutputFilteringCount")->text(), QString());
            // Refused keys leave the voltage-mode fields empty and give the current-mode fields
            // their mode defaults of 0 and 3.3, because the stored mode is current output.
            QCOMPARE(child<QLineEdit>(&panel, "lineEditOutputVoltage")->text(), QString());
            QCOMPARE(child<QLineEdit>(&panel, "lineEditOutputClampCurrent")->text(), QString());
            QCOMPARE(child<QLineEdit>(&panel, "lineEditOutputCurrent")->text(), QStringLiteral("0"));
            QCOMPARE(child<QLineEdit>(&panel, "lineEditOutputClampVoltage")->text(), QStringLiteral("3.3"));
            // The sound keys came back.
            QCOMPARE(box(&panel, "comboBoxSMUModel")->currentText(), QStringLiteral("2450"));
            QCOMPARE(box(&panel, "comboBoxOutputWiring")->currentText(), QStringLiteral("4线制"));
            QCOMPARE(box(&panel, "comboBoxOutputFiltering")->currentText(), QStringLiteral("重复滤波"));
            QVERIFY(file.open(QIODevice::ReadOnly));
            // The panel has not rewritten the file while it is open.
            QCOMPARE(file.readAll(), stored);
            file.close();
        }
        QSettings s(settingsFile(), QSettings::IniFormat);
        s.beginGroup(QStringLiteral("SMU"));
        // After the panel's save, the refused keys hold the fields' texts, so OutputVoltage is
        // empty and OutputCurrent is "0".
        QCOMPARE(s.value(QStringLiteral("OutputVoltage")).toString(), QString());
        QCOMPARE(s.value(QStringLiteral("OutputCurrent")).toString(), QStringLiteral("0"));
        QCOMPARE(s.value(QStringLiteral("OutputWiring")).toString(), QStringLiteral("4线制"));
    }

    // Stored numbers within the panel's limits come back without a word,
    // each checked with its own unit (500 with "mA" is half an ampere).
    void soundSettingsValuesAreKept()
    {
        {
            // Each value sits on a limit for the default 2400: a count of 100, -20 V, and 500 mA,
            // which is 0.5 A against 1.05 A.
            QSettings s(settingsFile(), QSettings::IniFormat);
            s.beginGroup(QStringLiteral("SMU"));
            s.setValue(QStringLiteral("OutputFilterCount"), QStringLiteral("100"));
            s.setValue(QStringLiteral("OutputVoltage"), QStringLiteral("-20"));
            s.setValue(QStringLiteral("ClampCurrent"), QStringLiteral("500"));
            s.setValue(QStringLiteral("ClampCurrentUnit"), QStringLiteral("mA"));
        }
        SMUDeviceForm panel;
        PanelMessages messages(&panel);
        QCoreApplication::processEvents();
        QVERIFY2(messages.texts.isEmpty(), qPrintable(messages.texts.join(QLatin1Char('|'))));
        QCOMPARE(child<QLineEdit>(&panel, "lineEditOutputFilteringCount")->text(), QStringLiteral("100"));
        QCOMPARE(child<QLineEdit>(&panel, "lineEditOutputVoltage")->text(), QStringLiteral("-20"));
        QCOMPARE(child<QLineEdit>(&panel, "lineEditOutputClampCurrent")->text(), QStringLiteral("500"));
    }

    // Stored texts that match no current item leave their box as it was, while a valid model still
    // switches the controls.
    void settingsEdgeCases()
    {
        {
            QSettings s(settingsFile(), QSettings::IniFormat);
            s.beginGroup(QStringLiteral("SMU"));
            s.setValue(QStringLiteral("Model"), QStringLiteral("2450"));
            s.setValue(QStringLiteral("SerialPort"), QStringLiteral("COM9"));
            // The speed box has no item with this text, so the panel finds no match.
            s.setValue(QStringLiteral("OutputSpeed"), QStringLiteral("0.5"));
        }
        SMUDeviceForm panel;
        QVERIFY(!child<QWidget>(&panel, "groupBoxSMUUSBSetting")->isHidden());
        QVERIFY(child<QWidget>(&panel, "groupBoxSMUSerialSetting")->isHidden());
        // COM9 is not among the mapped ports, so the port box keeps its first item.
        QCOMPARE(box(&panel, "comboBoxSerialPorts")->currentText(), QStringLiteral("COM3"));
        // A typed custom speed matches no item: the box stays at its default.
        QCOMPARE(box(&panel, "comboBoxOutputSpeed")->currentText(), QStringLiteral("缺省"));
    }
};

ORV_TEST_MAIN(TestSmuPanel)
#include "tst_smupanel.moc"
