/*
 * Routes every dialog the program asks for through exec, which chooses among three answers in
 * order. While an unattended reason is set, it logs the request, calls the observer and returns a
 * default answer without showing anything. Otherwise an installed Handler answers. Otherwise a
 * real Qt dialog is shown. The typed wrappers each fill a Request, call exec and read back the
 * Response field that suits them. The handler pointer is atomic, while the unattended reason and
 * observer share one mutex.
 */
#include "widgets/ModalUi.h"

#include <QApplication>
#include <QAtomicPointer>
#include <QColorDialog>
#include <QDialog>
#include <QDesktopServices>
#include <QInputDialog>
#include <QMutex>
#include <QMutexLocker>
#include <QPushButton>
#include <QtDebug>

namespace ModalUi {
namespace {
// Null until setHandler installs a handler. exec reads it with acquire ordering, which pairs with
// the ordered swap in setHandler.
QAtomicPointer<Handler> g_handler;

// Guards both the reason and the observer. exec copies the two together under this lock.
QMutex g_unattendedMutex;
// A non-empty reason means unattended: exec answers without showing a dialog until the reason is
// set back to empty.
QString g_unattendedReason;
std::function<void(const Request &)> g_unattendedObserver;

// Information also serves as the fallback for any kind without an icon of its own.
QMessageBox::Icon iconFor(Kind kind)
{
    switch (kind) {
    case Kind::Critical: return QMessageBox::Critical;
    case Kind::Warning: return QMessageBox::Warning;
    case Kind::Question: return QMessageBox::Question;
    default: return QMessageBox::Information;
    }
}

Response showQtDialog(const Request &r)
{
    Response out;
    switch (r.kind) {
    case Kind::Critical:
    case Kind::Warning:
    case Kind::Information:
    case Kind::Question: {
        // A non-modal box lives on the heap and deletes itself when closed. The call returns at
        // once with the Response as constructed, so no clicked button is reported.
        if (!r.modal) {
            auto *box = new QMessageBox(iconFor(r.kind), r.title, r.text, r.buttons, r.parent);
            box->setInformativeText(r.informativeText);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setModal(false);
            box->show();
            return out;
        }
        QMessageBox box(iconFor(r.kind), r.title, r.text, r.buttons, r.parent);
        box.setInformativeText(r.informativeText);
        if (r.defaultButton != QMessageBox::NoButton)
            box.setDefaultButton(r.defaultButton);
        // QMessageBox::exec returns the clicked standard button's value as an int, which is cast
        // back to the enum here.
        out.button = static_cast<QMessageBox::StandardButton>(box.exec());
        return out;
    }
    case Kind::Custom: {
        QMessageBox box(r.icon, r.title, r.text, QMessageBox::NoButton, r.parent);
        QList<QAbstractButton *> buttons;
        for (int i = 0; i < r.buttonTexts.size(); ++i)
            buttons << box.addButton(r.buttonTexts.at(i), r.buttonRoles.value(i, QMessageBox::ActionRole));
        // An out-of-range defaultIndex, such as -1, leaves the box with no default button.
        if (r.defaultIndex >= 0 && r.defaultIndex < buttons.size())
            box.setDefaultButton(qobject_cast<QPushButton *>(buttons[r.defaultIndex]));
        box.exec();
        // The result is -1 when the box closed without any of the listed buttons being clicked.
        out.index = buttons.indexOf(box.clickedButton());
        return out;
    }
    // The static file dialogs return an empty path on cancel, so an empty path is what marks the
    // answer as not accepted.
    case Kind::OpenFile:
        out.path = QFileDialog::getOpenFileName(r.parent, r.title, r.directory, r.filter, &out.selectedFilter);
        out.accepted = !out.path.isEmpty();
        return out;
    case Kind::OpenFiles:
        out.paths = QFileDialog::getOpenFileNames(r.parent, r.title, r.directory, r.filter, &out.selectedFilter);
        out.accepted = !out.paths.isEmpty();
        return out;
    case Kind::SaveFile:
        out.path = QFileDialog::getSaveFileName(r.parent, r.title, r.directory, r.filter, &out.selectedFilter);
        out.accepted = !out.path.isEmpty();
        return out;
    case Kind::Directory:
        out.path = QFileDialog::getExistingDirectory(r.parent, r.title, r.directory);
        out.accepted = !out.path.isEmpty();
        return out;
    case Kind::TextInput:
        // Here and in the two numeric cases, accepted comes straight from the dialog's ok flag.
        out.text = QInputDialog::getText(r.parent, r.title, r.text, QLineEdit::Normal, r.value, &out.accepted);
        return out;
    case Kind::IntInput:
        out.intValue = QInputDialog::getInt(r.parent, r.title, r.text, r.intValue, r.intMin, r.intMax,
                                            r.intStep, &out.accepted);
        return out;
    case Kind::DoubleInput:
        out.doubleValue = QInputDialog::getDouble(r.parent, r.title, r.text, r.doubleValue, r.doubleMin, r.doubleMax,
                                                  r.decimals, &out.accepted, Qt::WindowFlags(), r.doubleStep);
        return out;
    case Kind::ItemInput:
        // The list is shown read-only, with defaultIndex as the preselected entry.
        out.text = QInputDialog::getItem(r.parent, r.title, r.text, r.items, r.defaultIndex, false,
                                         &out.accepted);
        return out;
    case Kind::OpenUrl:
        // No dialog is shown here: accepted is whether the desktop could open the URL.
        out.accepted = QDesktopServices::openUrl(r.url);
        return out;
    case Kind::Color:
        out.color = QColorDialog::getColor(r.color, r.parent, r.title);
        // The colour dialog returns an invalid colour on cancel.
        out.accepted = out.color.isValid();
        return out;
    }
    // Reached only for a kind value outside the listed enumerators, in which case the Response
    // stays as constructed.
    return out;
}

// Shared by the four standard box wrappers. It goes through exec, so the unattended mode and the
// handler apply to them too.
Response box(Kind kind, QWidget *parent, const QString &title, const QString &text,
             QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    Request r;
    r.kind = kind;
    r.parent = parent;
    r.title = title;
    r.text = text;
    r.buttons = buttons;
    r.defaultButton = defaultButton;
    return exec(r);
}
} // namespace

// Returns the handler it replaced, so a caller can restore it later. Passing null brings the real
// dialogs back.
Handler *setHandler(Handler *handler) { return g_handler.fetchAndStoreOrdered(handler); }
Handler *handler() { return g_handler.loadAcquire(); }

void setUnattended(const QString &reason)
{
    QMutexLocker lock(&g_unattendedMutex);
    g_unattendedReason = reason;
}

bool isUnattended()
{
    QMutexLocker lock(&g_unattendedMutex);
    return !g_unattendedReason.isEmpty();
}

QString unattendedReason()
{
    QMutexLocker lock(&g_unattendedMutex);
    return g_unattendedReason;
}

// exec calls the observer for each request it answers unattended, after the mutex has been
// released.
void setUnattendedObserver(std::function<void(const Request &)> observer)
{
    QMutexLocker lock(&g_unattendedMutex);
    g_unattendedObserver = std::move(observer);
}

// In unattended mode the button is the request's default, or Ok when the request has none. For
// Custom, the index is defaultIndex only when it names one of the buttons, otherwise -1. For
// example, defaultIndex 2 with two button texts gives -1.
Response unattendedResponse(const Request &request)
{
    Response out;
    out.button = request.defaultButton != QMessageBox::NoButton ? request.defaultButton : QMessageBox::Ok;
    if (request.kind == Kind::Custom)
        out.index = request.defaultIndex >= 0 && request.defaultIndex < request.buttonTexts.size()
                        ? request.defaultIndex
                        : -1;
    return out;
}

// Closes modal widgets one at a time, for at most 16 rounds, and stops as soon as none is active.
void closeOpenBoxes()
{
    // Each box ends its own wait; a box that opens while another closes is
    // taken in the next round.
    for (int round = 0; round < 16; ++round) {
        QWidget *box = QApplication::activeModalWidget();
        if (!box)
            return;
        // reject ends the dialog's own exec loop, so the code waiting on that dialog returns.
        if (auto *dialog = qobject_cast<QDialog *>(box))
            dialog->reject();
        else
            box->close();
        // A box still active after being closed is hidden, so the next round moves on to the box
        // beneath it instead of meeting the same one again.
        if (QApplication::activeModalWidget() == box)
            box->hide();
    }
}

Response exec(const Request &request)
{
    QString reason;
    std::function<void(const Request &)> observer;
    {
        // Both values are copied under the lock and used after it is released. This lets the
        // observer call setUnattended or setUnattendedObserver without blocking on the same mutex.
        QMutexLocker lock(&g_unattendedMutex);
        reason = g_unattendedReason;
        observer = g_unattendedObserver;
    }
    if (!reason.isEmpty()) {
        // The main and informative texts are joined into one log line. For example, text "A\nB"
        // with informative text "C" logs as "A B C".
        QString text = request.text;
        if (!request.informativeText.isEmpty())
            text += QLatin1Char(' ') + request.informativeText;
        text.replace(QLatin1Char('\n'), QLatin1Char(' '));
        qWarning().noquote() << QStringLiteral("[MODAL] 未显示对话框(%1): [%2] %3").arg(reason, request.title, text);
        if (observer)
            observer(request);
        return unattendedResponse(request);
    }
    // An installed handler replaces the real dialogs entirely, and its answer is returned as it
    // is.
    if (Handler *h = g_handler.loadAcquire())
        return h->handle(request);
    return showQtDialog(request);
}

QMessageBox::StandardButton critical(QWidget *parent, const QString &title, const QString &text,
                                     QMessageBox::StandardButtons buttons,
                                     QMessageBox::StandardButton defaultButton)
{
    return box(Kind::Critical, parent, title, text, buttons, defaultButton).button;
}

QMessageBox::StandardButton warning(QWidget *parent, const QString &title, const QString &text,
                                    QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton defaultButton)
{
    return box(Kind::Warning, parent, title, text, buttons, defaultButton).button;
}

QMessageBox::StandardButton information(QWidget *parent, const QString &title, const QString &text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton)
{
    return box(Kind::Information, parent, title, text, buttons, defaultButton).button;
}

QMessageBox::StandardButton question(QWidget *parent, const QString &title, const QString &text,
                                     QMessageBox::StandardButtons buttons,
                                     QMessageBox::StandardButton defaultButton)
{
    return box(Kind::Question, parent, title, text, buttons, defaultButton).button;
}

int custom(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
           const QStringList &buttonTexts, int defaultIndex, const QList<QMessageBox::ButtonRole> &buttonRoles)
{
    Request r;
    r.kind = Kind::Custom;
    r.icon = icon;
    r.parent = parent;
    r.title = title;
    r.text = text;
    r.buttonTexts = buttonTexts;
    r.defaultIndex = defaultIndex;
    r.buttonRoles = buttonRoles;
    return exec(r).index;
}

// Critical and Information keep their own kinds, and every other icon, Question and NoIcon
// included, becomes Warning. With modal set to false, the real box is shown and the call returns
// at once.
void showNonModal(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text)
{
    Request r;
    r.kind = icon == QMessageBox::Critical ? Kind::Critical
           : icon == QMessageBox::Information ? Kind::Information
                                               : Kind::Warning;
    r.parent = parent;
    r.title = title;
    r.text = text;
    r.modal = false;
    exec(r);
}

namespace {
// The caption becomes the request's title. The caller's selectedFilter is overwritten only when
// the answer carries a non-empty filter, so otherwise it keeps the value it had.
Response fileRequest(Kind kind, QWidget *parent, const QString &caption, const QString &dir,
                     const QString &filter, QString *selectedFilter)
{
    Request r;
    r.kind = kind;
    r.parent = parent;
    r.title = caption;
    r.directory = dir;
    r.filter = filter;
    Response out = exec(r);
    if (selectedFilter && !out.selectedFilter.isEmpty())
        *selectedFilter = out.selectedFilter;
    return out;
}
} // namespace

QString getOpenFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter,
                        QString *selectedFilter)
{
    return fileRequest(Kind::OpenFile, parent, caption, dir, filter, selectedFilter).path;
}

QStringList getOpenFileNames(QWidget *parent, const QString &caption, const QString &dir,
                             const QString &filter, QString *selectedFilter)
{
    return fileRequest(Kind::OpenFiles, parent, caption, dir, filter, selectedFilter).paths;
}

QString getSaveFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter,
                        QString *selectedFilter)
{
    return fileRequest(Kind::SaveFile, parent, caption, dir, filter, selectedFilter).path;
}

QString getExistingDirectory(QWidget *parent, const QString &caption, const QString &dir)
{
    // Folder requests carry no filter and report no selected filter.
    return fileRequest(Kind::Directory, parent, caption, dir, QString(), nullptr).path;
}

QString getText(QWidget *parent, const QString &title, const QString &label, const QString &text, bool *ok)
{
    Request r;
    r.kind = Kind::TextInput;
    r.parent = parent;
    r.title = title;
    r.text = label;
    r.value = text;
    const Response out = exec(r);
    if (ok)
        *ok = out.accepted;
    // An answer that is not accepted gives an empty string, whatever text the response holds.
    return out.accepted ? out.text : QString();
}

int getInt(QWidget *parent, const QString &title, const QString &label, int value, int min, int max, int step,
           bool *ok)
{
    Request r;
    r.kind = Kind::IntInput;
    r.parent = parent;
    r.title = title;
    r.text = label;
    r.intValue = value;
    r.intMin = min;
    r.intMax = max;
    r.intStep = step;
    const Response out = exec(r);
    if (ok)
        *ok = out.accepted;
    // An answer that is not accepted gives back the starting value. getDouble below does the same.
    return out.accepted ? out.intValue : value;
}

double getDouble(QWidget *parent, const QString &title, const QString &label, double value, double min, double max,
                 int decimals, double step, bool *ok)
{
    Request r;
    r.kind = Kind::DoubleInput;
    r.parent = parent;
    r.title = title;
    r.text = label;
    r.doubleValue = value;
    r.doubleMin = min;
    r.doubleMax = max;
    r.decimals = decimals;
    r.doubleStep = step;
    const Response out = exec(r);
    if (ok)
        *ok = out.accepted;
    return out.accepted ? out.doubleValue : value;
}

QString getItem(QWidget *parent, const QString &title, const QString &label, const QStringList &items,
                int current, bool *ok)
{
    Request r;
    r.kind = Kind::ItemInput;
    r.parent = parent;
    r.title = title;
    r.text = label;
    r.items = items;
    r.defaultIndex = current;
    const Response out = exec(r);
    if (ok)
        *ok = out.accepted;
    // An answer that is not accepted falls back to items[current], or to an empty string when
    // current is outside the list.
    return out.accepted ? out.text : items.value(current);
}

bool openUrl(const QUrl &url)
{
    Request r;
    r.kind = Kind::OpenUrl;
    r.url = url;
    return exec(r).accepted;
}

QColor getColor(QWidget *parent, const QColor &initial, const QString &title)
{
    Request r;
    r.kind = Kind::Color;
    r.parent = parent;
    r.title = title;
    r.color = initial;
    // A cancelled colour dialog gives an invalid colour, not initial, so callers check isValid().
    return exec(r).color;
}

} // namespace ModalUi
