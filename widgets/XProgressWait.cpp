/*
 * Shows a busy ring that turns on a timer and can be dragged with the left mouse button. Every 80
 * ms the timer advances the sector's angle by 30 degrees and asks for a repaint. paintEvent draws
 * in a 150-unit square centred on the widget and scaled to its smaller side.
 */
#include "widgets/XProgressWait.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>

XProgressWait::XProgressWait(QWidget *parent)
    : QWidget(parent)
    , m_timer(new QTimer(this))
    , m_text(QStringLiteral("请稍后..."))
{
    connect(m_timer, &QTimer::timeout, this, &XProgressWait::updateValue);
    m_timer->start(80);
}

XProgressWait::~XProgressWait() = default;

void XProgressWait::setText(QString text)
{
    m_text = std::move(text);
}

void XProgressWait::updateValue()
{
    // Twelve steps make a full turn, about once every 0.96 seconds.
    m_angle = (m_angle + 30) % 360;
    update();
}

void XProgressWait::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // The cursor's offset from the widget's position is kept, so mouseMoveEvent holds the grabbed
    // point under the cursor.
    m_dragOffset = event->globalPosition().toPoint() - pos();
    m_dragging = true;
    event->accept();
}

void XProgressWait::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton) || !m_dragging) {
        event->ignore();
        return;
    }
    move(event->globalPosition().toPoint() - m_dragOffset);
    event->accept();
}

void XProgressWait::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    painter.translate(width() / 2, height() / 2);
    // For example, a 300 by 200 widget gives a scale of 200/150 ≈ 1.33, which makes the outer
    // ring's radius of 50 units about 67 pixels.
    const double scale = std::min(width(), height()) / 150.0;
    painter.scale(scale, scale);

    painter.save();
    painter.setBrush(QBrush(Qt::white));
    painter.setPen(QPen(Qt::cyan, 1));
    painter.drawEllipse(QRectF(-50, -50, 100, 100));
    painter.restore();

    painter.save();
    painter.setBrush(QBrush(Qt::cyan));
    painter.setPen(Qt::NoPen);
    // drawPie takes angles in sixteenths of a degree; the sector starts at m_angle and spans 60
    // degrees.
    painter.drawPie(QRectF(-50, -50, 100, 100), m_angle * 16, 60 * 16);
    painter.restore();

    painter.save();
    painter.setBrush(QBrush(Qt::white));
    painter.setPen(QPen(Qt::cyan, 1));
    // This inner disc covers the sector's centre, leaving a band 15 units wide.
    painter.drawEllipse(QRectF(-35, -35, 70, 70));
    painter.restore();

    painter.save();
    painter.setPen(QPen(Qt::gray));
    QFont font;
    font.setPixelSize(8);
    painter.setFont(font);
    painter.drawText(QRectF(-35, -35, 70, 70), Qt::AlignCenter, m_text);
    painter.restore();
}
