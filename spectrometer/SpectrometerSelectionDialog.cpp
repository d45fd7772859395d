/*
 * Fills a three-column modal table of vendor, model and serial from the given choices. Each row's
 * raw serial is stored as hidden data on its vendor cell. The row matching the preselected serial,
 * otherwise the first row, starts selected. Open, a double-click on any cell and the default Enter
 * key all go through acceptSelection, which reads the stored serial rather than the shown text and
 * closes the dialog only when that key is non-empty. Cancel rejects and leaves the result empty.
 */
#include "spectrometer/SpectrometerSelectionDialog.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QVBoxLayout>

namespace {
// A role above Qt::UserRole, so the accepted key does not depend on the display text, which shows
// "-" in place of a blank serial.
constexpr int kSerialRole = Qt::UserRole + 1;

QTableWidgetItem *makeItem(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return item;
}
} // namespace

// Compares after trimming and ignoring case, so " VELTRIX " gives "Veltrix". Any other id is shown
// trimmed as given, and a blank one as "-".
QString spectrometerVendorDisplayName(const QString &vendor)
{
    const QString id = vendor.trimmed();
    if (id.compare(QStringLiteral("veltrix"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Veltrix");
    if (id.compare(QStringLiteral("oceandirect"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("OceanDirect");
    if (id.isEmpty())
        return QStringLiteral("-");
    return id;
}

SpectrometerSelectionDialog::SpectrometerSelectionDialog(const QList<SpectrometerChoice> &devices,
                                                         const QString &preselectedSerialNumber, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("选择光谱仪"));
    setWindowModality(Qt::ApplicationModal);
    setModal(true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    resize(560, 330);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 14);
    layout->setSpacing(10);

    layout->addWidget(new QLabel(QStringLiteral("检测到多台光谱仪，请选择本次要使用的一台："), this));

    m_table = new QTableWidget(this);
    m_table->setColumnCount(3);
    m_table->setHorizontalHeaderLabels({QStringLiteral("厂商"), QStringLiteral("型号"), QStringLiteral("序列号")});
    m_table->verticalHeader()->setVisible(false);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setAlternatingRowColors(true);
    m_table->setShowGrid(false);
    QHeaderView *header = m_table->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    header->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    header->setHighlightSections(false);
    m_table->setRowCount(int(devices.size()));

    // The match is exact and case-sensitive. Should two rows carry the preselected serial, the
    // later one wins because the loop keeps overwriting the row.
    int preselectedRow = -1;
    for (int row = 0; row < devices.size(); ++row) {
        const SpectrometerChoice &choice = devices.at(row);
        QTableWidgetItem *vendorItem = makeItem(spectrometerVendorDisplayName(choice.vendor));
        vendorItem->setData(kSerialRole, choice.serialNumber);
        m_table->setItem(row, 0, vendorItem);
        // Only the shown text changes: a whitespace-only model appears as "-", and any other model
        // is shown untrimmed.
        m_table->setItem(row, 1, makeItem(choice.model.trimmed().isEmpty() ? QStringLiteral("-") : choice.model));
        m_table->setItem(row, 2, makeItem(choice.serialNumber.trimmed().isEmpty() ? QStringLiteral("-")
                                                                                 : choice.serialNumber));
        if (!preselectedSerialNumber.isEmpty() && preselectedSerialNumber == choice.serialNumber)
            preselectedRow = row;
    }
    m_table->resizeRowsToContents();
    layout->addWidget(m_table, 1);

    auto *buttons = new QHBoxLayout();
    buttons->addStretch();
    auto *cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("SpectrometerSelectionCancel"));
    auto *open = new QPushButton(QStringLiteral("打开"), this);
    open->setObjectName(QStringLiteral("SpectrometerSelectionOpen"));
    open->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(open);
    layout->addLayout(buttons);

    connect(open, &QPushButton::clicked, this, &SpectrometerSelectionDialog::acceptSelection);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_table, &QTableWidget::cellDoubleClicked, this, [this](int, int) { acceptSelection(); });

    // With an empty device list nothing is selected; Open then does nothing, and only Cancel
    // closes the dialog.
    const int initialRow = preselectedRow >= 0 ? preselectedRow : (m_table->rowCount() > 0 ? 0 : -1);
    if (initialRow >= 0) {
        m_table->selectRow(initialRow);
        m_table->setCurrentCell(initialRow, 0);
        m_table->setFocus();
    }

    // Centres on the primary screen using the size set by resize above; the dialog is left where
    // it is when there is no primary screen.
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

SpectrometerSelectionDialog::~SpectrometerSelectionDialog() = default;

QString SpectrometerSelectionDialog::selectedSerialNumber() const
{
    return m_selectedSerialNumber;
}

void SpectrometerSelectionDialog::acceptSelection()
{
    // The selected row is taken first, with the current row as a fallback for when the selection
    // has been cleared.
    int row = -1;
    const QModelIndexList selected = m_table->selectionModel()->selectedRows(0);
    if (!selected.isEmpty())
        row = selected.first().row();
    else
        row = m_table->currentRow();
    // Returning here keeps the dialog open, so a click with no usable row is simply ignored.
    if (row < 0 || row >= m_table->rowCount())
        return;
    const QTableWidgetItem *item = m_table->item(row, 0);
    if (!item)
        return;
    const QString key = item->data(kSerialRole).toString();
    // Only an empty key is refused. A whitespace-only serial, shown as "-", is non-empty and is
    // still accepted.
    if (key.isEmpty())
        return;
    m_selectedSerialNumber = key;
    accept();
}
