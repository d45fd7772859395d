/*
 * Hosts the probe panel in a non-modal tool window and sends every way of closing it through the
 * panel's safe-disconnect check. The constructor wires the panel's closeRequested to close(),
 * closeEvent hands off to reject, and reject lets QDialog hide the window only when the check
 * passes.
 */
#include "probe/ProbeControlDialog.h"

#include "probe/ProbeDeviceForm.h"

#include <QCloseEvent>
#include <QVBoxLayout>

ProbeControlDialog::ProbeControlDialog(ProbeDeviceForm *form, QWidget *parent)
    : QDialog(parent)
    , m_form(form)
{
    setObjectName(QStringLiteral("ProbeControlDialog"));
    setWindowTitle(QStringLiteral("探针台控制"));
    setModal(false);
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setMinimumWidth(520);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(0);
    if (m_form) {
        layout->addWidget(m_form);
        m_form->show();
        connect(m_form, &ProbeDeviceForm::closeRequested, this, &QDialog::close, Qt::UniqueConnection);
    }
}

ProbeControlDialog::~ProbeControlDialog()
{
    // The panel outlives this window; take it out before the children go.
    if (m_form && m_form->parentWidget() == this) {
        m_form->hide();
        m_form->setParent(nullptr);
    }
}

void ProbeControlDialog::closeEvent(QCloseEvent *event)
{
    if (!isVisible()) {
        event->accept();
        return;
    }
    // reject either hides the window or leaves it up, so the visibility afterwards decides whether
    // the close event is accepted or ignored.
    reject();
    if (isVisible())
        event->ignore();
    else
        event->accept();
}

// Escape, the close button and close() all end here.
void ProbeControlDialog::reject()
{
    if (m_form && !m_form->confirmSafeDisconnect())
        return;
    QDialog::reject();
}
