/*
 * Tests the file-name dialog, the file-name rules, the curve list and the axis-preset dialog
 * through their child widgets, found by object name. Where focus matters, the tests use real key
 * and mouse events on shown windows. The file-name tests check that the preview follows only typed
 * edits, and that OK emits the final name after the dialog is accepted and hidden, while every
 * other way of closing emits nothing. The curve-list tests check that OK needs a selected row
 * unless there is only one name, and the preset tests check the rounding, clamping and the order
 * of the emitted values.
 */
#include "dialogs/FileNameDialog.h"
#include "dialogs/FileNameRules.h"
#include "dialogs/GraphListForm.h"
#include "dialogs/GraphPresetSettingsDialog.h"
#include "tests/support/TestMain.h"

#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QToolButton>

namespace {
// Returns the first descendant of type T with the given object name, or null; callers use the
// result directly.
template <typename T>
T *child(QWidget *w, const char *name)
{
    return w->findChild<T *>(QLatin1String(name));
}

QPushButton *okButton(QWidget *d)
{
    // The OK button of the standard button box named "buttonBox".
    return child<QDialogButtonBox>(d, "buttonBox")->button(QDialogButtonBox::Ok);
}
} // namespace

// The file-name dialog's preview and result, the curve list and the axis
// preset dialog.
class TestSmallDialogs : public QObject
{
    Q_OBJECT
private slots:
    void fileNamePreview_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("typed");     // typed text; "<none>" = no edit
        QTest::addColumn<int>("backspaces");
        QTest::addColumn<QString>("result");
        // With no edit the preview is prefix plus stamp; typed text replaces the stamp; typing and
        // then deleting everything leaves the prefix alone rather than bringing the stamp back.
        QTest::newRow("no edit") << "SN123-" << "<none>" << 0 << "SN123-20250101120000";
        QTest::newRow("typed name") << "样品-" << "sample_A" << 0 << "样品-sample_A";
        QTest::newRow("typed then cleared") << "SN123-" << "abc" << 3 << "SN123-";
        QTest::newRow("empty prefix, default") << "" << "<none>" << 0 << "20250101120000";
        QTest::newRow("empty prefix, typed") << "" << "run1" << 0 << "run1";
        // The preview shows the text exactly as typed, with no filtering or escaping;
        // FileNameRules judges safety separately.
        QTest::newRow("unsafe characters pass") << "SN-" << "a/b:c" << 0 << "SN-a/b:c";
        QTest::newRow("markup shown as typed") << "SN-" << "<b>x</b>" << 0 << "SN-<b>x</b>";
    }
    void fileNamePreview()
    {
        QFETCH(QString, prefix);
        QFETCH(QString, typed);
        QFETCH(int, backspaces);
        QFETCH(QString, result);
        FileNameDialog d(QStringLiteral("20250101120000"), prefix);
        QCOMPARE(d.objectName(), QStringLiteral("FileNameDialog"));
        auto *edit = child<QLineEdit>(&d, "lineEditFileName");
        auto *preview = child<QLabel>(&d, "label");
        QCOMPARE(edit->placeholderText(), QStringLiteral("请输入文件名称,否则使用下方默认名称"));
        // Before any typing, the preview is the prefix followed by the stamp.
        QCOMPARE(preview->text(), prefix + QStringLiteral("20250101120000"));
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // Real key clicks on a shown, focused window are used, because setText does not count as
        // an edit (see fileNameProgrammaticTextIsNoEdit).
        if (typed != QLatin1String("<none>")) {
            edit->setFocus();
            QTest::keyClicks(edit, typed);
            for (int i = 0; i < backspaces; ++i)
                QTest::keyClick(edit, Qt::Key_Backspace);
        }
        QCOMPARE(preview->text(), result);

        QStringList events;
        connect(&d, &FileNameDialog::fileNameChanged, this, [&](const QString &name) {
            // Accept has run already when the name goes out.
            events << QStringLiteral("%1 visible=%2 result=%3").arg(name).arg(d.isVisible()).arg(d.result());
        });
        okButton(&d)->click();
        // visible=0 and result=1 (QDialog::Accepted) mean the dialog was already hidden and
        // accepted when the signal fired; exactly one emission is expected.
        QCOMPARE(events, (QStringList{QStringLiteral("%1 visible=0 result=1").arg(result)}));
    }

    // What a page accepts of the dialog's result before joining it to the
    // folder it writes into: one file name that stays inside that folder.
    void fileNameRules_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        // Names with dots, spaces, plus signs or non-ASCII characters are allowed as long as none
        // of the refused patterns below appears.
        QTest::newRow("plain") << "SN123-20250101120000.sc" << true;
        QTest::newRow("prefix alone") << "SN123-.sc" << true;
        QTest::newRow("Chinese and spaces") << "样品 A+1.csv" << true;
        QTest::newRow("single dots") << "run.1.v2.txt" << true;
        // Empty, "." and ".." are refused outright.
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dot dot") << ".." << false;
        // Any ".." is refused, even in the middle of a name such as SN-a..b.sc, not only as a path
        // segment.
        QTest::newRow("parent folder") << "SN-../../etc/x.sc" << false;
        QTest::newRow("dot dot inside") << "SN-a..b.sc" << false;
        QTest::newRow("slash") << "SN-a/b.sc" << false;
        QTest::newRow("backslash") << "SN-a\\b.sc" << false;
        QTest::newRow("absolute") << "/tmp/x.sc" << false;
        QTest::newRow("colon") << "SN-C:x.sc" << false;
        // Adds one row per forbidden character, each named after its character.
        for (const char c : {'<', '>', '"', '|', '?', '*'})
            QTest::newRow(qPrintable(QStringLiteral("forbidden %1").arg(QLatin1Char(c))))
                << QStringLiteral("SN-a%1b.sc").arg(QLatin1Char(c)) << false;
        QTest::newRow("line feed") << "SN-a\nb.sc" << false;
        QTest::newRow("tab") << "SN-a\tb.sc" << false;
        // DEL (0x7f) and the C1 control 0x85 are refused like line feed and tab.
        QTest::newRow("delete") << QStringLiteral("SN-a%1b.sc").arg(QChar(0x7f)) << false;
        QTest::newRow("C1 control") << QStringLiteral("SN-a%1b.sc").arg(QChar(0x85)) << false;
    }
    void fileNameRules()
    {
        QFETCH(QString, name);
        QFETCH(bool, safe);
        QCOMPARE(FileNameRules::isSafeFileName(name), safe);
        // pathInside joins the folder and the name with "/" only for a safe name and returns an
        // empty QString otherwise; for example, "/data" and "run.1.v2.txt" give
        // "/data/run.1.v2.txt".
        QCOMPARE(FileNameRules::pathInside(QStringLiteral("/data"), name),
                 safe ? QStringLiteral("/data/") + name : QString());
    }

    // A folder name every lab PC can use: what Windows drops (trailing
    // blanks and dots) or keeps for devices is refused as well.
    void portableFolderNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("portable");
        QTest::newRow("plain") << "Run 1" << true;
        QTest::newRow("Chinese") << "样品 A-1" << true;
        QTest::newRow("inner dot") << "run.2" << true;
        // Device names are matched against the whole base name, ignoring case and any extension:
        // console, COM0 and COM10 pass, while CON, con, Aux.txt, COM1 and lpt9.tar.gz are refused.
        QTest::newRow("reserved word inside") << "console" << true;
        QTest::newRow("COM0 is no device") << "COM0" << true;
        QTest::newRow("COM10 is no device") << "COM10" << true;
        // A folder name must also pass isSafeFileName, so a slash is refused here too.
        QTest::newRow("unsafe file name") << "a/b" << false;
        QTest::newRow("leading blank") << " run" << false;
        QTest::newRow("trailing blank") << "run " << false;
        QTest::newRow("trailing dot") << "run." << false;
        QTest::newRow("CON") << "CON" << false;
        QTest::newRow("con lower case") << "con" << false;
        QTest::newRow("aux with extension") << "Aux.txt" << false;
        QTest::newRow("COM1") << "COM1" << false;
        QTest::newRow("lpt9 with extensions") << "lpt9.tar.gz" << false;
        QTest::newRow("NUL") << "NUL" << false;
        QTest::newRow("PRN") << "prn" << false;
    }
    void portableFolderNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, portable);
        QCOMPARE(FileNameRules::isPortableFolderName(name), portable);
    }

    void fileNameProgrammaticTextIsNoEdit()
    {
        FileNameDialog d(QStringLiteral("stamp"), QStringLiteral("p-"));
        // Text set from code leaves the preview at prefix plus stamp.
        child<QLineEdit>(&d, "lineEditFileName")->setText(QStringLiteral("ignored"));
        QCOMPARE(child<QLabel>(&d, "label")->text(), QStringLiteral("p-stamp"));
    }

    void fileNameCancelEmitsNothing_data()
    {
        QTest::addColumn<int>("how");
        // The three ways of closing: the Cancel button, the Escape key, and close().
        QTest::newRow("cancel") << 0;
        QTest::newRow("escape") << 1;
        QTest::newRow("close") << 2;
    }
    void fileNameCancelEmitsNothing()
    {
        QFETCH(int, how);
        FileNameDialog d(QStringLiteral("stamp"), QStringLiteral("p-"));
        QSignalSpy spy(&d, &FileNameDialog::fileNameChanged);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // One typed character makes sure there is a name that OK would have emitted.
        QTest::keyClicks(child<QLineEdit>(&d, "lineEditFileName"), QStringLiteral("x"));
        if (how == 0)
            child<QDialogButtonBox>(&d, "buttonBox")->button(QDialogButtonBox::Cancel)->click();
        else if (how == 1)
            QTest::keyClick(&d, Qt::Key_Escape);
        else
            d.close();
        QVERIFY(!d.isVisible());
        QCOMPARE(spy.count(), 0);
        QCOMPARE(d.result(), int(QDialog::Rejected));
    }

    void fileNameDeletedOnCloseAfterOk()
    {
        auto *d = new FileNameDialog(QStringLiteral("stamp"), QStringLiteral("p-"));
        // With WA_DeleteOnClose, closing schedules deletion; the QPointer guard becomes null once
        // the dialog is gone.
        d->setAttribute(Qt::WA_DeleteOnClose);
        d->setWindowModality(Qt::ApplicationModal);
        QString got;
        connect(d, &FileNameDialog::fileNameChanged, this, [&](const QString &n) { got = n; });
        QPointer<FileNameDialog> guard(d);
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d));
        okButton(d)->click();
        // The signal arrives before deletion, so got holds "p-stamp".
        QCOMPARE(got, QStringLiteral("p-stamp"));
        // QTRY_VERIFY runs the event loop until the deferred deletion has happened.
        QTRY_VERIFY(guard.isNull());
    }

    void graphListSingleNameIsPreselected()
    {
        // With a single name, OK works without clicking a row.
        GraphListForm d(QStringList{QStringLiteral("曲线1")});
        QSignalSpy spy(&d, &GraphListForm::selectedGraph);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        child<QToolButton>(&d, "toolButtonGraphSelectedOK")->click();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("曲线1"));
        QVERIFY(!d.isVisible());
        QCOMPARE(d.result(), int(QDialog::Accepted));
    }

    void graphListNeedsAChoice()
    {
        const QStringList names{QStringLiteral("live"), QStringLiteral("history-1"), QStringLiteral("history-2")};
        GraphListForm d(names);
        auto *table = child<QTableWidget>(&d, "tableWidgetGraphList");
        QCOMPARE(table->rowCount(), 3);
        QCOMPARE(table->columnCount(), 1);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(table->item(i, 0)->text(), names.at(i));
        // The table is read-only, selects whole rows one at a time and hides both headers.
        QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(table->selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
        QVERIFY(table->horizontalHeader()->isHidden());
        QVERIFY(table->verticalHeader()->isHidden());
        QSignalSpy spy(&d, &GraphListForm::selectedGraph);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        auto *ok = child<QToolButton>(&d, "toolButtonGraphSelectedOK");
        ok->click();
        // With three names and no selection, OK emits nothing and the dialog stays open.
        QCOMPARE(spy.count(), 0);
        QVERIFY(d.isVisible());

        // A click on a cell selects its whole row, one row at a time.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(table->item(1, 0)).center());
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(table->item(2, 0)).center());
        // The second click replaces the first, and with one column a single row means one selected
        // item.
        QCOMPARE(table->selectedItems().size(), 1);
        ok->click();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("history-2"));
        QVERIFY(!d.isVisible());
    }

    void graphListEmpty()
    {
        GraphListForm d(QStringList{});
        QSignalSpy spy(&d, &GraphListForm::selectedGraph);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        child<QToolButton>(&d, "toolButtonGraphSelectedOK")->click();
        // With no names, OK does nothing; only Cancel closes the dialog, with Rejected and no
        // signal.
        QVERIFY(d.isVisible());
        child<QToolButton>(&d, "toolButtonGraphSelectedCancel")->click();
        QVERIFY(!d.isVisible());
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QCOMPARE(spy.count(), 0);
    }

    void presetShowsRangeAndHandsBackValues()
    {
        // The first two values fill the range label with two decimals; the third shows in the
        // X-minimum box as 350.50.
        GraphPresetSettingsDialog d(380, 780, 350.5, 800.126, -0.0004, 0.0004);
        QCOMPARE(child<QLabel>(&d, "labelWavelengthRange")->text(), QStringLiteral("波长范围:380.00-780.00"));
        QCOMPARE(child<QDoubleSpinBox>(&d, "doubleSpinBoxWavelengthMin")->text(), QStringLiteral("350.50"));
        QSignalSpy spy(&d, &GraphPresetSettingsDialog::graphPresetSettingChanged);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));

        // Leaving the X-minimum box after an edit hands nothing out.
        auto *xMin = child<QDoubleSpinBox>(&d, "doubleSpinBoxWavelengthMin");
        xMin->setFocus();
        xMin->selectAll();
        QTest::keyClicks(xMin, QStringLiteral("900"));
        // Return in the box commits 900 but emits nothing; only the OK button emits.
        QTest::keyClick(xMin, Qt::Key_Return);
        QCOMPARE(spy.count(), 0);

        // OK emits X minimum, X maximum, Y minimum and Y maximum in that order: 800.126 becomes
        // 800.13, and ±0.0004 becomes 0.0.
        child<QToolButton>(&d, "toolButtonPresetScaleOK")->click();
        QCOMPARE(spy.count(), 1);
        // Values are rounded to two decimals on entry; min above max is handed out as typed.
        QCOMPARE(spy.at(0), (QVariantList{900.0, 800.13, 0.0, 0.0}));
        QVERIFY(!d.isVisible());
        QCOMPARE(d.result(), int(QDialog::Accepted));
    }

    void presetClampsAndCancels()
    {
        GraphPresetSettingsDialog d(0, 0, -1e7, 1e7, -999999.5, 2e6);
        QSignalSpy spy(&d, &GraphPresetSettingsDialog::graphPresetSettingChanged);
        // Out-of-range values are clamped to ±999999: -1e7, 1e7 and 2e6 end at the limits, and
        // -999999.5 becomes -999999.0.
        QCOMPARE(child<QDoubleSpinBox>(&d, "doubleSpinBoxWavelengthMin")->value(), -999999.0);
        QCOMPARE(child<QDoubleSpinBox>(&d, "doubleSpinBoxWavelengthMax")->value(), 999999.0);
        QCOMPARE(child<QDoubleSpinBox>(&d, "doubleSpinBoxYAxisMin")->value(), -999999.0);
        QCOMPARE(child<QDoubleSpinBox>(&d, "doubleSpinBoxYAxisMax")->value(), 999999.0);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // Cancel closes the dialog without emitting.
        child<QToolButton>(&d, "toolButtonPresetScaleCancel")->click();
        QVERIFY(!d.isVisible());
        QCOMPARE(spy.count(), 0);
    }
};

ORV_TEST_MAIN(TestSmallDialogs)
#include "tst_smalldialogs.moc"
