/*
 * Checks the look that applyApplicationLook gives the application: the default font and its
 * Chinese glyphs, the palette, the popup style sheet and palette on combo-box lists, the resource
 * style sheet, spin-box step buttons, Qt's Chinese translations and the contents of the resource
 * bundle. initTestCase applies the look once to qApp, and every later slot reads the font, palette
 * and popup styling it leaves behind. Slots that install the application style sheet reset it to
 * an empty string before they return, so each following slot starts without it. QtTest runs the
 * private slots in declaration order.
 */
#include "app/AppLook.h"
#include "app/QtTranslations.h"
#include "dialogs/DisplaySettingsDialog.h"
#include "dialogs/GlobalOptionsSettingsDialog.h"
#include "dialogs/GraphPresetSettingsDialog.h"
#include "tests/support/TestMain.h"

#include <QAbstractItemView>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QDirIterator>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QIcon>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QRawFont>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStyleOptionSpinBox>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>
#include <QXmlStreamReader>

namespace {

// Reads one colour for a group and role, so each palette check fits on one line.
QColor at(const QPalette &palette, QPalette::ColorGroup group, QPalette::ColorRole role)
{
    return palette.color(group, role);
}

} // namespace

class TestAppLook : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Runs once before any slot. fontRendersChinese, palette and comboPopupStyled make no
        // set-up calls of their own and depend entirely on what this call leaves on the
        // application.
        applyApplicationLook(qApp);
    }

    // The program asks for the Windows family at 9 points; here it renders
    // with an installed CJK family that has the operator's Chinese glyphs.
    void fontRendersChinese()
    {
        const QFont font = QApplication::font();
        // These two checks cover only the requested family and size. The family that actually
        // renders is checked next.
        QCOMPARE(font.family(), QStringLiteral("Microsoft YaHei UI"));
        QCOMPARE(font.pointSize(), 9);
        // QFontInfo reports the family matched after font fallback, which can differ from the
        // requested one.
        const QString resolved = QFontInfo(font).family();
        // The matched family must be one the font database lists for Simplified Chinese. On
        // failure the message prints the resolved name.
        QVERIFY2(QFontDatabase::families(QFontDatabase::SimplifiedChinese).contains(resolved),
                 qPrintable(resolved));
        // isValid is false when no font for that writing system could be loaded.
        const QRawFont raw = QRawFont::fromFont(font, QFontDatabase::SimplifiedChinese);
        QVERIFY(raw.isValid());
        // Every character of the sample string must have a glyph in the resolved font, not only in
        // some fallback.
        for (const QChar c : QStringLiteral("光谱测量系统启动"))
            QVERIFY2(raw.supportsCharacter(c), qPrintable(QString(c)));
        // A style-sheet font of the same name resolves the same way.
        QLabel label(QStringLiteral("光谱"));
        label.setStyleSheet(QStringLiteral("font-family: \"Microsoft YaHei UI\";"));
        // The label is never shown, so ensurePolished is what applies its style sheet. Without it,
        // label.font() would still be the application font and the comparison would prove nothing.
        label.ensurePolished();
        QCOMPARE(QFontInfo(label.font()).family(), resolved);
    }

    void palette()
    {
        const QPalette p = QApplication::palette();
        QCOMPARE(at(p, QPalette::Active, QPalette::Window), QColor("#F3F5F7"));
        // This inactive entry shows the colours were not set for the active group alone.
        QCOMPARE(at(p, QPalette::Inactive, QPalette::WindowText), QColor("#1F2937"));
        QCOMPARE(at(p, QPalette::Active, QPalette::Base), QColor("#FFFFFF"));
        QCOMPARE(at(p, QPalette::Active, QPalette::AlternateBase), QColor("#F8FAFC"));
        QCOMPARE(at(p, QPalette::Active, QPalette::Highlight), QColor("#DDEAF4"));
        QCOMPARE(at(p, QPalette::Active, QPalette::PlaceholderText), QColor("#98A2B3"));
        QCOMPARE(at(p, QPalette::Active, QPalette::Mid), QColor("#D8E0E8"));
        QCOMPARE(at(p, QPalette::Active, QPalette::Link), QColor("#2F6FA3"));
        // The disabled rows come last and win for disabled widgets.
        QCOMPARE(at(p, QPalette::Disabled, QPalette::Text), QColor("#98A2B3"));
        QCOMPARE(at(p, QPalette::Disabled, QPalette::WindowText), QColor("#98A2B3"));
        QCOMPARE(at(p, QPalette::Disabled, QPalette::ButtonText), QColor("#98A2B3"));
        // The disabled window keeps the normal background; only the text roles turn grey.
        QCOMPARE(at(p, QPalette::Disabled, QPalette::Window), QColor("#F3F5F7"));
    }

    void popupSheetText()
    {
        // The exact length pins the whole text of popupItemViewStyleSheet. Any edit, even to
        // whitespace, changes 828 and must be matched here. The contains check also pins the
        // disabled-item rule, including its newlines and four-space indent.
        QCOMPARE(popupItemViewStyleSheet.size(), 828);
        QVERIFY(popupItemViewStyleSheet.contains(
            QStringLiteral("QAbstractItemView::item:disabled {\n    background: #FFFFFF;\n    color: #98A2B3;\n}")));
    }

    // A combo box made after start-up gets the popup look when it is polished.
    void comboPopupStyled()
    {
        QComboBox combo;
        combo.addItems({QStringLiteral("一"), QStringLiteral("二")});
        // show() polishes the combo box. The test expects that alone to style its list view, with
        // no explicit call.
        combo.show();
        QAbstractItemView *view = combo.view();
        QCOMPARE(view->styleSheet(), popupItemViewStyleSheet);
        // With autoFillBackground set, the view paints its own Base colour instead of showing its
        // parent through.
        QVERIFY(view->autoFillBackground());
        // This highlight differs from the application's #DDEAF4, so the view must carry its own
        // palette rather than inherit the application one.
        QCOMPARE(view->palette().color(QPalette::Active, QPalette::Highlight), QColor("#EAF2F8"));
        QCOMPARE(view->palette().color(QPalette::Active, QPalette::Base), QColor("#FFFFFF"));
        // The viewport paints the items and has its own palette, so it is checked separately from
        // the view.
        QCOMPARE(view->viewport()->palette().color(QPalette::Active, QPalette::Base), QColor("#FFFFFF"));
        // The parent of the view is the popup container the combo box creates. Its sheet supplies
        // the white background and the border.
        QWidget *container = view->parentWidget();
        QVERIFY(container);
        QCOMPARE(container->styleSheet(), QStringLiteral("background: #FFFFFF; border: 1px solid #D8E0E8;"));
        QCOMPARE(container->palette().color(QPalette::Active, QPalette::Window), QColor("#FFFFFF"));

        QWidget plain;
        // applyPopupPalette works on any widget. Here it gives a plain widget the same disabled
        // and inactive colours without any combo box involved.
        applyPopupPalette(&plain);
        QVERIFY(plain.autoFillBackground());
        QCOMPARE(plain.palette().color(QPalette::Disabled, QPalette::Text), QColor("#98A2B3"));
        QCOMPARE(plain.palette().color(QPalette::Disabled, QPalette::WindowText), QColor("#98A2B3"));
        QCOMPARE(plain.palette().color(QPalette::Inactive, QPalette::HighlightedText), QColor("#1F2937"));
    }

    // Anything else passes untouched, and no event is ever consumed.
    void otherEventsUntouched()
    {
        // The filter is called directly rather than installed, so only its return value and its
        // effect on the target object are tested.
        ComboBoxPopupStyleFilter filter;
        QPushButton button;
        QEvent polish(QEvent::Polish);
        // Polish on a widget that is not a combo box returns false and changes neither its sheet
        // nor its background fill.
        QVERIFY(!filter.eventFilter(&button, &polish));
        QVERIFY(button.styleSheet().isEmpty());
        QVERIFY(!button.autoFillBackground());

        QComboBox combo;
        QEvent show(QEvent::Show);
        // A Show event does not style the list; only Polish does, as the next two checks confirm.
        QVERIFY(!filter.eventFilter(&combo, &show));
        QVERIFY(combo.view()->styleSheet().isEmpty());
        QVERIFY(!filter.eventFilter(&combo, &polish));
        QCOMPARE(combo.view()->styleSheet(), popupItemViewStyleSheet);

        // A null widget must be accepted without a crash.
        applyPopupPalette(nullptr); // ignored
    }

    // With the application sheet, a disabled popup item draws #98A2B3 on white.
    void disabledPopupItemColour()
    {
        // The resource sheet is installed here and cleared again before the pixel checks, so later
        // slots do not inherit it.
        QVERIFY(applyApplicationStyleSheet(qApp));
        QComboBox combo;
        // The model is a child of the combo box and is deleted with it. The item belongs to the
        // model once appended.
        auto *model = new QStandardItemModel(&combo);
        auto *item = new QStandardItem(QStringLiteral("禁用"));
        item->setEnabled(false);
        model->appendRow(item);
        combo.setModel(model);
        QFont big = combo.font();
        // A 24-pixel font gives glyph strokes with solid interior pixels, so the exact text colour
        // appears and not only anti-aliased blends.
        big.setPixelSize(24);
        combo.setFont(big);
        combo.show();
        combo.showPopup();
        QAbstractItemView *view = combo.view();
        // The popup window must be exposed before the grab, or the image could be blank.
        QVERIFY(QTest::qWaitForWindowExposed(view->window()));
        // This is the rectangle of the single row. An empty rectangle would mean the row was never
        // laid out.
        const QRect rect = view->visualRect(model->index(0, 0));
        QVERIFY(!rect.isEmpty());
        // Only that row's rectangle is grabbed from the viewport, so the scan below sees nothing
        // outside the item.
        const QImage image = view->viewport()->grab(rect).toImage();
        combo.hidePopup();
        qApp->setStyleSheet(QString());
        bool sawText = false;
        bool sawWhite = false;
        // Every pixel is scanned. The row passes only if it contains at least one exact white
        // pixel and one exact #98A2B3 pixel.
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                sawWhite = sawWhite || c == QColor("#FFFFFF");
                sawText = sawText || c == QColor("#98A2B3");
            }
        }
        QVERIFY(sawWhite);
        QVERIFY(sawText);
    }

    // The application sheet comes from the program's resources, decoded as
    // UTF-8 without the byte-order mark, and colours the window.
    void applicationStyleSheet()
    {
        // The raw resource bytes are read to confirm the file really starts with the UTF-8
        // byte-order mark EF BB BF.
        QFile raw(QStringLiteral(":/stylesheet/stylesheet.qss"));
        QVERIFY(raw.open(QIODevice::ReadOnly));
        QVERIFY(raw.readAll().startsWith("\xEF\xBB\xBF"));

        // A resource path that does not exist returns false and leaves the application sheet
        // empty.
        QVERIFY(!applyApplicationStyleSheet(qApp, QStringLiteral(":/stylesheet/none.qss")));
        QVERIFY(qApp->styleSheet().isEmpty());
        QVERIFY(applyApplicationStyleSheet(qApp));
        QVERIFY(qApp->styleSheet().startsWith(QStringLiteral("/*")));

        QMainWindow window;
        auto *central = new QWidget;
        // The sheet's rules are matched by these object names and by the state property set below.
        central->setObjectName(QStringLiteral("centralWidget"));
        window.setCentralWidget(central);
        auto *tool = new QToolButton(central);
        tool->setObjectName(QStringLiteral("toolButtonMeasure"));
        tool->setProperty("state", QStringLiteral("start"));
        window.resize(200, 120);
        window.show();
        const QImage shot = window.grab().toImage();
        // Pixel (190, 110) lies in the bottom-right corner of the 200×120 window, clear of the
        // tool button at the top-left, so it shows the window background.
        QCOMPARE(shot.pixelColor(190, 110), QColor("#F3F5F7"));
        QVERIFY(!tool->icon().isNull()); // the state selects the idle picture
        // A non-null icon can still yield a null pixmap, so rendering at 26 pixels is checked as
        // well.
        QVERIFY(!tool->icon().pixmap(26, 26).isNull());

        // A chip follows its connected property.
        QLabel chip(QStringLiteral("COM3"));
        chip.setObjectName(QStringLiteral("StatusProbeStation"));
        chip.setProperty("connected", true);
        chip.resize(80, 20);
        chip.show();
        // Pixel (2, 10) is at the chip's left edge, halfway down, where the background shows. The
        // connected property set to true selects #EAF2F8.
        QCOMPARE(chip.grab().toImage().pixelColor(2, 10), QColor("#EAF2F8"));

        qApp->setStyleSheet(QString());
    }

    // Under the program's style sheets every spin box, in the dialogs that
    // restyle theirs too, draws its two step buttons with their arrows, and
    // a click on a button steps the value.
    void spinBoxesShowStepButtons()
    {
        QVERIFY(applyApplicationStyleSheet(qApp));
        QWidget plain;
        auto *box = new QVBoxLayout(&plain);
        box->addWidget(new QSpinBox);
        box->addWidget(new QDoubleSpinBox);
        GlobalOptionsSettingsDialog options;
        GraphPresetSettingsDialog preset(380, 780, 380, 780, 0, 1000);
        DisplaySettingsDialog display;
        // When the screenshot environment variable is set, each window is saved as a PNG. The file
        // name uses the running count of checked boxes rather than a window index, so the first
        // window is saved as spinboxes-0.png.
        const QString shots = qEnvironmentVariable("ORVANTA_SCREENSHOT_DIR");
        int checked = 0;
        for (QWidget *window : {static_cast<QWidget *>(&plain), static_cast<QWidget *>(&options),
                                static_cast<QWidget *>(&preset), static_cast<QWidget *>(&display)}) {
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window));
            if (!shots.isEmpty())
                window->grab().save(QDir(shots).filePath(QStringLiteral("spinboxes-%1.png").arg(checked)));
            // findChildren searches the whole subtree, so spin boxes nested inside dialog layouts
            // are included.
            for (QAbstractSpinBox *spin : window->findChildren<QAbstractSpinBox *>()) {
                // Entry fields made without buttons keep none.
                if (!spin->isVisible() || spin->buttonSymbols() == QAbstractSpinBox::NoButtons)
                    continue;
                ++checked;
                // The option is filled in by hand, with both step directions enabled, so the style
                // reports the full button rectangles without treating either button as disabled.
                QStyleOptionSpinBox option;
                option.initFrom(spin);
                option.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown | QStyle::SC_SpinBoxFrame
                                     | QStyle::SC_SpinBoxEditField;
                option.buttonSymbols = spin->buttonSymbols();
                option.frame = spin->hasFrame();
                option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
                const QRect up = spin->style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxUp, spin);
                const QRect down =
                    spin->style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxDown, spin);
                const QString name = spin->objectName();
                // Each button must be at least 10×6 pixels. The object name, possibly empty,
                // identifies the box on failure.
                QVERIFY2(up.width() >= 10 && up.height() >= 6, qPrintable(name));
                QVERIFY2(down.width() >= 10 && down.height() >= 6, qPrintable(name));
                // The arrows are drawn: dark strokes inside each button.
                const QImage shot = spin->grab().toImage();
                // Counts the pixels in a rectangle whose grey level is below 190. Four or more in
                // a button is taken as a drawn arrow.
                const auto darkPixels = [&shot](const QRect &r) {
                    int n = 0;
                    for (int y = r.top(); y <= r.bottom(); ++y)
                        for (int x = r.left(); x <= r.right(); ++x)
                            n += qGray(shot.pixel(x, y)) < 190 ? 1 : 0;
                    return n;
                };
                QVERIFY2(darkPixels(up) >= 4, qPrintable(name + QStringLiteral(" up arrow")));
                QVERIFY2(darkPixels(down) >= 4, qPrintable(name + QStringLiteral(" down arrow")));
                // And they step.
                auto *number = qobject_cast<QDoubleSpinBox *>(spin);
                auto *integer = qobject_cast<QSpinBox *>(spin);
                // The value and step are read as doubles through whichever cast succeeded, so one
                // comparison serves both kinds of box.
                const double before = number ? number->value() : integer->value();
                const double step = number ? number->singleStep() : integer->singleStep();
                // The click is made only when a full step still fits below the maximum. For
                // example, value 995, step 10 and maximum 1000 leave 5, which is less than 10, so
                // that box is skipped.
                if ((number ? number->maximum() : integer->maximum()) - before >= step) {
                    QTest::mouseClick(spin, Qt::LeftButton, {}, up.center());
                    const double after = number ? number->value() : integer->value();
                    // The 1e-9 tolerance absorbs floating-point error in double steps.
                    QVERIFY2(std::abs(after - before - step) < 1e-9, qPrintable(name));
                }
            }
            window->hide();
        }
        // At least eight visible spin boxes with buttons must have been checked across the four
        // windows.
        QVERIFY(checked >= 8);
        qApp->setStyleSheet(QString());
    }

    // Qt's own texts are Chinese: standard buttons and the colour dialog.
    void qtTranslationLoaded()
    {
        QString file;
        // installQtTranslations reports the loaded .qm path through the second argument.
        QVERIFY(installQtTranslations(qApp, &file));
        QVERIFY(file.endsWith(QStringLiteral("qtbase_zh_CN.qm")));
        QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Yes);
        QCOMPARE(buttons.button(QDialogButtonBox::Ok)->text(), QStringLiteral("确定"));
        QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
        // Only the leading text is compared for the Yes button.
        QVERIFY(buttons.button(QDialogButtonBox::Yes)->text().startsWith(QStringLiteral("是")));
        QColorDialog colors;
        // The non-native dialog builds a Qt widget tree, so its labels can be searched.
        colors.setOption(QColorDialog::DontUseNativeDialog);
        bool basic = false;
        for (QLabel *label : colors.findChildren<QLabel *>())
            basic = basic || label->text().contains(QStringLiteral("基本颜色"));
        QVERIFY(basic);
        QVERIFY(!qtTranslationFolders().isEmpty());
        // A null application returns false.
        QVERIFY(!installQtTranslations(nullptr));
    }

    // Every file the .qrc names is there and readable; style sheets parse as
    // text, SVGs as XML and render as icons, PNGs as images.
    void resourcesComplete()
    {
        QStringList sheets;
        QStringList images;
        // Walks the whole resource tree and sorts the paths into style sheets and images.
        QDirIterator it(QStringLiteral(":/"), QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.startsWith(QLatin1String(":/stylesheet/")) && path.endsWith(QLatin1String(".qss")))
                sheets << path;
            else if (path.startsWith(QLatin1String(":/images/")))
                images << path;
        }
        const QStringList expectedSheets = {
            "stylesheet.qss", "toolbutton_default.qss", "toolbutton_mini.qss", "toolbutton_menu_mini.qss",
            "frame_default.qss", "stackedwidget_default.qss", "checkbox_default.qss", "lineedit_default.qss",
            "combobox_default.qss", "label_default.qss", "label_mini.qss", "label_no_text_default.qss",
            "tabwidget_default.qss", "groupbox_default.qss", "menu_default.qss", "radiobutton_mini.qss"};
        // Qt drops a whole sheet that does not parse, with a warning.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("parse")));
        for (const QString &name : expectedSheets) {
            bool ok = false;
            const QString text = readStyleSheetResource(QStringLiteral(":/stylesheet/") + name, &ok);
            QVERIFY2(ok && text.contains(QLatin1Char('{')), qPrintable(name));
            // Balanced braces serve as a cheap syntax check before Qt parses the sheet.
            QCOMPARE(text.count(QLatin1Char('{')), text.count(QLatin1Char('}')));
            QWidget host;
            auto *button = new QToolButton(&host);
            auto *label = new QLabel(&host);
            // A tool button and a label with the status property give the sheet's selectors
            // something to match, so polishing forces every rule to be parsed.
            label->setProperty("status", true);
            host.setStyleSheet(text);
            host.show();
            button->ensurePolished();
            label->ensurePolished();
        }
        QVERIFY(!QFile::exists(QStringLiteral(":/stylesheet/buttonsheet.qss")));
        // Together with the named list, this equal count means no extra .qss file sits under the
        // style-sheet folder.
        QCOMPARE(sheets.size(), expectedSheets.size());

        QVERIFY(images.size() >= 62);
        for (const QString &path : images) {
            QFile f(path);
            QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(path));
            const QByteArray bytes = f.readAll();
            if (path.endsWith(QLatin1String(".svg"))) {
                QXmlStreamReader xml(bytes);
                // The reader must go through the whole document, because XML errors only surface
                // as it reads.
                while (!xml.atEnd())
                    xml.readNext();
                QVERIFY2(!xml.hasError(), qPrintable(path + xml.errorString()));
                // Well-formed XML can still fail to render, so each SVG is also drawn at 24
                // pixels.
                QVERIFY2(!QIcon(path).pixmap(24, 24).isNull(), qPrintable(path));
            } else {
                QVERIFY2(!QImage::fromData(bytes).isNull(), qPrintable(path));
            }
        }
        for (const char *name : {"measure_stop.svg", "measure_start.svg", "arrow_down.svg", "status_enable.png",
                                 "status_disenable.png", "application_spectrum.svg", "info.svg"})
            QVERIFY2(QFile::exists(QStringLiteral(":/images/") + QLatin1String(name)), name);
        QVERIFY(QFile::exists(QStringLiteral(":/qt/etc/qt.conf")));
    }
};

ORV_TEST_MAIN(TestAppLook)
#include "tst_applook.moc"
