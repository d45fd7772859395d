#pragma once

#include <QColor>
#include <QDialog>
#include <QMap>
#include <QMetaType>
#include <QString>

class QPushButton;

namespace Ui {
class GraphSettingsDialog;
}

// Lists the curves of a plot, one row each, and lets the operator change a
// curve's colour, visibility and line width or remove it. It never touches
// the plot: every change leaves as a signal carrying the curve's name.
class GraphSettingsDialog : public QDialog
{
    Q_OBJECT
public:
    // One curve as the caller describes it (known as CurveInfo).
    struct tagCurveInfo
    {
        QString channel;   // shown after "通道:"
        QString name;      // object name of the row's controls; carried by every signal
        QString extra;     // not read by the dialog
        bool visible = false;
        QColor color;
        int width = 0;
    };

    explicit GraphSettingsDialog(QWidget *parent = nullptr);
    ~GraphSettingsDialog() override;

    // Appends one row without a remove button (the page's own live curve).
    void addCurve(tagCurveInfo curve);
    // Appends one row per entry, in key order, each with a remove button.
    void setCurves(QMap<QString, tagCurveInfo> curves);

signals:
    void colorChanged(QString name, QColor color);
    void visibleChanged(QString name, bool visible);
    void widthChanged(QString name, int width);
    void removeChanged(QString name);

public slots:
    void colorClicked();
    void visibleClicked(bool visible);
    void widthClicked(int width);
    void removeClicked();

private slots:
    void on_toolButtonCloseAllGraph_clicked();

private:
    struct RowWidgets;
    RowWidgets appendRow(const tagCurveInfo &curve, const QString &channelText);
    // Opens the colour chooser; on a valid choice restyles the button and
    // emits colorChanged.
    void chooseColor(QPushButton *button, const QString &name, const QColor &start);

    Ui::GraphSettingsDialog *ui;
};

using CurveInfo = GraphSettingsDialog::tagCurveInfo;
Q_DECLARE_METATYPE(GraphSettingsDialog::tagCurveInfo)
