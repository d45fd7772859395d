/*
 * Reads a device line by line into one buffer sized once from the byte bound, handing out views
 * into that buffer, and splits such lines at their commas.
 */
#include "common/TextLineReader.h"

#include <QIODevice>

TextLineReader::TextLineReader(QIODevice *device, qsizetype maxLineBytes)
    : m_device(device)
    , m_maxLineBytes(maxLineBytes)
{
    // Room for the longest line, its "\r\n", a byte-order mark and the
    // terminating zero readLine writes.
    m_buffer.resize(m_maxLineBytes + 6);
}

TextLineReader::Result TextLineReader::next(QByteArrayView *line)
{
    if (!m_device)
        return Result::Error;
    // readLine stops after a newline or after size minus one bytes, so a line that does not fit
    // arrives without its newline.
    const qint64 n = m_device->readLine(m_buffer.data(), m_buffer.size());
    if (n <= 0) {
        if (n < 0 && !m_device->atEnd())
            return Result::Error;
        return Result::End;
    }
    const char *data = m_buffer.constData();
    qsizetype length = qsizetype(n);
    const bool complete = data[length - 1] == '\n';
    if (complete)
        --length;
    if (length > 0 && data[length - 1] == '\r')
        --length;
    qsizetype begin = 0;
    if (m_lineNumber == 0 && length >= 3 && data[0] == '\xEF' && data[1] == '\xBB' && data[2] == '\xBF')
        begin = 3;
    // A chunk without a newline counts as a line only at the device's end; otherwise, like a line
    // of 4097 bytes under the bound 4096, it gives TooLong.
    if (length - begin > m_maxLineBytes || (!complete && !m_device->atEnd()))
        return Result::TooLong;
    ++m_lineNumber;
    *line = QByteArrayView(data + begin, length - begin);
    return Result::Line;
}

int splitCommaFields(QByteArrayView line, QByteArrayView *first, QByteArrayView *second)
{
    *first = QByteArrayView();
    *second = QByteArrayView();
    int fields = 1;
    qsizetype start = 0;
    // Running to size() closes the last field at the line end: "a,,b" gives 3 fields, with first
    // "a" and second empty.
    for (qsizetype i = 0; i <= line.size(); ++i) {
        if (i < line.size() && line[i] != ',')
            continue;
        const QByteArrayView field = line.sliced(start, i - start);
        if (fields == 1)
            *first = field;
        else if (fields == 2)
            *second = field;
        if (i < line.size())
            ++fields;
        start = i + 1;
    }
    return fields;
}
