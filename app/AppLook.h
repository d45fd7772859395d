#pragma once

#include <QObject>
#include <QString>

class QApplication;
class QWidget;

// The program's one light look: font, palette, the styling of combo-box
// popups that the style sheet alone does not reach, and the application
// style sheet compiled into the program (":/stylesheet/stylesheet.qss").
// Colours: text #1F2937, window #F3F5F7, bases/buttons/popups #FFFFFF,
// alternate rows #F8FAFC, borders #D8E0E8, selection #DDEAF4 (popups
// #EAF2F8), disabled #98A2B3, links #2F6FA3, scroll handles #B8C4D0/#98A8B8.

// The style sheet of a combo-box popup's item view.
extern const QString popupItemViewStyleSheet;

// The family the program asks for; where it is not installed (Linux), a CJK
// family that is takes its place, so Chinese texts render.
inline constexpr const char *kApplicationFontFamily = "Microsoft YaHei UI";
inline constexpr int kApplicationFontPointSize = 9;

// "Microsoft YaHei UI" at 9 points as the application font, with the CJK
// substitutes registered for that family name (style sheets use it too).
void applyApplicationFont();
// Registers the installed CJK families as substitutes for a Windows family
// name the program asks for (such as "宋体" in the EQE report), replacing
// earlier substitutes of that name.
void substituteCjkFamily(const QString &family);
void setApplicationPalette(QApplication *application);
// Sets the popup palette on one widget (null is ignored) and switches its
// background auto-fill on.
void applyPopupPalette(QWidget *widget);

// Styles every combo box's popup when the combo box is polished. Installed
// on the application object; never consumes an event.
class ComboBoxPopupStyleFilter : public QObject
{
    Q_OBJECT
public:
    explicit ComboBoxPopupStyleFilter(QObject *parent = nullptr);
    ~ComboBoxPopupStyleFilter() override;

    bool eventFilter(QObject *watched, QEvent *event) override;
};

// Creates the filter with the application as parent and installs it there.
ComboBoxPopupStyleFilter *installComboBoxPopupStyleFilter(QApplication *application);

// Start-up's look in one call: font, palette, popup filter, in that order.
void applyApplicationLook(QApplication *application);

// Reads the resource sheet as UTF-8 and sets it on the application; false
// (and nothing changed) when the resource cannot be opened.
bool applyApplicationStyleSheet(QApplication *application,
                                const QString &resource = QStringLiteral(":/stylesheet/stylesheet.qss"));

// A compiled-in style sheet as text (UTF-8, a byte-order mark dropped);
// empty when the resource cannot be opened.
QString readStyleSheetResource(const QString &resource, bool *ok = nullptr);
