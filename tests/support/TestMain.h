/*
 * Defines two main() macros for test programs, one with widgets and one without. Each one first
 * moves the process into a private sandbox, then builds the application object, names it, and runs
 * the test object through QTest::qExec. ORV_TEST_APP_SETUP sets the organisation and application
 * names that Qt uses to build settings and data paths, so tests resolve the same folders as the
 * program.
 */
#pragma once

#include "tests/support/TestSandbox.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTest>

// Like QTEST_MAIN / QTEST_GUILESS_MAIN, but the whole process first moves
// into a private sandbox (HOME, XDG folders, settings stores), and the
// application carries the program's organisation and name.
#define ORV_TEST_APP_SETUP()                                                   \
    QCoreApplication::setOrganizationName(QStringLiteral("Veltrix"));          \
    QCoreApplication::setApplicationName(QStringLiteral("Orvanta"));

// installProcessSandbox must run before the application object is built, so that the application's
// first look at HOME, the XDG folders and the settings stores already sees the sandbox.
// Qt::AA_Use96Dpi makes Qt assume 96 DPI, so font and widget sizes do not depend on the test
// machine's screen.
#define ORV_TEST_MAIN(TestObject)                                              \
    int main(int argc, char *argv[])                                           \
    {                                                                          \
        installProcessSandbox();                                               \
        QApplication app(argc, argv);                                          \
        ORV_TEST_APP_SETUP()                                                   \
        app.setAttribute(Qt::AA_Use96Dpi, true);                               \
        TestObject tc;                                                         \
        QTEST_SET_MAIN_SOURCE_PATH                                             \
        return QTest::qExec(&tc, argc, argv);                                  \
    }

// Same order as ORV_TEST_MAIN, but with a QCoreApplication and no DPI attribute, for tests that
// create no widgets.
#define ORV_TEST_GUILESS_MAIN(TestObject)                                      \
    int main(int argc, char *argv[])                                           \
    {                                                                          \
        installProcessSandbox();                                               \
        QCoreApplication app(argc, argv);                                      \
        ORV_TEST_APP_SETUP()                                                   \
        TestObject tc;                                                         \
        QTEST_SET_MAIN_SOURCE_PATH                                             \
        return QTest::qExec(&tc, argc, argv);                                  \
    }
