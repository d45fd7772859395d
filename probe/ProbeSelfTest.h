#pragma once

#include <QList>
#include <QMessageBox>
#include <QString>

#include <functional>

// The relay self-test: each relay of the box must switch on alone and off
// again, and the box must end with every relay off. The sequence reaches
// the box only through hooks, so it runs against fakes as well as against
// the panel's relay commands.

enum class ProbeSelfTestChannelState {
    NotTested = 0,
    Testing = 1,
    Passed = 2,
    Failed = 3,
    NotExecuted = 4,   // the test stopped before this channel
};

struct ProbeSelfTestChannelResult {
    int channel = 0;   // 1-based
    ProbeSelfTestChannelState state = ProbeSelfTestChannelState::NotTested;
    QString message;   // empty when passed; the failures joined by "；"
};

struct ProbeSelfTestResult {
    QList<ProbeSelfTestChannelResult> channels;
    bool finalAllOff = false;   // all relays confirmed off at the end
    QString abortReason;        // empty when the sequence ran through
};

// The first four are required, the last two optional.
struct ProbeSelfTestHooks {
    std::function<bool()> isConnected;
    std::function<bool()> allOff;                          // no read-back
    std::function<bool(int channel, bool on)> setChannel;  // channel 1-based
    std::function<bool(int *states)> readStatus;           // bit i = relay i + 1
    std::function<void(int ms)> sleepMs;
    std::function<void(int channel, ProbeSelfTestChannelState state)> progress;
};

ProbeSelfTestResult runProbeSelfTest(int channelCount, const ProbeSelfTestHooks &hooks);

// The verdict box of a finished self-test.
struct ProbeSelfTestReport {
    QMessageBox::Icon icon = QMessageBox::Information;
    QString title;             // "探针台自检结果"
    QString text;              // the verdict
    QString informativeText;   // the channel lines, joined by line feeds
};

ProbeSelfTestReport probeSelfTestReport(const ProbeSelfTestResult &result, bool sourceOutputSwitchedOff);
