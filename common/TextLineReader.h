#pragma once

#include <QByteArray>
#include <QByteArrayView>

class QIODevice;

// Reads a text file one line at a time with a bound on the length of a line,
// for files in folders that other programs can fill with anything: the
// memory taken stays that of one line, whatever the file holds, and a caller
// can stop at any line without reading the rest.
class TextLineReader
{
public:
    enum class Result {
        Line,     // a line was read
        End,      // no more lines
        TooLong,  // a line longer than the bound; reading stops there
        Error,    // the device could not be read
    };

    explicit TextLineReader(QIODevice *device, qsizetype maxLineBytes = 4096);

    // The next line without its line end ("\n" or "\r\n"); the first line
    // also without a UTF-8 byte-order mark. The view stays valid until the
    // next call.
    Result next(QByteArrayView *line);

    // Lines read so far (the last one returned is this number).
    qint64 lineNumber() const { return m_lineNumber; }

private:
    QIODevice *m_device;
    QByteArray m_buffer;
    qsizetype m_maxLineBytes;
    qint64 m_lineNumber = 0;
};

// Splits a line at its commas, keeping empty fields: the number of fields,
// and the first two fields (empty when the line has fewer).
int splitCommaFields(QByteArrayView line, QByteArrayView *first, QByteArrayView *second);
