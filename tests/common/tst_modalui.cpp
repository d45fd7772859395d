#include "widgets/ModalUi.h"
#include "tests/support/ScriptedModal.h"
#include "tests/support/TestMain.h"

// The seam itself: requests reach the scripted handler with what the caller
// asked, scripted answers come back, and removing the handler restores the
// previous one.
class TestModalUi : public QObject
{
    Q_OBJECT
private slots:
    void boxesAreRecordedAndAnswered()
    {
        ScriptedModal modal;
        QCOMPARE(ModalUi::warning(nullptr, QStringLiteral("警告"), QStringLiteral("程序运行中!")),
                 QMessageBox::Ok);
        modal.answerButton(QMessageBox::No);
        QCOMPARE(ModalUi::question(nullptr, QStringLiteral("确认"), QStringLiteral("退出?")), QMessageBox::No);
        QCOMPARE(ModalUi::question(nullptr, QStringLiteral("确认"), QStringLiteral("再问"),
                                   QMessageBox::Yes | QMessageBox::No, QMessageBox::No),
                 QMessageBox::No);
        QCOMPARE(ModalUi::question(nullptr, QStringLiteral("确认"), QStringLiteral("默认")), QMessageBox::Yes);
        QCOMPARE(modal.count(), 4);
        QCOMPARE(modal.count(ModalUi::Kind::Question), 3);
        QCOMPARE(modal.requests().first().kind, ModalUi::Kind::Warning);
        QCOMPARE(modal.requests().first().title, QStringLiteral("警告"));
        QVERIFY(modal.sawText(QStringLiteral("程序运行中")));
    }

    void customButtonsAnswerIndex()
    {
        ScriptedModal modal;
        const QStringList buttons{QStringLiteral("覆盖"), QStringLiteral("另存"), QStringLiteral("取消")};
        QCOMPARE(ModalUi::custom(nullptr, QMessageBox::Question, QStringLiteral("t"), QStringLiteral("x"), buttons, 2),
                 2);
        modal.answerIndex(1);
        QCOMPARE(ModalUi::custom(nullptr, QMessageBox::Question, QStringLiteral("t"), QStringLiteral("x"), buttons),
                 1);
        QCOMPARE(modal.last().buttonTexts, buttons);
    }

    void fileAndInputDialogs()
    {
        ScriptedModal modal;
        QVERIFY(ModalUi::getOpenFileName(nullptr, QStringLiteral("打开"), QStringLiteral("/tmp"),
                                         QStringLiteral("*.csv"))
                    .isEmpty());
        QCOMPARE(modal.last().filter, QStringLiteral("*.csv"));
        modal.answerPath(QStringLiteral("/tmp/a.csv"));
        QCOMPARE(ModalUi::getSaveFileName(nullptr, QStringLiteral("保存")), QStringLiteral("/tmp/a.csv"));
        modal.answerText(QStringLiteral("实验一"));
        bool ok = false;
        QCOMPARE(ModalUi::getText(nullptr, QStringLiteral("新建"), QStringLiteral("名称"), QString(), &ok),
                 QStringLiteral("实验一"));
        QVERIFY(ok);
        QCOMPARE(ModalUi::getText(nullptr, QStringLiteral("新建"), QStringLiteral("名称"), QString(), &ok),
                 QString());
        QVERIFY(!ok);
        QVERIFY(!ModalUi::openUrl(QUrl::fromLocalFile(QStringLiteral("/tmp"))));
        QCOMPARE(modal.last().kind, ModalUi::Kind::OpenUrl);
    }

    void handlersNest()
    {
        QVERIFY(ModalUi::handler() == nullptr);
        {
            ScriptedModal outer;
            {
                ScriptedModal inner;
                ModalUi::information(nullptr, QStringLiteral("a"), QStringLiteral("b"));
                QCOMPARE(inner.count(), 1);
                QCOMPARE(outer.count(), 0);
            }
            ModalUi::information(nullptr, QStringLiteral("a"), QStringLiteral("b"));
            QCOMPARE(outer.count(), 1);
        }
        QVERIFY(ModalUi::handler() == nullptr);
    }
};

ORV_TEST_MAIN(TestModalUi)
#include "tst_modalui.moc"
