#pragma once

#include <QScrollArea>

class QBoxLayout;
class QTabWidget;

// A one-row tool strip that never squeezes its buttons: when the window is
// narrower than the strip, the strip keeps its full width and scrolls
// sideways instead of cutting labels to "…". It is exactly as high as the
// strip, plus the scroll bar only while the bar is needed, so a wide window
// loses no height to it. Frameless and transparent: the strip looks as if
// it were not wrapped at all.
class StripScrollArea : public QScrollArea
{
    Q_OBJECT
public:
    explicit StripScrollArea(QWidget *strip, QWidget *parent = nullptr);

    // Whether the strip is wider than the area (the scroll bar shows).
    bool needsScrollBar() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateBarNeed();

    bool m_barShown = false;
};

// Puts every page of `tabs` into a StripScrollArea, keeping titles, order,
// tool tips and the current page. The pages keep their object names and
// layouts; only their parent changes.
void wrapTabPagesInStripScroll(QTabWidget *tabs);

// Puts `strip` into a StripScrollArea that takes its place in `layout`.
StripScrollArea *wrapInStripScroll(QWidget *strip, QBoxLayout *layout);
