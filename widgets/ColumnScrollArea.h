#pragma once

#include <QScrollArea>

// A column of boxes beside a page's plots that is taller than the page on a
// laptop screen: it scrolls up and down instead of squeezing its boxes
// (cutting their texts and arrows). The area is exactly as wide as the
// column, plus the scroll bar while the bar shows, and follows the column
// when it widens (a control shown in it). The vertical twin of
// StripScrollArea.
class ColumnScrollArea : public QScrollArea
{
    Q_OBJECT
public:
    explicit ColumnScrollArea(QWidget *column, QWidget *parent = nullptr);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fitWidth();
};
