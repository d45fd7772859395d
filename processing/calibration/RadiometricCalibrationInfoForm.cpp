/*
 * Shows a set of radiometric coefficients as a table and as a plot of coefficient over wavelength,
 * and moves such sets between the page and files. Data comes in from the caller (showCoefficients,
 * showCalibratingParams) or from the Load and Import buttons. Each path fills the table model
 * through fillRows or setTableCellText, with wavelength text in column 0 and coefficient text in
 * column 4. Every path except Import also redraws through plotCoefficients, which keeps the finite
 * points it drew so setDisplayRange can redraw them later. Export writes back exactly the text the
 * table holds, and Load also emits calibrationCoefficientsLoaded.
 */
#include "processing/calibration/RadiometricCalibrationInfoForm.h"
#include "ui_RadiometricCalibrationInfoForm.h"

#include "app/AppPaths.h"
#include "dialogs/OrvantaPlot.h"
#include "processing/calibration/InformationItemDelegate.h"
#include "processing/calibration/InformationTableView.h"
#include "widgets/ModalUi.h"

#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const char *const kLoadTitle = "加载辐射定标系数";
const char *const kImportTitle = "导入辐射定标系数";
const char *const kExportTitle = "导出辐射定标系数";

const char *const kAutoFitStyle =
    "QToolButton { background:#FFFFFF; border:1px solid #4CAF50; border-radius:5px;color:#1F2937; "
    "padding:2px 12px; margin:2px; }QToolButton:hover { background:#EAF2F8; border:1px solid #B2B6B9; }"
    "QToolButton:pressed { background:#D2E2EF; border:1px solid #B2B6B9; }";

// The margin around the y values: 8 % of their span, or of a tenth of the
// largest value's size when they are all equal.
double yMargin(double minY, double maxY)
{
    // Worked example: values from 2 to 4 give a margin of 0.16. All values at 5 give 0.04, and all
    // at 0.001 give 0.008 because the size is floored at 1.
    const double span = maxY - minY;
    if (span > 0)
        return 0.08 * span;
    return 0.08 * 0.1 * std::max(1.0, std::abs(maxY));
}

void warn(QWidget *parent, const char *title, const QString &text)
{
    ModalUi::warning(parent, QString::fromUtf8(title), text, QMessageBox::Ok);
}

} // namespace

RadiometricCalibrationInfoForm::RadiometricCalibrationInfoForm(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::RadiometricCalibrationInfoForm)
{
    ui->setupUi(this);
    initTable();

    // The designer's spacer beside the table gives way to the plot.
    QLayout *top = ui->horizontalLayout_2;
    // This walks backwards because takeAt shifts the later items down. It removes every spacer in
    // this layout, not only the first one found.
    for (int i = top->count() - 1; i >= 0; --i) {
        if (top->itemAt(i)->spacerItem())
            delete top->takeAt(i);
    }
    initPlot();

    QFile styleFile(QStringLiteral(":/stylesheet/toolbutton_mini.qss"));
    // If the resource cannot be opened, the three buttons keep their default look and only a debug
    // line is written.
    if (styleFile.open(QIODevice::ReadOnly | QIODevice::Text)) {
        const QString style = QString::fromUtf8(styleFile.readAll());
        for (QToolButton *button : {ui->toolButtonCalibrationLoad, ui->toolButtonCalibrationImport,
                                    ui->toolButtonCalibrationExport})
            button->setStyleSheet(style);
    } else {
        qDebug("QToolButton样式表错误...");
    }
}

RadiometricCalibrationInfoForm::~RadiometricCalibrationInfoForm()
{
    delete ui;
}

void RadiometricCalibrationInfoForm::initTable()
{
    // The model and delegate are children of this page, so Qt deletes them with it; ui is deleted
    // by hand in the destructor.
    m_model = new InformationTableView(this);
    m_delegate = new InformationItemDelegate(this);
    QTableView *view = ui->tableViewRadiometricCalibrationInfoDetail;
    view->setModel(m_model);
    view->setItemDelegate(m_delegate);
    view->setMouseTracking(true);
    view->setShowGrid(true);
    view->setFrameShape(QFrame::NoFrame);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->verticalHeader()->setVisible(false);
    view->setAlternatingRowColors(true);
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Columns 1 to 3 hold dark, scope and lamp values, which only showCalibratingParams fills.
    // Loaded or imported sets use columns 0 and 4 only.
    for (int column : {1, 2, 3})
        view->setColumnHidden(column, true);
    view->setFixedWidth(400);
}

void RadiometricCalibrationInfoForm::initPlot()
{
    m_plot = new OrvantaPlot(this);
    m_plot->setObjectName(QStringLiteral("CalibrationCoefficientPlot"));
    m_plot->setMinimumWidth(300);
    m_plot->setBackground(QBrush(Qt::white, Qt::SolidPattern));
    m_plot->xAxis->setLabel(QStringLiteral("波长(nm)"));
    m_plot->yAxis->setLabel(QStringLiteral("系数"));
    // Scientific notation with two digits after the point.
    m_plot->yAxis->setNumberFormat(QStringLiteral("e"));
    m_plot->yAxis->setNumberPrecision(2);
    for (QCPAxis *axis : {m_plot->xAxis, m_plot->yAxis}) {
        axis->grid()->setVisible(true);
        axis->grid()->setSubGridVisible(true);
    }
    m_plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    m_plot->axisRect()->setRangeDrag(Qt::Horizontal | Qt::Vertical);
    m_plot->axisRect()->setRangeZoom(Qt::Horizontal | Qt::Vertical);
    m_plot->setSelectionRectMode(QCP::srmZoom);
    m_plot->selectionRect()->setPen(QPen(QColor(QStringLiteral("#2F74AD")), 1, Qt::DashLine));
    m_plot->selectionRect()->setBrush(QBrush(QColor(47, 116, 173, 40)));
    m_plot->legend->setVisible(false);
    // The only graph. plotCoefficients and autoFitYAxis both address it as graph(0).
    m_plot->addGraph();
    m_plot->graph(0)->setPen(QPen(QColor(QStringLiteral("#2F74AD")), 1.5, Qt::SolidLine));

    m_autoFitButton = new QToolButton(this);
    m_autoFitButton->setObjectName(QStringLiteral("CalibrationAutoFitButton"));
    m_autoFitButton->setText(QStringLiteral("自适应"));
    m_autoFitButton->setToolTip(QStringLiteral("根据当前波长范围自适应纵坐标"));
    m_autoFitButton->setCursor(Qt::PointingHandCursor);
    m_autoFitButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_autoFitButton->setStyleSheet(QString::fromLatin1(kAutoFitStyle));
    connect(m_autoFitButton, &QToolButton::clicked, this, &RadiometricCalibrationInfoForm::autoFitYAxis);

    // The container stacks the auto-fit button above the plot. It goes into the row the removed
    // spacer occupied, and the stretch factors give it all the spare width while the table stays
    // at its fixed 400 pixels.
    auto *container = new QWidget(this);
    auto *column = new QVBoxLayout(container);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *buttonRow = new QHBoxLayout();
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->addStretch();
    buttonRow->addWidget(m_autoFitButton);
    column->addLayout(buttonRow);
    column->addWidget(m_plot, 1);
    ui->horizontalLayout_2->addWidget(container, 1);
    ui->horizontalLayout_2->setStretch(0, 0);
    ui->horizontalLayout_2->setStretch(1, 1);
}

QTableView *RadiometricCalibrationInfoForm::tableView() const
{
    return ui->tableViewRadiometricCalibrationInfoDetail;
}

void RadiometricCalibrationInfoForm::setCalibrationFolder(const QString &folder)
{
    // Kept trimmed; an empty folder makes Load start in the application's calibration directory.
    m_calibrationFolder = folder.trimmed();
}

void RadiometricCalibrationInfoForm::setDisplayRange(double startNm, double endNm)
{
    // The range is only applied when start is above 0 and below end. For example, (0, 1000) or
    // (900, 400) fall back to the data's own wavelength span.
    m_displayStartNm = startNm;
    m_displayEndNm = endNm;
    if (!m_plottedWavelengths.isEmpty()) {
        // These are copies, because plotCoefficients overwrites these members at its end.
        const QList<double> x = m_plottedWavelengths;
        const QList<double> y = m_plottedCoefficients;
        plotCoefficients(x, y);
    }
}

void RadiometricCalibrationInfoForm::fillRows(const QList<CalibrationCsvRow> &rows)
{
    // resetRows sets the row count first, so rows left over from a longer earlier set disappear.
    m_model->resetRows(static_cast<int>(rows.size()));
    QTableView *view = ui->tableViewRadiometricCalibrationInfoDetail;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        setTableCellText(view, int(i), 0, rows[i].wavelength);
        setTableCellText(view, int(i), 4, rows[i].coefficient);
    }
}

// The rows are read back as text from columns 0 and 4. This is what Export writes, so a file holds
// the values as formatted for display, not the original doubles.
QList<CalibrationCsvRow> RadiometricCalibrationInfoForm::tableRows() const
{
    QList<CalibrationCsvRow> rows;
    rows.reserve(m_model->rowCount());
    for (int row = 0; row < m_model->rowCount(); ++row)
        rows.append({m_model->text(row, 0), m_model->text(row, 4)});
    return rows;
}

void RadiometricCalibrationInfoForm::showCoefficients(const CalibrationCoefficients &coefficients)
{
    // An empty set leaves both the table and the plot as they were.
    if (coefficients.isEmpty())
        return;
    fillRows(calibrationCsvRows(coefficients));
    plotCoefficients(coefficients.keys(), coefficients.values());
}

void RadiometricCalibrationInfoForm::showCalibratingParams(
    const QMap<double, RadiometricCalibrationForm::radiation_calibrating_params> &params)
{
    // A QMap iterates by ascending key, so rows come out in wavelength order. Lamp and coefficient
    // use four decimals of scientific notation: 0.000123456 shows as "1.2346e-04".
    m_model->resetRows(static_cast<int>(params.size()));
    QTableView *view = ui->tableViewRadiometricCalibrationInfoDetail;
    QList<double> wavelengths;
    QList<double> coefficients;
    int row = 0;
    for (auto it = params.cbegin(); it != params.cend(); ++it, ++row) {
        setTableCellText(view, row, 0, QString::number(it.key(), 'f', 2));
        setTableCellText(view, row, 1, QString::number(it->dark, 'f', 0));
        setTableCellText(view, row, 2, QString::number(it->scope, 'f', 0));
        setTableCellText(view, row, 3, QString::number(it->lamp, 'e', 4));
        setTableCellText(view, row, 4, QString::number(it->coefficient, 'e', 4));
        wavelengths.append(it.key());
        coefficients.append(it->coefficient);
    }
    plotCoefficients(wavelengths, coefficients);
}

void RadiometricCalibrationInfoForm::plotCoefficients(const QList<double> &wavelengths,
                                                      const QList<double> &coefficients)
{
    // For an empty list or mismatched lengths nothing is redrawn, and the previous curve and
    // stored points stay.
    if (!m_plot || !m_plot->graph(0) || wavelengths.isEmpty() || wavelengths.size() != coefficients.size())
        return;
    QList<double> x;
    QList<double> y;
    double minX = std::numeric_limits<double>::infinity();
    double maxX = -minX;
    double minY = minX;
    double maxY = -minX;
    for (qsizetype i = 0; i < wavelengths.size(); ++i) {
        // A pair whose wavelength or coefficient is NaN or infinite is dropped. The axis bounds
        // come only from the kept points.
        if (!std::isfinite(wavelengths[i]) || !std::isfinite(coefficients[i]))
            continue;
        x.append(wavelengths[i]);
        y.append(coefficients[i]);
        minX = std::min(minX, wavelengths[i]);
        maxX = std::max(maxX, wavelengths[i]);
        minY = std::min(minY, coefficients[i]);
        maxY = std::max(maxY, coefficients[i]);
    }
    // Nothing finite is left, so the curve is emptied. The stored points from the last successful
    // plot are kept for setDisplayRange.
    if (x.isEmpty()) {
        m_plot->graph(0)->data()->clear();
        m_plot->replot();
        return;
    }
    m_plot->graph(0)->setData(x, y); // sorts by wavelength
    if (m_displayStartNm > 0 && m_displayStartNm < m_displayEndNm)
        m_plot->xAxis->setRange(m_displayStartNm, m_displayEndNm);
    else
        m_plot->xAxis->setRange(minX, maxX);
    const double margin = yMargin(minY, maxY);
    m_plot->yAxis->setRange(minY - margin, maxY + margin);
    m_plot->replot(QCustomPlot::rpRefreshHint);
    // These are only the finite points, in the order given; setDisplayRange replots from them.
    m_plottedWavelengths = x;
    m_plottedCoefficients = y;
}

void RadiometricCalibrationInfoForm::autoFitYAxis()
{
    if (!m_plot || !m_plot->graph(0) || m_plot->graph(0)->data()->isEmpty())
        return;
    const QCPRange xRange = m_plot->xAxis->range();
    // The lambda sets minY and maxY over the finite values, optionally only those inside the
    // visible x range. It returns whether any value counted.
    auto extremes = [&](bool insideOnly, double *minY, double *maxY) {
        *minY = std::numeric_limits<double>::infinity();
        *maxY = -*minY;
        bool any = false;
        for (const QCPGraphData &point : *m_plot->graph(0)->data()) {
            if (!std::isfinite(point.value))
                continue;
            if (insideOnly && (point.key < xRange.lower || point.key > xRange.upper))
                continue;
            *minY = std::min(*minY, point.value);
            *maxY = std::max(*maxY, point.value);
            any = true;
        }
        return any;
    };
    double minY = 0;
    double maxY = 0;
    // Visible points are tried first, then all points. With the view at 400–500 nm and points only
    // at 300 and 600, both points set the range. If no value is finite at all, the y range stays
    // as it was.
    if (!extremes(true, &minY, &maxY) && !extremes(false, &minY, &maxY))
        return;
    const double margin = yMargin(minY, maxY);
    m_plot->yAxis->setRange(minY - margin, maxY + margin);
    m_plot->replot(QCustomPlot::rpRefreshHint);
}

// ---------------------------------------------------------------------------
// Load, Import, Export
// ---------------------------------------------------------------------------

void RadiometricCalibrationInfoForm::on_toolButtonCalibrationLoad_clicked()
{
    const QString start = m_calibrationFolder.isEmpty() ? appPaths().calibrationDir() : m_calibrationFolder;
    const QString path = ModalUi::getOpenFileName(this, QString::fromUtf8(kLoadTitle), start,
                                                  QStringLiteral("辐射定标文件 (*.cal *.csv);;CAL 文件 (*.cal);;CSV 文件 (*.csv)"));
    if (path.isEmpty())
        return;
    CalibrationCoefficients map;
    QString error;
    // On failure the loader's error is shown, and the table, the plot and the signal are all left
    // untouched.
    if (!loadCalibrationCoefficientsFile(path, &map, &error)) {
        warn(this, kLoadTitle, error);
        return;
    }
    fillRows(calibrationCsvRows(map));
    plotCoefficients(map.keys(), map.values());
    // Emitted only after the table and plot show the new set, together with the chosen path.
    emit calibrationCoefficientsLoaded(map, path);
}

void RadiometricCalibrationInfoForm::on_toolButtonCalibrationImport_clicked()
{
    // Unlike Load, this dialog has no parent and always starts in the calibration directory,
    // ignoring the folder set by setCalibrationFolder.
    const QString path = ModalUi::getOpenFileName(nullptr, QStringLiteral("打开文件"), appPaths().calibrationDir(),
                                                  QStringLiteral("CAL 文件 (*.cal);;CSV (*.csv)"));
    if (path.isEmpty())
        return;
    const QString suffix = QFileInfo(path).suffix();
    qDebug("导入的校准文件类型:%s", qPrintable(suffix));
    // The comparison is case-sensitive, so a file ending in ".CAL" takes the unsupported-type
    // branch.
    if (suffix == QLatin1String("cal")) {
        QList<double> wavelengths;
        QList<double> coefficients;
        QString error;
        readCalibrationFile(path, &wavelengths, &coefficients, &error);
        qDebug("加载辐射定标系数,数据长度:%d", int(wavelengths.size()));
        // The reader's return value is not checked; only the number of pairs decides. Extra
        // entries in the longer list are ignored.
        const qsizetype n = std::min(wavelengths.size(), coefficients.size());
        if (n == 0) {
            // Unreadable or without a single pair: the table stays as it was.
            const bool opened = QFileInfo(path).isFile() && !error.startsWith(QStringLiteral("无法打开文件"));
            warn(this, kImportTitle, opened ? QStringLiteral("辐射定标文件格式无效：%1").arg(path)
                                            : QStringLiteral("无法打开文件：%1").arg(path));
            return;
        }
        QList<CalibrationCsvRow> rows;
        rows.reserve(n);
        for (qsizetype i = 0; i < n; ++i)
            rows.append({calibrationWavelengthText(wavelengths[i]), calibrationCoefficientText(coefficients[i])});
        // Import changes only the table: the plot is not redrawn and no signal is emitted.
        fillRows(rows);
    } else if (suffix == QLatin1String("csv")) {
        QList<CalibrationCsvRow> rows;
        if (!readCalibrationCsvRows(path, &rows)) {
            warn(this, kImportTitle, QStringLiteral("无法打开文件：%1").arg(path));
            return;
        }
        fillRows(rows);
    } else {
        warn(this, kImportTitle, QStringLiteral("不支持的文件类型：%1").arg(path));
    }
}

void RadiometricCalibrationInfoForm::on_toolButtonCalibrationExport_clicked()
{
    QString path = ModalUi::getSaveFileName(this, QStringLiteral("导出文件"), appPaths().documentsProductDir(),
                                            QStringLiteral("CSV文件 (*.csv);;文本文件 (*.cal)"));
    if (path.isEmpty())
        return;
    // A name typed without a suffix, such as "coeffs", becomes "coeffs.csv".
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".csv"); // the dialog's default suffix
    const QString suffix = QFileInfo(path).suffix();
    const QList<CalibrationCsvRow> rows = tableRows();
    QString error;
    bool written = false;
    if (suffix == QLatin1String("csv")) {
        written = writeCalibrationCsv(path, rows, &error);
    } else if (suffix == QLatin1String("cal")) {
        // The values as the table shows them; a text that is no number is 0.
        QList<double> wavelengths;
        QList<double> coefficients;
        for (const CalibrationCsvRow &row : rows) {
            wavelengths.append(row.wavelength.toDouble());
            coefficients.append(row.coefficient.toDouble());
        }
        written = writeCalibrationFile(path, wavelengths, coefficients, &error);
    } else {
        warn(this, kExportTitle, QStringLiteral("不支持的文件类型：%1").arg(path));
        return;
    }
    // The writer's own error is shown when it gave one, otherwise a generic message naming the
    // path.
    if (!written)
        warn(this, kExportTitle, error.isEmpty() ? QStringLiteral("无法写入文件：%1").arg(path) : error);
}
