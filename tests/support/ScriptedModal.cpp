/*
 * Stands in for the modal seam while it exists: the constructor installs it as the ModalUi handler
 * and the destructor puts back the one it replaced, so nested instances must end in reverse order
 * of creation. Each request is first recorded, then answered by the next queued response, else by
 * the fallback, else by a default taken from the request itself.
 */
#include "tests/support/ScriptedModal.h"

ScriptedModal::ScriptedModal()
{
    m_previous = ModalUi::setHandler(this);
}

ScriptedModal::~ScriptedModal()
{
    ModalUi::setHandler(m_previous);
}

namespace {
// Picks the lowest set bit that is a real standard button, skipping flags outside
// FirstButton..LastButton; Ok when no bit qualifies, an empty set included.
QMessageBox::StandardButton firstButton(QMessageBox::StandardButtons buttons)
{
    for (int bit = 0; bit < 32; ++bit) {
        const auto b = static_cast<QMessageBox::StandardButton>(1u << bit);
        if (buttons.testFlag(b) && b >= QMessageBox::FirstButton && b <= QMessageBox::LastButton)
            return b;
    }
    return QMessageBox::Ok;
}
} // namespace

ModalUi::Response ScriptedModal::handle(const ModalUi::Request &request)
{
    // Recorded before answering, so count() and sawText() also see requests answered by the queue
    // or the fallback.
    m_requests.append(request);
    if (!m_queue.isEmpty())
        return m_queue.takeFirst();
    if (m_fallback)
        return m_fallback(request);
    ModalUi::Response r;
    switch (request.kind) {
    case ModalUi::Kind::Critical:
    case ModalUi::Kind::Warning:
    case ModalUi::Kind::Information:
    case ModalUi::Kind::Question:
        r.button = request.defaultButton != QMessageBox::NoButton ? request.defaultButton
                                                                  : firstButton(request.buttons);
        break;
    case ModalUi::Kind::Custom:
        r.index = request.defaultIndex;
        break;
    case ModalUi::Kind::IntInput:
        r.intValue = request.intValue;
        break;
    // Kinds not listed here get the response exactly as default-constructed.
    default:
        break;
    }
    return r;
}

void ScriptedModal::answer(const ModalUi::Response &response) { m_queue.append(response); }

void ScriptedModal::answerButton(QMessageBox::StandardButton button)
{
    ModalUi::Response r;
    r.button = button;
    r.accepted = true;
    answer(r);
}

void ScriptedModal::answerIndex(int index)
{
    ModalUi::Response r;
    r.index = index;
    answer(r);
}

void ScriptedModal::answerPath(const QString &path)
{
    ModalUi::Response r;
    r.path = path;
    // An empty path leaves the answer not accepted, unlike answerButton and answerText, which
    // always accept.
    r.accepted = !path.isEmpty();
    answer(r);
}

void ScriptedModal::answerPaths(const QStringList &paths)
{
    ModalUi::Response r;
    r.paths = paths;
    r.accepted = !paths.isEmpty();
    answer(r);
}

void ScriptedModal::answerText(const QString &text)
{
    ModalUi::Response r;
    r.text = text;
    r.accepted = true;
    answer(r);
}

void ScriptedModal::setFallback(std::function<ModalUi::Response(const ModalUi::Request &)> fallback)
{
    m_fallback = std::move(fallback);
}

int ScriptedModal::count(ModalUi::Kind kind) const
{
    int n = 0;
    for (const auto &r : m_requests)
        if (r.kind == kind)
            ++n;
    return n;
}

bool ScriptedModal::sawText(const QString &fragment) const
{
    for (const auto &r : m_requests)
        if (r.title.contains(fragment) || r.text.contains(fragment))
            return true;
    return false;
}
