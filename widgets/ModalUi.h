#pragma once

#include <QColor>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class QWidget;

// Every message box, file dialog, input dialog and "open in the desktop" of
// the program goes through these functions. The program shows Qt's dialogs;
// tests install a handler that records each request and answers as scripted,
// so nothing ever blocks on a box.
namespace ModalUi {

enum class Kind {
    Critical,
    Warning,
    Information,
    Question,
    Custom,          // a box with caller-named buttons; answer is an index
    OpenFile,
    OpenFiles,
    SaveFile,
    Directory,
    TextInput,
    IntInput,
    ItemInput,
    OpenUrl,
    Color,           // a colour chooser; answer is the colour, invalid = cancelled
    DoubleInput,     // a number with decimals; answer is doubleValue
};

struct Request {
    Kind kind = Kind::Information;
    QWidget *parent = nullptr;
    QString title;
    QString text;                 // box text, or the input dialog's label
    QString informativeText;      // boxes: the smaller text under the main one
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QStringList buttonTexts;      // Custom boxes
    // Custom boxes: the role of each button (ActionRole where none is
    // given). A box whose buttons include one RejectRole button answers
    // Esc and its window's close button as that button; without one, Esc
    // does nothing and the close button is refused.
    QList<QMessageBox::ButtonRole> buttonRoles;
    QMessageBox::Icon icon = QMessageBox::Question; // Custom boxes
    int defaultIndex = 0;         // Custom boxes, ItemInput
    QString directory;            // file dialogs: start folder or file
    QString filter;               // file dialogs
    QString value;                // TextInput: start text
    QStringList items;            // ItemInput
    int intValue = 0, intMin = 0, intMax = 0, intStep = 1; // IntInput
    double doubleValue = 0, doubleMin = 0, doubleMax = 0, doubleStep = 1; // DoubleInput
    int decimals = 1;             // DoubleInput
    QUrl url;                     // OpenUrl
    QColor color;                 // Color: start colour
    bool modal = true;            // false: a box shown without waiting for it
};

struct Response {
    QMessageBox::StandardButton button = QMessageBox::NoButton;
    int index = -1;               // Custom: the chosen button; -1 = closed
    QString path;                 // OpenFile, SaveFile, Directory; empty = cancelled
    QStringList paths;            // OpenFiles
    QString text;                 // TextInput, ItemInput
    int intValue = 0;             // IntInput
    double doubleValue = 0;       // DoubleInput
    bool accepted = false;        // input dialogs, OpenUrl
    QString selectedFilter;       // file dialogs
    QColor color;                 // Color: the chosen colour; invalid = cancelled
};

class Handler
{
public:
    virtual ~Handler() = default;
    virtual Response handle(const Request &request) = 0;
};

// Installs a handler (null restores Qt's dialogs). Returns the previous one.
Handler *setHandler(Handler *handler);
Handler *handler();

// Runs a request through the installed handler, or shows Qt's dialog.
Response exec(const Request &request);

// No operator at the screen: after a termination request, or in a run that
// ends the program by itself. From then on no box or dialog is shown and no
// handler is asked: each request is written to the log as a warning
// "[MODAL] 未显示对话框(<reason>): [<title>] <text>" and answered as if its
// default had been chosen (a box's default button, Ok when it names none; a
// custom box's default index; a file, input or colour dialog cancelled; an
// "open" refused). An empty reason makes the program attended again.
void setUnattended(const QString &reason);
bool isUnattended();
QString unattendedReason();
// Told of every request answered that way (the main window puts it into its
// runtime log); null removes it.
void setUnattendedObserver(std::function<void(const Request &)> observer);
// The answer given to a request while unattended.
Response unattendedResponse(const Request &request);

// Ends the wait of every modal box and dialog that is open, the top one
// first: a dialog is rejected, any other box closed (and hidden when it
// ignores the close, as a box whose buttons have no escape role does).
void closeOpenBoxes();

QMessageBox::StandardButton critical(QWidget *parent, const QString &title, const QString &text,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                     QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton warning(QWidget *parent, const QString &title, const QString &text,
                                    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton information(QWidget *parent, const QString &title, const QString &text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton question(QWidget *parent, const QString &title, const QString &text,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
// A box with buttons of the caller's own texts; returns the chosen button's
// index, or -1 when the box was closed without a choice. `buttonRoles`, when
// given, holds each button's role (see Request::buttonRoles).
int custom(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
           const QStringList &buttonTexts, int defaultIndex = 0,
           const QList<QMessageBox::ButtonRole> &buttonRoles = {});
// A box shown without waiting for it (warning icon); returns at once.
void showNonModal(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text);

QString getOpenFileName(QWidget *parent, const QString &caption, const QString &dir = QString(),
                        const QString &filter = QString(), QString *selectedFilter = nullptr);
QStringList getOpenFileNames(QWidget *parent, const QString &caption, const QString &dir = QString(),
                             const QString &filter = QString(), QString *selectedFilter = nullptr);
QString getSaveFileName(QWidget *parent, const QString &caption, const QString &dir = QString(),
                        const QString &filter = QString(), QString *selectedFilter = nullptr);
QString getExistingDirectory(QWidget *parent, const QString &caption, const QString &dir = QString());
QString getText(QWidget *parent, const QString &title, const QString &label,
                const QString &text = QString(), bool *ok = nullptr);
// A number with `decimals` decimals between min and max; `value` when cancelled.
double getDouble(QWidget *parent, const QString &title, const QString &label, double value, double min, double max,
                 int decimals, double step, bool *ok);
int getInt(QWidget *parent, const QString &title, const QString &label, int value, int min, int max,
           int step = 1, bool *ok = nullptr);
QString getItem(QWidget *parent, const QString &title, const QString &label, const QStringList &items,
                int current = 0, bool *ok = nullptr);
// Opens a folder or file in the desktop's own viewer.
bool openUrl(const QUrl &url);
// A colour chooser starting at `initial`; an invalid colour when cancelled.
QColor getColor(QWidget *parent, const QColor &initial, const QString &title);

} // namespace ModalUi
