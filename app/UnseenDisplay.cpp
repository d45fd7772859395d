/*
 * Decides whether no one can see the windows, and formats the standard-error line that replaces a
 * message box when that is so.
 */
#include "app/UnseenDisplay.h"

#include <QGuiApplication>

bool displayIsUnseen(const QString &platformName, const QByteArray &unseenMark)
{
    if (platformName == QLatin1String("offscreen") || platformName == QLatin1String("minimal"))
        return true;
    // Only the exact value "1" marks the display; "true" or "yes" do not.
    return unseenMark == "1";
}

bool displayIsUnseen()
{
    return displayIsUnseen(QGuiApplication::platformName(), qgetenv("ORVANTA_UNSEEN_DISPLAY"));
}

QByteArray unseenBoxText(const QString &title, const QString &text)
{
    return QStringLiteral("Orvanta %1: %2\n").arg(title, text).toUtf8();
}
