#pragma once

#include <QPoint>
#include <QString>
#include <QWidget>

class QTimer;

// Small busy box: a ring with a rotating 60-degree sector and a short text.
// It animates from construction on; showing, closing and deleting it are up
// to the caller. Other threads change its text by queuing setText.
class XProgressWait : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
public:
    explicit XProgressWait(QWidget *parent = nullptr);
    ~XProgressWait() override;

    QString text() const { return m_text; }
    int angle() const { return m_angle; }
    QTimer *timer() const { return m_timer; }

public slots:
    void setText(QString text);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private slots:
    void updateValue();

private:
    int m_angle = 0;
    QTimer *m_timer = nullptr;
    QString m_text;
    QPoint m_dragOffset;
    bool m_dragging = false;
};
