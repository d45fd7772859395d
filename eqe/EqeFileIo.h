#pragma once

#include <QByteArray>
#include <QString>

// The texts a failed atomic write reports, one per stage.
struct EqeAtomicWriteTexts {
    QString openFailed;
    QString writeFailed;
    QString commitFailed;
};

// Writes `bytes` to a temporary file beside `path` and renames it over
// `path` only when every byte was written, so `path` holds either its old
// content or the complete new one. `text` opens in text mode (the platform's
// line ends). On failure sets *error (when given) to the stage's text and
// returns false; on success *error is cleared.
bool writeFileAtomically(const QString &path, const QByteArray &bytes, bool text,
                         const EqeAtomicWriteTexts &texts, QString *error);

// The UTF-8 byte-order mark the CSV files of the EQE page begin with.
inline const QByteArray kUtf8Bom = QByteArrayLiteral("\xEF\xBB\xBF");
