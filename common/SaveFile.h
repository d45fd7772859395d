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
// carries, and never over or through another entry: the name is claimed by
// creating the file exclusively (O_CREAT | O_EXCL: an existing file, folder
// or link, a dangling one included, refuses it), so a file that appears
// between the choice of a name and its creation is passed over, not
// replaced. The content then goes straight into the claimed file; there is
// no temporary file, since nothing earlier is to be kept, and no disk sync,
// so a call costs about as much as a plain write (periodic auto-save calls
// it on the GUI thread every 10 ms). Every write error, and one the file
// system reports at close (a network share), fails the call. The system
// writes the bytes to the disk in its own time: a crash of the program in
// the middle of a call can leave that one file short or empty, a power
// loss the files of the last seconds before it; no file written earlier
// is ever touched.
// Returns the path written and sets `counter` (may be null) to the counter
// of its name. On failure (the folder cannot be written, the write fails,
// every name is taken) returns an empty string, sets `reason` to the error
// text and removes the file it created.
QString saveNewFile(const QString &folder, const std::function<QString(int counter)> &nameFor, const QByteArray &bytes,
                    QString *reason = nullptr, int *counter = nullptr);

namespace SaveFileTesting {
// Tests only: called by saveNewFile with each path it has chosen, just
// before it creates the file, so that a test can put another file there at
// that very moment. Empty (the default) for none.
void setBeforeCreate(std::function<void(const QString &path)> hook);
} // namespace SaveFileTesting
