#pragma once

class QTableWidget;

// The rows of the More-settings dialog's table "EqeVariableIntegrationTable"
// (start, end, integration time in ms).

// Appends the row that "添加" gives (nextEqeIntegrationRow) and opens the
// editor on its end cell.
void addIntegrationRangeRow(QTableWidget *table, double sweepStart, double sweepEnd, double sweepStep,
                            double defaultIntegrationTimeMs);
// Removes the current row; nothing without one.
void removeCurrentIntegrationRangeRow(QTableWidget *table);
