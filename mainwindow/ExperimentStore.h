#pragma once

#include "common/IniFile.h"
#include "mainwindow/ExperimentSettings.h"

#include <QByteArray>
#include <QFuture>
#include <QFutureWatcher>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The experiments kept in sys.conf, without any widget:
//
//   [Experiment]   Count = the number of the next experiment section
//   [Default]      Name  = the section of the current experiment ("" = none yet)
//   [Experiment_n] Name, Path, IntegrationTime, Averaging, Smoothing,
//                  MinWavelengthRange, MaxWavelengthRange and the twelve y
//                  bounds of the six display types (Min/Max of Scope,
//                  ScopeDark, Absorbance, Transmission, Reflection, Power)
//
// sys.conf is read into the shared INI document once and read again only
// when the file on disk has changed since (EasyConfig::IniFile::loadIfChanged);
// an operation changes the document and saves it once (the document writes
// a temporary file and renames it over sys.conf). A missing sys.conf starts as an empty skeleton
// ([Experiment] Count=0, [Default] Name=), written by the first operation
// that changes it. A sys.conf that cannot be read or parsed is never saved
// over: the document would hold only the part before the bad line.
//
// The store remembers the current experiment by its section, so settings go
// into the experiment that was loaded, created or opened even when another
// experiment carries the same name. GUI thread only.
//
// Settings may be stored "behind": the document is changed at once and the
// file written on a pool thread (the disk's time is never the window's; a
// sys.conf of 100,000 experiments is about 50 MB), one write at a time, a
// newer one replacing a waiting older one; the outcome goes to the
// write-finished handler. Every other operation first waits for such a
// write, so it always starts from the file as stored.
class ExperimentStore
{
public:
    // Integration time (ms), averaging and smoothing a new experiment records.
    struct Acquisition {
        double integrationTimeMs = 10.0;
        int averaging = 1;
        int smoothing = 0;
    };

    // What an operation did. `problem` is the operator's text for a box when
    // the operation failed in a way the operator must know about (empty for
    // a quiet "nothing to do"); `runtimeLine` a line for the runtime log.
    struct Result {
        bool ok = false;
        bool saved = false;      // sys.conf was written
        QString section;         // the experiment's section
        QString name;
        QString path;
        QString runtimeLine;
        QString problem;
    };

    // One experiment as the open dialog lists it.
    struct Row {
        QString section;
        QString name;
        QString path;
        bool current = false;    // the [Default] experiment
    };
    struct Listing {
        QList<Row> rows;         // the default experiment first, then the others in file order
        bool complete = false;   // every section was listed
        QString problem;         // sys.conf could not be read or parsed
    };

    explicit ExperimentStore(const QString &sysConfPath,
                             std::shared_ptr<EasyConfig::IniFile> document = sharedIniFile);
    // Waits for a write made behind.
    ~ExperimentStore();
    ExperimentStore(const ExperimentStore &) = delete;
    ExperimentStore &operator=(const ExperimentStore &) = delete;

    QString sysConfPath() const { return m_path; }

    // Start-up: reads the [Default] experiment into `settings` (left as it was
    // on failure), or creates the first experiment "New Experiment" in
    // `firstFolder` (with its "data" folder) when none exists yet.
    Result loadDefault(ExperimentSettings *settings, const QString &firstFolder);

    enum class Write { Now, Behind };

    // Stores keys of the current experiment, in one write. Nothing happens
    // without a current experiment. Write::Behind: `ok` when the document
    // took the keys; whether they reached the disk goes to the
    // write-finished handler.
    Result saveSettings(const QList<QPair<QString, QString>> &items, Write write = Write::Now);

    // Receives the outcome of each write made behind (section, name, path,
    // and on failure the runtime line and the problem).
    void setWriteFinished(std::function<void(const Result &)> handler) { m_writeFinished = std::move(handler); }
    // Waits for writes made behind, and hands their outcome on.
    void finishWrites();
    bool isWriting() const { return m_writing; }

    // Creates the folder folder/name with its "data" folder and a new section
    // and makes it current. Refuses a name that is no portable folder name or
    // that another experiment already has, and a folder that is not an
    // absolute path. The wavelength range and the y bounds come from
    // `bounds`.
    Result create(const QString &name, const QString &folder, const Acquisition &acquisition,
                  const ExperimentSettings &bounds);

    // Makes the experiment of that name current; when several carry it, the
    // last one in the file. An unknown name changes nothing.
    Result open(const QString &name);

    // The experiments for the open dialog (reads only).
    Listing list();

    // True when an experiment section of sys.conf carries this name.
    bool hasExperimentNamed(const QString &name);

    QString currentSection() const { return m_currentSection; }
    QString currentName() const { return m_currentName; }
    // Forgets the current experiment.
    void clearCurrent();

    // Why a typed experiment name or folder cannot be used; empty when it can.
    static QString nameProblem(const QString &name);
    static QString folderProblem(const QString &folder);
    // The refusal of a name another experiment carries.
    static QString nameTakenText(const QString &name);

    // The highest experiment number: one more must still fit Count.
    static constexpr qint64 kLastExperimentNumber = 2147483646;

    // How many times this store has written sys.conf (writes made behind
    // once they are on disk).
    int writeCount() const { return m_writeCount; }

private:
    enum class Loaded { Ok, Skeleton, Failed };
    Loaded loadDocument(QString *problem);
    bool saveDocument(QString *problem);
    void makeConfigFolder() const;
    // The operator's text of a sys.conf that could not be written (the
    // reason is logged too).
    QString writeProblem(const QString &reason) const;
    bool readValue(const QString &section, const char *key, QByteArray *value);
    // The section a new experiment gets; false, with the operator's text,
    // when [Experiment] Count is no usable number.
    bool nextSection(QString *section, QString *problem) const;
    bool nameTaken(const QByteArray &name) const;

    struct WriteOutcome {
        bool ok = false;
        QByteArray error;
    };
    struct PendingText {
        EasyConfig::IniText text;
        quint64 generation = 0;
        Result result;
    };
    void startWrite(PendingText pending);
    void writeDone();

    QString m_path;
    std::shared_ptr<EasyConfig::IniFile> m_doc;
    QString m_currentSection;
    QString m_currentName;
    int m_writeCount = 0;

    // Writes made behind: the one on disk's way and the one after it.
    bool m_writing = false;
    PendingText m_inFlight;
    std::optional<PendingText> m_next;
    QFuture<WriteOutcome> m_write;
    QFutureWatcher<WriteOutcome> m_writeWatcher;
    std::function<void(const Result &)> m_writeFinished;
};
