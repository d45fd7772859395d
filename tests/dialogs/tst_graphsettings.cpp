/*
 * Tests GraphSettingsDialog through the widgets it builds. Each test finds the widgets by object
 * name and table cell: column 1 holds the colour button, 2 the visibility check box, 3 a container
 * with a label and the width spin box, and 4 a container with the remove button. fillSeven gives
 * every test the same seven rows, one from addCurve and six from setCurves. The tests then click,
 * step spin boxes or press close-all, and check the signals a QSignalSpy caught. Colour requests
 * go through ScriptedModal, which records each request and answers with whatever answer() last
 * set; with nothing set, the chooser counts as cancelled.
 */
#include "dialogs/GraphSettingsDialog.h"
#include "tests/support/ScriptedModal.h"
#include "tests/support/TestMain.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QToolButton>

namespace {
// Builds a CurveInfo field by field so that each test row's data fits in one call.
CurveInfo curve(const QString &channel, const QString &name, bool visible, const QColor &color, int width)
{
    CurveInfo c;
    c.channel = channel;
    c.name = name;
    c.visible = visible;
    c.color = color;
    c.width = width;
    return c;
}

// Looks the table up by object name on every call, so the helpers below always see the rows the
// dialog has at that moment.
QTableWidget *table(QWidget *d)
{
    return d->findChild<QTableWidget *>(QStringLiteral("tableWidgetGraphSettings"));
}

QPushButton *colorButton(QWidget *d, int row)
{
    // The colour button is the cell widget of column 1 itself, not a child of a container.
    return qobject_cast<QPushButton *>(table(d)->cellWidget(row, 1));
}
QCheckBox *visibleBox(QWidget *d, int row) { return qobject_cast<QCheckBox *>(table(d)->cellWidget(row, 2)); }
// Column 3's cell widget is a container and the spin box is found among its children; the cell is
// used directly, so call this only for rows that exist.
QSpinBox *widthSpin(QWidget *d, int row) { return table(d)->cellWidget(row, 3)->findChild<QSpinBox *>(); }
QPushButton *removeButton(QWidget *d, int row)
{
    // Row 0, the live curve, has no widget in column 4, so this returns null there instead of
    // searching a missing cell; rowsAndWidths relies on that.
    QWidget *cell = table(d)->cellWidget(row, 4);
    return cell ? cell->findChild<QPushButton *>() : nullptr;
}

ModalUi::Response colour(const QColor &c)
{
    // An invalid colour makes the scripted response a rejection, so colour(QColor()) would script
    // a cancel.
    ModalUi::Response r;
    r.color = c;
    r.accepted = c.isValid();
    return r;
}

// The live curve, then six history curves keyed so that key order differs
// from insertion order.
void fillSeven(GraphSettingsDialog &d)
{
    // The live curve goes in first through addCurve and becomes row 0; its colour (10,20,30) and
    // width 2 are checked later.
    d.addCurve(curve(QStringLiteral("SN1"), QStringLiteral("live"), true, QColor(10, 20, 30), 2));
    QMap<QString, CurveInfo> map;
    // Keys are inserted from k6 down to k1, but QMap iterates k1..k6, so rows 1..6 read H1..H6
    // only if setCurves follows key order. Visibility is i % 2, so h1, h3 and h5 start visible and
    // h2, h4 and h6 start hidden; colour components and width all equal i.
    for (int i = 6; i >= 1; --i)
        map.insert(QStringLiteral("k%1").arg(i),
                   curve(QStringLiteral("H%1").arg(i), QStringLiteral("h%1").arg(i), i % 2, QColor(i, i, i), i));
    d.setCurves(map);
}
} // namespace

// The curve table: rows from addCurve and setCurves, their signals, the
// colour chooser, removal of one row and "close all".
class TestGraphSettings : public QObject
{
    Q_OBJECT
private slots:
    void curveInfoIsRegistered()
    {
        GraphSettingsDialog d;
        // The lookup by name has to give the same QMetaType as the compile-time lookup; it runs
        // after a dialog has been constructed.
        const QMetaType byName = QMetaType::fromName("CurveInfo");
        QVERIFY(byName.isValid());
        QCOMPARE(byName, QMetaType::fromType<CurveInfo>());
        GraphSettingsDialog again;   // registering twice is harmless
        // A round trip through QVariant must keep the fields; width 3 is the one compared.
        const QVariant v = QVariant::fromValue(curve(QStringLiteral("c"), QStringLiteral("n"), true, Qt::red, 3));
        QCOMPARE(v.value<CurveInfo>().width, 3);
        const CurveInfo empty;
        // A default CurveInfo must be all empty: no channel, hidden, invalid colour and width 0.
        QVERIFY(empty.channel.isEmpty() && !empty.visible && !empty.color.isValid() && empty.width == 0);
    }

    void rowsAndWidths()
    {
        GraphSettingsDialog d;
        // With no rows the dialog is 500 wide; an empty setCurves leaves it there, and the seven
        // rows widen it to 750.
        QCOMPARE(d.width(), 500);
        QSignalSpy colours(&d, &GraphSettingsDialog::colorChanged);
        QSignalSpy visibles(&d, &GraphSettingsDialog::visibleChanged);
        QSignalSpy widths(&d, &GraphSettingsDialog::widthChanged);
        d.setCurves({});
        QCOMPARE(table(&d)->rowCount(), 0);
        QCOMPARE(d.width(), 500);

        fillSeven(d);
        QCOMPARE(d.width(), 750);
        QTableWidget *t = table(&d);
        QCOMPARE(t->rowCount(), 7);
        QCOMPARE(t->columnCount(), 5);
        // The live row's label has a space after the colon and the history rows have none; the
        // texts are compared exactly.
        QCOMPARE(t->item(0, 0)->text(), QStringLiteral("通道: SN1"));
        QCOMPARE(t->item(1, 0)->text(), QStringLiteral("通道:H1"));   // key order
        QCOMPARE(t->item(6, 0)->text(), QStringLiteral("通道:H6"));
        QVERIFY(!removeButton(&d, 0));
        QCOMPARE(removeButton(&d, 1)->text(), QStringLiteral("移除"));
        // The remove button's object name is the curve name, here h1 for row 1.
        QCOMPARE(removeButton(&d, 1)->objectName(), QStringLiteral("h1"));

        QCOMPARE(colorButton(&d, 0)->objectName(), QStringLiteral("live"));
        // The style sheet selects the button by its object name, which is the curve name, so the
        // background applies only to that one button.
        QCOMPARE(colorButton(&d, 0)->styleSheet(), QStringLiteral("QPushButton#live {background-color: rgb(10,20,30);}"));
        QCOMPARE(colorButton(&d, 0)->width(), 80);
        QVERIFY(colorButton(&d, 0)->text().isEmpty());
        QCOMPARE(visibleBox(&d, 0)->text(), QStringLiteral("可见性"));
        QVERIFY(visibleBox(&d, 0)->isChecked());
        // h1 has i = 1, so 1 % 2 makes it visible; h2 gives 0 and starts unchecked.
        QVERIFY(visibleBox(&d, 1)->isChecked());    // h1
        QVERIFY(!visibleBox(&d, 2)->isChecked());   // h2
        QCOMPARE(widthSpin(&d, 0)->value(), 2);
        // Row 3 is h3, so its width is 3.
        QCOMPARE(widthSpin(&d, 3)->value(), 3);
        QCOMPARE(widthSpin(&d, 0)->minimum(), 1);
        // The spin box range is 1..99; visibilityAndWidthSignals checks the clamping at both ends.
        QCOMPARE(widthSpin(&d, 0)->maximum(), 99);
        QCOMPARE(t->cellWidget(0, 3)->findChild<QLabel *>()->text(), QStringLiteral("线宽:"));
        // Building the rows emitted nothing.
        QCOMPARE(colours.count() + visibles.count() + widths.count(), 0);
    }

    void visibilityAndWidthSignals()
    {
        GraphSettingsDialog d;
        fillSeven(d);
        QSignalSpy visibles(&d, &GraphSettingsDialog::visibleChanged);
        QSignalSpy widths(&d, &GraphSettingsDialog::widthChanged);
        visibleBox(&d, 0)->click();
        visibleBox(&d, 2)->click();
        // Each click toggles the box and emits the curve name with the new state: live goes true
        // to false, and h2 goes false to true.
        QCOMPARE(visibles.at(0), (QVariantList{QStringLiteral("live"), false}));
        QCOMPARE(visibles.at(1), (QVariantList{QStringLiteral("h2"), true}));

        QSpinBox *spin = widthSpin(&d, 3);   // h3, width 3
        // Each step emits one widthChanged with the new value: 3 to 4, then 4 to 5.
        spin->stepUp();
        spin->stepUp();
        QCOMPARE(widths.count(), 2);
        QCOMPARE(widths.at(0), (QVariantList{QStringLiteral("h3"), 4}));
        QCOMPARE(widths.at(1), (QVariantList{QStringLiteral("h3"), 5}));
        // setValue(0) is clamped to 1, which differs from the old 2, so a signal carrying 1 still
        // goes out.
        widthSpin(&d, 0)->setValue(0);       // below the minimum: held at 1
        QCOMPARE(widthSpin(&d, 0)->value(), 1);
        QCOMPARE(widths.last(), (QVariantList{QStringLiteral("live"), 1}));
        // 150 is clamped to the maximum of 99.
        widthSpin(&d, 0)->setValue(150);
        QCOMPARE(widthSpin(&d, 0)->value(), 99);
    }

    void colourChooser()
    {
        ScriptedModal modal;
        GraphSettingsDialog d;
        fillSeven(d);
        QSignalSpy colours(&d, &GraphSettingsDialog::colorChanged);

        // Cancelled: nothing changes.
        colorButton(&d, 0)->click();
        // No answer is scripted yet, so this counts as a cancel; the chooser still opened exactly
        // once, with its title and the row's starting colour.
        QCOMPARE(modal.count(ModalUi::Kind::Color), 1);
        QCOMPARE(modal.last().title, QStringLiteral("颜色选择"));
        QCOMPARE(modal.last().color, QColor(10, 20, 30));
        QCOMPARE(colours.count(), 0);

        // Once an answer is scripted, the click emits colorChanged with the curve name and colour
        // and restyles the button.
        modal.answer(colour(QColor(255, 0, 7)));
        colorButton(&d, 0)->click();
        QCOMPARE(colours.count(), 1);
        QCOMPARE(colours.at(0).at(0).toString(), QStringLiteral("live"));
        QCOMPARE(colours.at(0).at(1).value<QColor>(), QColor(255, 0, 7));
        QCOMPARE(colorButton(&d, 0)->styleSheet(), QStringLiteral("QPushButton#live {background-color: rgb(255,0,7);}"));
        // The live row's chooser starts from the colour it was added with.
        colorButton(&d, 0)->click();
        // The button now shows rgb(255,0,7), yet the request still starts at (10,20,30).
        QCOMPARE(modal.last().color, QColor(10, 20, 30));

        // History rows start from white and report their own name.
        modal.answer(colour(QColor(1, 2, 3)));
        // Row 5 is h5, set up with colour (5,5,5), yet the request starts at white.
        colorButton(&d, 5)->click();
        QCOMPARE(modal.last().color, QColor(Qt::white));
        QCOMPARE(colours.count(), 2);
        QCOMPARE(colours.at(1).at(0).toString(), QStringLiteral("h5"));
        QCOMPARE(colorButton(&d, 5)->styleSheet(), QStringLiteral("QPushButton#h5 {background-color: rgb(1,2,3);}"));
    }

    void removeOneRow()
    {
        GraphSettingsDialog d;
        fillSeven(d);
        d.show();
        // The window is shown here; removeWorksBeforeTheDialogIsShown covers the case where it
        // never is.
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QSignalSpy removed(&d, &GraphSettingsDialog::removeChanged);
        // Removing h3 emits removeChanged("h3") and drops row 3, so h4 moves up into row 3 while
        // h2 stays in row 2.
        removeButton(&d, 3)->click();   // h3
        QCOMPARE(removed.count(), 1);
        QCOMPARE(removed.at(0).at(0).toString(), QStringLiteral("h3"));
        QTableWidget *t = table(&d);
        QCOMPARE(t->rowCount(), 6);
        QCOMPARE(t->item(3, 0)->text(), QStringLiteral("通道:H4"));
        QCOMPARE(t->item(2, 0)->text(), QStringLiteral("通道:H2"));
    }

    void removeWorksBeforeTheDialogIsShown()
    {
        GraphSettingsDialog d;
        fillSeven(d);
        QSignalSpy removed(&d, &GraphSettingsDialog::removeChanged);
        // Row 6 is the last row, h6.
        removeButton(&d, 6)->click();
        QCOMPARE(table(&d)->rowCount(), 6);
        QCOMPARE(removed.at(0).at(0).toString(), QStringLiteral("h6"));
    }

    void closeAllKeepsFourRows()
    {
        GraphSettingsDialog d;
        fillSeven(d);
        QSignalSpy removed(&d, &GraphSettingsDialog::removeChanged);
        auto *closeAll = d.findChild<QToolButton *>(QStringLiteral("toolButtonCloseAllGraph"));
        QCOMPARE(closeAll->text(), QStringLiteral("关闭所有"));
        // With seven rows, close-all removes rows 4..6 and emits h4, h5, h6 in that order. That
        // leaves the live curve plus h1..h3, four rows in all.
        closeAll->click();
        QCOMPARE(removed.count(), 3);
        QCOMPARE(removed.at(0).at(0).toString(), QStringLiteral("h4"));
        QCOMPARE(removed.at(1).at(0).toString(), QStringLiteral("h5"));
        QCOMPARE(removed.at(2).at(0).toString(), QStringLiteral("h6"));
        QTableWidget *t = table(&d);
        QCOMPARE(t->rowCount(), 4);
        QCOMPARE(t->item(0, 0)->text(), QStringLiteral("通道: SN1"));   // the live curve survives
        closeAll->click();   // four rows: nothing more goes
        QCOMPARE(removed.count(), 3);
        QCOMPARE(t->rowCount(), 4);
    }
};

ORV_TEST_MAIN(TestGraphSettings)
#include "tst_graphsettings.moc"
