#pragma once

#include <qcustomplot.h>

#include <QString>

// The plot's infinite straight line with a text label, for markers, cursors
// and the base line. The label is drawn after the line, in the line's pen:
// beside the upper end of a vertical line (placement non-zero: baseline at
// the lower clipped end's x + 4 and the upper end's y + 10 + offset), or
// above the left end of a horizontal line (placement 0: at the left end's
// x + offset and y - 10). An empty label draws nothing.
class LabeledStraightLine : public QCPItemStraightLine
{
    Q_OBJECT
public:
    explicit LabeledStraightLine(QCustomPlot *parentPlot);

    // Sets the three at once.
    void setLabel(const QString &text, double offset, int placement);

    QString label() const { return m_label; }
    double labelOffset() const { return m_labelOffset; }
    int labelPlacement() const { return m_labelPlacement; }

    // Where the label's baseline starts for the current geometry; a null
    // point when the line lies outside the axis rectangle or has no label.
    QPointF labelAnchor() const;

protected:
    void draw(QCPPainter *painter) override;

private:
    QLineF clippedLine() const;

    QString m_label;
    double m_labelOffset = 0.0;
    int m_labelPlacement = 0;
};
