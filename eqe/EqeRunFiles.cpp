/*
 * Builds and writes the files of one EQE run: CSV escaping, run names and free file names, a probe
 * channel sequence, spectrum and result tables, the plot picture, and a journal written point by
 * point. The byte builders make the content, and each write function hands those bytes to
 * writeFileAtomically with its own three error texts. saveEqeRunFiles writes the picture, the
 * table and two spectrum files under <experiment>/data/<runName>, logging each failure. The
 * journal takes its header from the first point appended and writes it just before that point's
 * line.
 */
#include "eqe/EqeRunFiles.h"

#include "eqe/EqeFileIo.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QTextStream>

#include <algorithm>
#include <cmath>

namespace {

// Stores the text only when a place for it was given and returns false, so a caller can fail in
// one return statement.
bool failWith(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// The open, write and commit failure texts that writeFileAtomically reports for the spectrum
// files; the table and picture sets below follow the same order.
const EqeAtomicWriteTexts kSpectrumWriteTexts = {
    QStringLiteral("Unable to open spectrum CSV for writing."),
    QStringLiteral("Writing spectrum CSV failed."),
    QStringLiteral("Committing spectrum CSV failed."),
};

const EqeAtomicWriteTexts kTableWriteTexts = {
    QStringLiteral("Unable to open result table CSV for writing."),
    QStringLiteral("Writing result table CSV failed."),
    QStringLiteral("Committing result table CSV failed."),
};

const EqeAtomicWriteTexts kImageWriteTexts = {
    QStringLiteral("Unable to open plot image for writing."),
    QStringLiteral("Writing plot image failed."),
    QStringLiteral("Committing plot image failed."),
};

} // namespace

// Doubles every quote, then wraps the field in quotes only when it holds a comma, quote, CR or LF:
// a"b becomes "a""b", while abc stays as it is.
QString csvEscape(const QString &text)
{
    QString out = text;
    out.replace(QLatin1Char('"'), QLatin1String("\"\""));
    if (out.contains(QLatin1Char(',')) || out.contains(QLatin1Char('"')) || out.contains(QLatin1Char('\n'))
        || out.contains(QLatin1Char('\r')))
        out = QLatin1Char('"') + out + QLatin1Char('"');
    return out;
}

// Channel 1..16 gives R<channel>-<yyMMdd>-<HHmmss> and any other channel gives
// EQE-<yyMMdd>-<HHmmss>; for example, channel 3 gives R3-..., channel 0 gives EQE-.... A prefix
// that is not blank is trimmed and joined in front with a hyphen.
QString makeEqeRunName(const QString &prefix, int channel, const QDateTime &time)
{
    const QString d = time.toString(QStringLiteral("yyMMdd"));
    const QString t = time.toString(QStringLiteral("HHmmss"));
    const QString base = channel >= 1 && channel <= 16
        ? QStringLiteral("R%1-%2-%3").arg(QString::number(channel), d, t)
        : QStringLiteral("EQE-%1-%2").arg(d, t);
    const QString trimmed = prefix.trimmed();
    if (trimmed.isEmpty())
        return base;
    // One pass over both placeholders, so "%1" inside the prefix stays.
    return QStringLiteral("%1-%2").arg(trimmed, base);
}

// The endings of the picture, table, power and dark-corrected files that saveEqeRunFiles writes.
QStringList eqeRunFileSuffixes()
{
    return {QStringLiteral(".png"), QStringLiteral(".csv"), QStringLiteral("-power.csv"), QStringLiteral("-sd.csv")};
}

// A name counts as taken when any name+suffix already exists in the folder. The numbers 2, 3, ...
// are appended to the original name, not chained, so the tries run run, run-2, run-3.
QString freeEqeRunName(const QString &folder, const QString &runName, const QStringList &suffixes)
{
    const QDir dir(folder);
    const auto taken = [&](const QString &name) {
        for (const QString &suffix : suffixes) {
            if (QFileInfo::exists(dir.filePath(name + suffix)))
                return true;
        }
        return false;
    };
    QString name = runName;
    for (int n = 2; taken(name); ++n)
        name = QStringLiteral("%1-%2").arg(runName).arg(n);
    return name;
}

QString sanitizeEqeFilePrefix(const QString &text)
{
    QString out = text.trimmed();
    static const QString forbidden = QStringLiteral("<>:\"/\\|?*");
    for (QChar &c : out) {
        if (c.unicode() < 0x20 || forbidden.contains(c))
            c = QLatin1Char('_');
    }
    while (!out.isEmpty() && (out.endsWith(QLatin1Char('.')) || out.endsWith(QLatin1Char(' '))))
        out.chop(1);
    return out.left(64);
}

// ---------------------------------------------------------------------------
// ProbeChannelSequence
// ---------------------------------------------------------------------------

bool ProbeChannelSequence::setChannels(const QList<int> &selected)
{
    // Keeps each channel in 1..16 once, in ascending order: {5,2,5,20} gives {2,5}. An empty
    // result leaves the sequence inactive at position -1, and the return value says which case
    // occurred.
    m_channels.clear();
    for (const int c : selected) {
        if (c >= 1 && c <= 16 && !m_channels.contains(c))
            m_channels.append(c);
    }
    std::sort(m_channels.begin(), m_channels.end());
    m_active = !m_channels.isEmpty();
    m_position = m_active ? 0 : -1;
    return m_active;
}

int ProbeChannelSequence::current() const
{
    // 0 stands for no channel: the sequence is inactive or the position lies outside the list.
    if (!m_active || m_position < 0 || m_position >= m_channels.size())
        return 0;
    return m_channels.at(m_position);
}

bool ProbeChannelSequence::next()
{
    if (!m_active)
        return false;
    // Stepping past the last channel resets the sequence, so it goes inactive and false tells the
    // caller the pass is over.
    ++m_position;
    if (m_position < m_channels.size())
        return true;
    reset();
    return false;
}

void ProbeChannelSequence::reset()
{
    // Only the flag and the position are cleared; m_channels is kept but ignored until setChannels
    // runs again.
    m_active = false;
    m_position = -1;
}

// ---------------------------------------------------------------------------
// Spectrum table
// ---------------------------------------------------------------------------

QByteArray spectrumCsvBytes(const SpectrumCsvTable &table, double minNm, double maxNm, int precision,
                            QString *error)
{
    if (error)
        error->clear();
    // Failures return an empty array with the text set, so callers tell failure by the error text
    // and not by the array.
    const auto fail = [error](const QString &text) {
        failWith(error, text);
        return QByteArray();
    };
    // The checks run in this order: range, precision 0..15, tables not empty, name count, column
    // lengths; the first that fails gives the text.
    if (!std::isfinite(minNm) || !std::isfinite(maxNm) || minNm > maxNm)
        return fail(QStringLiteral("Wavelength range is invalid."));
    if (precision < 0 || precision > 15)
        return fail(QStringLiteral("Spectrum value precision is invalid."));
    if (table.wavelengths.isEmpty() || table.columns.isEmpty())
        return fail(QStringLiteral("Spectrum table is empty."));
    if (table.columnNames.size() != table.columns.size())
        return fail(QStringLiteral("Column name count does not match spectrum column count."));
    const qsizetype n = table.wavelengths.size();
    for (const QList<double> &column : table.columns) {
        if (column.size() != n)
            return fail(QStringLiteral("Spectrum column length does not match wavelength length."));
    }
    // Finds the first and last index inside [minNm, maxNm]. A non-finite wavelength fails the
    // whole table, even one outside the window.
    qsizetype first = -1;
    qsizetype last = -1;
    for (qsizetype i = 0; i < n; ++i) {
        const double w = table.wavelengths.at(i);
        if (!std::isfinite(w))
            return fail(QStringLiteral("Wavelength data contains a non-finite value."));
        if (w >= minNm && w <= maxNm) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    if (first < 0)
        return fail(QStringLiteral("No wavelength samples fall inside the configured range."));

    QString text;
    QTextStream out(&text);
    // An empty first cell sits over the wavelength column. Every name is followed by a comma, so
    // each line ends with a trailing comma.
    out << ',';
    for (const QString &name : table.columnNames)
        out << csvEscape(name) << ',';
    out << '\n';
    // Walks only first..last; rows between them that lie outside the window, as happens with
    // unsorted wavelengths, are skipped by the check below.
    for (qsizetype i = first; i <= last; ++i) {
        const double w = table.wavelengths.at(i);
        if (w < minNm || w > maxNm)
            continue;
        // The stream is switched on every row because the wavelength and the values share it. The
        // wavelength uses 15 significant digits, and the values use fixed notation with
        // `precision` decimals: precision 3 writes 0.12345 as 0.123.
        out.setRealNumberNotation(QTextStream::SmartNotation);
        out.setRealNumberPrecision(15);
        out << w << ',';
        out.setRealNumberNotation(QTextStream::FixedNotation);
        out.setRealNumberPrecision(precision);
        for (const QList<double> &column : table.columns)
            out << column.at(i) << ',';
        out << '\n';
    }
    out.flush();
    // kUtf8Bom is put in front of the UTF-8 text.
    return kUtf8Bom + text.toUtf8();
}

bool writeSpectrumCsv(const QString &path, const SpectrumCsvTable &table, double minNm, double maxNm,
                      int precision, QString *error)
{
    if (error)
        error->clear();
    if (path.isEmpty())
        return failWith(error, QStringLiteral("Output path is empty."));
    QString check;
    // The builder's error text is the only failure signal checked; any text stops the write before
    // the file is touched.
    const QByteArray bytes = spectrumCsvBytes(table, minNm, maxNm, precision, &check);
    if (!check.isEmpty())
        return failWith(error, check);
    return writeFileAtomically(path, bytes, true, kSpectrumWriteTexts, error);
}

// ---------------------------------------------------------------------------
// Results table and picture
// ---------------------------------------------------------------------------

QByteArray eqeTableCsvBytes(const EqeTableSnapshot &table)
{
    // Each line starts with an unescaped first cell, "schema_version" on the header and "4" on
    // every row; the other fields are escaped and joined by commas, with no trailing comma.
    const auto line = [](const QString &first, const QStringList &fields) {
        QStringList escaped;
        escaped.reserve(fields.size() + 1);
        escaped << first;
        for (const QString &f : fields)
            escaped << csvEscape(f);
        return escaped.join(QLatin1Char(',')) + QLatin1Char('\n');
    };
    QString text = line(QStringLiteral("schema_version"), table.headers);
    for (const QStringList &row : table.rows)
        text += line(QStringLiteral("4"), row);
    return kUtf8Bom + text.toUtf8();
}

bool writeEqeTableCsv(const QString &path, const EqeTableSnapshot &table, QString *error)
{
    // No emptiness check is made, so a snapshot without rows still writes its header line.
    return writeFileAtomically(path, eqeTableCsvBytes(table), true, kTableWriteTexts, error);
}

bool saveEqePlotImage(const QString &path, const QImage &image, QString *error)
{
    if (error)
        error->clear();
    if (image.isNull())
        return failWith(error, QStringLiteral("Plot image is empty."));
    // The picture is encoded into memory first, so an encoding failure returns before anything is
    // written.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return failWith(error, QStringLiteral("Encoding plot image failed."));
    return writeFileAtomically(path, png, false, kImageWriteTexts, error);
}

// ---------------------------------------------------------------------------
// One run's files
// ---------------------------------------------------------------------------

bool prepareEqeDataFolder(const QString &experimentPath, QString *dataFolder, QString *message)
{
    // Both outputs are cleared first, so a failure leaves no folder or text from an earlier call.
    if (dataFolder)
        dataFolder->clear();
    if (message)
        message->clear();
    const QString experiment = experimentPath.trimmed();
    if (experiment.isEmpty())
        return failWith(message, QStringLiteral("尚未打开实验，无法开始EQE测量：请先新建或打开实验，测量文件将保存到实验的 data 目录。"));
    // The experiment folder must already exist; only its data subfolder is created. mkpath also
    // succeeds when that subfolder is already there.
    if (!QFileInfo(experiment).isDir())
        return failWith(message, QStringLiteral("实验目录不存在，无法开始EQE测量：%1").arg(QDir::toNativeSeparators(experiment)));
    const QString data = QDir(experiment).filePath(QStringLiteral("data"));
    if (!QDir().mkpath(data))
        return failWith(message, QStringLiteral("无法创建数据目录：%1").arg(QDir::toNativeSeparators(data)));
    if (dataFolder)
        *dataFolder = data;
    return true;
}

EqeRunFilesResult saveEqeRunFiles(const EqeRunFilesInput &in)
{
    EqeRunFilesResult result;
    const QString source = QStringLiteral("EQE");
    // A blank experiment path logs a failure and returns the default result, with basePath left
    // empty.
    if (in.experimentPath.trimmed().isEmpty()) {
        result.log << EqeLogLine {2, source, QStringLiteral("测量文件保存失败：尚未打开实验")};
        return result;
    }
    // Every file shares this base, <experiment>/data/<runName>, followed by its own ending.
    const QString base = in.experimentPath + QStringLiteral("/data/") + in.runName;
    result.basePath = base;

    QString error;
    // A picture that fails is logged only as a warning and does not count against success.
    result.pictureSaved = saveEqePlotImage(base + QStringLiteral(".png"), in.plotImage, &error);
    if (!result.pictureSaved)
        result.log << EqeLogLine {1, source,
                                  QStringLiteral("测量图片保存失败（数据文件照常保存）: %1.png: %2").arg(base, error)};

    result.tableSaved = writeEqeTableCsv(base + QStringLiteral(".csv"), in.table, &error);
    if (!result.tableSaved)
        result.log << EqeLogLine {1, source, QStringLiteral("结果表保存失败: %1").arg(error)};

    // Writes one spectrum file from the shared step wavelengths and names; it returns false
    // without a log line when there is nothing consistent to write.
    const auto writeSteps = [&](const QString &path, const QList<QList<double>> &spectra, int decimals) {
        // A run without step spectra, or with lists that disagree, has no
        // spectrum file to write.
        if (in.stepWavelengths.isEmpty() || in.stepNames.isEmpty() || in.stepNames.size() != spectra.size())
            return false;
        const SpectrumCsvTable table {in.stepWavelengths, in.stepNames, spectra};
        QString stepError;
        if (writeSpectrumCsv(path, table, in.windowStartNm, in.windowEndNm, decimals, &stepError))
            return true;
        result.log << EqeLogLine {1, source, QStringLiteral("光谱CSV保存失败: %1").arg(stepError)};
        return false;
    };
    // Power values get 3 decimals and dark-corrected values get 0, both over the same wavelength
    // window.
    result.powerSaved = writeSteps(base + QStringLiteral("-power.csv"), in.stepPowerSpectra, 3);
    result.darkCorrectedSaved = writeSteps(base + QStringLiteral("-sd.csv"), in.stepDarkCorrectedSpectra, 0);

    // Success needs the table and both spectrum files. A run without step spectra therefore never
    // succeeds here and logs the failure line.
    result.success = result.tableSaved && result.powerSaved && result.darkCorrectedSaved;
    if (!result.success)
        result.log << EqeLogLine {2, source, QStringLiteral("测量文件保存失败: %1").arg(base)};
    return result;
}

// ---------------------------------------------------------------------------
// The run's journal
// ---------------------------------------------------------------------------

namespace {

// The indexes of the wavelengths inside the window.
QList<qsizetype> journalPixels(const EqeJournalPoint &p)
{
    QList<qsizetype> pixels;
    // A non-finite window bound gives no pixels, so the header and the lines then carry only the
    // titles and cells.
    if (!std::isfinite(p.windowStartNm) || !std::isfinite(p.windowEndNm))
        return pixels;
    for (qsizetype i = 0; i < p.wavelengths.size(); ++i) {
        const double w = p.wavelengths.at(i);
        if (std::isfinite(w) && w >= p.windowStartNm && w <= p.windowEndNm)
            pixels << i;
    }
    return pixels;
}

QString journalValue(const QList<double> &values, qsizetype i, int decimals)
{
    // A missing or non-finite value becomes an empty cell, which keeps the columns in line with
    // the header.
    if (i >= values.size() || !std::isfinite(values.at(i)))
        return QString();
    return QString::number(values.at(i), 'f', decimals);
}

} // namespace

QByteArray eqeJournalHeader(const EqeJournalPoint &point)
{
    // Columns: schema_version, the escaped titles, then P_<wavelength> for each pixel and
    // SD_<wavelength> for the same pixels. Each wavelength is written with 15 significant digits,
    // so 532.1 gives P_532.1.
    QStringList fields {QStringLiteral("schema_version")};
    for (const QString &title : point.titles)
        fields << csvEscape(title);
    const QList<qsizetype> pixels = journalPixels(point);
    for (const QString &prefix : {QStringLiteral("P_"), QStringLiteral("SD_")}) {
        for (qsizetype i : pixels)
            fields << csvEscape(prefix + QString::number(point.wavelengths.at(i), 'g', 15));
    }
    return (fields.join(QLatin1Char(',')) + QLatin1Char('\n')).toUtf8();
}

QByteArray eqeJournalLine(const EqeJournalPoint &point)
{
    // Follows the header layout: "4", the cells, power with 3 decimals, then dark-corrected values
    // with 0 decimals. A line matches the header only while points share their wavelengths and
    // window.
    QStringList fields {QStringLiteral("4")};
    for (const QString &cell : point.cells)
        fields << csvEscape(cell);
    const QList<qsizetype> pixels = journalPixels(point);
    for (qsizetype i : pixels)
        fields << journalValue(point.power, i, 3);
    for (qsizetype i : pixels)
        fields << journalValue(point.darkCorrected, i, 0);
    return (fields.join(QLatin1Char(',')) + QLatin1Char('\n')).toUtf8();
}

QString EqeRunJournal::pathFor(const QString &dataFolder, const QString &runName)
{
    return QDir(dataFolder).filePath(runName + QStringLiteral("-journal.csv"));
}

bool EqeRunJournal::open(const QString &path, QString *error)
{
    // Cleared so that the first append after opening writes the header.
    m_headerWritten = false;
    return m_file.open(path, JournalFile::Mode::Fresh, error);
}

bool EqeRunJournal::append(const EqeJournalPoint &point, QString *error)
{
    // The header comes from the first point appended, with kUtf8Bom in front. If that write fails,
    // the flag stays false and the next append tries the header again.
    if (isOpen() && !m_headerWritten) {
        if (!m_file.append(kUtf8Bom + eqeJournalHeader(point), error))
            return false;
        m_headerWritten = true;
    }
    return m_file.append(eqeJournalLine(point), error);
}

void EqeRunJournal::close()
{
    m_file.close();
}

bool EqeRunJournal::discard()
{
    return m_file.remove();
}
