#pragma once

// Reads the layer table (LAYERS beside the top README) and checks a source
// tree against it: every quoted include, the folders that need a line, and
// the build order in ORV_FOLDERS. Header-only; tst_layers runs it on the
// real tree and on small trees of its own.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace LayerRules {

struct Table {
    // Left side -> what it may include; "*" allows everything.
    QMap<QString, QStringList> allowed;
    QStringList problems;

    // The line a path belongs to: the longest left side equal to the path or
    // a folder above it; empty when none.
    QString entryOf(const QString &path) const
    {
        QString best;
        for (auto it = allowed.cbegin(); it != allowed.cend(); ++it) {
            const QString &key = it.key();
            if ((path == key || path.startsWith(key + QLatin1Char('/'))) && key.size() > best.size())
                best = key;
        }
        return best;
    }

    bool mayInclude(const QString &file, const QString &included) const
    {
        const QString from = entryOf(file);
        if (from.isEmpty())
            return false;
        const QStringList &rules = allowed.value(from);
        if (rules.contains(QStringLiteral("*")))
            return true;
        const QString to = entryOf(included);
        return to == from || rules.contains(to) || rules.contains(included);
    }
};

inline Table parseTable(const QString &text)
{
    Table table;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        const int hash = line.indexOf(QLatin1Char('#'));
        if (hash >= 0)
            line.truncate(hash);
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        const int colon = line.indexOf(QLatin1Char(':'));
        if (colon <= 0) {
            table.problems << QStringLiteral("LAYERS line %1: no \"folder:\"").arg(i + 1);
            continue;
        }
        const QString key = line.left(colon).trimmed();
        if (table.allowed.contains(key)) {
            table.problems << QStringLiteral("LAYERS line %1: %2 has a line already").arg(i + 1).arg(key);
            continue;
        }
        table.allowed.insert(key, line.mid(colon + 1).split(QLatin1Char(' '), Qt::SkipEmptyParts));
    }
    return table;
}

// The folder list of set(ORV_FOLDERS ...) in a CMakeLists text.
inline QStringList parseOrvFolders(const QString &cmakeText)
{
    static const QRegularExpression re(QStringLiteral("set\\(ORV_FOLDERS\\s+([^)]*)\\)"));
    const QRegularExpressionMatch m = re.match(cmakeText);
    if (!m.hasMatch())
        return {};
    return m.captured(1).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

// The top-level folders of the tree that build code (hold a CMakeLists.txt).
inline QStringList codeFolders(const QString &root)
{
    QStringList folders;
    const QDir dir(root);
    for (const QString &name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (name.startsWith(QLatin1Char('.')) || name.startsWith(QLatin1String("build")))
            continue;
        if (QFile::exists(dir.filePath(name + QStringLiteral("/CMakeLists.txt"))))
            folders << name;
    }
    return folders;
}

struct Include {
    QString file;       // relative to the root
    int line = 0;
    QString included;   // as written between the quotes
};

inline QList<Include> quotedIncludes(const QString &root, const QStringList &folders)
{
    static const QRegularExpression re(QStringLiteral("^\\s*#\\s*include\\s*\"([^\"]+)\""));
    QList<Include> result;
    const QDir base(root);
    for (const QString &folder : folders) {
        QDirIterator it(base.filePath(folder), {QStringLiteral("*.h"), QStringLiteral("*.hpp"), QStringLiteral("*.c"),
                                                QStringLiteral("*.cpp")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
            for (int i = 0; i < lines.size(); ++i) {
                const QRegularExpressionMatch m = re.match(lines[i]);
                if (m.hasMatch())
                    result.append({base.relativeFilePath(path), i + 1, m.captured(1)});
            }
        }
    }
    return result;
}

// What breaks the table, one text per include. Generated headers (ui_*.h,
// *.moc) are the only quoted includes without a folder.
inline QStringList forbiddenIncludes(const Table &table, const QList<Include> &includes, const QStringList &topFolders)
{
    static const QRegularExpression generated(QStringLiteral("^(ui_[^/]+\\.h|[^/]+\\.moc)$"));
    QStringList problems;
    for (const Include &inc : includes) {
        const QString where = QStringLiteral("%1:%2 includes \"%3\"").arg(inc.file).arg(inc.line).arg(inc.included);
        if (!inc.included.contains(QLatin1Char('/'))) {
            if (!generated.match(inc.included).hasMatch())
                problems << where + QStringLiteral(": an include names its folder");
            continue;
        }
        if (!topFolders.contains(inc.included.section(QLatin1Char('/'), 0, 0))) {
            problems << where + QStringLiteral(": no such folder in the tree");
            continue;
        }
        if (table.entryOf(inc.file).isEmpty()) {
            problems << where + QStringLiteral(": %1 has no line in LAYERS").arg(inc.file.section(QLatin1Char('/'), 0, 0));
            continue;
        }
        if (!table.mayInclude(inc.file, inc.included))
            problems << where + QStringLiteral(": %1 may not include %2 (LAYERS)")
                                    .arg(table.entryOf(inc.file), table.entryOf(inc.included));
    }
    return problems;
}

// Folders that build code but have no line.
inline QStringList foldersWithoutLine(const Table &table, const QStringList &codeFolders)
{
    QStringList problems;
    for (const QString &folder : codeFolders) {
        if (!table.allowed.contains(folder))
            problems << QStringLiteral("%1/ builds code but has no line in LAYERS").arg(folder);
    }
    return problems;
}

// ORV_FOLDERS must list each folder after every folder it may include;
// folders of the tree that build a library must be in it.
inline QStringList orderProblems(const Table &table, const QStringList &orvFolders, const QStringList &codeFolders)
{
    QStringList problems;
    for (const QString &folder : codeFolders) {
        if (folder != QLatin1String("tests") && folder != QLatin1String("bench") && !orvFolders.contains(folder))
            problems << QStringLiteral("%1/ is not in ORV_FOLDERS").arg(folder);
    }
    for (auto it = table.allowed.cbegin(); it != table.allowed.cend(); ++it) {
        const int position = orvFolders.indexOf(it.key());
        if (position < 0)
            continue;
        for (const QString &rule : it.value()) {
            if (rule == QLatin1String("*") || table.allowed.contains(rule) == false)
                continue;   // single headers may point upwards
            const QString folder = rule.section(QLatin1Char('/'), 0, 0);
            const int other = orvFolders.indexOf(folder);
            if (other > position)
                problems << QStringLiteral("ORV_FOLDERS lists %1 before %2, which it may include").arg(it.key(), rule);
        }
    }
    return problems;
}

// Right sides that name neither a line of the table nor a file of the tree
// (a misspelt folder would otherwise allow nothing, silently).
inline QStringList unknownRules(const Table &table, const QString &root)
{
    QStringList problems;
    const QDir base(root);
    for (auto it = table.allowed.cbegin(); it != table.allowed.cend(); ++it) {
        for (const QString &rule : it.value()) {
            if (rule != QLatin1String("*") && !table.allowed.contains(rule) && !QFile::exists(base.filePath(rule)))
                problems << QStringLiteral("LAYERS: %1 names %2, which is neither a line nor a file").arg(it.key(), rule);
        }
    }
    return problems;
}

} // namespace LayerRules
