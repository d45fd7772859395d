/*
 * Builds and paints the PDF experiment record of an EQE run. makeEqeReportContent gathers the
 * spectrometer settings, operator, plot picture and a table snapshot into one value, and takes the
 * start and end times from the table's time column. paintEqeReport lays out the title, eight info
 * lines, the picture and the table, and splits the rows over pages when the device is paged.
 * writeEqeReportPdf runs that painting through a QPdfWriter over a QSaveFile, so a failed paint or
 * write cancels the temporary file and only a finished report reaches the path.
 */
#include "eqe/EqeReport.h"

#include "app/AppLook.h"
#include "common/SaveFile.h"

#include <QDir>
#include <QFont>
#include <QFontMetrics>
#include <QLocale>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

#include <algorithm>

namespace {

// Every font in the report uses this family. paintEqeReport passes it to substituteCjkFamily
// before it paints anything.
const QString kReportFamily = QStringLiteral("宋体");
// This is the height of the header row and of each body row, in the painter's viewport pixels. The
// pagination in paintEqeReport counts in multiples of it.
constexpr int kRowHeight = 40;
// This is the picture's top edge. It sits below the title and the eight info lines, the last of
// which ends at 210 + 100*7 + 60 = 970.
constexpr int kPictureTop = 1010;
constexpr int kTableGap = 50; // between the picture and the table

// Re-formats a stored time cell that carries milliseconds to second precision. A cell that does
// not parse in exactly that form gives an empty string, which makeEqeReportContent treats as a row
// without a time.
QString runTime(const QString &cell)
{
    const QDateTime t = QDateTime::fromString(cell, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    return t.isValid() ? t.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) : QString();
}

// Draws `text` centred in `rect` in the font, or, when it does not fit,
// wrapped at blanks and in a smaller size until it does (down to 3 points),
// so a cell's number is shown whole rather than cut at the cell's edges.
void drawFittedText(QPainter &painter, const QRect &rect, const QString &text, QFont font)
{
    // The text is fitted against a rect inset 3 pixels at the sides and 1 at top and bottom, which
    // keeps it off the grid lines. Drawing still centres it in the full rect.
    const QRect inner = rect.adjusted(3, 1, -3, -1);
    const int flags = Qt::AlignCenter | Qt::TextWordWrap;
    // Each pass shrinks the size by 10 % (10 → 9 → 8.1 points) until the wrapped bounding box
    // fits. Once the size reaches 3 points the loop stops, and the text is drawn even if it still
    // overflows.
    while (font.pointSizeF() > 3.0) {
        // The metrics are measured on the painter's device, so they follow the PDF resolution
        // rather than the screen's.
        const QRect needed = QFontMetrics(font, painter.device()).boundingRect(inner, flags, text);
        if (needed.width() <= inner.width() && needed.height() <= inner.height())
            break;
        font.setPointSizeF(std::max(3.0, font.pointSizeF() * 0.9));
    }
    painter.setFont(font);
    painter.drawText(rect, flags, text);
}

// Draws the header and rows [first, first + count) of the table at y = top.
void paintTableBlock(QPainter &painter, const EqeTableSnapshot &table, int top, int width, int first, int count)
{
    // The column count comes from the headers. A row with fewer cells shows blanks through
    // QStringList::value, and extra cells are not drawn.
    const int n = static_cast<int>(table.headers.size());
    if (n == 0)
        return;
    // Integer division gives equal column widths and drops the remainder. Width 2000 over 16
    // columns gives 125 each, and a width of 2015 still gives a 2000-wide grid.
    const int c = width / n;
    const int tableWidth = n * c;
    // The block is one header row plus count body rows. With count 0 only the header is boxed.
    const int height = kRowHeight + kRowHeight * count;
    painter.setPen(QPen(Qt::black, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(0, top, tableWidth, height);
    for (int k = 1; k < n; ++k)
        painter.drawLine(k * c, top, k * c, top + height);
    for (int k = 1; k <= count; ++k)
        painter.drawLine(0, top + kRowHeight * k, tableWidth, top + kRowHeight * k);

    // Header cells use 12 points and body cells 10, in the same family and weight.
    const QFont headerFont(kReportFamily, 12, 20);
    for (int k = 0; k < n; ++k)
        drawFittedText(painter, QRect(k * c, top, c, kRowHeight), table.headers.at(k), headerFont);
    const QFont cellFont(kReportFamily, 10, 20);
    for (int i = 0; i < count; ++i) {
        // first + count must stay within rows.size(). paintEqeReport keeps to this by taking count
        // as min(fit, rows - next).
        const QStringList &row = table.rows.at(first + i);
        for (int k = 0; k < n; ++k)
            drawFittedText(painter, QRect(k * c, top + kRowHeight + kRowHeight * i, c, kRowHeight), row.value(k),
                           cellFont);
    }
}

} // namespace

// Copies the inputs into the content. When active is null, the spectrometer fields keep their
// defaults and hasSpectrometer stays false, so the painter prints the none text for them.
EqeReportContent makeEqeReportContent(const SpectrumCommon::device_info *active, const QString &operatorName,
                                      const QImage &plotImage, const EqeTableSnapshot &table,
                                      const QDateTime &exportTime)
{
    EqeReportContent content;
    content.exportTime = exportTime;
    content.operatorName = operatorName;
    content.plotImage = plotImage;
    content.table = table;
    if (active) {
        content.hasSpectrometer = true;
        content.serialNumber = active->serial_number;
        content.integrationTimeMs = active->integration_time;
        content.averaging = active->averaging;
        content.smoothing = active->smoothing;
    }
    // Column 1 is the time column. The first row from the top whose time parses gives the start,
    // so rows with blank or unparsed times are skipped.
    for (const QStringList &row : table.rows) {
        content.startTime = runTime(row.value(1));
        if (!content.startTime.isEmpty())
            break;
    }
    // The end time comes from the same search, run from the bottom. With one timed row both times
    // come from it; with none, both stay empty.
    for (auto it = table.rows.crbegin(); it != table.rows.crend(); ++it) {
        content.endTime = runTime(it->value(1));
        if (!content.endTime.isEmpty())
            break;
    }
    return content;
}

QString eqeReportOperatorName()
{
    // USER is tried before USERNAME. If both are empty the name stays empty, and the report prints
    // the none text for it.
    QString name = qEnvironmentVariable("USER");
    if (name.isEmpty())
        name = qEnvironmentVariable("USERNAME");
    return name;
}

QString eqeReportSuggestedPath(const QString &folder, const QString &serialNumber, const QDateTime &now)
{
    // The name is the serial, a dash and a 14-digit time stamp, with no extension added here.
    return QDir(folder).filePath(serialNumber + QLatin1Char('-') + now.toString(QStringLiteral("yyyyMMddHHmmss")));
}

int paintEqeReport(QPaintDevice *device, const EqeReportContent &content)
{
    // Returning 0 pages for a null device, or for a painter that cannot begin, is how
    // writeEqeReportPdf recognises a failed paint.
    if (!device)
        return 0;
    substituteCjkFamily(kReportFamily);
    QPainter painter;
    if (!painter.begin(device))
        return 0;
    // Only a paged device can get further pages. For any other device the loop below ends after
    // its first block.
    auto *paged = dynamic_cast<QPagedPaintDevice *>(device);
    // All positions are measured against the viewport. At 300 dpi on A4 with 30 mm margins, that
    // viewport is about 1772 x 2799 pixels.
    const int width = painter.viewport().width();
    const int pageHeight = painter.viewport().height();
    const QString none = QStringLiteral("无");

    painter.setFont(QFont(kReportFamily, 18, 36));
    painter.drawText(QRect(0, 10, width, 100), Qt::AlignCenter, QStringLiteral("实验操作记录报告"));

    // The experiment number is the export time as 14 digits, so two exports in the same second
    // share a number.
    const QString numberText = content.exportTime.toString(QStringLiteral("yyyyMMddhhmmss"));
    const auto orNone = [&none](const QString &text) { return text.isEmpty() ? none : text; };
    // The eight lines are drawn 100 pixels apart starting at y = 210. Without a spectrometer, the
    // serial, integration time, averaging and smoothing lines all print the none text.
    const QStringList lines = {
        QStringLiteral("实验编号：%1").arg(numberText),
        QStringLiteral("光谱仪：%1").arg(content.hasSpectrometer ? orNone(content.serialNumber) : none),
        QStringLiteral("操作用户：%1").arg(orNone(content.operatorName)),
        QStringLiteral("开始时间：%1").arg(orNone(content.startTime)),
        QStringLiteral("结束时间：%1").arg(orNone(content.endTime)),
        content.hasSpectrometer
            ? QStringLiteral("积分时间：%1 ms")
                  .arg(QString::number(content.integrationTimeMs, 'g', QLocale::FloatingPointShortest))
            : QStringLiteral("积分时间：%1").arg(none),
        QStringLiteral("平均次数：%1").arg(content.hasSpectrometer ? QString::number(content.averaging) : none),
        QStringLiteral("平滑次数：%1").arg(content.hasSpectrometer ? QString::number(content.smoothing) : none),
    };
    painter.setFont(QFont(kReportFamily, 12, 20));
    for (int i = 0; i < lines.size(); ++i)
        painter.drawText(QRect(100, 210 + 100 * i, width, 60), Qt::AlignLeft | Qt::AlignVCenter, lines.at(i));

    // The picture is drawn twice its height; a picture that would leave no
    // room for the header and one row is made shorter instead of running off
    // the page.
    int pictureHeight = 2 * content.plotImage.height();
    // This leaves room below the picture for the gap, the header and one table row on the first
    // page. A 2800-pixel page gives 2800 - 1010 - 50 - 80 = 1660, so a 900-pixel plot, drawn at
    // 1800, is cut to 1660.
    const int pictureRoom = pageHeight - kPictureTop - kTableGap - 2 * kRowHeight;
    // The height is clamped at 0, so a very short page skips the picture rather than getting a
    // negative height.
    pictureHeight = std::max(0, std::min(pictureHeight, pictureRoom));
    if (!content.plotImage.isNull() && pictureHeight > 0)
        painter.drawImage(QRect(0, kPictureTop, width, pictureHeight), content.plotImage);

    const int rows = static_cast<int>(content.table.rows.size());
    int top = kPictureTop + pictureHeight + kTableGap;
    int next = 0;
    int pages = 1;
    while (true) {
        // Counts the rows that fit below top after one row height is kept for the header. With a
        // page of 2800 and top at 2650, (2800 - 2650 - 40) / 40 = 2 rows fit.
        const int fit = std::max(0, (pageHeight - top - kRowHeight) / kRowHeight);
        const int count = std::min(fit, rows - next);
        // An empty table still has its header drawn once. A page with no room while rows remain
        // draws nothing and moves on to a new page.
        if (count > 0 || rows == 0)
            paintTableBlock(painter, content.table, top, width, next, count);
        next += count;
        // The last test stops the loop when even a fresh page, with top at 0, has no room for one
        // row, so a tiny page cannot loop forever.
        if (next >= rows || !paged || (fit == 0 && top == 0))
            break;
        // If newPage fails, the report ends with the rows drawn so far, and the count covers only
        // the pages actually started.
        if (!paged->newPage())
            break;
        ++pages;
        top = 0;
    }
    painter.end();
    return pages;
}

bool writeEqeReportPdf(const QString &path, const EqeReportContent &content, QString *error)
{
    // error is cleared first, so a true return leaves it empty.
    if (error)
        error->clear();
    const auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    // QSaveFile writes to a temporary file and replaces the path only at commit. A failed export
    // therefore leaves any earlier file at the path untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("Unable to open the report file for writing."));
    int pages = 0;
    {
        QPdfWriter writer(&file);
        // At 300 dpi the fixed pixel offsets in paintEqeReport fall within a page of about 2799
        // pixels between the 30 mm margins.
        writer.setResolution(300);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(30, 30, 30, 30), QPageLayout::Millimeter);
        writer.setCreator(QStringLiteral("Orvanta"));
        writer.setTitle(QStringLiteral("实验操作记录报告"));
        pages = paintEqeReport(&writer, content);
    }
    if (pages == 0) {
        file.cancelWriting();
        return fail(QStringLiteral("Painting the report failed."));
    }
    if (file.error() != QFileDevice::NoError) {
        file.cancelWriting();
        return fail(QStringLiteral("Writing the report failed."));
    }
    if (!commitSaveFile(file))
        return fail(QStringLiteral("Committing the report failed."));
    return true;
}
