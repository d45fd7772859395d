#pragma once

#include <QString>
#include <QStringList>

class QCoreApplication;

// Qt's own texts (standard buttons "确定"/"取消", the colour and file
// dialogs, context menus of line edits) in Chinese, like the program's own
// texts. Qt's translation "qtbase_zh_CN.qm" is looked for in the folders of
// qtTranslationFolders(), the first one that has it wins.
//
// Loads it and installs it on the application (the translator's parent is
// the application); false, with nothing installed, when no folder has it.
// `loadedFrom` receives the file that was loaded.
bool installQtTranslations(QCoreApplication *application, QString *loadedFrom = nullptr);

// Where the translation is looked for, in order: "translations" beside the
// executable (a deployed program carries its own), then Qt's translations
// folder (Debian's qt6-translations-l10n installs there).
QStringList qtTranslationFolders();
