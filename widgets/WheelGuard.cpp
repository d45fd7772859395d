#include "widgets/WheelGuard.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QWheelEvent>

WheelGuard::WheelGuard(QObject *parent)
    : QObject(parent)
{
    setObjectName(QStringLiteral("WheelGuard"));
}

WheelGuard::~WheelGuard() = default;

bool WheelGuard::guards(const QObject *widget)
{
    return qobject_cast<const QComboBox *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget);
}

void keepWheelFocusAway(QWidget *widget)
{
    if (widget && WheelGuard::guards(widget) && (widget->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus)
        widget->setFocusPolicy(Qt::StrongFocus);
}

bool WheelGuard::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Polish:
        // Qt gives a wheel-focus widget the focus as a wheel turns over it,
        // before any filter sees the wheel event: taken away here, before
        // the control is first shown.
        if (watched->isWidgetType())
            keepWheelFocusAway(static_cast<QWidget *>(watched));
        break;
    case QEvent::Wheel:
        if (guards(watched) && !static_cast<QWidget *>(watched)->hasFocus()) {
            // Ignored and consumed: the control does not see it, and the
            // application hands it on to the parent (a scroll area's
            // viewport scrolls it).
            event->ignore();
            return true;
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

WheelGuard *installWheelGuard(QCoreApplication *application)
{
    if (!application)
        return nullptr;
    if (auto *guard = application->findChild<WheelGuard *>(QString(), Qt::FindDirectChildrenOnly))
        return guard;
    auto *guard = new WheelGuard(application);
    application->installEventFilter(guard);
    if (qobject_cast<QApplication *>(application)) {
        for (QWidget *widget : QApplication::allWidgets())
            keepWheelFocusAway(widget);
    }
    return guard;
}
