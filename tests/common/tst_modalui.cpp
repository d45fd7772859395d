/*
 * Tests ModalUi, the single route for message boxes, file and input dialogs, and URL opening. A
 * live ScriptedModal receives the requests, records each one's kind, title, text, filter and
 * button texts, and answers with a scripted value or the request's default. Nested instances take
 * over and hand back in scope order. Unattended mode, set with a non-empty reason, bypasses any
 * handler, logs each request as a warning and reports it to an optional observer.
 */
#include "widgets/ModalUi.h"
#include "tests/support/ScriptedModal.h"
#include "tests/support/LogCapture.h"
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
        // With nothing scripted, the answer is the box's default, Ok for a warning.
        QCOMPARE(ModalUi::warning(nullptr, QStringLiteral("警告"), QStringLiteral("程序运行中!")),
                 QMessageBox::Ok);
        modal.answerButton(QMessageBox::No);
        QCOMPARE(ModalUi::question(nullptr, QStringLiteral("确认"), QStringLiteral("退出?")), QMessageBox::No);
        QCOMPARE(ModalUi::question(nullptr, QStringLiteral("确认"), QStringLiteral("再问"),
                                   QMessageBox::Yes | QMessageBox::No, QMessageBox::No),
                 QMessageBox::No);
        // By the fourth question the scripted No no longer applies, and the default Yes comes
        // back.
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
        // Unscripted, a custom box answers with the default index passed last, here 2.
        QCOMPARE(ModalUi::custom(nullptr, QMessageBox::Question, QStringLiteral("t"), QStringLiteral("x"), buttons, 2),
                 2);
        // The scripted index is returned even though this call passes no default.
        modal.answerIndex(1);
        QCOMPARE(ModalUi::custom(nullptr, QMessageBox::Question, QStringLiteral("t"), QStringLiteral("x"), buttons),
                 1);
        QCOMPARE(modal.last().buttonTexts, buttons);
    }

    void fileAndInputDialogs()
    {
        ScriptedModal modal;
        // Unscripted file dialogs return an empty path, as if cancelled.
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
        // The scripted text served only one call; this one behaves as cancelled and sets ok false.
        QCOMPARE(ModalUi::getText(nullptr, QStringLiteral("新建"), QStringLiteral("名称"), QString(), &ok),
                 QString());
        QVERIFY(!ok);
        // openUrl is routed to the handler too and reports false instead of opening anything.
        QVERIFY(!ModalUi::openUrl(QUrl::fromLocalFile(QStringLiteral("/tmp"))));
        QCOMPARE(modal.last().kind, ModalUi::Kind::OpenUrl);
    }

    void handlersNest()
    {
        // No handler is installed outside a ScriptedModal's lifetime.
        QVERIFY(ModalUi::handler() == nullptr);
        {
            ScriptedModal outer;
            {
                ScriptedModal inner;
                ModalUi::information(nullptr, QStringLiteral("a"), QStringLiteral("b"));
                // The innermost handler takes the request; once it is destroyed, requests return
                // to outer.
                QCOMPARE(inner.count(), 1);
                QCOMPARE(outer.count(), 0);
            }
            ModalUi::information(nullptr, QStringLiteral("a"), QStringLiteral("b"));
            QCOMPARE(outer.count(), 1);
        }
        QVERIFY(ModalUi::handler() == nullptr);
    }

    // Without an operator (a termination, a run that ends the program) no
    // request reaches a handler or the screen: each is logged with what it
    // would have said and answered with its default; a box with caller-named
    // buttons and no valid default counts as closed, every dialog as
    // cancelled. Attended again, requests reach the handler as before.
    void unattendedAnswersWithoutShowing()
    {
        ScriptedModal modal;
        QList<ModalUi::Request> observed;
        ModalUi::setUnattendedObserver([&](const ModalUi::Request &r) { observed << r; });
        ModalUi::setUnattended(QStringLiteral("termination"));
        QVERIFY(ModalUi::isUnattended());
        LogCapture log;
        QCOMPARE(ModalUi::warning(nullptr, QStringLiteral("警告"), QStringLiteral("[EQE]\n光谱帧等待超时")),
                 QMessageBox::Ok);
        QCOMPARE(ModalUi::question(nullptr, QStringLiteral("确认"), QStringLiteral("覆盖?"),
                                   QMessageBox::Yes | QMessageBox::No, QMessageBox::No),
                 QMessageBox::No);
        QCOMPARE(ModalUi::custom(nullptr, QMessageBox::Question, QStringLiteral("t"), QStringLiteral("退出?"),
                                 {QStringLiteral("确 定"), QStringLiteral("取 消")}, 1),
                 1);
        // Default index 5 is out of range for a single button, so the box counts as closed and
        // returns -1.
        QCOMPARE(ModalUi::custom(nullptr, QMessageBox::Critical, QStringLiteral("t"), QStringLiteral("x"),
                                 {QStringLiteral("确 定")}, 5),
                 -1);
        QVERIFY(ModalUi::getSaveFileName(nullptr, QStringLiteral("保存")).isEmpty());
        bool ok = true;
        // getInt returns its initial value 7 and sets ok false, as a cancelled dialog would.
        QCOMPARE(ModalUi::getInt(nullptr, QStringLiteral("n"), QStringLiteral("n"), 7, 0, 9, 1, &ok), 7);
        QVERIFY(!ok);
        QVERIFY(!ModalUi::openUrl(QUrl::fromLocalFile(QStringLiteral("/tmp"))));
        ModalUi::showNonModal(nullptr, QMessageBox::Warning, QStringLiteral("提示"), QStringLiteral("非模态"));

        QCOMPARE(modal.count(), 0);
        // Eight requests, showNonModal included, reached the observer and none reached the
        // scripted handler.
        QCOMPARE(observed.size(), 8);
        QCOMPARE(observed.first().text, QStringLiteral("[EQE]\n光谱帧等待超时"));
        // The logged line names the reason and title and flattens the text's newline to a space.
        QVERIFY2(log.has(QtWarningMsg, QStringLiteral("[MODAL] 未显示对话框(termination): [警告] [EQE] 光谱帧等待超时")),
                 qPrintable(log.messages().join(QLatin1Char('\n'))));
        QCOMPARE(log.warnings().size(), 8);

        // An empty reason ends unattended mode, so requests reach the handler again.
        ModalUi::setUnattended(QString());
        ModalUi::setUnattendedObserver(nullptr);
        QVERIFY(!ModalUi::isUnattended());
        ModalUi::information(nullptr, QStringLiteral("a"), QStringLiteral("b"));
        QCOMPARE(modal.count(), 1);
        QCOMPARE(observed.size(), 8);
    }
};

ORV_TEST_MAIN(TestModalUi)
#include "tst_modalui.moc"
