#pragma once

#include <QByteArray>
#include <QString>

// Whether nobody can see the program's windows: Qt's "offscreen" or
// "minimal" platform (no screen at all), or a display whose starter marked
// it as one nobody looks at with ORVANTA_UNSEEN_DISPLAY=1 (run.sh does so
// for the virtual X server it starts when there is no display). A box
// there would wait for a click that never comes.
bool displayIsUnseen(const QString &platformName, const QByteArray &unseenMark);
// This process's display (call once the application object exists).
bool displayIsUnseen();

// The text written to standard error in place of a box nobody would see:
// "Orvanta <title>: <text>" and a line feed, the text's own line breaks
// kept, in UTF-8.
QByteArray unseenBoxText(const QString &title, const QString &text);
