/*
 * Helpers for tests that work the EQE page's modal More-settings dialog. driveMoreSettings queues
 * the test's steps on a zero-delay timer and then opens the dialog, so the steps run from the
 * event loop while the dialog is up. setCell and fillRows fill a QTableWidget, and dialogButton
 * and toolButton find the dialog's controls for the steps to click.
 */
#pragma once

#include "eqe/SpectrumEQEForm.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QStringList>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>

// Drives the EQE page's modal More-settings dialog from a test.

// Runs `steps` on the More-settings dialog once it is open; a dialog the
// steps leave open is cancelled.
inline void driveMoreSettings(SpectrumEQEForm &page, const std::function<void(QDialog *)> &steps)
{
    // Records whether the dialog was found. A run in which the timer fires before the page has
    // created a child named EqeMoreSettingsDialog leaves it false.
    bool ran = false;
    QTimer::singleShot(0, &page, [&] {
        auto *dialog = page.findChild<QDialog *>(QStringLiteral("EqeMoreSettingsDialog"));
        if (dialog) {
            ran = true;
            steps(dialog);
            // Cancelling a dialog the steps left open lets showMoreSettingsDialog return, so the
            // test goes on instead of waiting on an open dialog.
            if (dialog->isVisible())
                dialog->reject();
        }
    });
    page.showMoreSettingsDialog();
    // Fails the test when the steps never ran; QVERIFY then returns from this void function.
    QVERIFY(ran);
}

inline void setCell(QTableWidget *table, int row, int column, const QString &text)
{
    // item() is null for a cell that was never set, so one is created before its text is written.
    if (!table->item(row, column))
        table->setItem(row, column, new QTableWidgetItem);
    table->item(row, column)->setText(text);
}

inline void fillRows(QTableWidget *table, const QList<QStringList> &rows)
{
    // Rebuilds the table from scratch, one row per list, writing only the first three columns;
    // value() turns a missing entry into an empty text.
    table->setRowCount(0);
    for (const QStringList &row : rows) {
        const int r = table->rowCount();
        table->insertRow(r);
        for (int c = 0; c < 3; ++c)
            setCell(table, r, c, row.value(c));
    }
}

inline QPushButton *dialogButton(QDialog *dialog, QDialogButtonBox::StandardButton which)
{
    // Uses the first QDialogButtonBox found among the dialog's children.
    return dialog->findChild<QDialogButtonBox *>()->button(which);
}

inline QToolButton *toolButton(QDialog *dialog, const QString &text)
{
    // Matches by exact text and returns the first such tool button, or null when none matches.
    for (QToolButton *button : dialog->findChildren<QToolButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

