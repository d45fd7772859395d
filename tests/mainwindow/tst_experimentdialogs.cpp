/*
 * Drives the new-experiment, open-experiment and device-profile dialogs and ExperimentControl
 * through their widgets and signals, then checks what they show, emit and write. ScriptedModal
 * stands in for every message box, folder picker and URL opening, recording each request (kind,
 * title, text, buttons, parent) so checks read modal.last() and modal.count(), and it hands back
 * answers queued with answerPath or answerButton. ControlFixture joins one ExperimentControl to a
 * FakeHost and plain widgets over a sys.conf inside a temporary folder. Tests that load
 * experiments write sys.conf first and call loadExperiment before saveSetting. Most checks come in
 * _data/QFETCH pairs, one row per case.
 */
#include "mainwindow/DeviceProfileDialog.h"
#include "mainwindow/ExperimentControl.h"
#include "mainwindow/NewExperimentDialog.h"
#include "mainwindow/OpenExperimentDialog.h"
#include "tests/mainwindow/DeviceDataTestSupport.h"
#include "tests/spectrometer/ProfileTestSupport.h"
#include "tests/support/ScriptedModal.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QScreen>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolButton>

// The three dialogs of experiments and devices (new experiment, open
// experiment, device profile) with their checks and signals, and the main
// window's experiment part over a fake window: the current project on
// screen, stored settings written once per pass, creating and opening with
// their boxes, opening the folder, and the re-import of old QE data.
namespace {

// Looks up a descendant by object name (findChild searches recursively by default) and returns
// null when no widget has that name; the tests dereference the result directly.
template <typename T>
T *child(QWidget *w, const char *name)
{
    return w->findChild<T *>(QString::fromLatin1(name));
}

// Saves a picture of a dialog when ORV_SCREENSHOT_DIR names a folder.
void screenshot(QWidget *w, const QString &name)
{
    // An unset or empty variable returns at once, so ordinary runs never show a window.
    const QString dir = qEnvironmentVariable("ORV_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    // The window is shown and given 200 ms to lay out and paint before grab(); the picture is
    // saved as <name>.png inside the named folder.
    w->show();
    QTest::qWait(200);
    w->grab().save(QDir(dir).filePath(name + QStringLiteral(".png")));
}

// Builds one experiment section with fixed acquisition values, e.g. section("Experiment_0", "A",
// "/a") gives
// "[Experiment_0]\nName=A\nPath=/a\nIntegrationTime=20\nAveraging=2\nSmoothing=1\n..."; later
// checks look for these exact lines, so changing a default here changes what they must expect.
QByteArray section(const QByteArray &section, const QByteArray &name, const QByteArray &path)
{
    return "[" + section + "]\nName=" + name + "\nPath=" + path
        + "\nIntegrationTime=20\nAveraging=2\nSmoothing=1\nMinWavelengthRange=0\nMaxWavelengthRange=0\n";
}

// Records what the control reports instead of showing it: runtime log lines go to lines, status
// messages to status, and window is the parent handed to every dialog, so box parents can be
// compared against it.
class FakeHost : public ExperimentHost
{
public:
    QWidget window;
    // Returned for each new experiment in order integration time, averaging, smoothing: {12.25, 4,
    // 0} set later appears in sys.conf as IntegrationTime=12.25, Averaging=4, Smoothing=0.
    ExperimentStore::Acquisition acquisition{10.0, 3, 0};
    ExperimentSettings loaded;
    QStringList lines;
    QStringList status;

    QWidget *dialogParent() override { return &window; }
    ExperimentStore::Acquisition newExperimentAcquisition() override { return acquisition; }
    const ExperimentSettings &loadedExperiment() const override { return loaded; }
    void runtimeLog(const QString &text) override { lines << text; }
    void showStatusMessage(const QString &text, int) override { status << text; }
};

// The window's experiment part with its widgets and a sys.conf of its own.
struct ControlFixture {
    // Members are destroyed in reverse order, so control, declared last, goes first while the
    // widgets it points at and the temporary folder holding sys.conf still exist.
    QTemporaryDir dir;
    FakeHost host;
    QLineEdit name;
    QLabel path;
    QAction entry;
    QToolButton experimentButton;
    QToolButton probeButton;
    std::unique_ptr<ExperimentControl> control;

    // ProjectWidgets only carries pointers to this fixture's own widgets; the control reads and
    // writes them and the tests compare their text afterwards.
    ControlFixture()
    {
        ProjectWidgets w;
        w.name = &name;
        w.path = &path;
        w.currentPathEntry = &entry;
        w.experimentButton = &experimentButton;
        w.probeStationButton = &probeButton;
        control = std::make_unique<ExperimentControl>(host, w, conf());
    }
    QString conf() const { return dir.filePath(QStringLiteral("config/sys.conf")); }
    // mkpath creates every missing parent, e.g. "lab/run" makes both lab and lab/run, and the
    // absolute path is returned.
    QString folder(const QString &relative) const
    {
        QDir().mkpath(dir.filePath(relative));
        return dir.filePath(relative);
    }
    // write and text replace and read the whole sys.conf, so a test can break the file under the
    // control and check that it was left untouched.
    void write(const QByteArray &text) const { writeTestFile(conf(), text); }
    QByteArray text() const { return readTestFile(conf()); }
};

// Fills every field and sets dark, reference and calibration as present, so the rows cover each
// filled-in branch; the import status "imported" adds the old-experiment time row, giving 13 rows
// instead of 12.
DeviceProfile fullProfile()
{
    DeviceProfile p;
    p.vendorName = QStringLiteral("Ocean Insight");
    p.model = QStringLiteral("QE-PRO");
    p.serial = QStringLiteral("QEP01234");
    p.profileDir = QStringLiteral("/data/devices/oceandirect/QEP01234");
    p.createdAtUtc = QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC);
    p.updatedAtUtc = QDateTime(QDate(2024, 2, 3), QTime(4, 5, 6), Qt::UTC);
    p.lastLoadedAtUtc = QDateTime(QDate(2024, 3, 4), QTime(5, 6, 7), Qt::UTC);
    p.legacyImportStatus = QStringLiteral("imported");
    p.legacyImportedAtUtc = QDateTime(QDate(2024, 1, 2), QTime(3, 4, 6), Qt::UTC);
    p.legacySourceExperiment = QStringLiteral("demo");
    p.legacySourceModifiedAtUtc = QDateTime(QDate(2023, 12, 1), QTime(8, 0, 0), Qt::UTC);
    p.hasDark = true;
    p.darkCapturedAtUtc = QDateTime(QDate(2024, 3, 4), QTime(6, 0, 0), Qt::UTC);
    p.hasReference = true;
    p.referenceCapturedAtUtc = QDateTime(QDate(2024, 3, 4), QTime(6, 1, 0), Qt::UTC);
    p.hasCalibration = true;
    p.calibrationUpdatedAtUtc = QDateTime(QDate(2024, 3, 4), QTime(6, 2, 0), Qt::UTC);
    return p;
}

// Expected rows go through the same local-time conversion and "yyyy-MM-dd HH:mm:ss" format, so
// they follow the machine's time zone rather than UTC.
QString local(const QDateTime &utc)
{
    return utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

using Rows = QList<QPair<QString, QString>>;

// Where a dialog of this size sits in the middle of the first screen.
QPoint centred(const QSize &size)
{
    const QRect screen = QGuiApplication::screens().first()->geometry();
    // Integer halves of the spare space, e.g. a 1920x1080 screen and a 522x124 dialog give (699,
    // 478).
    return {(screen.width() - size.width()) / 2, (screen.height() - size.height()) / 2};
}

} // namespace

// Lets DeviceProfile be a QTest column type, which profileRows_data needs for
// addColumn<DeviceProfile>.
Q_DECLARE_METATYPE(DeviceProfile)

class TestExperimentDialogs : public QObject
{
    Q_OBJECT
private slots:
    // ---------------------------------------------------------------------
    // New experiment dialog

    void newDialogForm()
    {
        QTemporaryDir dir;
        // The dialog is handed the run1 folder of an existing experiment and offers its parent,
        // lab, as the place for the next one.
        QDir().mkpath(dir.filePath(QStringLiteral("lab/run1")));
        NewExperimentDialog d(dir.filePath(QStringLiteral("lab/run1")));
        QCOMPARE(d.objectName(), QStringLiteral("NewExperimentDialog"));
        QCOMPARE(d.size(), QSize(522, 124));
        QCOMPARE(d.windowTitle(), QStringLiteral("Dialog"));
        // The dialog places itself in the middle of the first screen when constructed, before it
        // is ever shown.
        QCOMPARE(d.pos(), centred(d.size()));
        QCOMPARE(child<QPushButton>(&d, "pushButtonBrowse")->text(), QStringLiteral("浏览"));
        QCOMPARE(child<QPushButton>(&d, "pushButtonOK")->text(), QStringLiteral("确定"));
        QCOMPARE(child<QPushButton>(&d, "pushButtonCancel")->text(), QStringLiteral("取消"));
        QCOMPARE(child<QLineEdit>(&d, "lineEditExperimentPath")->text(), dir.filePath(QStringLiteral("lab")));
        QCOMPARE(child<QLineEdit>(&d, "lineEditExperimentName")->text(), QString());
        screenshot(&d, QStringLiteral("new-experiment"));

        // A folder that is gone keeps its own text; no experiment leaves the
        // field empty.
        NewExperimentDialog gone(QStringLiteral("/no/such/lab/run"));
        QCOMPARE(child<QLineEdit>(&gone, "lineEditExperimentPath")->text(), QStringLiteral("/no/such/lab/run"));
        // Braces rather than parentheses: NewExperimentDialog none(QString()) would declare a
        // function instead of an object.
        NewExperimentDialog none{QString()};
        QCOMPARE(child<QLineEdit>(&none, "lineEditExperimentPath")->text(), QString());
    }

    // Confirming: every refusal is a box titled "警告" with one Yes button,
    // the dialog stays open and nothing is emitted; valid input is emitted
    // once, as typed, and the dialog is accepted.
    void newDialogChecks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("folder");   // "@" = the test's lab folder
        QTest::addColumn<QString>("refusal");  // empty: accepted
        QTest::addColumn<bool>("focusOnName");
        // Name refusals use the store's own wording via nameProblem and nameTakenText, so they
        // follow ExperimentStore; rows with focusOnName check that focus returns to the name
        // field, the others leave focus unchecked.
        QTest::newRow("empty name") << "" << "@" << "实验名称或实验路径不能为空" << true;
        QTest::newRow("empty folder") << "Run" << "" << "实验名称或实验路径不能为空" << true;
        QTest::newRow("climbing name") << "../Run" << "@" << ExperimentStore::nameProblem("../Run") << true;
        QTest::newRow("separator") << "a/b" << "@" << ExperimentStore::nameProblem("a/b") << true;
        QTest::newRow("leading blank") << " Run" << "@" << "实验名称不能以空格开头或结尾" << true;
        QTest::newRow("device name") << "COM3" << "@" << ExperimentStore::nameProblem("COM3") << true;
        QTest::newRow("relative folder") << "Run" << "lab" << "实验路径必须是完整的文件夹路径" << false;
        // The name "exists" refers to the lab/exists folder created before the dialog, so the
        // target folder is already there.
        QTest::newRow("existing folder") << "exists" << "@" << "文件夹已存在" << false;
        QTest::newRow("name of another experiment") << "Taken" << "@" << ExperimentStore::nameTakenText("Taken") << true;
        QTest::newRow("valid") << "样品 A-1" << "@" << "" << false;
    }
    void newDialogChecks()
    {
        QFETCH(QString, name);
        QFETCH(QString, folder);
        QFETCH(QString, refusal);
        QFETCH(bool, focusOnName);
        QTemporaryDir dir;
        const QString lab = dir.filePath(QStringLiteral("lab"));
        QDir().mkpath(lab + QStringLiteral("/exists"));
        const QString conf = dir.filePath(QStringLiteral("sys.conf"));
        // One stored experiment named Taken makes the "name of another experiment" row collide
        // with it.
        writeTestFile(conf, "[Experiment]\nCount=1\n[Default]\nName=Experiment_0\n" + section("Experiment_0", "Taken", "/t"));
        // Created before the click so the refusal box is recorded rather than shown.
        ScriptedModal modal;
        NewExperimentDialog d(QString(), nullptr, conf);
        d.show();
        // Waiting for exposure lets setFocus and the mouse click take effect on a mapped window.
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        child<QLineEdit>(&d, "lineEditExperimentName")->setText(name);
        child<QLineEdit>(&d, "lineEditExperimentPath")->setText(folder == QLatin1String("@") ? lab : folder);
        // Focus is moved off the name field first, so a refusal that puts focus back on the name
        // is observable.
        child<QLineEdit>(&d, "lineEditExperimentPath")->setFocus();
        QSignalSpy emitted(&d, &NewExperimentDialog::newExperiment);
        QTest::mouseClick(child<QPushButton>(&d, "pushButtonOK"), Qt::LeftButton);
        if (refusal.isEmpty()) {
            QCOMPARE(modal.count(), 0);
            QCOMPARE(emitted.count(), 1);
            QCOMPARE(emitted.at(0).at(0).toString(), name);
            // The signal carries the folder as typed, lab, not lab joined with the name.
            QCOMPARE(emitted.at(0).at(1).toString(), lab);
            QCOMPARE(d.result(), int(QDialog::Accepted));
            QVERIFY(!d.isVisible());
            return;
        }
        QCOMPARE(emitted.count(), 0);
        QVERIFY(d.isVisible());
        QCOMPARE(modal.count(ModalUi::Kind::Information), 1);
        QCOMPARE(modal.last().title, QStringLiteral("警告"));
        QCOMPARE(modal.last().text, refusal);
        QCOMPARE(modal.last().buttons, QMessageBox::StandardButtons(QMessageBox::Yes));
        // The refusal box is raised without a parent.
        QVERIFY(!modal.last().parent);
        if (focusOnName)
            QVERIFY(child<QLineEdit>(&d, "lineEditExperimentName")->hasFocus());
        // Checks the name "Run" used by several rows: no experiment folder was created for it.
        QVERIFY(!QFileInfo::exists(lab + QStringLiteral("/Run")));
    }

    void newDialogBrowseAndCancel()
    {
        ScriptedModal modal;
        NewExperimentDialog d{QString()};
        auto *path = child<QLineEdit>(&d, "lineEditExperimentPath");
        path->setText(QStringLiteral("/start"));
        // Only one answer is queued; the second Browse click gets none, acts as a cancel and must
        // leave the chosen path in place.
        modal.answerPath(QStringLiteral("/chosen"));
        QTest::mouseClick(child<QPushButton>(&d, "pushButtonBrowse"), Qt::LeftButton);
        QCOMPARE(modal.last().kind, ModalUi::Kind::Directory);
        QCOMPARE(modal.last().title, QStringLiteral("选择文件夹"));
        // The picker starts in whatever the path field holds.
        QCOMPARE(modal.last().directory, QStringLiteral("/start"));
        QCOMPARE(modal.last().parent, static_cast<QWidget *>(&d));
        QCOMPARE(path->text(), QStringLiteral("/chosen"));
        QTest::mouseClick(child<QPushButton>(&d, "pushButtonBrowse"), Qt::LeftButton);   // cancelled
        QCOMPARE(path->text(), QStringLiteral("/chosen"));

        QSignalSpy emitted(&d, &NewExperimentDialog::newExperiment);
        // Shown first so the Cancel click closes a visible dialog and the rejected result is
        // recorded.
        d.show();
        QTest::mouseClick(child<QPushButton>(&d, "pushButtonCancel"), Qt::LeftButton);
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QCOMPARE(emitted.count(), 0);
    }

    // ---------------------------------------------------------------------
    // Open experiment dialog

    void openDialogListsExperiments()
    {
        QTemporaryDir dir;
        const QString conf = dir.filePath(QStringLiteral("sys.conf"));
        // Three experiments with Default naming Experiment_1, the second section, as the one in
        // use.
        writeTestFile(conf, "[Experiment]\nCount=3\n[Default]\nName=Experiment_1\n" + section("Experiment_0", "A", "/lab/a")
                                + section("Experiment_1", "B 样品", "/lab/b") + section("Experiment_2", "C", "/lab/c"));
        OpenExperimentDialog d(nullptr, conf);
        QCOMPARE(d.objectName(), QStringLiteral("OpenExperimentDialog"));
        QCOMPARE(d.size(), QSize(962, 378));
        QCOMPARE(d.pos(), centred(d.size()));
        QCOMPARE(d.loadProblem(), QString());
        auto *table = child<QTableWidget>(&d, "tableWidget");
        QCOMPARE(table->columnCount(), 4);
        QStringList headers;
        for (int c = 0; c < 4; ++c)
            headers << table->horizontalHeaderItem(c)->text();
        QCOMPARE(headers, (QStringList{"序号", "名称", "状态", "路径"}));
        QVERIFY(!table->verticalHeader()->isVisible() || table->verticalHeader()->isHidden());
        QCOMPARE(table->columnWidth(1), 200);
        QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(table->selectionMode(), QAbstractItemView::SingleSelection);
        QVERIFY(table->horizontalHeader()->stretchLastSection());

        // The experiment in use is listed first and numbered 1; the rest follow in section order
        // and are renumbered, so Experiment_0 (A) becomes 2 and Experiment_2 (C) stays 3.
        const QList<QStringList> expected = {
            {"1", "B 样品", "使用中", "/lab/b"}, {"2", "A", "未使用", "/lab/a"}, {"3", "C", "未使用", "/lab/c"}};
        QCOMPARE(table->rowCount(), 3);
        for (int row = 0; row < 3; ++row) {
            QCOMPARE(table->item(row, 0)->text(), expected[row][0]);
            QCOMPARE(table->item(row, 1)->text(), expected[row][1]);
            QCOMPARE(table->item(row, 3)->text(), expected[row][3]);
            // The status column holds a radio button inside a cell widget; its text marks use, its
            // object name equals the experiment name, and only the row in use starts checked.
            auto *radio = table->cellWidget(row, 2)->findChild<QRadioButton *>();
            QCOMPARE(radio->text(), expected[row][2]);
            QCOMPARE(radio->isChecked(), row == 0);
            QCOMPARE(radio->objectName(), expected[row][1]);
        }
        screenshot(&d, QStringLiteral("open-experiment"));

        // The row numbered 3, confirmed: its name; the dialog accepted.
        QSignalSpy emitted(&d, &OpenExperimentDialog::experimentProjectChanged);
        d.show();
        // The radios are exclusive, so picking row 3 unchecks row 1, yet row 1 keeps its in-use
        // label: the label follows the stored current experiment, not the pick.
        table->cellWidget(2, 2)->findChild<QRadioButton *>()->click();
        QVERIFY(table->cellWidget(2, 2)->findChild<QRadioButton *>()->isChecked());
        QVERIFY(!table->cellWidget(0, 2)->findChild<QRadioButton *>()->isChecked());
        QCOMPARE(table->cellWidget(0, 2)->findChild<QRadioButton *>()->text(), QStringLiteral("使用中"));
        QTest::mouseClick(child<QPushButton>(&d, "pushButtonOK"), Qt::LeftButton);
        QCOMPARE(emitted.count(), 1);
        QCOMPARE(emitted.at(0).at(0).toString(), QStringLiteral("C"));
        QCOMPARE(d.result(), int(QDialog::Accepted));
    }

    // Without a pick the name is empty; after an incomplete listing a click
    // picks nothing; cancelling emits nothing; an unparsable sys.conf is
    // reported.
    void openDialogWithoutPick_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("clickLastRow");
        QTest::addColumn<bool>("problem");
        const QByteArray two = section("Experiment_0", "A", "/a") + section("Experiment_1", "B", "/b");
        // A radio checked at load does not count as a pick: without a click, OK emits an empty
        // name.
        QTest::newRow("no click") << "[Experiment]\nCount=2\n[Default]\nName=Experiment_0\n" + two << 2 << false << false;
        // Without Count only one experiment is listed; a click on it still leaves the emitted name
        // empty.
        QTest::newRow("no Count") << "[Default]\nName=Experiment_0\n" + two << 1 << true << false;
        // A line without '=' makes the file unparsable: no rows and a non-empty loadProblem.
        QTest::newRow("unparsable") << "[Default]\nName=Experiment_0\nbroken\n" + two << 0 << false << true;
    }
    void openDialogWithoutPick()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, rows);
        QFETCH(bool, clickLastRow);
        QFETCH(bool, problem);
        QTemporaryDir dir;
        const QString conf = dir.filePath(QStringLiteral("sys.conf"));
        writeTestFile(conf, file);
        OpenExperimentDialog d(nullptr, conf);
        auto *table = child<QTableWidget>(&d, "tableWidget");
        QCOMPARE(table->rowCount(), rows);
        QCOMPARE(d.loadProblem().isEmpty(), !problem);
        if (clickLastRow)
            table->cellWidget(rows - 1, 2)->findChild<QRadioButton *>()->click();
        QSignalSpy emitted(&d, &OpenExperimentDialog::experimentProjectChanged);
        QTest::mouseClick(child<QPushButton>(&d, "pushButtonOK"), Qt::LeftButton);
        // OK always emits exactly once, even when nothing was picked.
        QCOMPARE(emitted.count(), 1);
        QCOMPARE(emitted.at(0).at(0).toString(), QString());

        // A second dialog over the same file checks that Cancel rejects without emitting.
        OpenExperimentDialog cancelled(nullptr, conf);
        QSignalSpy none(&cancelled, &OpenExperimentDialog::experimentProjectChanged);
        QTest::mouseClick(child<QPushButton>(&cancelled, "pushButtonCancel"), Qt::LeftButton);
        QCOMPARE(cancelled.result(), int(QDialog::Rejected));
        QCOMPARE(none.count(), 0);
    }

    // ---------------------------------------------------------------------
    // The window's experiment part

    void currentProjectDisplay_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("entryText");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("entryTip");
        QTest::addColumn<QString>("buttonTip");
        // A path of blanks counts as no project: the entry shows the empty placeholder and is
        // disabled.
        QTest::newRow("nothing") << "" << "  " << "当前路径：无" << false << "尚未选择项目" << "当前项目：无\n路径：无";
        QTest::newRow("blank name") << "  " << "/lab/run1" << "当前路径：/lab/run1" << true
                                    << "在资源管理器中打开当前项目目录" << "当前项目：无\n路径：/lab/run1";
        // The path is trimmed for the entry and the tooltips, while the name keeps its leading
        // blank in the button tooltip and a blank-only name shows as none.
        QTest::newRow("padded path") << " Run 1" << " /lab/run1 " << "当前路径：/lab/run1" << true
                                     << "在资源管理器中打开当前项目目录" << "当前项目： Run 1\n路径：/lab/run1";
    }
    void currentProjectDisplay()
    {
        QFETCH(QString, name);
        QFETCH(QString, path);
        QFETCH(QString, entryText);
        QFETCH(bool, enabled);
        QFETCH(QString, entryTip);
        QFETCH(QString, buttonTip);
        ControlFixture f;
        f.control->setCurrentProject(name, path);
        QCOMPARE(f.name.text(), name);
        QCOMPARE(f.path.text(), path);
        // currentPath hands back the path exactly as given, untrimmed.
        QCOMPARE(f.control->currentPath(), path);
        QCOMPARE(f.entry.text(), entryText);
        QCOMPARE(f.entry.isEnabled(), enabled);
        QCOMPARE(f.entry.toolTip(), entryTip);
        QCOMPARE(f.experimentButton.toolTip(), buttonTip);
        // The probe-station button gets a 30x30 icon whatever project is set.
        QCOMPARE(f.probeButton.iconSize(), QSize(30, 30));
    }

    // Settings stored in one pass are written together once control returns
    // to the event loop (the fourteen keys of "保存到配置文件": one write);
    // a key stored twice keeps its last value.
    void settingsOfOnePassAreWrittenOnce()
    {
        ControlFixture f;
        f.write("[Experiment]\nCount=1\n[Default]\nName=Experiment_0\n" + section("Experiment_0", "A", "/a"));
        ExperimentSettings loaded;
        // Loading binds the control to the current section, so the following saves have a target.
        f.control->loadExperiment(&loaded, QString());
        const QByteArray before = f.text();
        const QStringList keys = {"MinWavelengthRange", "MaxWavelengthRange", "MinScopeRange", "MaxScopeRange",
                                  "MinScopeDarkRange", "MaxScopeDarkRange", "MinAbsorbanceRange", "MaxAbsorbanceRange",
                                  "MinTransmissionRange", "MaxTransmissionRange", "MinReflectionRange",
                                  "MaxReflectionRange", "MinPowerRange", "MaxPowerRange"};
        for (int i = 0; i < keys.size(); ++i)
            f.control->saveSetting(keys[i], QString::number(i + 0.5, 'f', 3));
        // The second store of MinScopeRange replaces its queued "1.500", so only "-42.000" may
        // reach the file.
        f.control->saveSetting(QStringLiteral("MinScopeRange"), QStringLiteral("-42.000"));
        QVERIFY(f.control->hasQueuedSettings());
        // Nothing is on disk yet: writing waits for the event loop.
        QCOMPARE(f.text(), before);
        // QTRY_* spins the event loop until the condition holds or times out, which lets the
        // queued write run.
        QTRY_VERIFY(!f.control->hasQueuedSettings());
        // Written behind: on disk once the write is done.
        QTRY_COMPARE(f.control->store().writeCount(), 1);
        QVERIFY(!f.control->store().isWriting());
        const QByteArray text = f.text();
        QVERIFY(text.contains("MinWavelengthRange=0.500\n"));
        QVERIFY(text.contains("MinScopeRange=-42.000\n"));
        QVERIFY(text.contains("MaxPowerRange=13.500\n"));
        // A successful write adds no runtime log line.
        QVERIFY(f.host.lines.isEmpty());
    }

    // A setting that cannot be stored: told in a box once, the runtime log
    // every time; once storing works again a new failure is told again.
    void storeFailureIsToldOnce()
    {
        ScriptedModal modal;
        ControlFixture f;
        const QByteArray good = "[Experiment]\nCount=1\n[Default]\nName=Experiment_0\n" + section("Experiment_0", "A", "/a");
        f.write(good);
        // A null settings pointer and an empty path are accepted; only the section binding is
        // needed here.
        f.control->loadExperiment(nullptr, QString());
        const QByteArray broken = good + "broken line\n";
        // The file is broken after loading, so every later write of it fails.
        f.write(broken);
        f.control->saveSetting(QStringLiteral("Averaging"), QStringLiteral("4"));
        // flushSettings writes at once instead of waiting for the event loop, so each failure
        // happens inside this call.
        f.control->flushSettings();
        f.control->saveSetting(QStringLiteral("Averaging"), QStringLiteral("5"));
        f.control->flushSettings();
        QCOMPARE(modal.count(ModalUi::Kind::Warning), 1);
        QCOMPARE(modal.last().title, QStringLiteral("保存实验设置"));
        QCOMPARE(f.host.lines, (QStringList{"配置文件路径错误", "配置文件路径错误"}));
        // The unparsable file is left exactly as it was rather than rewritten.
        QCOMPARE(f.text(), broken);

        // A successful save with the repaired file re-arms the box, so the next failure is shown
        // again.
        f.write(good);
        f.control->saveSetting(QStringLiteral("Averaging"), QStringLiteral("6"));
        f.control->flushSettings();
        QVERIFY(f.text().contains("Averaging=6\n"));
        f.write(broken);
        f.control->saveSetting(QStringLiteral("Averaging"), QStringLiteral("7"));
        f.control->flushSettings();
        QCOMPARE(modal.count(ModalUi::Kind::Warning), 2);
    }

    // Creating: the window's acquisition settings (here a window without a
    // spectrometer) and the loaded bounds; the new experiment becomes
    // current on screen; settings still queued go into the previous
    // experiment first. A refusal is the "警告" box and changes nothing.
    void createThroughTheControl()
    {
        ScriptedModal modal;
        ControlFixture f;
        f.write("[Experiment]\nCount=1\n[Default]\nName=Experiment_0\n" + section("Experiment_0", "A", "/a"));
        f.control->loadExperiment(nullptr, QString());
        // These values become the new experiment's acquisition lines.
        f.host.acquisition = {12.25, 4, 0};
        // Bounds of the loaded settings are copied into the new section with three decimals: 2.5
        // becomes "2.500".
        f.host.loaded.maxAbsorbanceRange = 2.5;
        const QString lab = f.folder(QStringLiteral("lab"));
        // Queued for experiment A before creation; creating must flush it into A rather than into
        // B.
        f.control->saveSetting(QStringLiteral("Smoothing"), QStringLiteral("6"));
        QVERIFY(f.control->createExperiment(QStringLiteral("B"), lab));
        QCOMPARE(modal.count(), 0);
        QCOMPARE(f.path.text(), lab + QStringLiteral("/B"));
        QCOMPARE(f.name.text(), QStringLiteral("B"));
        QCOMPARE(f.entry.text(), QStringLiteral("当前路径：%1/B").arg(lab));
        const QByteArray text = f.text();
        // A's section carries the queued Smoothing=6, proving it was written before the switch to
        // B.
        QVERIFY(text.contains("[Experiment_0]\nName=A\nPath=/a\nIntegrationTime=20\nAveraging=2\nSmoothing=6\n"));
        QVERIFY(text.contains("IntegrationTime=12.25\nAveraging=4\nSmoothing=0\n"));
        QVERIFY(text.contains("MaxAbsorbanceRange=2.500\n"));
        // Two writes in all: the flush of the queued setting and the creation.
        QCOMPARE(f.control->store().writeCount(), 2);

        // A is already taken, so creation is refused with the same box the dialog uses and the
        // screen keeps B.
        QVERIFY(!f.control->createExperiment(QStringLiteral("A"), lab));
        QCOMPARE(modal.count(ModalUi::Kind::Information), 1);
        QCOMPARE(modal.last().title, QStringLiteral("警告"));
        QCOMPARE(modal.last().text, ExperimentStore::nameTakenText(QStringLiteral("A")));
        QCOMPARE(modal.last().buttons, QMessageBox::StandardButtons(QMessageBox::Yes));
        QCOMPARE(f.name.text(), QStringLiteral("B"));
    }

    // Opening: the last of several experiments of one name becomes current;
    // a section without Name stops with the runtime line and a box.
    void openThroughTheControl()
    {
        ScriptedModal modal;
        ControlFixture f;
        // Two sections named Run; opening by name takes the last, Experiment_2 at /c.
        f.write("[Experiment]\nCount=3\n[Default]\nName=Experiment_1\n" + section("Experiment_0", "Run", "/a")
                + section("Experiment_1", "Other", "/b") + section("Experiment_2", "Run", "/c"));
        QVERIFY(f.control->openExperiment(QStringLiteral("Run")));
        QCOMPARE(f.path.text(), QStringLiteral("/c"));
        QCOMPARE(f.control->store().currentSection(), QStringLiteral("Experiment_2"));
        // An unknown name returns false quietly: no box, no log and the screen still shows /c.
        QVERIFY(!f.control->openExperiment(QStringLiteral("nobody")));
        QCOMPARE(modal.count(), 0);
        QCOMPARE(f.path.text(), QStringLiteral("/c"));

        // A section without Name makes opening fail with one runtime line and a warning box.
        f.write("[Experiment]\nCount=1\n[Default]\nName=Experiment_0\n[Experiment_0]\nPath=/x\n");
        QVERIFY(!f.control->openExperiment(QStringLiteral("Run")));
        QCOMPARE(f.host.lines, QStringList{QStringLiteral("打开实验项目名称错误")});
        QCOMPARE(modal.count(ModalUi::Kind::Warning), 1);
        QCOMPARE(modal.last().title, QStringLiteral("打开实验"));
    }

    void openExperimentFolder()
    {
        ScriptedModal modal;
        ControlFixture f;
        // With no project set, a status message is given and no box.
        f.control->openExperimentFolder();
        // A path that trims to the none placeholder counts as empty as well.
        f.control->setCurrentProject(QStringLiteral("x"), QStringLiteral(" 无 "));
        f.control->openExperimentFolder();
        QCOMPARE(f.host.status, (QStringList{"当前项目路径为空", "当前项目路径为空"}));
        QCOMPARE(modal.count(), 0);

        // Never created, so the folder is missing and a warning box parented to the host window
        // names it.
        const QString gone = f.dir.filePath(QStringLiteral("gone"));
        f.control->setCurrentProject(QStringLiteral("x"), gone);
        f.control->openExperimentFolder();
        QCOMPARE(modal.last().kind, ModalUi::Kind::Warning);
        QCOMPARE(modal.last().title, QStringLiteral("打开项目路径"));
        QCOMPARE(modal.last().text, QStringLiteral("项目目录不存在：\n%1").arg(gone));
        QCOMPARE(modal.last().parent, &f.host.window);

        // An existing folder is handed on as a local-file URL request and its path appears in the
        // status bar.
        const QString here = f.folder(QStringLiteral("here"));
        f.control->setCurrentProject(QStringLiteral("x"), here);
        f.control->openExperimentFolder();
        QCOMPARE(modal.last().kind, ModalUi::Kind::OpenUrl);
        QCOMPARE(modal.last().url, QUrl::fromLocalFile(here));
        QCOMPARE(f.host.status.last(), here);
    }

    // A start-up load that fails is told without waiting for the operator.
    void loadFailureIsTold()
    {
        ScriptedModal modal;
        ControlFixture f;
        const QByteArray broken = "[Default]\nName=Experiment_0\nbroken\n";
        f.write(broken);
        ExperimentSettings s;
        // The path argument names a folder that is never created; the load still fails on the
        // broken file.
        QVERIFY(!f.control->loadExperiment(&s, f.dir.filePath(QStringLiteral("first"))));
        QCOMPARE(f.host.lines, QStringList{QStringLiteral("实验工程配置文件未加载")});
        QCOMPARE(modal.count(), 1);
        // The box is not modal, so start-up carries on without the operator answering.
        QVERIFY(!modal.last().modal);
        QCOMPARE(modal.last().kind, ModalUi::Kind::Warning);
        QVERIFY(modal.last().text.contains(QStringLiteral("不会改写")));
        // The broken file stays as written and no project appears on screen.
        QCOMPARE(f.text(), broken);
        QCOMPARE(f.path.text(), QString());
    }

    // The dialogs as the menu opens them: application-modal drawers titled
    // "新建实验" / "打开实验", deleted when closed; the new dialog starts one
    // level above the current experiment.
    void menuDialogs()
    {
        ControlFixture f;
        const QString lab = f.folder(QStringLiteral("lab/run"));
        f.control->setCurrentProject(QStringLiteral("run"), lab);
        // QPointer becomes null when its dialog is deleted, which lets the last check see
        // WA_DeleteOnClose at work.
        QPointer<NewExperimentDialog> created = f.control->buildNewExperimentDialog();
        QCOMPARE(created->windowTitle(), QStringLiteral("新建实验"));
        QCOMPARE(created->windowModality(), Qt::ApplicationModal);
        QCOMPARE(int(created->windowFlags() & Qt::WindowType_Mask), 7);
        QVERIFY(created->testAttribute(Qt::WA_DeleteOnClose));
        QCOMPARE(created->parentWidget(), &f.host.window);
        // The current experiment is lab/run, so the dialog starts in lab.
        QCOMPARE(child<QLineEdit>(created, "lineEditExperimentPath")->text(), f.dir.filePath(QStringLiteral("lab")));
        QPointer<OpenExperimentDialog> opened = f.control->buildOpenExperimentDialog();
        QCOMPARE(opened->windowTitle(), QStringLiteral("打开实验"));
        QVERIFY(opened->testAttribute(Qt::WA_DeleteOnClose));
        created->show();
        created->close();
        opened->show();
        opened->close();
        // Deletion on close is deferred to the event loop, so the check must spin it.
        QTRY_VERIFY(!created && !opened);
    }

    // ---------------------------------------------------------------------
    // Device profile dialog

    void profileRows_data()
    {
        QTest::addColumn<DeviceProfile>("profile");
        QTest::addColumn<Rows>("rows");
        const DeviceProfile full = fullProfile();
        // With status "imported" the import row shows time and source, and an extra old-experiment
        // time row follows it.
        QTest::newRow("dark, reference and calibration")
            << full
            << Rows{{"厂商", "Ocean Insight"},
                    {"型号", "QE-PRO"},
                    {"序列号", "QEP01234"},
                    {"档案目录", QDir::toNativeSeparators(full.profileDir)},
                    {"创建时间", local(full.createdAtUtc)},
                    {"更新时间", local(full.updatedAtUtc)},
                    {"最后加载", local(full.lastLoadedAtUtc)},
                    {"旧实验导入", QStringLiteral("已导入 %1（来源 demo）").arg(local(full.legacyImportedAtUtc))},
                    {"旧实验时间", local(full.legacySourceModifiedAtUtc)},
                    {"暗背景", "已采集 / " + local(full.darkCapturedAtUtc)},
                    {"白参考", "已采集 / " + local(full.referenceCapturedAtUtc)},
                    {"辐射定标", "已加载 / " + local(full.calibrationUpdatedAtUtc)},
                    {"积分时间范围", "8 ~ 不限 ms（QE rule）"}};
        // A default profile: empty texts stay empty, null times show "--", and an unrecognised
        // status such as not_started is shown as stored; there is no old-experiment time row.
        DeviceProfile bare;
        bare.legacyImportStatus = QStringLiteral("not_started");
        QTest::newRow("nothing stored")
            << bare
            << Rows{{"厂商", ""},          {"型号", ""},         {"序列号", ""},          {"档案目录", ""},
                    {"创建时间", "--"},    {"更新时间", "--"},   {"最后加载", "--"},      {"旧实验导入", "not_started"},
                    {"暗背景", "未采集"}, {"白参考", "未采集"}, {"辐射定标", "未加载"}, {"积分时间范围", "8 ~ 不限 ms（QE rule）"}};
        DeviceProfile notApplicable = bare;
        notApplicable.legacyImportStatus = QStringLiteral("not_applicable");
        // Empty Rows mark rows checked only at index 7, the import row, and by row 8 being the
        // dark row, i.e. no time row was added.
        QTest::newRow("not applicable") << notApplicable << Rows{};
        DeviceProfile failed = bare;
        failed.legacyImportStatus = QStringLiteral("failed");
        QTest::newRow("failed") << failed << Rows{};
    }
    void profileRows()
    {
        QFETCH(DeviceProfile, profile);
        QFETCH(Rows, rows);
        // maxMs of 0 is shown as no upper limit.
        IntegrationTimeLimits limits;
        limits.minMs = 8;
        limits.maxMs = 0;
        limits.ruleLabel = QStringLiteral("QE rule");
        const Rows shown = deviceProfileRows(profile, limits);
        if (!rows.isEmpty()) {
            QCOMPARE(shown, rows);
            return;
        }
        // "failed" is shown as stored; "not_applicable" is replaced by the fixed not-applicable
        // text.
        const QString expected = profile.legacyImportStatus == QLatin1String("failed")
            ? QStringLiteral("failed")
            : QStringLiteral("不适用（非 QE/无旧数据）");
        QCOMPARE(shown.at(7), (QPair<QString, QString>("旧实验导入", expected)));
        QCOMPARE(shown.at(8).first, QStringLiteral("暗背景"));
    }

    void profileFormats()
    {
        QCOMPARE(formatProfileTime(QDateTime()), QStringLiteral("--"));
        IntegrationTimeLimits limits;
        limits.minMs = 0.06;
        limits.maxMs = 100000;
        limits.ruleLabel = QStringLiteral("veltrix");
        // Values are printed without trailing zeros or exponent notation: 0.06 and 100000 stay as
        // written.
        QCOMPARE(integrationRangeText(limits), QStringLiteral("0.06 ~ 100000 ms（veltrix）"));
        limits.minMs = 3.8000000001;
        limits.maxMs = 0;
        // A tiny binary remainder is dropped, 3.8000000001 showing as 3.8, and maxMs 0 again means
        // no upper limit.
        QCOMPARE(integrationRangeText(limits), QStringLiteral("3.8 ~ 不限 ms（veltrix）"));
    }

    void legacyImportGate_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<bool>("allowed");
        // As the rows show, the backend must be oceandirect in any case, and the serial is
        // accepted with surrounding blanks and in lower case when it reads as a QE unit.
        QTest::newRow("QE Pro") << "oceandirect" << "QEP01234" << true;
        QTest::newRow("backend case, padded lower-case serial") << "OceanDirect" << "  qe-pro 7 " << true;
        QTest::newRow("other Ocean model") << "oceandirect" << "USB4F0001" << false;
        QTest::newRow("maker's backend") << "veltrix" << "QE0001" << false;
        QTest::newRow("no backend") << "" << "QE0001" << false;
    }
    void legacyImportGate()
    {
        QFETCH(QString, backend);
        QFETCH(QString, serial);
        QFETCH(bool, allowed);
        QCOMPARE(legacyImportAllowed(backend, serial), allowed);
    }

    // The dialog: its rows as labels (empty values "--"), its three buttons;
    // the folder button opens the folder and keeps the dialog, re-import
    // accepts it, Close rejects it.
    void profileDialog()
    {
        ScriptedModal modal;
        IntegrationTimeLimits limits;
        limits.minMs = 8;
        limits.ruleLabel = QStringLiteral("QE rule");
        const DeviceProfile profile = fullProfile();
        // true enables re-import; the last argument is the folder the open button hands on.
        DeviceProfileDialog d(deviceProfileRows(profile, limits), true, profile.profileDir);
        QCOMPARE(d.windowTitle(), QStringLiteral("设备档案"));
        QCOMPARE(d.minimumWidth(), 560);
        auto *form = d.findChild<QFormLayout *>();
        QVERIFY(form);
        // One form row per entry of deviceProfileRows, 13 for the full profile.
        QCOMPARE(form->rowCount(), 13);
        QCOMPARE(qobject_cast<QLabel *>(form->itemAt(0, QFormLayout::LabelRole)->widget())->text(),
                 QStringLiteral("厂商"));
        auto *vendor = qobject_cast<QLabel *>(form->itemAt(0, QFormLayout::FieldRole)->widget());
        QCOMPARE(vendor->text(), QStringLiteral("Ocean Insight"));
        QVERIFY(vendor->wordWrap());
        QVERIFY(vendor->textInteractionFlags() & Qt::TextSelectableByMouse);
        QCOMPARE(form->labelAlignment(), Qt::AlignRight | Qt::AlignVCenter);
        auto *box = d.findChild<QDialogButtonBox *>();
        QCOMPARE(box->button(QDialogButtonBox::Close)->text(), QStringLiteral("关闭"));
        QPushButton *openFolder = nullptr;
        QPushButton *reimport = nullptr;
        // The two extra buttons have no standard role, so they are found by their text.
        for (QAbstractButton *b : box->buttons()) {
            if (b->text() == QStringLiteral("打开档案目录"))
                openFolder = qobject_cast<QPushButton *>(b);
            if (b->text() == QStringLiteral("重新导入旧实验"))
                reimport = qobject_cast<QPushButton *>(b);
        }
        QVERIFY(openFolder && reimport);
        QCOMPARE(box->buttonRole(openFolder), QDialogButtonBox::ActionRole);
        QCOMPARE(box->buttonRole(reimport), QDialogButtonBox::ActionRole);
        QVERIFY(reimport->isEnabled());
        screenshot(&d, QStringLiteral("device-profile"));

        d.show();
        // Opening the folder asks for the URL and leaves the dialog open.
        openFolder->click();
        QCOMPARE(modal.last().kind, ModalUi::Kind::OpenUrl);
        QCOMPARE(modal.last().url, QUrl::fromLocalFile(profile.profileDir));
        QVERIFY(d.isVisible());
        // Re-import closes the dialog as accepted and reimportChosen reports it.
        reimport->click();
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QVERIFY(d.reimportChosen());

        DeviceProfile bare;
        DeviceProfileDialog plain(deviceProfileRows(bare, limits), false, QString());
        auto *plainForm = plain.findChild<QFormLayout *>();
        QCOMPARE(plainForm->rowCount(), 12);
        // The bare profile's vendor is an empty row value, yet the dialog shows "--" for it.
        QCOMPARE(qobject_cast<QLabel *>(plainForm->itemAt(0, QFormLayout::FieldRole)->widget())->text(),
                 QStringLiteral("--"));
        screenshot(&plain, QStringLiteral("device-profile-bare"));
        // With an empty folder, clicking open folder makes no request, so the recorded count must
        // not grow.
        const int requests = modal.count();
        for (QAbstractButton *b : plain.findChild<QDialogButtonBox *>()->buttons()) {
            if (b->text() == QStringLiteral("重新导入旧实验"))
                QVERIFY(!b->isEnabled());
            if (b->text() == QStringLiteral("打开档案目录"))
                b->click();
        }
        QCOMPARE(modal.count(), requests);
        plain.show();
        // Close rejects and leaves reimportChosen false.
        plain.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Close)->click();
        QCOMPARE(plain.result(), int(QDialog::Rejected));
        QVERIFY(!plain.reimportChosen());
    }

    // Re-import of the old QE data: refused without a spectrometer or store
    // and for other spectrometers; nothing without the operator's yes; no
    // old data is a warning; with old data the profile is replaced (after a
    // backup), written, applied and a toast says so.
    void reimport()
    {
        ProfileFixture fixture;
        FakeDeviceDataHost host;
        ScriptedModal modal;
        int applied = 0;
        auto apply = [&applied] { ++applied; };
        QWidget parent;

        // The host has neither store nor device, so re-import is refused with a box parented to
        // the given widget.
        QVERIFY(!reimportLegacyExperiment(host, &parent, apply));
        QCOMPARE(modal.last().text, QStringLiteral("当前没有可用的光谱仪。"));
        QCOMPARE(modal.last().title, QStringLiteral("导入旧实验"));
        QCOMPARE(modal.last().parent, &parent);

        host.store = &fixture.store;
        // operator[] inserts the entry; an active veltrix device is then refused as not QE.
        DeviceEntry &entry = host.deviceMap[QStringLiteral("VX1")];
        entry.info.serial_number = QStringLiteral("VX1");
        entry.info.vendor = QStringLiteral("veltrix");
        entry.info.activated = true;
        QVERIFY(!reimportLegacyExperiment(host, &parent, apply));
        QCOMPARE(modal.last().text, QStringLiteral("当前版本只支持把旧数据导入 QE 设备档案。"));

        host.deviceMap.clear();
        const SpectrometerDeviceInfo qe = qeDevice();
        DeviceEntry &qeEntry = host.deviceMap[qe.key];
        qeEntry.info.serial_number = qe.key;
        qeEntry.info.vendor = qe.vendor;
        qeEntry.info.model = qe.model;
        qeEntry.info.wavelengths = qe.wavelengthsNm;
        qeEntry.info.integration_time = 100;
        qeEntry.info.activated = true;
        // Creates or loads the QE profile in the fixture's store and copies it into the entry, as
        // the host keeps both.
        QVERIFY(fixture.store.loadOrCreateDeviceProfile(qe, &host.profile, nullptr));
        qeEntry.profile = host.profile;

        // No answer is queued, so the question's default No is taken and nothing happens.
        QVERIFY(!reimportLegacyExperiment(host, &parent, apply));   // the question's default: No
        QCOMPARE(modal.last().kind, ModalUi::Kind::Question);
        QCOMPARE(modal.last().title, QStringLiteral("重新导入旧实验"));
        QCOMPARE(modal.last().defaultButton, QMessageBox::No);

        // An answer is used by one question; with Yes but no old data on disk the call warns and
        // never calls apply.
        modal.answerButton(QMessageBox::Yes);
        QVERIFY(!reimportLegacyExperiment(host, &parent, apply));
        QCOMPARE(modal.last().kind, ModalUi::Kind::Warning);
        QVERIFY(modal.last().text.startsWith(QStringLiteral("没有可导入的兼容旧数据。\n")));
        QCOMPARE(applied, 0);

        const QList<double> wl = axis();
        // An old sys.conf and a dark file matching the wavelength axis give the import something
        // to read.
        QVERIFY(writeBytes(fixture.paths.configFilePath(QStringLiteral("sys.conf")),
                           "[Experiment]\nCount=1\n[Default]\nName=Experiment_0\n[Experiment_0]\nName=old\n"
                           "Path=/old\nIntegrationTime=100\nAveraging=4\nSmoothing=2\n"));
        QVERIFY(writeBytes(fixture.paths.calibrationFilePath(QStringLiteral("dark.csv")), correctionCsv(wl, 100, 11)));
        modal.answerButton(QMessageBox::Yes);
        // Success calls apply once, marks both the host profile and the device entry imported,
        // shows one 8 s toast and writes the status into the profile ini.
        QVERIFY(reimportLegacyExperiment(host, &parent, apply));
        QCOMPARE(applied, 1);
        QCOMPARE(host.profile.legacyImportStatus, QStringLiteral("imported"));
        QVERIFY(host.profile.hasDark);
        QCOMPARE(qeEntry.profile.legacyImportStatus, QStringLiteral("imported"));
        QCOMPARE(host.toasts.size(), 1);
        QCOMPARE(host.toasts[0].title, QStringLiteral("设备档案"));
        QCOMPARE(host.toasts[0].text, QStringLiteral("旧实验参数已导入设备档案。"));
        QCOMPARE(host.toasts[0].timeoutMs, 8000);
        QCOMPARE(iniLines(host.profile.profileIniPath).value(QStringLiteral("LegacyImport/status")),
                 QStringLiteral("imported"));
    }
};

ORV_TEST_MAIN(TestExperimentDialogs)
#include "tst_experimentdialogs.moc"
