#include "spectrum/SheetWorkbook.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <xlsxwriter.h>

#include <cmath>
#include <cstdio>

namespace SpectrumFiles {

namespace {

bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

QString lxwText(lxw_error code)
{
    return QString::fromUtf8(lxw_strerror(code));
}

// The text of a number the workbook cannot hold as one.
QString nonFiniteText(double value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
}

// Writes the rows into `fileName`; false with `error` on the first failure.
bool writeWorkbookFile(const QString &fileName, const QList<SheetRow> &rows, QString *error)
{
    const QByteArray name = QFile::encodeName(fileName);
    lxw_workbook *workbook = workbook_new(name.constData());
    if (!workbook)
        return fail(error, QStringLiteral("cannot create the workbook %1").arg(fileName));
    lxw_worksheet *sheet = workbook_add_worksheet(workbook, nullptr);
    lxw_error status = sheet ? LXW_NO_ERROR : LXW_ERROR_MEMORY_MALLOC_FAILED;
    for (qsizetype r = 0; status == LXW_NO_ERROR && r < rows.size(); ++r) {
        const SheetRow &row = rows[r];
        if (r > LXW_ROW_MAX - 1 || row.size() > LXW_COL_MAX) {
            status = LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE;
            break;
        }
        for (qsizetype c = 0; status == LXW_NO_ERROR && c < row.size(); ++c) {
            const QVariant &cell = row[c];
            const auto rowIndex = lxw_row_t(r);
            const auto columnIndex = lxw_col_t(c);
            const int type = cell.typeId();
            if (type == QMetaType::Double || type == QMetaType::Float || type == QMetaType::Int
                || type == QMetaType::LongLong) {
                const double value = cell.toDouble();
                if (std::isfinite(value)) {
                    status = worksheet_write_number(sheet, rowIndex, columnIndex, value, nullptr);
                } else {
                    status = worksheet_write_string(sheet, rowIndex, columnIndex,
                                                    nonFiniteText(value).toUtf8().constData(), nullptr);
                }
            } else {
                const QByteArray text = cell.toString().toUtf8();
                // An empty text is an empty cell.
                if (!text.isEmpty())
                    status = worksheet_write_string(sheet, rowIndex, columnIndex, text.constData(), nullptr);
            }
        }
    }
    // Closing writes the file (and frees the workbook) in every case.
    const lxw_error closed = workbook_close(workbook);
    if (status != LXW_NO_ERROR)
        return fail(error, lxwText(status));
    if (closed != LXW_NO_ERROR)
        return fail(error, lxwText(closed));
    return true;
}

} // namespace

bool writeSheetWorkbook(const QString &path, const QList<SheetRow> &rows, QString *error)
{
    const QFileInfo target(path);
    if (path.isEmpty() || target.isDir())
        return fail(error, QStringLiteral("cannot write %1").arg(path));
    // A temporary name beside the target, so that the rename stays on one
    // file system and replaces the target in one step.
    QTemporaryFile temp(target.absoluteDir().filePath(QStringLiteral(".%1.XXXXXX.part").arg(target.fileName())));
    if (!temp.open())
        return fail(error, temp.errorString());
    const QString tempName = temp.fileName();
    temp.close();
    // The workbook creates the file anew, with the permissions any new file
    // of the operator's gets (a temporary file is the owner's alone).
    QFile::remove(tempName);
    if (!writeWorkbookFile(tempName, rows, error))
        return false;   // the temporary file goes with `temp`
    if (std::rename(QFile::encodeName(tempName).constData(), QFile::encodeName(target.absoluteFilePath()).constData())
        != 0) {
        return fail(error, QStringLiteral("cannot replace %1").arg(path));
    }
    temp.setAutoRemove(false);   // it is the target now
    return true;
}

} // namespace SpectrumFiles
