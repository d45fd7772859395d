#pragma once

#include "common/JournalFile.h"
#include "eqe/EqeResultsTable.h"

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

// The files an EQE run leaves in the experiment's data folder, their names,
// and the ordered relay channels of a batch. Every writer builds its bytes
// in a plain function and writes them through a temporary file that is
// renamed over the target only when complete.

// RFC 4180 field quoting: every double quote doubled; enclosed in double
// quotes when the text holds a comma, a double quote, a line feed or a
// carriage return.
QString csvEscape(const QString &text);

// "R<channel>-yyMMdd-HHmmss" for a relay channel 1..16, else
// "EQE-yyMMdd-HHmmss"; a prefix (trimmed, not empty) goes first with a
// hyphen. The prefix is copied as given (a "%1" in it stays).
QString makeEqeRunName(const QString &prefix, int channel, const QDateTime &time);

// The endings of a run's four files behind its name: ".png", ".csv",
// "-power.csv" and "-sd.csv".
QStringList eqeRunFileSuffixes();

// `runName` when no file `runName` + suffix exists in `folder` for any of
// `suffixes`; else the first of `runName`-2, `runName`-3, ... for which none
// exists. Two saves within one second so never write over each other.
QString freeEqeRunName(const QString &folder, const QString &runName, const QStringList &suffixes);

// The file prefix typed by the operator, made safe for a file name: trimmed;
// < > : " / \ | ? * and control characters become "_"; dots and blanks cut
// from the end; at most 64 characters.
QString sanitizeEqeFilePrefix(const QString &text);

// The selected relay channels of a batch, walked one after another:
// setChannels, then current() and next() while next() returns true.
class ProbeChannelSequence
{
public:
    // Keeps the channels 1..16 once each, ascending; active at the first one
    // when any remain. Returns whether the sequence is active.
    bool setChannels(const QList<int> &selected);
    // The channel at the position; 0 when inactive.
    int current() const;
    // Moves on; past the last channel the sequence becomes inactive and the
    // result is false.
    bool next();
    // Inactive; the channels stay.
    void reset();
    bool isActive() const { return m_active; }
    QList<int> channels() const { return m_channels; }
    qint64 position() const { return m_position; }

private:
    QList<int> m_channels;
    qint64 m_position = -1;
    bool m_active = false;
};

// The spectra of a run's steps on one wavelength table.
struct SpectrumCsvTable {
    QList<double> wavelengths;
    QStringList columnNames;
    QList<QList<double>> columns;
};

// The bytes of a spectrum table file (UTF-8 with a byte-order mark, LF line
// ends): a header of the column names, then one line per wavelength inside
// [minNm, maxNm]; every line ends with a comma. Empty with *error set when a
// check fails; the checks and their texts are those of writeSpectrumCsv
// before the file is opened.
QByteArray spectrumCsvBytes(const SpectrumCsvTable &table, double minNm, double maxNm, int precision,
                            QString *error = nullptr);
// Writes the spectrum table file. On failure returns false with an English
// text in *error (cleared on entry) and leaves an earlier file untouched.
bool writeSpectrumCsv(const QString &path, const SpectrumCsvTable &table, double minNm, double maxNm,
                      int precision, QString *error = nullptr);

// The results table file: "schema_version," and the titles, then "4," and
// the display texts of every row, each field quoted by csvEscape.
QByteArray eqeTableCsvBytes(const EqeTableSnapshot &table);
bool writeEqeTableCsv(const QString &path, const EqeTableSnapshot &table, QString *error = nullptr);

// The picture of the plot area as PNG. A null picture fails.
bool saveEqePlotImage(const QString &path, const QImage &image, QString *error = nullptr);

// A run needs an open experiment: without one (an empty or missing folder)
// it must not start, since its files would have nowhere to go. On success
// the experiment's data folder exists and its path is in *dataFolder; on
// failure *message holds the operator's text.
bool prepareEqeDataFolder(const QString &experimentPath, QString *dataFolder, QString *message);

// One line for the page's log.
struct EqeLogLine {
    int level = 0; // 0 information, 1 warning, 2 failure
    QString source;
    QString text;
};

// What the run-file saver is given.
struct EqeRunFilesInput {
    QString experimentPath;     // the current experiment; empty when none is open
    QString runName;            // makeEqeRunName
    QImage plotImage;           // the plot area; null when it could not be grabbed
    EqeTableSnapshot table;     // the results table as shown
    QList<double> stepWavelengths;
    QStringList stepNames;
    QList<QList<double>> stepPowerSpectra;         // uW/nm, written with 3 decimals
    QList<QList<double>> stepDarkCorrectedSpectra; // counts, written with 0 decimals
    double windowStartNm = 0.0;
    double windowEndNm = 0.0;
};

struct EqeRunFilesResult {
    bool success = false;       // every data file (table and both spectra) written
    QString basePath;           // <experiment>/data/<run name>; empty without an experiment
    bool pictureSaved = false;
    bool tableSaved = false;
    bool powerSaved = false;
    bool darkCorrectedSaved = false;
    QList<EqeLogLine> log;      // what the page reports
};

// Writes <base>.png, <base>.csv, <base>-power.csv and <base>-sd.csv, each
// regardless of the others. A file once written is kept whatever happens to
// the others: a missing picture is reported as a warning and does not fail
// the run, since the data files alone decide success. Nothing is written
// without an experiment.
EqeRunFilesResult saveEqeRunFiles(const EqeRunFilesInput &input);

// One measured point as the journal keeps it: the results row as shown and
// the step's spectra on the run's wavelength table.
struct EqeJournalPoint {
    QStringList titles;          // the results table's column titles
    QStringList cells;           // the row's display texts
    QList<double> wavelengths;   // the run's wavelength table
    QList<double> power;         // uW/nm, written with 3 decimals
    QList<double> darkCorrected; // counts, written with 0 decimals
    double windowStartNm = 0.0;
    double windowEndNm = 0.0;
};

// The journal's lines: the header ("schema_version," the titles, then one
// "P_<nm>" column per wavelength inside the window and one "SD_<nm>" column
// each), and one line per point ("4," the cells, the power values, the
// dark-corrected counts); every field quoted by csvEscape. A wavelength table
// with no wavelength inside the window gives no spectrum columns.
QByteArray eqeJournalHeader(const EqeJournalPoint &point);
QByteArray eqeJournalLine(const EqeJournalPoint &point);

// The journal of a run: each point appended and made durable as it is
// taken, so a crash, a kill or a power cut keeps every point measured
// before it. The run's own files are written at its end as before; once
// they are, the journal has served and is removed.
class EqeRunJournal
{
public:
    // <data folder>/<run name>-journal.csv
    static QString pathFor(const QString &dataFolder, const QString &runName);
    // Starts a fresh journal at `path` (an older file of that name is
    // replaced); its header is written with the first point.
    bool open(const QString &path, QString *error);
    bool append(const EqeJournalPoint &point, QString *error);
    void close();
    // Closes and deletes the journal.
    bool discard();
    bool isOpen() const { return m_file.isOpen(); }
    QString path() const { return m_file.path(); }
    // Makes each line durable (fdatasync) besides flushing it; on by default.
    void setSyncEachLine(bool on) { m_file.setSyncEachLine(on); }
    // The first line since open() that was written but could not be made
    // durable (JournalFile::syncError); empty while every one was.
    QString syncError() const { return m_file.syncError(); }

private:
    JournalFile m_file;
    bool m_headerWritten = false;
};
