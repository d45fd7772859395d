#pragma once

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantList>

#include <cmath>

// Reads a workbook back with an independent reader, openpyxl (Debian's
// python3-openpyxl, run by the interpreter named in ORV_PYTHON): a reader of
// our own would only agree with our writer. A spreadsheet program that
// refuses the file makes openpyxl refuse it too.
namespace WorkbookReadBack {

struct Sheet
{
    QString error;              // empty when the workbook was read
    QStringList sheetNames;
    QList<QVariantList> rows;   // cells as QString or double; trailing empty cells dropped
};

inline Sheet read(const QString &path)
{
    static const char *const script = R"PY(
import json, sys
from openpyxl import load_workbook
book = load_workbook(sys.argv[1], data_only=True)
sheet = book.worksheets[0]
rows = []
for row in sheet.iter_rows(values_only=True):
    cells = []
    for v in row:
        if v is None:
            cells.append(None)
        elif isinstance(v, (int, float)) and not isinstance(v, bool):
            cells.append(["n", float(v)])
        else:
            cells.append(["s", str(v)])
    while cells and cells[-1] is None:
        cells.pop()
    rows.append(cells)
print(json.dumps({"sheets": book.sheetnames, "rows": rows}))
)PY";
    Sheet out;
    // openpyxl goes by the name: a workbook saved under another suffix is
    // read from a copy named .xlsx.
    QTemporaryDir copyDir;
    QString readPath = path;
    if (QFileInfo(path).suffix() != QLatin1String("xlsx")) {
        readPath = copyDir.filePath(QStringLiteral("copy.xlsx"));
        if (!QFile::copy(path, readPath)) {
            out.error = QStringLiteral("cannot copy %1").arg(path);
            return out;
        }
    }
    QProcess python;
    python.start(QStringLiteral(ORV_PYTHON), {QStringLiteral("-c"), QString::fromUtf8(script), readPath});
    if (!python.waitForFinished(120000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        out.error = QStringLiteral("openpyxl could not read %1: %2").arg(path, QString::fromUtf8(python.readAllStandardError()));
        return out;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(python.readAllStandardOutput(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        out.error = parseError.errorString();
        return out;
    }
    for (const QJsonValue &name : doc.object().value(QStringLiteral("sheets")).toArray())
        out.sheetNames << name.toString();
    for (const QJsonValue &row : doc.object().value(QStringLiteral("rows")).toArray()) {
        QVariantList cells;
        for (const QJsonValue &cell : row.toArray()) {
            if (cell.isNull()) {
                cells << QVariant();
                continue;
            }
            const QJsonArray typed = cell.toArray();
            if (typed.at(0).toString() == QLatin1String("n"))
                cells << typed.at(1).toDouble();
            else
                cells << typed.at(1).toString();
        }
        out.rows << cells;
    }
    return out;
}

// Every cell of the workbook's first sheet equals `expected`: a text cell
// holds the same text, a number cell the same number (to the 16 digits a
// workbook keeps), and there are no other cells.
inline void compare(const QString &path, const QList<QVariantList> &expected)
{
    const Sheet sheet = read(path);
    QVERIFY2(sheet.error.isEmpty(), qPrintable(sheet.error));
    QCOMPARE(sheet.rows.size(), expected.size());
    for (qsizetype r = 0; r < expected.size(); ++r) {
        const QVariantList &want = expected[r];
        const QVariantList &got = sheet.rows[r];
        QVERIFY2(got.size() == want.size(),
                 qPrintable(QStringLiteral("row %1: %2 cells, expected %3").arg(r + 1).arg(got.size()).arg(want.size())));
        for (qsizetype c = 0; c < want.size(); ++c) {
            const QString where = QStringLiteral("row %1, column %2").arg(r + 1).arg(c + 1);
            if (want[c].typeId() == QMetaType::Double) {
                QVERIFY2(got[c].typeId() == QMetaType::Double,
                         qPrintable(where + QStringLiteral(": text \"%1\" where a number belongs").arg(got[c].toString())));
                const double a = want[c].toDouble();
                const double b = got[c].toDouble();
                QVERIFY2(std::abs(a - b) <= 1e-15 * std::abs(a),
                         qPrintable(where + QStringLiteral(": %1, expected %2").arg(b, 0, 'g', 17).arg(a, 0, 'g', 17)));
            } else {
                QVERIFY2(got[c].typeId() == QMetaType::QString && got[c].toString() == want[c].toString(),
                         qPrintable(where + QStringLiteral(": \"%1\", expected text \"%2\"")
                                                .arg(got[c].toString(), want[c].toString())));
            }
        }
    }
}

} // namespace WorkbookReadBack
