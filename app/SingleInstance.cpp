#include "app/SingleInstance.h"

#include <unistd.h>

QString singleInstanceKey(unsigned int userId)
{
    return QStringLiteral("Orvanta-%1").arg(userId);
}

QString singleInstanceKey()
{
    return singleInstanceKey(static_cast<unsigned int>(::getuid()));
}
