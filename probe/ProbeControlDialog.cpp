#include "probe/ProbeControlDialog.h"

#include "probe/ProbeDeviceForm.h"

#include <QVBoxLayout>

ProbeControlDialog::ProbeControlDialog(ProbeDeviceForm *form, QWidget *parent)
    : QDialog(parent)
    , m_form(form)
{
    setObjectName(QStringLiteral("ProbeControlDialog"));
    setModal(false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (m_form) {
        layout->addWidget(m_form);
        m_form->show();
        connect(m_form, &ProbeDeviceForm::closeRequested, this, &QDialog::close);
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
