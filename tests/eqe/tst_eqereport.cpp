// The PDF record of an EQE run.
#include "eqe/EqeEvaluation.h"
#include "eqe/EqeReport.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

EqeTableSnapshot tableOf(int rows)
{
    EQETableView model;
    for (int i = 0; i < rows; ++i) {
        EqePointFigures f;
        f.currentDensity = 2.5 * (i + 1);
        f.radiantFlux = 80.25 * (i + 1);
        f.peakCounts = 1500 + 10 * i;
        f.peakWavelengthNm = 532.4;
        f.luminance = 870.5 * (i + 1);
        f.radiance = 1.27 * (i + 1);
        f.eqePercent = 6.71;
        f.currentEfficiency = 34.78;
        f.chromaticityX = 0.312;
        f.chromaticityY = 0.329;
        const QDateTime t = QDateTime(QDate(2026, 12, 13), QTime(5, 4, 9, 7)).addSecs(2 * i);
        model.append(new EqeResultRow(makeEqeResultRow(i, t, makeEqeSetpoint(EqeSourceMode::Voltage, 2.0 + 0.1 * i),
                                                       2.0 + 0.1 * i, 0.1 * (i + 1), f)));
    }
    return snapshotEqeTable(&model);
}

// A picture like the plot area: light background, a few coloured curves.
QImage plotPicture()
{
    QImage image(900, 300, QImage::Format_RGB32);
    image.fill(QColor("#F3F5F7"));
    QPainter p(&image);
    for (int k = 0; k < 3; ++k) {
        p.setPen(QPen(eqeCurveColor(k), 3));
        QPolygon curve;
        for (int x = 0; x < 280; x += 10)
            curve << QPoint(20 + 300 * k + x, 280 - (x * x) / (300 + 100 * k));
        p.drawPolyline(curve);
        p.setPen(Qt::black);
        p.drawRect(10 + 300 * k, 10, 280, 280);
    }
    return image;
}

int pdfPageCount(const QByteArray &pdf)
{
    return static_cast<int>(QString::fromLatin1(pdf).count(QRegularExpression("/Type\\s*/Page[^s]")));
}

} // namespace

class TestEqeReport : public QObject
{
    Q_OBJECT
private slots:
    // Start and end are the times of the first and last measured rows, not
    // the moment of painting; a missing spectrometer is named as such.
    void content()
    {
        EqeTableSnapshot table = tableOf(3);
        table.rows[0][1].clear(); // the first row has no time
        SpectrumCommon::device_info active;
        active.serial_number = "VX000001";
        active.integration_time = 12.5;
        active.averaging = 3;
        active.smoothing = 2;
        const QDateTime now(QDate(2027, 1, 1), QTime(8, 0, 0));
        const EqeReportContent c = makeEqeReportContent(&active, "lab", plotPicture(), table, now);
        QVERIFY(c.hasSpectrometer);
        QCOMPARE(c.serialNumber, QString("VX000001"));
        QCOMPARE(c.startTime, QString("2026-12-13 05:04:11"));
        QCOMPARE(c.endTime, QString("2026-12-13 05:04:13"));
        QCOMPARE(c.integrationTimeMs, 12.5);

        const EqeReportContent none = makeEqeReportContent(nullptr, "", QImage(), tableOf(0), now);
        QVERIFY(!none.hasSpectrometer);
        QVERIFY(none.startTime.isEmpty() && none.endTime.isEmpty());

        QCOMPARE(eqeReportSuggestedPath("/exp/data", "VX1", QDateTime(QDate(2026, 3, 4), QTime(15, 6, 7))),
                 QString("/exp/data/VX1-20260304150607"));
    }

    // Rows that do not fit continue on further pages; nothing is cut.
    void pagesFollowTheRows_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("pages");
        // A4 at 300 dpi inside 30 mm margins: about 1772 x 2800 pixels. The
        // 300-pixel picture drawn 600 high puts the table at 1660: 27 rows on
        // page one, about 69 on every further page.
        QTest::newRow("empty") << 0 << 1;
        QTest::newRow("one row") << 1 << 1;
        QTest::newRow("a full page") << 27 << 1;
        QTest::newRow("one more") << 28 << 2;
        QTest::newRow("three pages") << 27 + 71 << 3;
    }
    void pagesFollowTheRows()
    {
        QFETCH(int, rows);
        QFETCH(int, pages);
        QTemporaryDir dir;
        const QString path = dir.filePath("report.pdf");
        const EqeReportContent c =
            makeEqeReportContent(nullptr, "lab", plotPicture(), tableOf(rows), QDateTime::currentDateTime());
        QString error = "stale";
        QVERIFY(writeEqeReportPdf(path, c, &error));
        QVERIFY(error.isEmpty());
        const QByteArray pdf = readTestFile(path);
        QVERIFY(pdf.startsWith("%PDF-"));
        QVERIFY(pdf.trimmed().endsWith("%%EOF"));
        QCOMPARE(pdfPageCount(pdf), pages);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"report.pdf"});
    }

    // A picture too tall for the page is made shorter, so the header and at
    // least one row still stand on the first page.
    void tallPictureLeavesRoomForTheTable()
    {
        QImage image(900, 2000, QImage::Format_RGB32);
        image.fill(Qt::red);
        const EqeReportContent c = makeEqeReportContent(nullptr, "", image, tableOf(1), QDateTime::currentDateTime());
        QImage page(1772, 2799, QImage::Format_RGB32);
        page.fill(Qt::white);
        QCOMPARE(paintEqeReport(&page, c), 1);
        // The picture ends above the table; the last line of the page area
        // holds the table's bottom border, not red.
        QCOMPARE(page.pixelColor(500, 2660), QColor(Qt::red));
        QVERIFY(page.pixelColor(500, 2799 - 30) != QColor(Qt::red));
    }

    void writeFailures()
    {
        QTemporaryDir dir;
        const EqeReportContent c =
            makeEqeReportContent(nullptr, "", plotPicture(), tableOf(2), QDateTime::currentDateTime());
        QString error;
        QVERIFY(!writeEqeReportPdf(dir.filePath("missing/report.pdf"), c, &error));
        QCOMPARE(error, QString("Unable to open the report file for writing."));
        QVERIFY(!QFileInfo::exists(dir.filePath("missing/report.pdf")));

        // A name taken by a folder cannot be replaced: reported, folder intact.
        QVERIFY(QDir(dir.path()).mkdir("r.pdf"));
        QVERIFY(!writeEqeReportPdf(dir.filePath("r.pdf"), c, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(QFileInfo(dir.filePath("r.pdf")).isDir());
    }

    // The report as the operator sees it, rendered by poppler when present
    // (ORV_EQE_REPORT_PNG names a folder to keep the pages in).
    void rendersWithPoppler()
    {
        const QString pdftoppm = QStandardPaths::findExecutable("pdftoppm");
        if (pdftoppm.isEmpty())
            QSKIP("pdftoppm is not installed");
        QTemporaryDir dir;
        const QString keep = qEnvironmentVariable("ORV_EQE_REPORT_PNG");
        const QString out = keep.isEmpty() ? dir.path() : keep;
        QDir().mkpath(out);
        SpectrumCommon::device_info active;
        active.serial_number = "VX000001";
        active.integration_time = 20;
        active.averaging = 2;
        active.smoothing = 1;
        const EqeReportContent c =
            makeEqeReportContent(&active, "lab", plotPicture(), tableOf(30), QDateTime::currentDateTime());
        const QString pdf = QDir(out).filePath("eqe-report.pdf");
        QVERIFY(writeEqeReportPdf(pdf, c));
        QProcess p;
        p.start(pdftoppm, {"-r", "60", "-png", pdf, QDir(out).filePath("eqe-report")});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        const QStringList pngs = QDir(out).entryList({"eqe-report-*.png"}, QDir::Files, QDir::Name);
        QCOMPARE(pngs.size(), 2);
        // Page one carries dark text in its title band and the table further down.
        const QImage first(QDir(out).filePath(pngs.first()));
        QVERIFY(!first.isNull());
        int dark = 0;
        for (int y = 0; y < first.height() / 8; ++y)
            for (int x = 0; x < first.width(); ++x)
                dark += qGray(first.pixel(x, y)) < 128;
        QVERIFY2(dark > 50, qPrintable(QString::number(dark)));
    }
};

ORV_TEST_MAIN(TestEqeReport)
#include "tst_eqereport.moc"
