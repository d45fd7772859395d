#pragma once

#include <QGraphicsView>
#include <QPointer>
#include <QSize>

// A graphics view that presents one content widget laid out at a fixed
// design size of 1920 x 1080 and scales itself so the design fills it. It
// hands its window state on to the content widget and shows itself when the
// content is shown. Closing the content ends the event loop (not the
// process), so the program's normal shutdown still runs. Nothing in the
// program creates one today.
class CustomGraphicsView : public QGraphicsView
{
    Q_OBJECT
public:
    static constexpr QSize designSize{1920, 1080};

    explicit CustomGraphicsView(QWidget *parent = nullptr);
    ~CustomGraphicsView() override;

    // Not owned. Installs the view as the content's event filter.
    void setContentWidget(QWidget *content);
    QWidget *contentWidget() const { return m_contentWidget; }

protected:
    bool event(QEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;

public slots:
    void slotGeometryChanged();

private:
    QPointer<QWidget> m_contentWidget;
};
