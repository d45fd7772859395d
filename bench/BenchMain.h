#pragma once

// The main of a benchmark of pages: an offscreen QApplication (unless the
// environment names a platform) with the spectrum records registered, and
// every box answered at once (nobody sits at a benchmark).

#include "common/SpectrumCommon.h"
#include "widgets/ModalUi.h"

#include <QApplication>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace BenchSupport {

// Answers every box and dialog at once, as nobody would be there to: a box
// its default button (Ok when it names none), a box of named buttons its
// default, except the questions in `confirm`, which get their first button
// (the exit question's "确 定", so that closing the main window ends);
// file and input dialogs are cancelled. Each box is written to standard
// error, so that one a benchmark did not expect is seen. Installed for its
// lifetime.
class AnswerEveryBox : public ModalUi::Handler
{
public:
    explicit AnswerEveryBox(QStringList confirm = {})
        : m_confirm(std::move(confirm))
        , m_previous(ModalUi::setHandler(this))
    {
    }
    ~AnswerEveryBox() override { ModalUi::setHandler(m_previous); }
    AnswerEveryBox(const AnswerEveryBox &) = delete;
    AnswerEveryBox &operator=(const AnswerEveryBox &) = delete;

    ModalUi::Response handle(const ModalUi::Request &request) override
    {
        std::fprintf(stderr, "box answered: [%s] %s\n", qUtf8Printable(request.title),
                     qUtf8Printable(QString(request.text).replace(QLatin1Char('\n'), QLatin1Char(' '))));
        ModalUi::Response response = ModalUi::unattendedResponse(request);
        if (request.kind == ModalUi::Kind::Custom && m_confirm.contains(request.text))
            response.index = 0;
        return response;
    }

private:
    QStringList m_confirm;
    ModalUi::Handler *m_previous = nullptr;
};

inline int runPageBenchmarks(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    registerSpectrumMetaTypes();
    AnswerEveryBox boxes;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace BenchSupport
