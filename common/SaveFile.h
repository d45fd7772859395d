#pragma once

#include <QIODevice>

#include <functional>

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

// The name of a file and the names that stand in for it when it is taken:
// "<stem><extension>" for counter 0, "<stem>_<counter><extension>" after.
QString counterName(const QString &stem, int counter, const QString &extension);

// The most counters saveNewFile tries after the first name.
inline constexpr int kMaximumNameCounter = 9999;

// Writes `bytes` as a new file in `folder` under the first of nameFor(0),
// nameFor(1), ... nameFor(kMaximumNameCounter) that no entry of the folder
// carries, and never over an existing file: the name is claimed by creating
// the file exclusively (O_CREAT | O_EXCL), so a file that appears between
// the look and the write is passed over, not replaced; the content then
// goes in whole through saveFileAtomically, so the claimed file is empty or
// complete, never cut short. Returns the path written and sets `counter`
// (may be null) to the counter of its name. On failure (the folder cannot
// be written, the write fails, every name is taken) returns an empty
// string, sets `reason` to the error text and removes the claimed file.
QString saveNewFile(const QString &folder, const std::function<QString(int counter)> &nameFor, const QByteArray &bytes,
                    QString *reason = nullptr, int *counter = nullptr);
