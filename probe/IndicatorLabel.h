#pragma once

#include <QColor>
#include <QLabel>
#include <QString>

class QTimer;

// What a channel lamp looks like in one state (and blink phase).
struct IndicatorLook {
    QColor fill;
    QColor outline;
    QColor number;
    bool dashed = false;
};

// Lamp states: 0 not tested, 1 on, 2 under test (blinking), 3 passed,
// 4 failed, 5 not completed; any other value looks and reads as 0.
QString indicatorStateText(int state);
IndicatorLook indicatorLook(int state, bool lit);

// The round lamp beside a relay check box that shows the channel's
// self-test state, with the channel number inside; state 2 blinks every
// 500 ms, starting lit.
class IndicatorLabel : public QLabel
{
    Q_OBJECT
public:
    explicit IndicatorLabel(QWidget *parent = nullptr);
    ~IndicatorLabel() override;

    void setIndicatorState(int state);
    int indicatorState() const { return m_state; }
    bool isLit() const { return m_lit; }
    bool isBlinking() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_state = 0;
    bool m_lit = false;
    QTimer *m_blinkTimer = nullptr;
};
