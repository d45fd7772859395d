#pragma once

#include "widgets/ModalUi.h"

#include <QList>
#include <functional>

// The test form of the modal seam: records every request and answers from a
// script. Without a scripted answer: boxes answer their default button (or
// the first of their buttons, Ok when none), Custom boxes their default
// index, file and input dialogs are cancelled. Installed for its lifetime.
class ScriptedModal : public ModalUi::Handler
{
public:
    ScriptedModal();
    ~ScriptedModal() override;

    ModalUi::Response handle(const ModalUi::Request &request) override;

    // Queue answers; each request takes the next one.
    void answer(const ModalUi::Response &response);
    void answerButton(QMessageBox::StandardButton button);
    void answerIndex(int index);
    void answerPath(const QString &path);
    void answerPaths(const QStringList &paths);
    void answerText(const QString &text);
    // Called for each request when no queued answer is left.
    void setFallback(std::function<ModalUi::Response(const ModalUi::Request &)> fallback);

    const QList<ModalUi::Request> &requests() const { return m_requests; }
    int count() const { return m_requests.size(); }
    int count(ModalUi::Kind kind) const;
    const ModalUi::Request &last() const { return m_requests.last(); }
    bool sawText(const QString &fragment) const;   // any title or text contains it
    void clear() { m_requests.clear(); }

private:
    ModalUi::Handler *m_previous = nullptr;
    QList<ModalUi::Request> m_requests;
    QList<ModalUi::Response> m_queue;
    std::function<ModalUi::Response(const ModalUi::Request &)> m_fallback;
};
