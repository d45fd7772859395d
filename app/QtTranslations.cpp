/*
 * Loads Qt's own Chinese translation from the first candidate folder that has it and installs it
 * on the application.
 */
#include "app/QtTranslations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

QStringList qtTranslationFolders()
{
    QStringList folders;
    // The application folder is only known once an application object exists; without one, only
    // Qt's folder is searched.
    if (QCoreApplication::instance())
        folders << QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations"));
    folders << QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    return folders;
}

bool installQtTranslations(QCoreApplication *application, QString *loadedFrom)
{
    if (loadedFrom)
        loadedFrom->clear();
    if (!application)
        return false;
    // The program speaks Chinese whatever the system's language is.
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    for (const QString &folder : qtTranslationFolders()) {
        // The translator is parented to the application, which then owns it. One that fails to
        // load or install is deleted, so nothing is left behind.
        auto *translator = new QTranslator(application);
        // Loading by locale, prefix and "_" finds files such as "qtbase_zh_CN.qm".
        if (translator->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"), folder)
            && QCoreApplication::installTranslator(translator)) {
            if (loadedFrom)
                *loadedFrom = translator->filePath();
            return true;
        }
        delete translator;
    }
    return false;
}
