#include "dialogs/FileNameRules.h"

namespace FileNameRules {

bool isSafeFileName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name.contains(QLatin1String("..")))
        return false;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control)
            return false;
        switch (c.unicode()) {
        case '/':
        case '\\':
        case '<':
        case '>':
        case ':':
        case '"':
        case '|':
        case '?':
        case '*':
            return false;
        default:
            break;
        }
    }
    return true;
}

QString pathInside(const QString &folder, const QString &name)
{
    if (!isSafeFileName(name))
        return {};
    return folder + QLatin1Char('/') + name;
}

} // namespace FileNameRules
