#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>

#include <memory>
#include <vector>

// A small in-memory INI document: section headers ("[name]"), key=value
// items, and every comment and blank line kept with the element that follows
// it, written back in the same order. Everything is a byte string and never
// decoded: callers pass UTF-8 (QString::toUtf8) in and decode it on the way
// out. Names and keys compare byte for byte (case-sensitive). GUI thread only.
namespace EasyConfig {

struct IniItem {
    QByteArray key;
    QByteArray value;
    // The comment block read before the line (each comment line followed by
    // a line feed, each blank line a lone line feed), or after a set with a
    // comment: the delimiter and that comment, without a line feed.
    QByteArray comment;
    // Text after the delimiter on the same line, trimmed, without delimiter.
    QByteArray rightComment;
};

struct IniSection {
    QByteArray name;
    QByteArray comment;
    QByteArray rightComment;
    QList<IniItem> items;
    // The bytes [rawBegin, rawEnd) of `raw` (the file as loaded, or the
    // section as last saved) are exactly what a save writes for this section:
    // a save hands them on instead of writing the section anew. False once
    // the section was changed, and for a section not written in that form.
    bool rawValid = false;
    QByteArray raw;
    qsizetype rawBegin = 0;
    qsizetype rawEnd = 0;
};

// A document's text as it is written: pieces of byte arrays one after the
// other (most of a large file is one piece of the file as it was loaded).
struct IniText {
    struct Piece {
        QByteArray bytes;
        qsizetype begin = 0;
        qsizetype end = 0;
    };
    QList<Piece> pieces;

    qsizetype size() const;
    QByteArray joined() const;
    // The first and the last `length` bytes.
    QByteArray head(qsizetype length) const;
    QByteArray tail(qsizetype length) const;
};

class IniFile
{
public:
    // Result codes; 0 is success. 1 is never used.
    enum Result {
        Ok = 0,
        NoClosingBracket = 2,     // "no matched ] found"
        EmptySectionName = 3,     // "section name is empty"
        DuplicateSection = 4,     // "section <name>already exist"
        MalformedLine = 5,        // "parse line failed:<content>"
        OpenFailed = 6,           // "open<path> file failed"
        WriteFailed = 7,          // "save<path> file failed: <reason>"
        KeyNotFound = 8,          // "not find the key <key>"
        SectionNotFound = 9,      // "not find the section <section>"
    };

    IniFile();
    ~IniFile();
    IniFile(const IniFile &) = delete;
    IniFile &operator=(const IniFile &) = delete;

    // Replaces the whole document with the file's content. A parse error
    // stops reading and keeps what was read before the failing line.
    int load(const QByteArray &path);
    // Ok without reading when the document already holds that file as it
    // is on disk: loaded from it or saved to it, nothing set since, and the
    // file still the same (same file, size and times, same first and last
    // 64 KiB). Otherwise as load.
    int loadIfChanged(const QByteArray &path);
    // How many times the document read a file (load and loadIfChanged).
    int readCount() const { return m_readCount; }
    // Writes to the path of the last load. The old file stays whole until
    // the new content is complete on disk (temporary file, then replace).
    int save();
    // Writes to `path`; the stored path is not changed. WriteFailed when the
    // file cannot be created, written or committed.
    int saveAs(const QByteArray &path);

    // saveAs in two steps, for a write away from the document's thread: the
    // text to write (the document's generation goes to `generation`), then,
    // once writeText has put it on disk, noteWritten. Between the two the
    // document may change further; it then does not count as the file. Only
    // the sections changed since the last load or save are written anew:
    // the rest are pieces of the text they came from.
    IniText textToSave(quint64 *generation);
    // Writes `text` to `path` through a temporary file renamed over it when
    // complete (the old file stays whole on failure). Safe on any thread.
    static int writeText(const QByteArray &path, const IniText &text, QByteArray *errorText);
    void noteWritten(const QByteArray &path, const IniText &text, quint64 generation);
    // Counts every change of the document's content (load, set, release).
    quint64 generation() const { return m_generation; }

    int getValue(const QByteArray &section, const QByteArray &key, QByteArray &value,
                 QByteArray &comment);
    int getStringValue(const QByteArray &section, const QByteArray &key, QByteArray &value);
    // The value's leading decimal integer (atoi-like; saturates at the int
    // range). An empty value leaves `value` as it was.
    int getIntValue(const QByteArray &section, const QByteArray &key, int &value);
    bool hasSection(const QByteArray &name) const { return m_sectionsByName.contains(name); }
    // Appends every section name in order (the unnamed first one as an empty
    // name) and returns the list's size afterwards.
    int getSections(QList<QByteArray> &sections) const;
    int getSections(std::vector<QByteArray> &sections) const;

    int setValue(const QByteArray &section, const QByteArray &key, const QByteArray &value,
                 const QByteArray &comment);
    int setStringValue(const QByteArray &section, const QByteArray &key, const QByteArray &value);
    int setIntValue(const QByteArray &section, const QByteArray &key, int value);

    void release();

    QByteArray path() const { return m_path; }
    QByteArray errorText() const { return m_errorText; }
    QByteArray commentDelimiter() const { return m_commentDelimiter; }
    const std::vector<std::unique_ptr<IniSection>> &sections() const { return m_sections; }

    // The whole document as saveAs writes it: sections unchanged since the
    // last load or save are copied from that text, the others written anew.
    QByteArray toText() const;

private:
    IniSection *findSection(const QByteArray &name) const;
    void appendSection(QByteArray &text, const IniSection &section) const;

    IniSection *addSection(std::unique_ptr<IniSection> section, bool atFront);

    // What the file on disk was when the document last matched it.
    struct FileStamp {
        bool valid = false;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
        QByteArray head;   // the first and last kStampBytes
        QByteArray tail;
    };
    static FileStamp stampOf(const QByteArray &path, const IniText &content);
    bool unchangedOnDisk(const QByteArray &path) const;

    std::vector<std::unique_ptr<IniSection>> m_sections;
    // Every section by name: a document of tens of thousands of sections
    // loads and answers lookups in time proportional to its size.
    QHash<QByteArray, IniSection *> m_sectionsByName;
    QByteArray m_path;
    const QByteArray m_commentDelimiter;
    QByteArray m_errorText;
    FileStamp m_stamp;
    int m_readCount = 0;
    quint64 m_generation = 0;
};

// Trims the six ASCII whitespace bytes (space, \t, \n, \v, \f, \r) only;
// bytes from 0x80 up are never whitespace.
QByteArray trimmedAscii(const QByteArray &text);

} // namespace EasyConfig

// The one document of the process (sys.conf): created empty before main,
// copied by the main window and the experiment dialogs, released at exit.
extern const std::shared_ptr<EasyConfig::IniFile> sharedIniFile;
