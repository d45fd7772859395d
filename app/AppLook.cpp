/*
 * Sets up the application's light look: a font with CJK substitutes, a fixed palette, and an event
 * filter on the application object. The filter restyles each combo box's popup view and its
 * container when the combo box is polished, which the application style sheet does not reach.
 * applyApplicationLook runs font, palette and filter in that order. Style sheet resources are read
 * separately as UTF-8 text, and the application sheet is replaced only when the resource could be
 * opened.
 */
#include "app/AppLook.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QFont>
#include <QPalette>

// Popup rows are at least 28px tall, and hover and selection share one background. Disabled rows
// keep the normal background with muted text. The vertical scroll bar is 10px wide, and its arrow
// buttons collapse to zero height so only the handle shows.
const QString popupItemViewStyleSheet = QStringLiteral(R"(
QAbstractItemView {
    background: #FFFFFF;
    color: #1F2937;
    border: 1px solid #D8E0E8;
    outline: 0;
    selection-background-color: #EAF2F8;
    selection-color: #1F2937;
}
QAbstractItemView::item {
    min-height: 28px;
    padding: 4px 8px;
    background: #FFFFFF;
    color: #1F2937;
}
QAbstractItemView::item:hover, QAbstractItemView::item:selected {
    background: #EAF2F8;
    color: #1F2937;
}
QAbstractItemView::item:disabled {
    background: #FFFFFF;
    color: #98A2B3;
}
QScrollBar:vertical {
    width: 10px;
    background: #F3F5F7;
    border: none;
}
QScrollBar::handle:vertical {
    min-height: 24px;
    border-radius: 5px;
    background: #B8C4D0;
}
QScrollBar::handle:vertical:hover {
    background: #98A8B8;
}
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical {
    height: 0;
}
)");

namespace {

// Set on the popup's container widget (the item view's parent), so the frame around the list gets
// the same background and border as the view itself.
const QString kPopupContainerStyleSheet = QStringLiteral("background: #FFFFFF; border: 1px solid #D8E0E8;");

// Installed CJK families that render the operator's Chinese texts in place
// of the Windows family, best first.
const QStringList kCjkSubstitutes = {
    QStringLiteral("WenQuanYi Micro Hei"),
    QStringLiteral("Noto Sans CJK SC"),
    QStringLiteral("Source Han Sans SC"),
    QStringLiteral("WenQuanYi Zen Hei"),
    QStringLiteral("AR PL UMing CN"),
};

// QColor parses the "#RRGGBB" text, and the brush is always solid, so each role gets a flat colour
// with no gradient or texture from the style.
void setBrush(QPalette &palette, QPalette::ColorGroup group, QPalette::ColorRole role, const char *colour)
{
    palette.setBrush(group, role, QBrush(QColor(QLatin1String(colour)), Qt::SolidPattern));
}

} // namespace

void substituteCjkFamily(const QString &family)
{
    // Removing first makes the call replace any earlier list for this name instead of adding to
    // it, so calling it twice still leaves one copy of kCjkSubstitutes.
    QFont::removeSubstitutions(family);
    QFont::insertSubstitutions(family, kCjkSubstitutes);
}

void applyApplicationFont()
{
    // The substitutes are registered before the font names the family, so where that family is not
    // installed Qt resolves through kCjkSubstitutes in order.
    const QString family = QString::fromLatin1(kApplicationFontFamily);
    substituteCjkFamily(family);
    // Starts from the current application font so its other attributes are kept; only family and
    // point size change.
    QFont font = QApplication::font();
    font.setFamily(family);
    font.setPointSize(kApplicationFontPointSize);
    QApplication::setFont(font);
}

void setApplicationPalette(QApplication *application)
{
    Q_UNUSED(application);
    // QPalette::All writes every colour group, so the three Disabled lines must come after the All
    // lines or the All lines would overwrite them.
    QPalette palette = QApplication::palette();
    setBrush(palette, QPalette::All, QPalette::Window, "#F3F5F7");
    setBrush(palette, QPalette::All, QPalette::WindowText, "#1F2937");
    setBrush(palette, QPalette::All, QPalette::Base, "#FFFFFF");
    setBrush(palette, QPalette::All, QPalette::AlternateBase, "#F8FAFC");
    setBrush(palette, QPalette::All, QPalette::Text, "#1F2937");
    setBrush(palette, QPalette::All, QPalette::Button, "#FFFFFF");
    setBrush(palette, QPalette::All, QPalette::ButtonText, "#1F2937");
    setBrush(palette, QPalette::All, QPalette::Highlight, "#DDEAF4");
    setBrush(palette, QPalette::All, QPalette::HighlightedText, "#1F2937");
    setBrush(palette, QPalette::All, QPalette::PlaceholderText, "#98A2B3");
    setBrush(palette, QPalette::All, QPalette::Mid, "#D8E0E8");
    setBrush(palette, QPalette::All, QPalette::Link, "#2F6FA3");
    setBrush(palette, QPalette::Disabled, QPalette::WindowText, "#98A2B3");
    setBrush(palette, QPalette::Disabled, QPalette::Text, "#98A2B3");
    setBrush(palette, QPalette::Disabled, QPalette::ButtonText, "#98A2B3");
    QApplication::setPalette(palette);
}

void applyPopupPalette(QWidget *widget)
{
    if (!widget)
        return;
    // Starts from the widget's own palette, so roles not listed here keep their inherited values.
    QPalette palette = widget->palette();
    setBrush(palette, QPalette::All, QPalette::Base, "#FFFFFF");
    setBrush(palette, QPalette::All, QPalette::Window, "#FFFFFF");
    setBrush(palette, QPalette::All, QPalette::Text, "#1F2937");
    setBrush(palette, QPalette::All, QPalette::WindowText, "#1F2937");
    setBrush(palette, QPalette::All, QPalette::Highlight, "#EAF2F8");
    setBrush(palette, QPalette::All, QPalette::HighlightedText, "#1F2937");
    setBrush(palette, QPalette::Disabled, QPalette::Text, "#98A2B3");
    setBrush(palette, QPalette::Disabled, QPalette::WindowText, "#98A2B3");
    widget->setPalette(palette);
    // Without auto-fill the Window brush set above would not be painted behind the widget.
    widget->setAutoFillBackground(true);
}

ComboBoxPopupStyleFilter::ComboBoxPopupStyleFilter(QObject *parent)
    : QObject(parent)
{
}

ComboBoxPopupStyleFilter::~ComboBoxPopupStyleFilter() = default;

bool ComboBoxPopupStyleFilter::eventFilter(QObject *watched, QEvent *event)
{
    // Installed on the application, the filter sees Polish for every widget; only those that
    // qobject_cast to QComboBox are touched. A repeated Polish simply reapplies the same sheet and
    // palette.
    if (event->type() == QEvent::Polish) {
        if (auto *combo = qobject_cast<QComboBox *>(watched)) {
            if (QAbstractItemView *view = combo->view()) {
                view->setStyleSheet(popupItemViewStyleSheet);
                applyPopupPalette(view);
                // The viewport is the widget that actually paints the rows, so it needs the popup
                // palette as well as the view.
                applyPopupPalette(view->viewport());
                if (QWidget *container = view->parentWidget()) {
                    applyPopupPalette(container);
                    container->setStyleSheet(kPopupContainerStyleSheet);
                }
            }
        }
    }
    // The base implementation returns false, so the Polish event always continues to the combo
    // box.
    return QObject::eventFilter(watched, event);
}

ComboBoxPopupStyleFilter *installComboBoxPopupStyleFilter(QApplication *application)
{
    // With the application as parent, the filter is deleted with the application, and callers need
    // not keep or delete the returned pointer.
    auto *filter = new ComboBoxPopupStyleFilter(application);
    application->installEventFilter(filter);
    return filter;
}

void applyApplicationLook(QApplication *application)
{
    applyApplicationFont();
    setApplicationPalette(application);
    installComboBoxPopupStyleFilter(application);
}

QString readStyleSheetResource(const QString &resource, bool *ok)
{
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly)) {
        if (ok)
            *ok = false;
        // An empty string is also what an empty file yields, so callers that must tell the two
        // apart pass ok, as applyApplicationStyleSheet does.
        return QString();
    }
    QString text = QString::fromUtf8(file.readAll());
    file.close();
    // A file saved with a UTF-8 byte-order mark decodes to U+FEFF as its first character. Dropping
    // it keeps that character out of the style sheet parser.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    if (ok)
        *ok = true;
    return text;
}

bool applyApplicationStyleSheet(QApplication *application, const QString &resource)
{
    bool ok = false;
    const QString sheet = readStyleSheetResource(resource, &ok);
    // On failure the application's current style sheet is left as it was, not cleared.
    if (ok)
        application->setStyleSheet(sheet);
    return ok;
}
