/*
 * Runs the relay self-test through a short-lived Sequence object made for each call, then turns
 * its outcome into the text of a message box. The constructor gives every channel a NotTested
 * result, and run() works in three stages: it checks the hooks, confirms a clean all-off start,
 * then switches each channel on and off in turn. Every exit goes through finish(), which makes one
 * last attempt to confirm that every relay is off. A channel collects its failures in its message
 * text, and its final state follows only from whether that text is empty. probeSelfTestReport
 * reads only the finished result and the caller's flag.
 */
#include "probe/ProbeSelfTest.h"

#include <QStringList>

namespace {

using State = ProbeSelfTestChannelState;

// Separates the failure texts inside one channel's message, and also separates the failed-channel
// entries in the report, which carry those messages.
const QString kJoin = QStringLiteral("；");

class Sequence
{
public:
    Sequence(int n, const ProbeSelfTestHooks &hooks) : m_n(n), m_hooks(hooks)
    {
        // qMax stops a negative count from making any entries, so such a count leaves an empty
        // channel list.
        for (int c = 1; c <= qMax(n, 0); ++c)
            m_result.channels.append({c, State::NotTested, QString()});
    }

    ProbeSelfTestResult run()
    {
        // Tests only that the four required std::function hooks are set, before any of them is
        // called; sleepMs and progress are optional and checked where they are used.
        const bool usable = m_n >= 1 && m_hooks.isConnected && m_hooks.allOff && m_hooks.setChannel
                            && m_hooks.readStatus;
        if (!usable) {
            m_result.abortReason = QStringLiteral("自检参数或执行接口无效");
            markNotExecutedFrom(1);
            return finish();
        }
        // Starts at -1 so that a readStatus returning true without writing a value does not count
        // as all relays off.
        int states = -1;
        // The && short-circuits, so no all-off command is sent to a disconnected box and no read
        // follows a refused command.
        const bool clean = m_hooks.isConnected() && m_hooks.allOff() && m_hooks.readStatus(&states) && states == 0;
        if (!clean) {
            m_result.abortReason = QStringLiteral("自检前无法确认全部继电器已断开");
            markNotExecutedFrom(1);
            return finish();
        }
        for (int c = 1; c <= m_n; ++c) {
            if (!m_hooks.isConnected()) {
                m_result.abortReason = QStringLiteral("探针台通信中断");
                // Channel c has not started yet, so it is marked not executed together with
                // everything after it.
                markNotExecutedFrom(c);
                return finish();
            }
            testChannel(c);
            if (!m_hooks.isConnected()) {
                m_result.abortReason = QStringLiteral("探针台通信中断");
                // Channel c already has Passed or Failed, so marking starts at the next channel.
                markNotExecutedFrom(c + 1);
                return finish();
            }
            // The next channel's on-step expects exactly one set bit, so a relay left on by a
            // failed channel would also fail it. Cleanup runs only after a failure because a
            // passed channel has already read back 0 in its off-step.
            if (channel(c).state == State::Failed && !confirmAllOff()) {
                m_result.abortReason = QStringLiteral("异常通道清理失败");
                markNotExecutedFrom(c + 1);
                return finish();
            }
        }
        return finish();
    }

private:
    // Channel numbers are 1-based; the list index is c − 1.
    ProbeSelfTestChannelResult &channel(int c) { return m_result.channels[c - 1]; }

    void report(int c, State state)
    {
        if (m_hooks.progress)
            m_hooks.progress(c, state);
    }

    void sleep(int ms)
    {
        if (m_hooks.sleepMs)
            m_hooks.sleepMs(ms);
    }

    void fail(int c, const QString &text)
    {
        QString &m = channel(c).message;
        // The texts accumulate: a failed on-read followed by a failed off-command gives the on
        // text, kJoin, then the off text.
        m = m.isEmpty() ? text : m + kJoin + text;
    }

    bool confirmAllOff()
    {
        int states = -1;
        return m_hooks.allOff() && m_hooks.readStatus(&states) && states == 0;
    }

    void markNotExecutedFrom(int first)
    {
        for (int c = first; c <= m_n; ++c) {
            // Skips channels that already have a state, so a finished or tested channel keeps its
            // own result.
            if (channel(c).state != State::NotTested)
                continue;
            channel(c).state = State::NotExecuted;
            fail(c, QStringLiteral("通信中断，未执行"));
            report(c, State::NotExecuted);
        }
    }

    // One step: switch, settle, read back and compare.
    void step(int c, bool on)
    {
        const QString phase = on ? QStringLiteral("接通") : QStringLiteral("断开");
        // When the command fails there is no read-back, since the relays were not asked to change.
        if (!m_hooks.setChannel(c, on)) {
            fail(c, phase + QStringLiteral("命令失败"));
            return;
        }
        // A settle time of 100 ms, applied only when sleepMs is set; without it the read follows
        // at once.
        sleep(100);
        int states = -1;
        // Expects only bit c − 1 after switching on: for channel 3 that is 1 << 2 = 4. After
        // switching off it expects 0. Any other relay that is on also gives a mismatch.
        if (!m_hooks.readStatus(&states))
            fail(c, phase + QStringLiteral("状态读取失败"));
        else if (states != (on ? (1 << (c - 1)) : 0))
            fail(c, phase + QStringLiteral("状态不一致"));
    }

    void testChannel(int c)
    {
        channel(c).state = State::Testing;
        report(c, State::Testing);
        step(c, true);
        // The off-step runs even after a failed on-step, so a relay that did switch on is released
        // again.
        step(c, false);
        // Passed only when neither step added a failure text.
        channel(c).state = channel(c).message.isEmpty() ? State::Passed : State::Failed;
        report(c, channel(c).state);
    }

    ProbeSelfTestResult finish()
    {
        // Without the hooks there is nothing to confirm with.
        m_result.finalAllOff = m_hooks.allOff && m_hooks.readStatus && confirmAllOff();
        // An abort reason set earlier is kept; the final-confirmation reason fills in only when
        // none is present.
        if (!m_result.finalAllOff && m_result.abortReason.isEmpty())
            m_result.abortReason = QStringLiteral("最终全部断开状态无法确认");
        return m_result;
    }

    const int m_n;
    // A reference to the caller's hooks: they must outlive the Sequence, as they do for the
    // temporary in runProbeSelfTest.
    const ProbeSelfTestHooks &m_hooks;
    ProbeSelfTestResult m_result;
};

} // namespace

ProbeSelfTestResult runProbeSelfTest(int channelCount, const ProbeSelfTestHooks &hooks)
{
    return Sequence(channelCount, hooks).run();
}

ProbeSelfTestReport probeSelfTestReport(const ProbeSelfTestResult &result, bool sourceOutputSwitchedOff)
{
    QStringList passed, failed, incomplete;
    for (const ProbeSelfTestChannelResult &c : result.channels) {
        const QString number = QString::number(c.channel);
        // Testing falls to the default branch and is listed in no group.
        switch (c.state) {
        case State::Passed: passed << number; break;
        case State::Failed: failed << QStringLiteral("%1（%2）").arg(number, c.message); break;
        case State::NotTested:
        case State::NotExecuted: incomplete << number; break;
        default: break;
        }
    }
    const QString none = QStringLiteral("无");
    ProbeSelfTestReport r;
    r.title = QStringLiteral("探针台自检结果");
    // The verdict has a fixed priority: an unconfirmed final all-off is Critical whatever the
    // channels show; otherwise any failed or incomplete channel gives a Warning.
    if (!result.finalAllOff) {
        r.icon = QMessageBox::Critical;
        r.text = QStringLiteral("探针台安全状态未确认");
    } else if (!failed.isEmpty() || !incomplete.isEmpty()) {
        r.icon = QMessageBox::Warning;
        r.text = QStringLiteral("探针台自检发现异常");
    } else {
        r.icon = QMessageBox::Information;
        r.text = QStringLiteral("探针台自检通过");
    }
    QStringList lines;
    lines << QStringLiteral("正常通道：%1").arg(passed.isEmpty() ? none : passed.join(QStringLiteral("、")));
    // Failed entries are joined with kJoin rather than "、" because each entry already carries a
    // message in parentheses.
    lines << QStringLiteral("异常通道：%1").arg(failed.isEmpty() ? none : failed.join(kJoin));
    lines << QStringLiteral("未完成通道：%1").arg(incomplete.isEmpty() ? none : incomplete.join(QStringLiteral("、")));
    lines << QStringLiteral("全部断开：%1").arg(result.finalAllOff ? QStringLiteral("已确认") : QStringLiteral("未确认"));
    if (!result.abortReason.isEmpty())
        lines << QStringLiteral("中止原因：%1").arg(result.abortReason);
    // The source-output line appears only when the caller reports that it switched that output
    // off.
    if (sourceOutputSwitchedOff)
        lines << QStringLiteral("源表输出已安全关闭，源表输出不会自动恢复。");
    r.informativeText = lines.join(QLatin1Char('\n'));
    return r;
}
