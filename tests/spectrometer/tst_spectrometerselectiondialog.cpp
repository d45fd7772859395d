// The spectrometer selection dialog, driven offscreen.

#include "spectrometer/SpectrometerSelectionDialog.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

namespace {

// Three rows that cover a known vendor, a second vendor, and a row with a blank model and a serial
// padded with blanks. Together they exercise the dialog's display fallbacks and show that keys are
// kept untrimmed.
QList<SpectrometerChoice> threeDevices()
{
    return {
        {QStringLiteral("oceandirect"), QStringLiteral("QE Pro"), QStringLiteral("QEP01234")},
        {QStringLiteral("veltrix"), QStringLiteral("VX-2048"), QStringLiteral("VX210045")},
        {QStringLiteral("veltrix"), QStringLiteral("  "), QStringLiteral(" A1 ")},
    };
}

// Returns the first QTableWidget child, or null if there is none. layoutAndRows checks for null
// before it uses the table.
QTableWidget *tableOf(const SpectrometerSelectionDialog &dialog)
{
    return dialog.findChild<QTableWidget *>();
}

// Looks a button up by object name, so the tests depend on the names "SpectrometerSelectionOpen"
// and "SpectrometerSelectionCancel". The result is null when no button has the name.
QPushButton *button(const SpectrometerSelectionDialog &dialog, const char *name)
{
    return dialog.findChild<QPushButton *>(QLatin1String(name));
}

// Single selection allows at most one selected row, so the first index in column 0 gives that row.
// The result is -1 when nothing is selected.
int selectedRow(const SpectrometerSelectionDialog &dialog)
{
    const QModelIndexList rows = tableOf(dialog)->selectionModel()->selectedRows(0);
    return rows.isEmpty() ? -1 : rows.first().row();
}

// Coordinates come from visualRect in viewport space, so the table must be shown and laid out
// before this runs. The plain click comes first, so the double click lands on a row that is
// already current, as a user's would.
void doubleClickCell(QTableWidget *table, int row, int column)
{
    const QRect rect = table->visualRect(table->model()->index(row, column));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, rect.center());
}

} // namespace

class TestSpectrometerSelectionDialog : public QObject
{
    Q_OBJECT

private slots:
    // Known vendor ids match regardless of case and surrounding blanks and get a fixed spelling.
    // Unknown ids keep their case but are trimmed. Empty or blank ids show as "-".
    void vendorDisplayNames_data()
    {
        QTest::addColumn<QString>("vendor");
        QTest::addColumn<QString>("shown");
        QTest::newRow("upper case") << "OCEANDIRECT" << "OceanDirect";
        QTest::newRow("blanks around") << " oceandirect " << "OceanDirect";
        QTest::newRow("veltrix") << "VelTrix" << "Veltrix";
        QTest::newRow("other id") << "ocean" << "ocean";
        QTest::newRow("other id trimmed") << " acme " << "acme";
        QTest::newRow("empty") << "" << "-";
        QTest::newRow("blank") << "   " << "-";
    }
    void vendorDisplayNames()
    {
        QFETCH(QString, vendor);
        QFETCH(QString, shown);
        QCOMPARE(spectrometerVendorDisplayName(vendor), shown);
    }

    // The dialog is never shown here, so everything checked is set up by the constructor alone.
    // The preselected VX210045 is row 1, which makes both the selection and the current cell (1,
    // 0).
    void layoutAndRows()
    {
        SpectrometerSelectionDialog dialog(threeDevices(), QStringLiteral("VX210045"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("选择光谱仪"));
        QCOMPARE(dialog.size(), QSize(560, 330));
        QVERIFY(dialog.isModal());
        QCOMPARE(dialog.windowModality(), Qt::ApplicationModal);
        QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
        QVERIFY(dialog.findChild<QLabel *>()->text() == QStringLiteral("检测到多台光谱仪，请选择本次要使用的一台："));
        QVERIFY(dialog.selectedSerialNumber().isEmpty());

        QTableWidget *table = tableOf(dialog);
        QVERIFY(table);
        QCOMPARE(table->columnCount(), 3);
        QCOMPARE(table->rowCount(), 3);
        QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("厂商"));
        QCOMPARE(table->horizontalHeaderItem(1)->text(), QStringLiteral("型号"));
        QCOMPARE(table->horizontalHeaderItem(2)->text(), QStringLiteral("序列号"));
        QVERIFY(table->verticalHeader()->isHidden());
        QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(table->selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
        QVERIFY(table->alternatingRowColors());
        QVERIFY(!table->showGrid());
        QCOMPARE(table->horizontalHeader()->sectionResizeMode(1), QHeaderView::Stretch);
        QCOMPARE(table->horizontalHeader()->sectionResizeMode(0), QHeaderView::ResizeToContents);

        // A blank model is shown as "-", but the serial " A1 " keeps its blanks in the cell.
        const QStringList expected[] = {
            {QStringLiteral("OceanDirect"), QStringLiteral("QE Pro"), QStringLiteral("QEP01234")},
            {QStringLiteral("Veltrix"), QStringLiteral("VX-2048"), QStringLiteral("VX210045")},
            {QStringLiteral("Veltrix"), QStringLiteral("-"), QStringLiteral(" A1 ")},
        };
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 3; ++column) {
                QCOMPARE(table->item(row, column)->text(), expected[row].at(column));
                QCOMPARE(table->item(row, column)->textAlignment(), int(Qt::AlignLeft | Qt::AlignVCenter));
            }
        }
        // Each row's key is kept untouched on the first column's item under Qt::UserRole + 1,
        // apart from the displayed text.
        QCOMPARE(table->item(2, 0)->data(Qt::UserRole + 1).toString(), QStringLiteral(" A1 "));

        QPushButton *open = button(dialog, "SpectrometerSelectionOpen");
        QPushButton *cancel = button(dialog, "SpectrometerSelectionCancel");
        QVERIFY(open && cancel);
        QCOMPARE(open->text(), QStringLiteral("打开"));
        QCOMPARE(cancel->text(), QStringLiteral("取消"));
        // Open is the default button, so Return accepts the dialog; execReturnsTheChoice relies on
        // this.
        QVERIFY(open->isDefault());
        QCOMPARE(selectedRow(dialog), 1);
        QCOMPARE(table->currentRow(), 1);
        QCOMPARE(table->currentColumn(), 0);
    }

    void preselection_data()
    {
        QTest::addColumn<QString>("preselected");
        QTest::addColumn<int>("row");
        // Preselection needs an exact match: no trimming, and letter case matters. Any miss,
        // including no key at all, falls back to row 0.
        QTest::newRow("matching key") << QStringLiteral("QEP01234") << 0;
        QTest::newRow("key with its blanks") << QStringLiteral(" A1 ") << 2;
        QTest::newRow("trimmed key does not match") << QStringLiteral("A1") << 0;
        QTest::newRow("letter case matters") << QStringLiteral("vx210045") << 0;
        QTest::newRow("no key") << QString() << 0;
    }
    void preselection()
    {
        QFETCH(QString, preselected);
        QFETCH(int, row);
        SpectrometerSelectionDialog dialog(threeDevices(), preselected);
        QCOMPARE(selectedRow(dialog), row);
    }

    // When the same key appears twice, the selection lands on the last match. Here that is the
    // appended USB4000 at row 3, not row 0.
    void repeatedKeyPreselectsLastRow()
    {
        QList<SpectrometerChoice> devices = threeDevices();
        devices.append({QStringLiteral("oceandirect"), QStringLiteral("USB4000"), QStringLiteral("QEP01234")});
        SpectrometerSelectionDialog dialog(devices, QStringLiteral("QEP01234"));
        QCOMPARE(selectedRow(dialog), 3);
    }

    void openAcceptsSelectedRow()
    {
        SpectrometerSelectionDialog dialog(threeDevices(), QStringLiteral("QEP01234"));
        dialog.show();
        // Selecting a row after construction overrides the preselection. Open then reports that
        // row's key with its blanks intact.
        tableOf(dialog)->selectRow(2);
        QTest::mouseClick(button(dialog, "SpectrometerSelectionOpen"), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.selectedSerialNumber(), QStringLiteral(" A1 "));
    }

    void doubleClickOnModelCellAcceptsThatRow()
    {
        SpectrometerSelectionDialog dialog(threeDevices(), QStringLiteral("QEP01234"));
        dialog.show();
        // The window must be exposed before doubleClickCell, because it clicks at visualRect
        // positions. A double click on the model column still accepts the whole row.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        doubleClickCell(tableOf(dialog), 1, 1);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.selectedSerialNumber(), QStringLiteral("VX210045"));
    }

    void execReturnsTheChoice()
    {
        SpectrometerSelectionDialog dialog(threeDevices(), QStringLiteral("VX210045"));
        // The single shot fires inside exec's nested event loop. Down moves from the preselected
        // row 1 to row 2, and Return presses the default Open button.
        QTimer::singleShot(0, &dialog, [&dialog] {
            QTest::keyClick(tableOf(dialog), Qt::Key_Down);
            QTest::keyClick(&dialog, Qt::Key_Return); // the default button
        });
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QCOMPARE(dialog.selectedSerialNumber(), QStringLiteral(" A1 "));
    }

    // Both ways of rejecting leave selectedSerialNumber empty, even though row 0 was preselected.
    void cancelAndEscapeRejectWithoutKey()
    {
        {
            SpectrometerSelectionDialog dialog(threeDevices(), QString());
            dialog.show();
            QTest::mouseClick(button(dialog, "SpectrometerSelectionCancel"), Qt::LeftButton);
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
            QVERIFY(dialog.selectedSerialNumber().isEmpty());
        }
        {
            SpectrometerSelectionDialog dialog(threeDevices(), QString());
            QTimer::singleShot(0, &dialog, [&dialog] { QTest::keyClick(&dialog, Qt::Key_Escape); });
            QCOMPARE(dialog.exec(), int(QDialog::Rejected));
            QVERIFY(dialog.selectedSerialNumber().isEmpty());
        }
    }

    void rowWithoutKeyCannotBeAccepted()
    {
        QList<SpectrometerChoice> devices = {
            {QStringLiteral("veltrix"), QStringLiteral("VX"), QString()},
            {QStringLiteral("veltrix"), QStringLiteral("VX"), QStringLiteral("VX2")},
        };
        SpectrometerSelectionDialog dialog(devices, QString());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // A row with an empty serial shows "-" in the serial column.
        QCOMPARE(tableOf(dialog)->item(0, 2)->text(), QStringLiteral("-"));
        QCOMPARE(selectedRow(dialog), 0);
        QTest::mouseClick(button(dialog, "SpectrometerSelectionOpen"), Qt::LeftButton);
        doubleClickCell(tableOf(dialog), 0, 2);
        // Neither Open nor a double click accepts a row without a key. The dialog stays open with
        // result 0, which is neither Accepted nor Rejected.
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.result(), 0);
        QVERIFY(dialog.selectedSerialNumber().isEmpty());
        // A double click on the keyed row afterwards still works and reports "VX2".
        doubleClickCell(tableOf(dialog), 1, 0);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.selectedSerialNumber(), QStringLiteral("VX2"));
    }

    void emptyListCanOnlyBeRejected()
    {
        // The preselected "X" has nothing to match, so no row is selected and there is no current
        // row. Only Cancel can close the dialog.
        SpectrometerSelectionDialog dialog({}, QStringLiteral("X"));
        dialog.show();
        QCOMPARE(tableOf(dialog)->rowCount(), 0);
        QCOMPARE(selectedRow(dialog), -1);
        QCOMPARE(tableOf(dialog)->currentRow(), -1);
        QTest::mouseClick(button(dialog, "SpectrometerSelectionOpen"), Qt::LeftButton);
        QVERIFY(dialog.isVisible());
        QVERIFY(dialog.selectedSerialNumber().isEmpty());
        QTest::mouseClick(button(dialog, "SpectrometerSelectionCancel"), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    // A picture of the dialog for a look by eye: saved into
    // $ORV_SCREENSHOT_DIR when set, else into the test's sandbox.
    void screenshot()
    {
        SpectrometerSelectionDialog dialog(threeDevices(), QStringLiteral("VX210045"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QPixmap shot = dialog.grab();
        // The grab matches the fixed 560x330 size, and a failed save fails the test.
        QCOMPARE(shot.size(), QSize(560, 330));
        QString folder = qEnvironmentVariable("ORV_SCREENSHOT_DIR");
        // Without the variable, the picture goes to the directory returned by QDir::homePath().
        if (folder.isEmpty())
            folder = QDir::homePath();
        const QString path = QDir(folder).filePath(QStringLiteral("spectrometer_selection_dialog.png"));
        QVERIFY(shot.save(path));
    }
};

ORV_TEST_MAIN(TestSpectrometerSelectionDialog)
#include "tst_spectrometerselectiondialog.moc"
