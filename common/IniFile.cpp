/*
 * Parses an INI-style document into ordered sections of key=value items with their comments, and
 * writes it back by replacing the file only once the new text is complete. load scans the bytes
 * once and records, for each section, the span of the file it came from and whether those bytes
 * are exactly what a rewrite would produce; toText and textToSave copy such spans verbatim and
 * render only the others. setValue and release (and so load) bump a generation counter that
 * noteWritten checks, so a save records a stamp only when nothing changed between building its
 * text and writing it. The stamp lets loadIfChanged skip rereading an unchanged file.
 */
#include "common/IniFile.h"
#include "common/SaveFile.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A process-wide document, created during static initialization.
const std::shared_ptr<EasyConfig::IniFile> sharedIniFile = std::make_shared<EasyConfig::IniFile>();

namespace EasyConfig {

namespace {

// The six C-locale whitespace characters, tested without consulting the locale.
bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// atoi with a bounded result: leading whitespace, optional sign, digits.
int leadingInt(const QByteArray &text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && isAsciiSpace(text.at(i)))
        ++i;
    bool negative = false;
    if (i < n && (text.at(i) == '+' || text.at(i) == '-')) {
        negative = text.at(i) == '-';
        ++i;
    }
    long long magnitude = 0;
    // The negative limit is 2147483648, so "-2147483648" yields INT_MIN; "99999999999" clamps to
    // INT_MAX, "12abc" gives 12 and "abc" gives 0.
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    while (i < n && text.at(i) >= '0' && text.at(i) <= '9') {
        magnitude = magnitude * 10 + (text.at(i) - '0');
        // Clamping at every digit keeps the magnitude from overflowing long long on an arbitrarily
        // long run of digits.
        if (magnitude > limit)
            magnitude = limit;
        ++i;
    }
    return static_cast<int>(negative ? -magnitude : magnitude);
}

// Same trimming as trimmedAscii, but as a view into the caller's bytes, without a copy.
QByteArrayView trimmedView(QByteArrayView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isAsciiSpace(text[begin]))
        ++begin;
    while (end > begin && isAsciiSpace(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

// 64 KiB are compared at each end of the file.
constexpr qsizetype kStampBytes = 64 * 1024;

bool statPath(const QByteArray &path, struct stat *st)
{
    // Fails on an empty path, a missing file, a directory or any other non-regular file.
    return !path.isEmpty() && ::stat(path.constData(), st) == 0 && S_ISREG(st->st_mode);
}

qint64 nanoseconds(const struct timespec &t)
{
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Up to `length` bytes of the file from `offset`.
QByteArray readAt(int fd, qint64 offset, qsizetype length)
{
    // pread leaves the descriptor's offset alone; the loop absorbs short reads and stops at end of
    // file or on an error, so a file that shrank yields fewer bytes and compares unequal.
    QByteArray bytes(length, Qt::Uninitialized);
    qsizetype done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, bytes.data() + done, size_t(length - done), off_t(offset + done));
        if (n <= 0)
            break;
        done += n;
    }
    bytes.truncate(done);
    return bytes;
}

} // namespace

QByteArray trimmedAscii(const QByteArray &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isAsciiSpace(text.at(begin)))
        ++begin;
    while (end > begin && isAsciiSpace(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

IniFile::IniFile()
    : m_commentDelimiter("#")
{
}

IniFile::~IniFile()
{
    release();
}

// Bumping the generation makes a save whose text was built before this point skip its stamp in
// noteWritten.
void IniFile::release()
{
    m_sectionsByName.clear();
    m_sections.clear();
    m_path.clear();
    m_stamp = FileStamp();
    ++m_generation;
}

// Pieces may point into buffers shared with the sections; only the byte ranges are summed, nothing
// is copied.
qsizetype IniText::size() const
{
    qsizetype total = 0;
    for (const Piece &piece : pieces)
        total += piece.end - piece.begin;
    return total;
}

QByteArray IniText::joined() const
{
    QByteArray text;
    text.reserve(size());
    for (const Piece &piece : pieces)
        text.append(piece.bytes.constData() + piece.begin, piece.end - piece.begin);
    return text;
}

QByteArray IniText::head(qsizetype length) const
{
    QByteArray out;
    for (const Piece &piece : pieces) {
        if (out.size() >= length)
            break;
        out.append(piece.bytes.constData() + piece.begin, std::min(piece.end - piece.begin, length - out.size()));
    }
    return out;
}

// Walks the pieces from the end, prepending, until length bytes are gathered or the pieces run
// out.
QByteArray IniText::tail(qsizetype length) const
{
    QByteArray out;
    for (auto it = pieces.crbegin(); it != pieces.crend() && out.size() < length; ++it) {
        const qsizetype take = std::min(it->end - it->begin, length - out.size());
        out.prepend(it->bytes.constData() + it->end - take, take);
    }
    return out;
}

// The stamp stays invalid when the file on disk is not a regular file or differs in size from
// content, so a file changed by someone else is never taken as ours. The tail is kept only above
// 64 KiB, since the head already covers a smaller file.
IniFile::FileStamp IniFile::stampOf(const QByteArray &path, const IniText &content)
{
    FileStamp stamp;
    struct stat st {};
    const qsizetype size = content.size();
    if (!statPath(path, &st) || qint64(st.st_size) != size)
        return stamp;
    stamp.valid = true;
    stamp.device = quint64(st.st_dev);
    stamp.inode = quint64(st.st_ino);
    stamp.size = qint64(st.st_size);
    stamp.modifiedNs = nanoseconds(st.st_mtim);
    stamp.changedNs = nanoseconds(st.st_ctim);
    stamp.head = content.head(kStampBytes);
    stamp.tail = size > kStampBytes ? content.tail(kStampBytes) : QByteArray();
    return stamp;
}

bool IniFile::unchangedOnDisk(const QByteArray &path) const
{
    struct stat st {};
    // Needs a valid stamp for this very path; any change of device, inode, size, modification or
    // change time counts as changed.
    if (!m_stamp.valid || path != m_path || !statPath(path, &st))
        return false;
    if (quint64(st.st_dev) != m_stamp.device || quint64(st.st_ino) != m_stamp.inode || qint64(st.st_size) != m_stamp.size
        || nanoseconds(st.st_mtim) != m_stamp.modifiedNs || nanoseconds(st.st_ctim) != m_stamp.changedNs)
        return false;
    // Times can stay the same over a quick rewrite of the same size: the
    // bytes at both ends must match too (the whole file when it is small).
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // For a 100000-byte file, bytes 0..65535 are compared with head and bytes from 34464 to the
    // end with tail.
    const bool same = readAt(fd, 0, kStampBytes) == m_stamp.head
        && (m_stamp.size <= kStampBytes || readAt(fd, m_stamp.size - kStampBytes, kStampBytes) == m_stamp.tail);
    ::close(fd);
    return same;
}

// setValue invalidates the stamp, so after any edit this rereads the file and the in-memory edits
// are replaced.
int IniFile::loadIfChanged(const QByteArray &path)
{
    if (unchangedOnDisk(path))
        return Ok;
    return load(path);
}

IniSection *IniFile::findSection(const QByteArray &name) const
{
    return m_sectionsByName.value(name, nullptr);
}

// The index holds raw pointers; the unique_ptr in m_sections owns the section.
IniSection *IniFile::addSection(std::unique_ptr<IniSection> section, bool atFront)
{
    IniSection *added = section.get();
    // Names are unique (a load refuses a repeated header), so the index
    // holds every section.
    m_sectionsByName.insert(added->name, added);
    if (atFront)
        m_sections.insert(m_sections.begin(), std::move(section));
    else
        m_sections.push_back(std::move(section));
    return added;
}

int IniFile::load(const QByteArray &path)
{
    // release runs first, so a failed open leaves an empty document, with m_path set and no stamp.
    release();
    m_path = path;
    // The original program switched the C runtime's locale here; nothing
    // depends on it and setlocale is process-wide, so it is left alone.

    QFile file(QString::fromUtf8(path));
    if (!file.open(QIODevice::ReadOnly)) {
        m_errorText = "open" + path + " file failed";
        return OpenFailed;
    }
    const QByteArray data = file.readAll();
    file.close();
    // m_readCount counts every read of the file that reaches this point.
    ++m_readCount;

    // One pass over the bytes without a copy per line: documents of a
    // hundred thousand sections load in a fraction of a second. Sections of
    // one layout (the experiments of sys.conf) share their keys, and equal
    // values, with the section before them instead of each holding a copy.
    const char *const base = data.constData();
    const qsizetype size = data.size();
    const QByteArrayView delimiter(m_commentDelimiter);
    // The unnamed section always comes first and takes the items above the first header; it starts
    // raw-valid over the whole buffer from offset 0.
    IniSection *current = addSection(std::make_unique<IniSection>(), false);
    current->rawValid = true;
    current->raw = data;
    const IniSection *previous = nullptr;
    QByteArray pendingComment;
    bool pendingCanonical = true;
    // pendingBegin lets a comment block be given to the element that follows it, header or item.
    qsizetype pendingBegin = 0;   // where the element after the comment block begins
    // What was read before a bad line stays, but none of it is the file.
    const auto failed = [this](int rc) {
        for (const auto &section : m_sections)
            section->rawValid = false;
        return rc;
    };

    qsizetype start = 0;
    while (start < size) {
        const char *newline = static_cast<const char *>(std::memchr(base + start, '\n', size_t(size - start)));
        const qsizetype end = newline ? newline - base : size;
        qsizetype b = start;
        qsizetype e = end;
        while (b < e && isAsciiSpace(base[b]))
            ++b;
        while (e > b && isAsciiSpace(base[e - 1]))
            --e;
        // A line a save writes back as it is: no blanks around it, ended by
        // a line feed alone.
        const bool lineCanonical = b == start && e == end && newline;
        const QByteArrayView line(base + b, e - b);
        // A last line with no line feed is never canonical, so its section is rendered anew with a
        // line feed on save.
        start = newline ? end + 1 : size;

        // Blank lines join the pending comment block as bare line feeds, so a rendered section
        // keeps them.
        if (line.isEmpty()) {
            pendingComment.append('\n');
            pendingCanonical = pendingCanonical && lineCanonical;
            continue;
        }
        if (line.startsWith(delimiter)) {
            pendingComment.append(line).append('\n');
            pendingCanonical = pendingCanonical && lineCanonical;
            continue;
        }
        QByteArrayView content = line;
        QByteArrayView rightComment;
        // The first delimiter cuts the line, even inside a value: "k=a#b" gives value "a" and
        // right comment "b".
        const qsizetype cut = line.indexOf(delimiter);
        if (cut >= 0) {
            content = trimmedView(line.first(cut));
            rightComment = trimmedView(line.sliced(cut + delimiter.size()));
        }
        // The form a save writes: the content, then " #" and the comment.
        const auto writtenAs = [&](std::initializer_list<QByteArrayView> parts) {
            QByteArrayView rest = line;
            for (const QByteArrayView part : parts) {
                if (!rest.startsWith(part))
                    return false;
                rest = rest.sliced(part.size());
            }
            if (rightComment.isEmpty())
                return rest.isEmpty();
            return rest.startsWith(" ") && rest.sliced(1).startsWith(delimiter)
                && rest.sliced(1 + delimiter.size()) == rightComment;
        };

        if (content.startsWith('[')) {
            const qsizetype close = content.indexOf(']');
            if (close < 0) {
                m_errorText = "no matched ] found";
                return failed(NoClosingBracket);
            }
            // "[]" fails here; "[ ]" trims to the empty name, which findSection finds as the
            // unnamed section, so it fails as a duplicate.
            if (close == 1) {
                m_errorText = "section name is empty";
                return failed(EmptySectionName);
            }
            const QByteArray name = trimmedView(content.sliced(1, close - 1)).toByteArray();
            if (findSection(name)) {
                m_errorText = "section " + name + "already exist";
                return failed(DuplicateSection);
            }
            // The previous section's span ends where this header's comment block began, so those
            // comment lines travel with the new section.
            current->rawEnd = pendingBegin;
            previous = current;
            auto section = std::make_unique<IniSection>();
            section->name = name;
            section->comment = pendingComment;
            section->rightComment = rightComment.toByteArray();
            // The section shares the loaded buffer (QByteArray is implicitly shared), so keeping
            // raw spans costs no copy.
            section->raw = data;
            section->rawBegin = pendingBegin;
            // Text after ']', as in "[a]x", fails writtenAs, so the header is rewritten as "[a]".
            section->rawValid = pendingCanonical && lineCanonical && writtenAs({"[", name, "]"});
            section->items.reserve(previous->items.size());
            current = addSection(std::move(section), false);
        } else {
            const qsizetype eq = content.indexOf('=');
            if (eq < 0) {
                m_errorText = "parse line failed:" + content.toByteArray();
                return failed(MalformedLine);
            }
            const QByteArrayView key = trimmedView(content.first(eq));
            const QByteArrayView value = trimmedView(content.sliced(eq + 1));
            IniItem &item = current->items.emplace_back();
            const qsizetype index = current->items.size() - 1;
            // The twin is the item at the same index in the section just before; equal bytes reuse
            // its QByteArray, so two sections that both have "gain=2" first share both strings.
            const IniItem *twin = previous && index < previous->items.size() ? &previous->items.at(index) : nullptr;
            item.key = twin && twin->key == key ? twin->key : key.toByteArray();
            item.value = twin && twin->value == value ? twin->value : value.toByteArray();
            item.comment = pendingComment;
            item.rightComment = rightComment.toByteArray();
            // A single non-canonical line, or a non-canonical comment above it, makes the whole
            // section render anew on save.
            current->rawValid = current->rawValid && pendingCanonical && lineCanonical && writtenAs({key, "=", value});
        }
        pendingComment.clear();
        pendingCanonical = true;
        pendingBegin = start;
    }
    // A comment block after the last element has nothing to belong to.
    current->rawEnd = pendingBegin;
    // (A document that stopped at a bad line never counts as the file.)
    IniText whole;
    whole.pieces.append({data, 0, data.size()});
    // Stamped only after a complete parse; the failure paths return before this line and leave
    // release's empty stamp.
    m_stamp = stampOf(path, whole);
    return Ok;
}

int IniFile::getValue(const QByteArray &section, const QByteArray &key, QByteArray &value,
                      QByteArray &comment)
{
    const IniSection *s = findSection(section);
    if (!s) {
        m_errorText = "not find the section " + section;
        return SectionNotFound;
    }
    // A linear search where the first matching key wins; setValue also updates only the first
    // match.
    for (const IniItem &item : s->items) {
        if (item.key == key) {
            value = item.value;
            comment = item.comment;
            return Ok;
        }
    }
    m_errorText = "not find the key " + key;
    return KeyNotFound;
}

int IniFile::getStringValue(const QByteArray &section, const QByteArray &key, QByteArray &value)
{
    QByteArray comment;
    return getValue(section, key, value, comment);
}

int IniFile::getIntValue(const QByteArray &section, const QByteArray &key, int &value)
{
    QByteArray text;
    QByteArray comment;
    const int rc = getValue(section, key, text, comment);
    // An empty value returns Ok but leaves value as the caller passed it.
    if (rc == Ok && !text.isEmpty())
        value = leadingInt(text);
    return rc;
}

// Appends to the caller's list without clearing it and returns the list's new size; after a load
// the unnamed section's empty name comes first.
int IniFile::getSections(QList<QByteArray> &sections) const
{
    for (const auto &section : m_sections)
        sections.append(section->name);
    return static_cast<int>(sections.size());
}

int IniFile::getSections(std::vector<QByteArray> &sections) const
{
    for (const auto &section : m_sections)
        sections.push_back(section->name);
    return static_cast<int>(sections.size());
}

int IniFile::setValue(const QByteArray &section, const QByteArray &key, const QByteArray &value,
                      const QByteArray &comment)
{
    // The document no longer holds the file as it is on disk.
    m_stamp.valid = false;
    ++m_generation;
    // The delimiter is put in front, so a comment "x" is stored as "#x" and written on its own
    // line above the item.
    const QByteArray storedComment = comment.isEmpty() ? QByteArray() : m_commentDelimiter + comment;
    IniSection *s = findSection(section);
    if (!s) {
        auto created = std::make_unique<IniSection>();
        created->name = section;
        // The unnamed section is the one before the first header.
        s = addSection(std::move(created), section.isEmpty());
    }
    // Any edit drops rawValid, so the whole section is rendered anew on the next save.
    s->rawValid = false;
    for (IniItem &item : s->items) {
        if (item.key == key) {
            item.value = value;
            item.comment = storedComment;
            return Ok;
        }
    }
    IniItem item;
    item.key = key;
    item.value = value;
    item.comment = storedComment;
    s->items.append(item);
    return Ok;
}

int IniFile::setStringValue(const QByteArray &section, const QByteArray &key, const QByteArray &value)
{
    return setValue(section, key, value, QByteArray());
}

int IniFile::setIntValue(const QByteArray &section, const QByteArray &key, int value)
{
    return setValue(section, key, QByteArray::number(value), QByteArray());
}

void IniFile::appendSection(QByteArray &text, const IniSection &section) const
{
    text.append(section.comment);
    if (!section.name.isEmpty()) {
        text.append('[').append(section.name).append(']');
        if (!section.rightComment.isEmpty())
            text.append(' ').append(m_commentDelimiter).append(section.rightComment);
        text.append('\n');
    }
    for (const IniItem &item : section.items) {
        if (!item.comment.isEmpty()) {
            text.append(item.comment);
            // Comments from a load already end in a line feed; a comment from setValue gets one
            // here.
            if (!text.endsWith('\n'))
                text.append('\n');
        }
        text.append(item.key).append('=').append(item.value);
        if (!item.rightComment.isEmpty())
            text.append(' ').append(m_commentDelimiter).append(item.rightComment);
        if (!text.endsWith('\n'))
            text.append('\n');
    }
}

// Unlike textToSave this changes nothing; sections that are not raw-valid are rendered into the
// result only.
QByteArray IniFile::toText() const
{
    QByteArray text;
    for (const auto &section : m_sections) {
        if (section->rawValid)
            text.append(section->raw.constData() + section->rawBegin, section->rawEnd - section->rawBegin);
        else
            appendSection(text, *section);
    }
    return text;
}

// With an empty m_path, writeText refuses with "no file name".
int IniFile::save()
{
    return saveAs(m_path);
}

int IniFile::saveAs(const QByteArray &path)
{
    quint64 generation = 0;
    // The generation is captured together with the text, so noteWritten can tell whether the
    // document changed before the write finished.
    const IniText text = textToSave(&generation);
    QByteArray error;
    if (writeText(path, text, &error) != Ok) {
        m_errorText = error;
        return WriteFailed;
    }
    noteWritten(path, text, generation);
    return Ok;
}

IniText IniFile::textToSave(quint64 *generation)
{
    IniText text;
    for (const auto &section : m_sections) {
        if (!section->rawValid) {
            // Written anew; from now on the section is these bytes, whether
            // or not they reach the disk.
            QByteArray bytes;
            appendSection(bytes, *section);
            section->raw = bytes;
            section->rawBegin = 0;
            section->rawEnd = bytes.size();
            section->rawValid = true;
        }
        // Sections with an empty span, such as an unnamed section with nothing in it, add no
        // piece.
        if (section->rawEnd == section->rawBegin)
            continue;
        // Sections that lie next to each other in one text stay one piece.
        if (!text.pieces.isEmpty()) {
            IniText::Piece &last = text.pieces.last();
            // Consecutive sections from one load share a buffer, so an unedited file is written as
            // a single piece.
            if (last.bytes.constData() == section->raw.constData() && last.end == section->rawBegin) {
                last.end = section->rawEnd;
                continue;
            }
        }
        text.pieces.append({section->raw, section->rawBegin, section->rawEnd});
    }
    if (generation)
        *generation = m_generation;
    return text;
}

// Everything comes in through the parameters; the document's own fields are neither read nor
// changed.
int IniFile::writeText(const QByteArray &path, const IniText &text, QByteArray *errorText)
{
    // Written beside the target and renamed over it only when complete, so
    // a failed or interrupted save leaves the previous file as it was.
    QSaveFile file(QString::fromUtf8(path));
    QString reason;
    const auto written = [&file, &text] {
        for (const IniText::Piece &piece : text.pieces) {
            if (file.write(piece.bytes.constData() + piece.begin, piece.end - piece.begin) != piece.end - piece.begin)
                return false;
        }
        return true;
    };
    if (path.isEmpty()) {
        reason = QStringLiteral("no file name");
    } else if (!file.open(QIODevice::WriteOnly)) {
        reason = file.errorString();
    } else if (!written()) {
        reason = file.errorString();
        // Discards the partly written temporary file, leaving the target as it was.
        file.cancelWriting();
    } else if (!commitSaveFile(file)) {
        reason = file.errorString();
    } else {
        return Ok;
    }
    if (errorText)
        *errorText = "save" + path + " file failed: " + reason.toUtf8();
    return WriteFailed;
}

void IniFile::noteWritten(const QByteArray &path, const IniText &text, quint64 generation)
{
    // stampOf yields an invalid stamp when the file's size no longer matches the written text.
    if (path == m_path && generation == m_generation)
        m_stamp = stampOf(path, text);
}

} // namespace EasyConfig
