#pragma once

#include <QApplication>
#include <QPoint>
#include <QWheelEvent>
#include <QWidget>
#include <QtTest/qtestspontaneevent.h>

// Turns the mouse wheel over `widget` at `pos` (its centre when null) as
// the window system delivers a turn: to the deepest visible widget under
// the pointer in the window, as a spontaneous event, so Qt gives the focus
// a wheel gives and hands an ignored event on to the parents (a posted or
// sent event would stay with its receiver). Negative notches turn it
// towards the operator, which scrolls a page down.
inline void turnWheel(QWidget *widget, int notches, QPoint pos = {})
{
    QWidget *window = widget->window();
    const QPoint inWindow = widget->mapTo(window, pos.isNull() ? widget->rect().center() : pos);
    QWidget *target = window->childAt(inWindow);
    if (!target)
        target = window;
    QWheelEvent event(target->mapFrom(window, inWindow), window->mapToGlobal(inWindow), QPoint(),
                      QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    qApp->notify(target, &event);
}
