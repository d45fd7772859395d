#pragma once

#include <QObject>

class QCoreApplication;
class QWidget;

// Combo boxes and spin boxes (every QAbstractSpinBox: spin, double spin,
// date and time edits) take the mouse wheel only while they have the
// keyboard focus, which a click or Tab gives them and the wheel never does.
// Without the focus, the wheel passes on to the widget beneath: a page or
// dialog that scrolls scrolls, and no value changes because the pointer
// happened to pass over its control. Every other widget (plots, lists,
// tables, scroll bars) keeps its own wheel handling.
//
// Installed once on the application; it watches only polishing (where a
// guarded control's wheel focus becomes a strong focus) and wheel events.
class WheelGuard : public QObject
{
    Q_OBJECT
public:
    explicit WheelGuard(QObject *parent = nullptr);
    ~WheelGuard() override;

    // Whether `widget` is a control the wheel may change only with focus.
    static bool guards(const QObject *widget);

    bool eventFilter(QObject *watched, QEvent *event) override;
};

// Makes `widget`'s focus policy one the wheel does not take (Qt::StrongFocus
// for a wheel focus); does nothing for a widget the guard does not guard.
void keepWheelFocusAway(QWidget *widget);

// Installs the guard on `application`, once however often it is called
// (the guard is a child of the application), and takes the wheel focus
// from guarded controls that exist already. Returns the guard.
WheelGuard *installWheelGuard(QCoreApplication *application);
