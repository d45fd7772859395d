#include "platform/InstanceLock.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The running-instance mark: one holder at a time, nothing left behind by a
// holder that is gone, no symbolic link followed.
class TestInstanceLock : public QObject
{
    Q_OBJECT

private slots:
    void oneHolderAtATime()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath(QStringLiteral("Orvanta-1.lock")).toStdString();
        InstanceLock first;
        QCOMPARE(first.acquire(path), InstanceLock::Result::Acquired);
        QCOMPARE(first.acquire(path), InstanceLock::Result::Acquired);
        QCOMPARE(QFileInfo(QString::fromStdString(path)).permissions() & (QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());

        InstanceLock second;
        QCOMPARE(second.acquire(path), InstanceLock::Result::HeldByAnother);
        QVERIFY(!second.held());

        InstanceLock otherName;
        QCOMPARE(otherName.acquire(dir.filePath(QStringLiteral("Orvanta-2.lock")).toStdString()),
                 InstanceLock::Result::Acquired);

        first.release();
        QCOMPARE(second.acquire(path), InstanceLock::Result::Acquired);
    }

    // A holder killed outright leaves the file behind but not the lock.
    void killedHolderLeavesNothing()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath(QStringLiteral("Orvanta-1.lock")).toStdString();
        int ready[2];
        QVERIFY(::pipe(ready) == 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            InstanceLock lock;
            const char c = lock.acquire(path) == InstanceLock::Result::Acquired ? '1' : '0';
            (void)!::write(ready[1], &c, 1);
            ::pause();
            ::_exit(0);
        }
        char c = 0;
        QCOMPARE(::read(ready[0], &c, 1), ssize_t(1));
        QCOMPARE(c, '1');
        InstanceLock mine;
        QCOMPARE(mine.acquire(path), InstanceLock::Result::HeldByAnother);
        ::kill(child, SIGKILL);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QCOMPARE(mine.acquire(path), InstanceLock::Result::Acquired);
        ::close(ready[0]);
        ::close(ready[1]);
    }

    // Only a regular file of this user, reached without a symbolic link,
    // marks the instance; anything else is a failure that says why, and
    // nothing is made or changed through it.
    void failures()
    {
        QTemporaryDir dir;
        InstanceLock lock;
        QCOMPARE(lock.acquire(dir.filePath(QStringLiteral("missing/Orvanta-1.lock")).toStdString()),
                 InstanceLock::Result::Failed);
        QCOMPARE(lock.failure(), InstanceLock::Failure::CannotOpen);
        QVERIFY(!lock.error().empty());

        const QString target = dir.filePath(QStringLiteral("elsewhere"));
        const QString link = dir.filePath(QStringLiteral("Orvanta-1.lock"));
        QVERIFY(QFile::link(target, link));
        QCOMPARE(lock.acquire(link.toStdString()), InstanceLock::Result::Failed);
        QCOMPARE(lock.failure(), InstanceLock::Failure::SymbolicLink);
        QVERIFY(!QFileInfo::exists(target));

        const QString folder = dir.filePath(QStringLiteral("Orvanta-2.lock"));
        QVERIFY(QDir().mkdir(folder));
        QCOMPARE(lock.acquire(folder.toStdString()), InstanceLock::Result::Failed);
        QCOMPARE(lock.failure(), InstanceLock::Failure::NotRegularFile);

        // A pipe at the path neither holds the start nor marks it.
        const QString pipe = dir.filePath(QStringLiteral("Orvanta-3.lock"));
        QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
        QCOMPARE(lock.acquire(pipe.toStdString()), InstanceLock::Result::Failed);
        QCOMPARE(lock.failure(), InstanceLock::Failure::NotRegularFile);
        QVERIFY(!lock.held());

        // Another user's file, even one this process may open.
        if (::geteuid() == 0) {
            const QString foreign = dir.filePath(QStringLiteral("Orvanta-4.lock"));
            QFile f(foreign);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.close();
            QVERIFY(::chown(QFile::encodeName(foreign).constData(), 65534, 65534) == 0);
            QCOMPARE(lock.acquire(foreign.toStdString()), InstanceLock::Result::Failed);
            QCOMPARE(lock.failure(), InstanceLock::Failure::OtherOwner);
            QCOMPARE(lock.fileOwner(), 65534u);
            QVERIFY(!lock.held());
        }

        // A file system that cannot lock at all (a network share without
        // its lock service): nothing marks the instance, and the failure
        // says so with the system's reason. The file is made, as it is
        // there.
        {
            qputenv("ORVANTA_TEST_NO_FILE_LOCKS", "1");
            const QString unlockable = dir.filePath(QStringLiteral("Orvanta-6.lock"));
            const InstanceLock::Result result = lock.acquire(unlockable.toStdString());
            qunsetenv("ORVANTA_TEST_NO_FILE_LOCKS");
            QCOMPARE(result, InstanceLock::Result::Failed);
            QCOMPARE(lock.failure(), InstanceLock::Failure::CannotLock);
            QCOMPARE(lock.systemError(), ENOLCK);
            QCOMPARE(lock.error(), std::string(std::strerror(ENOLCK)));
            QVERIFY(!lock.held());
            QVERIFY(QFileInfo(unlockable).isFile());
        }

        // A failure is not kept: the next good path is taken.
        QCOMPARE(lock.acquire(dir.filePath(QStringLiteral("Orvanta-5.lock")).toStdString()),
                 InstanceLock::Result::Acquired);
        QCOMPARE(lock.failure(), InstanceLock::Failure::None);
    }
};

ORV_TEST_GUILESS_MAIN(TestInstanceLock)
#include "tst_instancelock.moc"
