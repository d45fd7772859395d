#include "widgets/WheelGuard.h"
#include "tests/support/TestMain.h"
#include "tests/support/WheelEvents.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QVBoxLayout>

#include <functional>

// With the guard on the application, a combo box or spin box takes the
// wheel only with the focus (a click or Tab): without it the wheel scrolls
// the area around it and the value stays; the wheel never gives the focus;
// other widgets keep their own wheel.
class TestWheelGuard : public QObject
{
    Q_OBJECT

    // A column taller than its scroll area, `control` in its middle,
    // scrolled to it; the window shown and active.
    struct Page
    {
        QScrollArea area;
        QWidget *column = new QWidget;
        QLineEdit *first = new QLineEdit;

        explicit Page(QWidget *control)
        {
            auto *layout = new QVBoxLayout(column);
            layout->addWidget(first);
            layout->addSpacing(600);
            layout->addWidget(control);
            layout->addSpacing(600);
            area.setWidget(column);
            area.setWidgetResizable(true);
            area.resize(300, 300);
            area.show();
            area.activateWindow();
            first->setFocus();
        }
        bool ready(QWidget *control)
        {
            if (!QTest::qWaitForWindowActive(&area))
                return false;
            area.ensureWidgetVisible(control, 0, 100);
            QCoreApplication::processEvents();
            return bar()->value() > 0 && bar()->value() < bar()->maximum();
        }
        QScrollBar *bar() const { return area.verticalScrollBar(); }
    };

private slots:
    void initTestCase()
    {
        // A control already polished keeps no wheel focus either.
        QComboBox early;
        early.ensurePolished();
        QCOMPARE(early.focusPolicy(), Qt::WheelFocus);
        WheelGuard *guard = installWheelGuard(qApp);
        QVERIFY(guard);
        QCOMPARE(installWheelGuard(qApp), guard);
        QCOMPARE(early.focusPolicy(), Qt::StrongFocus);
    }

    void guardedControlsTakeTheWheelOnlyWithFocus_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("combo") << "combo";
        QTest::newRow("editable combo") << "editable combo";
        QTest::newRow("spin") << "spin";
        QTest::newRow("double spin") << "double spin";
        QTest::newRow("date-time edit") << "date-time edit";
    }
    void guardedControlsTakeTheWheelOnlyWithFocus()
    {
        QFETCH(QString, kind);
        QWidget *control = nullptr;
        std::function<QString()> value;
        if (kind.endsWith(QLatin1String("combo"))) {
            auto *combo = new QComboBox;
            combo->addItems({QStringLiteral("前面板"), QStringLiteral("后面板"), QStringLiteral("第三")});
            combo->setEditable(kind.startsWith(QLatin1String("editable")));
            combo->setCurrentIndex(1);
            control = combo;
            value = [combo] { return combo->currentText(); };
        } else if (kind == QLatin1String("spin")) {
            auto *spin = new QSpinBox;
            spin->setRange(0, 100);
            spin->setValue(50);
            control = spin;
            value = [spin] { return spin->text(); };
        } else if (kind == QLatin1String("double spin")) {
            auto *spin = new QDoubleSpinBox;
            spin->setRange(0, 100);
            spin->setValue(50);
            control = spin;
            value = [spin] { return spin->text(); };
        } else {
            auto *edit = new QDateTimeEdit(QDateTime(QDate(2024, 6, 15), QTime(12, 30)));
            control = edit;
            value = [edit] { return edit->text(); };
        }
        Page page(control);
        QVERIFY(page.ready(control));
        QCOMPARE(control->focusPolicy(), Qt::StrongFocus);

        // Passed over: the page scrolls, both ways, and nothing changes.
        const QString before = value();
        for (int notches : {-1, 1}) {
            const int scrolled = page.bar()->value();
            turnWheel(control, notches);
            QCOMPARE(value(), before);
            QVERIFY(!control->hasFocus());
            QVERIFY2(notches < 0 ? page.bar()->value() > scrolled : page.bar()->value() < scrolled,
                     qPrintable(QStringLiteral("%1 -> %2").arg(scrolled).arg(page.bar()->value())));
        }

        // Given the focus (Tab), the wheel changes the value and the page
        // stays.
        control->setFocus(Qt::TabFocusReason);
        QVERIFY(control->hasFocus());
        const int scrolled = page.bar()->value();
        turnWheel(control, 1);
        QVERIFY(value() != before);
        QCOMPARE(page.bar()->value(), scrolled);
    }

    // A click focuses a spin box, and its wheel works from then on.
    void clickedSpinBoxTakesTheWheel()
    {
        auto *spin = new QSpinBox;
        spin->setValue(50);
        Page page(spin);
        QVERIFY(page.ready(spin));
        QTest::mouseClick(spin->findChild<QLineEdit *>(), Qt::LeftButton);
        QVERIFY(spin->hasFocus());
        turnWheel(spin, 1);
        QCOMPARE(spin->value(), 51);
    }

    // A list is no guarded control: unfocused, it still scrolls its own
    // rows under the wheel, and the page stays.
    void otherWidgetsKeepTheirWheel()
    {
        auto *list = new QListWidget;
        for (int i = 0; i < 100; ++i)
            list->addItem(QString::number(i));
        list->setFixedHeight(120);
        Page page(list);
        QVERIFY(page.ready(list));
        QVERIFY(!list->hasFocus());
        const int scrolled = page.bar()->value();
        turnWheel(list, -1);
        QVERIFY(list->verticalScrollBar()->value() > 0);
        QCOMPARE(page.bar()->value(), scrolled);
    }
};

ORV_TEST_MAIN(TestWheelGuard)
#include "tst_wheelguard.moc"
