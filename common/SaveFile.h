#pragma once

#include <QIODevice>

class QByteArray;
class QSaveFile;
class QString;

// Ends a QSaveFile write: flushes what is still buffered and checks it, then
// renames the file over its target. QSaveFile::commit() alone does not look
// at a failure of its own last flush (a full disk, a file size limit) and
// would rename a cut-off file over the previous one; here such a write is
// cancelled and the previous file stays as it was. False (with the file's
// errorString) when anything failed.
bool commitSaveFile(QSaveFile &file);

// Where a whole-file write stopped.
enum class SaveFileStep { None, Open, Write, Commit };

// Writes `bytes` as the whole of `path`: into a temporary file beside it,
// renamed over the target only when complete (commitSaveFile), so a failed
// or interrupted write leaves the previous file as it was. On failure
// `reason` gets the file's error text and `failedStep` the step (either may
// be null). `extra` adds open flags such as QIODevice::Text.
bool saveFileAtomically(const QString &path, const QByteArray &bytes, QString *reason = nullptr,
                        QIODevice::OpenMode extra = {}, SaveFileStep *failedStep = nullptr);
