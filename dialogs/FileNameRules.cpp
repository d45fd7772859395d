/*
 * Checks a name typed by the operator before it is joined to a folder. isSafeFileName screens
 * characters and dot sequences, isPortableFolderName adds the Windows device names and edge blanks
 * or dots, and pathInside joins only names that pass the first check.
 */
#include "dialogs/FileNameRules.h"

#include <QStringList>

namespace FileNameRules {

bool isSafeFileName(const QString &name)
{
    // Looking for ".." anywhere also refuses ".." itself and names such as "a..b".
    if (name.isEmpty() || name == QLatin1String(".") || name.contains(QLatin1String("..")))
        return false;
    for (const QChar c : name) {
        // Category Other_Control also covers the C1 range 0x80 to 0x9f.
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

bool isPortableFolderName(const QString &name)
{
    if (!isSafeFileName(name))
        return false;
    // front() and back() are safe here because isSafeFileName has already refused the empty name.
    if (name.front().isSpace() || name.back().isSpace() || name.endsWith(QLatin1Char('.')))
        return false;
    // "con", "com1.txt", "LPT3.tar.gz": the part before the first dot.
    const QString stem = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    static const QStringList reserved = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                         QStringLiteral("NUL")};
    if (reserved.contains(stem))
        return false;
    // The stem must be exactly four characters ending in 1 to 9: "LPT3.tar.gz" gives "LPT3" and is
    // refused, while "COM0" and "COM10" pass.
    if (stem.size() == 4 && (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT")))
        && stem.at(3) >= QLatin1Char('1') && stem.at(3) <= QLatin1Char('9'))
        return false;
    return true;
}

QString pathInside(const QString &folder, const QString &name)
{
    if (!isSafeFileName(name))
        return {};
    return folder + QLatin1Char('/') + name;
}

} // namespace FileNameRules
