#include "common/IniFile.h"

#include <QFile>
#include <QSaveFile>

#include <climits>

const std::shared_ptr<EasyConfig::IniFile> sharedIniFile = std::make_shared<EasyConfig::IniFile>();

namespace EasyConfig {

namespace {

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
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    while (i < n && text.at(i) >= '0' && text.at(i) <= '9') {
        magnitude = magnitude * 10 + (text.at(i) - '0');
        if (magnitude > limit)
            magnitude = limit;
        ++i;
    }
    return static_cast<int>(negative ? -magnitude : magnitude);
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

void IniFile::release()
{
    m_sectionsByName.clear();
    m_sections.clear();
    m_path.clear();
}

IniSection *IniFile::findSection(const QByteArray &name) const
{
    return m_sectionsByName.value(name, nullptr);
}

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

    IniSection *current = addSection(std::make_unique<IniSection>(), false);
    QByteArray pendingComment;

    qsizetype start = 0;
    const qsizetype size = data.size();
    while (start < size) {
        qsizetype end = data.indexOf('\n', start);
        if (end < 0)
            end = size;
        const QByteArray line = trimmedAscii(data.mid(start, end - start));
        start = end + 1;

        if (line.isEmpty()) {
            pendingComment.append('\n');
            continue;
        }
        if (line.startsWith(m_commentDelimiter)) {
            pendingComment.append(line).append('\n');
            continue;
        }
        QByteArray content = line;
        QByteArray rightComment;
        const qsizetype cut = line.indexOf(m_commentDelimiter);
        if (cut >= 0) {
            content = trimmedAscii(line.left(cut));
            rightComment = trimmedAscii(line.mid(cut + m_commentDelimiter.size()));
        }
        const int rc = content.startsWith('[')
            ? parseSectionLine(content, current, pendingComment, rightComment)
            : parseItemLine(content, current, pendingComment, rightComment);
        if (rc != Ok)
            return rc;
        pendingComment.clear();
    }
    // A comment block after the last element has nothing to belong to.
    return Ok;
}

int IniFile::parseSectionLine(const QByteArray &content, IniSection *&current,
                              const QByteArray &comment, const QByteArray &rightComment)
{
    const qsizetype close = content.indexOf(']');
    if (close < 0) {
        m_errorText = "no matched ] found";
        return NoClosingBracket;
    }
    if (close == 1) {
        m_errorText = "section name is empty";
        return EmptySectionName;
    }
    const QByteArray name = trimmedAscii(content.mid(1, close - 1));
    if (findSection(name)) {
        m_errorText = "section " + name + "already exist";
        return DuplicateSection;
    }
    auto section = std::make_unique<IniSection>();
    section->name = name;
    section->comment = comment;
    section->rightComment = rightComment;
    current = addSection(std::move(section), false);
    return Ok;
}

int IniFile::parseItemLine(const QByteArray &content, IniSection *current, const QByteArray &comment,
                           const QByteArray &rightComment)
{
    const qsizetype eq = content.indexOf('=');
    if (eq < 0) {
        m_errorText = "parse line failed:" + content;
        return MalformedLine;
    }
    IniItem item;
    item.key = trimmedAscii(content.left(eq));
    item.value = trimmedAscii(content.mid(eq + 1));
    item.comment = comment;
    item.rightComment = rightComment;
    current->items.append(item);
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
    if (rc == Ok && !text.isEmpty())
        value = leadingInt(text);
    return rc;
}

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
    const QByteArray storedComment = comment.isEmpty() ? QByteArray() : m_commentDelimiter + comment;
    IniSection *s = findSection(section);
    if (!s) {
        auto created = std::make_unique<IniSection>();
        created->name = section;
        // The unnamed section is the one before the first header.
        s = addSection(std::move(created), section.isEmpty());
    }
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

QByteArray IniFile::toText() const
{
    QByteArray text;
    for (const auto &section : m_sections) {
        text.append(section->comment);
        if (!section->name.isEmpty()) {
            text.append('[').append(section->name).append(']');
            if (!section->rightComment.isEmpty())
                text.append(' ').append(m_commentDelimiter).append(section->rightComment);
            text.append('\n');
        }
        for (const IniItem &item : section->items) {
            if (!item.comment.isEmpty()) {
                text.append(item.comment);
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
    return text;
}

int IniFile::save()
{
    return saveAs(m_path);
}

int IniFile::saveAs(const QByteArray &path)
{
    const QByteArray text = toText();
    // Written beside the target and renamed over it only when complete, so
    // a failed or interrupted save leaves the previous file as it was.
    QSaveFile file(QString::fromUtf8(path));
    QString reason;
    if (path.isEmpty()) {
        reason = QStringLiteral("no file name");
    } else if (!file.open(QIODevice::WriteOnly)) {
        reason = file.errorString();
    } else if (file.write(text) != text.size()) {
        reason = file.errorString();
        file.cancelWriting();
    } else if (!file.commit()) {
        reason = file.errorString();
    } else {
        return Ok;
    }
    m_errorText = "save" + path + " file failed: " + reason.toUtf8();
    return WriteFailed;
}

} // namespace EasyConfig
