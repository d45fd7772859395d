/*
 * Draws a channel indicator: a 30-pixel circle with the label's text as its number, coloured by a
 * state code. setIndicatorState stores the state, runs the blink timer only for state 2, and
 * refreshes the accessible name. The timer flips m_lit every 500 ms, and paintEvent draws the
 * colours from indicatorLook(m_state, m_lit).
 */
#include "probe/IndicatorLabel.h"

#include <QPainter>
#include <QTimer>

QString indicatorStateText(int state)
{
    // Codes other than 1 to 5, including 0 and negative values, get the default text.
    switch (state) {
    case 1: return QStringLiteral("开启");
    case 2: return QStringLiteral("自检中");
    case 3: return QStringLiteral("自检正常");
    case 4: return QStringLiteral("自检异常");
    case 5: return QStringLiteral("自检未完成");
    default: return QStringLiteral("自检未测试");
    }
}

IndicatorLook indicatorLook(int state, bool lit)
{
    const QColor white(Qt::white);
    switch (state) {
    case 1: return {QColor("#0f766e"), QColor("#0b5f59"), white};
    case 2:
        // Only state 2 depends on lit: it alternates between a solid fill and a pale one, which
        // gives the blink.
        if (lit)
            return {QColor("#f59e0b"), QColor("#f59e0b"), white};
        return {QColor("#fff7ed"), QColor("#f59e0b"), QColor("#9a3412")};
    case 3: return {QColor("#e8f6ef"), QColor("#1b8a5a"), QColor("#146c46")};
    case 4: return {QColor("#fff0f0"), QColor("#c43d3d"), QColor("#a52f2f")};
    // The fourth field, set only for state 5, turns the outline into a dashed line.
    case 5: return {QColor("#f5f6f8"), QColor("#9aa3ad"), QColor("#69727d"), true};
    default: return {QColor("#f1f3f5"), QColor("#d2d7de"), QColor("#5b6573")};
    }
}

IndicatorLabel::IndicatorLabel(QWidget *parent)
    : QLabel(parent)
{
    setAlignment(Qt::AlignCenter);
    setFixedSize(30, 30);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // This name uses the text at construction time; each setIndicatorState call rebuilds it with
    // the current text and state.
    setAccessibleName(QStringLiteral("通道 %1: 关闭").arg(text()));
    m_blinkTimer = new QTimer(this);
    m_blinkTimer->setInterval(500);
    connect(m_blinkTimer, &QTimer::timeout, this, [this] {
        m_lit = !m_lit;
        update();
    });
}

IndicatorLabel::~IndicatorLabel() = default;

bool IndicatorLabel::isBlinking() const
{
    return m_blinkTimer->isActive();
}

void IndicatorLabel::setIndicatorState(int state)
{
    m_state = state;
    switch (state) {
    case 0:
        m_blinkTimer->stop();
        m_lit = false;
        break;
    case 2:
        m_lit = true;
        m_blinkTimer->start();
        break;
    case 1:
    case 3:
    case 4:
    case 5:
        m_blinkTimer->stop();
        m_lit = true;
        break;
    // An unknown code (for example 7) leaves the timer and m_lit unchanged but is still stored, so
    // the default look is painted.
    default:
        break;
    }
    setAccessibleName(QStringLiteral("通道 %1: %2").arg(text(), indicatorStateText(state)));
    update();
}

void IndicatorLabel::paintEvent(QPaintEvent *)
{
    const IndicatorLook look = indicatorLook(m_state, m_lit);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(look.outline, 1);
    if (look.dashed)
        pen.setStyle(Qt::DashLine);
    p.setPen(pen);
    p.setBrush(look.fill);
    // The 2-pixel inset keeps the 1-pixel outline inside the widget so it is not clipped.
    p.drawEllipse(rect().adjusted(2, 2, -2, -2));
    QFont f = font();
    f.setWeight(QFont::DemiBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    p.setFont(f);
    p.setPen(look.number);
    p.drawText(rect(), Qt::AlignCenter, text());
}
