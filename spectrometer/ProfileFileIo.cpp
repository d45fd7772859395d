/*
 * Reads INI files through a private temporary copy, parses typed values from them, and writes INI
 * files and plain copies so that the target is replaced only once the new content is complete. The
 * typed readers share textOf, which sorts a missing key from a present one. A present value that
 * fails to parse is recorded on the reader through reject. Writing builds the INI in a scratch
 * file beside the target, reads those bytes back and hands them to the atomic save helper.
 */
#include "spectrometer/ProfileFileIo.h"
#include "common/SaveFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QTemporaryFile>

#include <cmath>

namespace ProfileFileIo {

IniReader::IniReader(const QString &path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return;
    // The copy gets a new unique name each time, so QSettings is given a path it has not read
    // before.
    auto copy = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/orvanta-ini-XXXXXX.ini"));
    // A failed open, a short write or a failed flush falls to the else branch, and the copy is
    // destroyed there, which removes its file.
    if (copy->open() && copy->write(bytes) == bytes.size() && copy->flush()) {
        copy->close();
        m_settings = std::make_unique<QSettings>(copy->fileName(), QSettings::IniFormat);
        // The copy is kept for the reader's lifetime because QTemporaryFile deletes its file when
        // destroyed, and QSettings reads from that file by name.
        m_copy = std::move(copy);
    } else {
        // No room for a copy: read the file itself.
        m_settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    }
}

IniReader::~IniReader()
{
    m_settings.reset(); // before its copy goes away
}

QVariant IniReader::value(const QString &key) const
{
    // A missing key yields an invalid variant, which textOf reports as absent, so the key is not
    // rejected.
    if (!m_settings || !m_settings->contains(key))
        return QVariant();
    return m_settings->value(key);
}

bool IniReader::hasFormatError() const
{
    // A reader that could not read the file reports no format error; isOpen tells the two cases
    // apart.
    return m_settings && m_settings->status() == QSettings::FormatError;
}

namespace {
// A value as text; an unquoted value with commas reads back as a list.
bool textOf(const QVariant &v, QString *out)
{
    if (!v.isValid())
        return false;
    // QSettings turns an unquoted value such as 1,5 into the list ["1","5"]; joining it gives back
    // "1,5", which readDouble then rejects.
    if (v.typeId() == QMetaType::QStringList)
        *out = v.toStringList().join(QLatin1Char(','));
    else if (v.canConvert<QString>())
        *out = v.toString();
    else
        return false;
    return true;
}
} // namespace

bool readDouble(const IniReader &ini, const QString &key, double *out)
{
    QString text;
    if (!textOf(ini.value(key), &text))
        return false;
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    // Text that does not parse and a parsed infinity or NaN are both recorded as rejected.
    if (!ok || !std::isfinite(v)) {
        ini.reject(key);
        return false;
    }
    *out = v;
    return true;
}

bool readInt(const IniReader &ini, const QString &key, qint32 *out)
{
    QString text;
    if (!textOf(ini.value(key), &text))
        return false;
    bool ok = false;
    // A value outside the qint32 range, such as 3000000000, clears ok and is rejected.
    const qint32 v = text.trimmed().toInt(&ok);
    if (!ok) {
        ini.reject(key);
        return false;
    }
    *out = v;
    return true;
}

bool readBool(const IniReader &ini, const QString &key, bool *out)
{
    QString text;
    if (!textOf(ini.value(key), &text))
        return false;
    // After trimming and lowering, " TRUE " is accepted, while "1" or "yes" is rejected.
    text = text.trimmed().toLower();
    if (text == QLatin1String("true"))
        *out = true;
    else if (text == QLatin1String("false"))
        *out = false;
    else {
        ini.reject(key);
        return false;
    }
    return true;
}

bool readText(const IniReader &ini, const QString &key, QString *out)
{
    // Text is never rejected: any value convertible to a string counts.
    return textOf(ini.value(key), out);
}

bool writeFileReplacing(const QString &path, const QByteArray &bytes)
{
    return saveFileAtomically(path, bytes);
}

bool writeIniReplacing(const QString &path, const QList<QPair<QString, QVariant>> &values)
{
    const QFileInfo info(path);
    // The scratch file sits beside the target and starts empty, so no key of the old file can
    // carry over.
    QTemporaryFile scratch(info.absolutePath() + QStringLiteral("/.") + info.fileName()
                           + QStringLiteral(".XXXXXX"));
    if (!scratch.open())
        return false;
    // It is closed so QSettings can write it by name, and it is removed when scratch goes out of
    // scope on return.
    scratch.close();
    QByteArray bytes;
    {
        QSettings ini(scratch.fileName(), QSettings::IniFormat);
        ini.setAtomicSyncRequired(false); // the scratch file is ours alone
        for (const auto &kv : values)
            ini.setValue(kv.first, kv.second);
        // sync writes the values out, and the status check catches a failed write before any bytes
        // are read back.
        ini.sync();
        if (ini.status() != QSettings::NoError)
            return false;
    }
    QFile written(scratch.fileName());
    if (!written.open(QIODevice::ReadOnly))
        return false;
    bytes = written.readAll();
    if (written.error() != QFileDevice::NoError)
        return false;
    written.close();
    return writeFileReplacing(path, bytes);
}

bool copyFileReplacing(const QString &source, const QString &target, bool *targetBlocked)
{
    // It is cleared first, so a false return with it still false means the source could not be
    // read or the copy failed.
    if (targetBlocked)
        *targetBlocked = false;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) {
        if (targetBlocked)
            *targetBlocked = QFileInfo::exists(target);
        return false;
    }
    char buffer[64 * 1024];
    for (;;) {
        const qint64 n = in.read(buffer, sizeof buffer);
        // A read error (n < 0) or a short write cancels the save file, so the target is left
        // untouched.
        if (n < 0 || (n > 0 && out.write(buffer, n) != n)) {
            out.cancelWriting();
            return false;
        }
        if (n == 0)
            break;
    }
    if (!commitSaveFile(out)) {
        if (targetBlocked)
            *targetBlocked = QFileInfo::exists(target);
        return false;
    }
    return true;
}

QDateTime fileModifiedUtc(const QString &path)
{
    const QFileInfo info(path);
    // An empty path or a missing file gives a null QDateTime.
    if (path.isEmpty() || !info.exists())
        return QDateTime();
    return info.lastModified().toUTC();
}

} // namespace ProfileFileIo
