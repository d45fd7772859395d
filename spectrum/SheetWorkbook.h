#pragma once

#include <QList>
#include <QString>
#include <QVariantList>

namespace SpectrumFiles {

// One row of a spreadsheet: each cell a text (QString) or a number (double).
using SheetRow = QVariantList;

// Writes `rows` as an Office Open XML workbook (.xlsx, libxlsxwriter) with
// one worksheet "Sheet1", row by row from A1: numbers as numbers (a number
// that is not finite as the text "nan", "inf" or "-inf", which a workbook
// cannot hold as a number), everything else as text. The workbook is
// written under a temporary name in the target's folder and then renamed
// onto `path`, so an existing file is only ever replaced by a complete
// workbook. False, with `error` set, when nothing was written.
bool writeSheetWorkbook(const QString &path, const QList<SheetRow> &rows, QString *error = nullptr);

} // namespace SpectrumFiles
