/*
 * Exercises EasyConfig::IniFile through files written into a fresh sandbox for each test. load
 * parses a file into an ordered list of sections, and after a successful load the first is the
 * unnamed one holding keys before any header. Each item carries its key, its value, the comment
 * block above it and the comment to its right. Getters look values up by section and key and
 * return a numeric code, with errorText describing failures. Setters edit or append entries, and
 * save or saveAs write the list back in a normalized form. The tests also cover parse failures,
 * missing files, unwritable targets, loadIfChanged's reread counting and the shared instance.
 */
#include "common/IniFile.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

using EasyConfig::IniFile;

namespace {

// Returns false if the file cannot be opened or fewer bytes were written than given. Most callers
// ignore the result, so a failed write shows up only as a later load failure.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

// Already in the form that save writes: no spaces around "=", no comments, one newline per line. A
// load followed by a save must therefore reproduce it byte for byte.
const QByteArray kSysConf = "[Experiment]\n"
                            "Count=2\n"
                            "[Default]\n"
                            "Name=Experiment_1\n"
                            "[Experiment_1]\n"
                            "Name=demo\n"
                            "Path=/home/u/Documents/Orvanta/demo\n"
                            "IntegrationTime=100\n"
                            "Averaging=1\n"
                            "Smoothing=0\n"
                            "MinWavelengthRange=380\n"
                            "MaxWavelengthRange=780\n";

} // namespace

class TestIniFile : public QObject
{
    Q_OBJECT

    QString write(const QByteArray &bytes, const QString &name = QStringLiteral("doc.ini"))
    {
        // Each call overwrites doc.ini unless another name is given; the path lies inside the
        // sandbox that init creates.
        const QString path = m_box->path(name);
        writeFile(path, bytes);
        return path;
    }
    // Recreated by init and destroyed by cleanup, so every test slot starts with an empty
    // directory.
    std::unique_ptr<TestSandbox> m_box;

private slots:
    void init() { m_box = std::make_unique<TestSandbox>(); }
    void cleanup() { m_box.reset(); }

    // A canonical sys.conf comes back byte for byte; the experiment keys are
    // read the way the main window reads them.
    void sysConfRoundTrip()
    {
        const QString path = write(kSysConf, QStringLiteral("sys.conf"));
        IniFile ini;
        QCOMPARE(ini.load(path.toUtf8()), 0);
        QList<QByteArray> sections;
        // Four, not three: the unnamed section before the first header counts and comes first.
        QCOMPARE(ini.getSections(sections), 4);
        QCOMPARE(sections, (QList<QByteArray>{"", "Experiment", "Default", "Experiment_1"}));
        int count = -1;
        QCOMPARE(ini.getIntValue("Experiment", "Count", count), 0);
        QCOMPARE(count, 2);
        QByteArray name;
        QCOMPARE(ini.getStringValue("Default", "Name", name), 0);
        QCOMPARE(name, QByteArray("Experiment_1"));
        QCOMPARE(ini.save(), 0);
        QCOMPARE(readTestFile(path), kSysConf);
    }

    // Comments and blank lines travel with the element after them; indentation
    // and spaces around "=" go; trailing comments after the last element go.
    void commentsKeptInOrder()
    {
        const QByteArray in = "# head comment\n"
                              "top = 1   # first\n"
                              "\n"
                              "\n"
                              "# about S\n"
                              "  [ S ]   # section note\n"
                              "   volume = 12 # litres\n"
                              "# about b\n"
                              "b=x\n"
                              "# trailing, dropped\n"
                              "\n";
        const QString path = write(in);
        IniFile ini;
        QCOMPARE(ini.load(path.toUtf8()), 0);
        const auto &secs = ini.sections();
        QCOMPARE(int(secs.size()), 2);
        QCOMPARE(secs[1]->name, QByteArray("S"));
        // Both blank lines and the comment line accumulate, newline-terminated, into the comment
        // of the next header.
        QCOMPARE(secs[1]->comment, QByteArray("\n\n# about S\n"));
        // The right comment is stored without its "#" and without the spaces around it.
        QCOMPARE(secs[1]->rightComment, QByteArray("section note"));
        const EasyConfig::IniItem &volume = secs[1]->items.at(0);
        QCOMPARE(volume.key, QByteArray("volume"));
        QCOMPARE(volume.value, QByteArray("12"));
        QCOMPARE(volume.rightComment, QByteArray("litres"));
        QByteArray value, comment;
        QCOMPARE(ini.getValue("S", "b", value, comment), 0);
        QCOMPARE(comment, QByteArray("# about b\n"));

        const QString out = m_box->path(QStringLiteral("out.ini"));
        QCOMPARE(ini.saveAs(out.toUtf8()), 0);
        QCOMPARE(ini.path(), path.toUtf8()); // saveAs keeps the stored path
        // Header and key/value are trimmed, and a right comment is written back as a space, "#"
        // and its text, with no space after "#".
        QCOMPARE(readTestFile(out), QByteArray("# head comment\n"
                                               "top=1 #first\n"
                                               "\n"
                                               "\n"
                                               "# about S\n"
                                               "[S] #section note\n"
                                               "volume=12 #litres\n"
                                               "# about b\n"
                                               "b=x\n"));
    }

    void lineForms_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("right");
        // Only the first "=" splits the line, so any later ones stay in the value, and a line
        // starting with "=" gives an empty key.
        QTest::newRow("value with equals") << QByteArray("a=b=c") << QByteArray("a") << QByteArray("b=c") << QByteArray();
        QTest::newRow("empty key") << QByteArray("=x") << QByteArray() << QByteArray("x") << QByteArray();
        // "#" ends the value wherever it appears, even inside a URL; the rest becomes the right
        // comment.
        QTest::newRow("delimiter cuts value") << QByteArray("url=http://h/#frag") << QByteArray("url")
                                              << QByteArray("http://h/") << QByteArray("frag");
        QTest::newRow("empty value") << QByteArray("k =   ") << QByteArray("k") << QByteArray() << QByteArray();
        // Keys and values are kept as raw UTF-8 bytes with no decoding.
        QTest::newRow("utf8 kept as bytes") << QByteArray("名称 = 实验一") << QByteArray("名称")
                                            << QByteArray("实验一") << QByteArray();
        // Bytes above 0x7F, such as 0xA0, are not trimmed as whitespace.
        QTest::newRow("high bytes not space") << QByteArray("k=\xa0v\xa0") << QByteArray("k")
                                              << QByteArray("\xa0v\xa0") << QByteArray();
        // A trailing carriage return is trimmed, so CRLF lines give the same value as LF ones.
        QTest::newRow("crlf line end") << QByteArray("k=v\r") << QByteArray("k") << QByteArray("v") << QByteArray();
    }
    void lineForms()
    {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, right);
        IniFile ini;
        QCOMPARE(ini.load(write("[s]\n" + line).toUtf8()), 0); // no final newline
        // Section 0 is the unnamed one, so the tested line is the first item of section 1.
        const EasyConfig::IniItem &item = ini.sections().at(1)->items.at(0);
        QCOMPARE(item.key, key);
        QCOMPARE(item.value, value);
        QCOMPARE(item.rightComment, right);
    }

    // Parse errors stop reading with their code and text; what was read
    // before the failing line stays.
    void parseErrors_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("error");
        QTest::addColumn<int>("sectionsKept");
        // "[ ]" trims to an empty name, which collides with the unnamed section, so it gives
        // duplicate code 4 rather than empty-name code 3.
        QTest::newRow("blank name duplicates unnamed") << QByteArray("a=1\n[ ]\n") << 4
                                                       << QByteArray("section already exist") << 1;
        // The error text joins the name and "already exist" with no space between. The three
        // sections unnamed, x and y survive, and k=v after the duplicate is never read.
        QTest::newRow("duplicate section") << QByteArray("[x]\n[y]\n[x]\nk=v\n") << 4
                                           << QByteArray("section xalready exist") << 3;
        QTest::newRow("no closing bracket") << QByteArray("[open\n") << 2 << QByteArray("no matched ] found") << 1;
        // "#" starts a comment before "]" is reached, so the header has no closing bracket.
        QTest::newRow("bracket after delimiter") << QByteArray("[a#b]\n") << 2 << QByteArray("no matched ] found") << 1;
        QTest::newRow("empty name") << QByteArray("[]\n") << 3 << QByteArray("section name is empty") << 1;
        // Code 5 carries the offending line after the colon. The unnamed section and s are kept,
        // along with the k=v read into s.
        QTest::newRow("no equals") << QByteArray("[s]\nk=v\nnoequals\nz=1\n") << 5
                                   << QByteArray("parse line failed:noequals") << 2;
    }
    void parseErrors()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, code);
        QFETCH(QByteArray, error);
        QFETCH(int, sectionsKept);
        IniFile ini;
        QCOMPARE(ini.load(write(text).toUtf8()), code);
        QCOMPARE(ini.errorText(), error);
        QCOMPARE(int(ini.sections().size()), sectionsKept);
    }

    void headerWithTrailingText()
    {
        IniFile ini;
        // Text after the closing bracket is ignored without error, and the section is named abc.
        QCOMPARE(ini.load(write("[abc] tail\nk=v\n").toUtf8()), 0);
        QByteArray v;
        QCOMPARE(ini.getStringValue("abc", "k", v), 0);
        QCOMPARE(v, QByteArray("v"));
    }

    // Garbage never crashes: binary bytes, NULs, a very long line, duplicate
    // keys, no final newline.
    void garbageInput()
    {
        IniFile ini;
        QByteArray binary(4096, '\0');
        QRandomGenerator rng(7);
        for (char &c : binary)
            c = static_cast<char>(rng.bounded(256));
        const int rc = ini.load(write(binary).toUtf8());
        // The bytes from seed 7 are always the same, but only success or a parse error code is
        // required; the check is that load returns at all.
        QVERIFY(rc == 0 || rc == 2 || rc == 3 || rc == 4 || rc == 5);

        // A 2 MiB value, followed by a last line with no newline, checks that there is no
        // line-length limit.
        QByteArray longLine = "[s]\nk=" + QByteArray(2 * 1024 * 1024, 'v') + "\nk=second";
        QCOMPARE(ini.load(write(longLine).toUtf8()), 0);
        QCOMPARE(ini.sections().at(1)->items.size(), 2); // duplicate keys both kept
        QByteArray v;
        QCOMPARE(ini.getStringValue("s", "k", v), 0);
        QCOMPARE(v.size(), 2 * 1024 * 1024); // the first wins on lookup

        // The embedded NUL is kept inside the value, which is the three bytes v, NUL, w.
        QCOMPARE(ini.load(write(QByteArray("k=v\0w\n", 6)).toUtf8()), 0);
        QCOMPARE(ini.sections().at(0)->items.at(0).value, QByteArray("v\0w", 3));
    }

    void missingFile()
    {
        IniFile ini;
        QCOMPARE(ini.load(write("[a]\nk=v\n").toUtf8()), 0);
        const QByteArray missing = m_box->path(QStringLiteral("none.ini")).toUtf8();
        // A failed open drops the sections of the earlier load but still records the requested
        // path. The error text joins "open" and the path without a space.
        QCOMPARE(ini.load(missing), 6);
        QCOMPARE(ini.errorText(), "open" + missing + " file failed");
        QVERIFY(ini.sections().empty());
        QCOMPARE(ini.path(), missing);
    }

    void secondLoadReplaces()
    {
        IniFile ini;
        QCOMPARE(ini.load(write("[a]\nk=1\n", QStringLiteral("a.ini")).toUtf8()), 0);
        QCOMPARE(ini.load(write("[b]\nj=2\n", QStringLiteral("b.ini")).toUtf8()), 0);
        QByteArray v;
        // The second load replaced the first, so section a is gone. Code 9 reports a missing
        // section; code 8 reports a missing key in an existing section.
        QCOMPARE(ini.getStringValue("a", "k", v), 9);
        QCOMPARE(ini.errorText(), QByteArray("not find the section a"));
        QCOMPARE(ini.getStringValue("b", "x", v), 8);
        QCOMPARE(ini.errorText(), QByteArray("not find the key x"));
        QCOMPARE(ini.getStringValue("b", "j", v), 0);
        QCOMPARE(ini.errorText(), QByteArray("not find the key x")); // success leaves it
    }

    void intValues_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("expected");
        // Leading digits are taken up to the first non-digit. Text with no digits yields 0 and
        // still returns success.
        QTest::newRow("digits then text") << QByteArray("12abc") << 12;
        QTest::newRow("sign and space") << QByteArray("-7x") << -7;
        QTest::newRow("plus") << QByteArray("+42") << 42;
        QTest::newRow("no digits") << QByteArray("abc") << 0;
        // Out-of-range numbers clamp instead of wrapping: twenty nines give INT_MAX, and with a
        // minus sign INT_MIN.
        QTest::newRow("overflow saturates") << QByteArray("99999999999999999999") << INT_MAX;
        QTest::newRow("underflow saturates") << QByteArray("-99999999999999999999") << INT_MIN;
    }
    void intValues()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, expected);
        IniFile ini;
        // setStringValue creates section s and key n in an empty document, so no file is needed.
        ini.setStringValue("s", "n", text);
        int value = 555;
        QCOMPARE(ini.getIntValue("s", "n", value), 0);
        QCOMPARE(value, expected);
    }

    void emptyIntLeavesValue()
    {
        IniFile ini;
        QCOMPARE(ini.load(write("[s]\nn=\n").toUtf8()), 0);
        int value = 555;
        // An empty value returns success but leaves the output at 555, unlike "abc", which writes
        // 0. A missing key returns 8 and also leaves it untouched.
        QCOMPARE(ini.getIntValue("s", "n", value), 0);
        QCOMPARE(value, 555);
        QCOMPARE(ini.getIntValue("s", "missing", value), 8);
        QCOMPARE(value, 555);
    }

    void getSectionsAppends()
    {
        IniFile ini;
        QCOMPARE(ini.load(write("a=1\n[x]\n[y]\n").toUtf8()), 0);
        std::vector<QByteArray> names = {"p", "q"};
        // getSections appends instead of clearing and returns the new total: the 2 given names
        // plus unnamed, x and y. names[2] is therefore the unnamed section.
        QCOMPARE(ini.getSections(names), 5);
        QCOMPARE(names[2], QByteArray());
        QCOMPARE(names[4], QByteArray("y"));
    }

    // Setting a value: an empty comment erases the comment block above the
    // key; a comment is stored as "#comment"; new sections go to the end, a
    // new unnamed one to the front; the right comment stays.
    void setValues()
    {
        const QString path = write("# about k\n[s]\n# block\nk=1 #keep\n");
        IniFile ini;
        QCOMPARE(ini.load(path.toUtf8()), 0);
        // No comment is passed, which erases "# block" above k while "#keep" on its right
        // survives.
        QCOMPARE(ini.setStringValue("s", "k", "2"), 0);
        // A new key goes to the end of its existing section, with the comment written as "#note"
        // on the line above.
        QCOMPARE(ini.setValue("s", "c", "3", "note"), 0);
        // Section t does not exist yet, so it is appended after s.
        QCOMPARE(ini.setIntValue("t", "n", -15), 0);
        QCOMPARE(ini.save(), 0);
        QCOMPARE(readTestFile(path), QByteArray("# about k\n[s]\nk=2 #keep\n#note\nc=3\n[t]\nn=-15\n"));

        IniFile fresh;
        fresh.setStringValue("named", "a", "1");
        // A key set in the unnamed section of a fresh document is written first, ahead of named.
        fresh.setStringValue("", "top", "0");
        QCOMPARE(fresh.toText(), QByteArray("top=0\n[named]\na=1\n"));
        // release empties the sections and clears the stored path.
        fresh.release();
        QVERIFY(fresh.sections().empty());
        QVERIFY(fresh.path().isEmpty());
    }

    // A save that cannot be written reports a failure with a text (it used to
    // report success) and leaves the previous file whole.
    void saveFailureReported()
    {
        const QString path = write(kSysConf, QStringLiteral("sys.conf"));
        IniFile ini;
        QCOMPARE(ini.load(path.toUtf8()), 0);
        ini.setStringValue("Default", "Name", "Experiment_9");

        // blocker is a regular file, so blocker/sys.conf cannot be created and saveAs returns 7.
        const QString blocker = write("file", QStringLiteral("blocker"));
        const QByteArray badPath = (blocker + QStringLiteral("/sys.conf")).toUtf8();
        QCOMPARE(ini.saveAs(badPath), 7);
        QVERIFY(ini.errorText().startsWith("save" + badPath + " file failed"));

        // A new file cannot be created under /proc/self, which gives a second way for saveAs to
        // fail with 7.
        QCOMPARE(ini.saveAs("/proc/self/sys.conf"), 7);

        IniFile unloaded;
        // A document that was never loaded has no path, so save also fails with 7.
        QCOMPARE(unloaded.save(), 7);

        QCOMPARE(readTestFile(path), kSysConf); // untouched by the failures
        QCOMPARE(ini.save(), 0);
        QVERIFY(readTestFile(path).contains("Name=Experiment_9"));
        // No temporary file is left beside it.
        QCOMPARE(QDir(m_box->root()).entryList({QStringLiteral("sys.conf*")}, QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("sys.conf")});
    }

    // A document of 60,000 sections (an experiment list grown by another
    // program) loads whole: every section answers its own key, a repeated
    // header at the very end is still refused, and a section created by a
    // set after the load is found as well.
    void manySections()
    {
        constexpr int kSections = 60000;
        QByteArray text;
        // 32 bytes per section is only a reservation hint for building the text.
        text.reserve(kSections * 32);
        for (int i = 0; i < kSections; ++i)
            text += "[Experiment_" + QByteArray::number(i) + "]\nName=e" + QByteArray::number(i) + "\n";
        const QString path = write(text);

        IniFile ini;
        QCOMPARE(ini.load(path.toUtf8()), 0);
        QCOMPARE(int(ini.sections().size()), kSections + 1);
        QByteArray v;
        for (int i : {0, 1, kSections / 2, kSections - 1}) {
            QCOMPARE(ini.getStringValue("Experiment_" + QByteArray::number(i), "Name", v), 0);
            QCOMPARE(v, "e" + QByteArray::number(i));
        }
        // Index kSections was never written, so the lookup reports a missing section with 9.
        QCOMPARE(ini.getStringValue("Experiment_" + QByteArray::number(kSections), "Name", v), 9);

        // Default is not in the file, so the set appends it, giving kSections + 2 sections.
        QCOMPARE(ini.setStringValue("Default", "Name", "Experiment_7"), 0);
        QCOMPARE(ini.getStringValue("Default", "Name", v), 0);
        QCOMPARE(v, QByteArray("Experiment_7"));
        // Experiment_3 is already loaded, so the set must find it instead of appending a
        // duplicate.
        QCOMPARE(ini.setStringValue("Experiment_3", "Name", "renamed"), 0);
        QCOMPARE(int(ini.sections().size()), kSections + 2); // no second Experiment_3

        // The repeated header is the last line. The failed load keeps every section parsed before
        // it, kSections + 1.
        QCOMPARE(ini.load(write(text + "[Experiment_0]\n", QStringLiteral("repeat.ini")).toUtf8()), 4);
        QCOMPARE(ini.errorText(), QByteArray("section Experiment_0already exist"));
        QCOMPARE(int(ini.sections().size()), kSections + 1);
        ini.release();
        QCOMPARE(ini.getStringValue("Experiment_0", "Name", v), 9);
    }

    // loadIfChanged reads only when the document does not hold the file as
    // it is: never read, another path, a set since, a failed parse, or the
    // file changed: rewritten with other bytes of the same size in the same
    // instant (small file, or a large one at either end), replaced, or
    // grown. A save to the loaded path counts as holding the file.
    void loadIfChanged()
    {
        const QString path = write(kSysConf, QStringLiteral("sys.conf"));
        const QByteArray p = path.toUtf8();
        IniFile ini;
        // readCount counts actual file reads, so an unchanged second call leaves it at 1.
        QCOMPARE(ini.loadIfChanged(p), 0);
        QCOMPARE(ini.readCount(), 1);
        QCOMPARE(ini.loadIfChanged(p), 0);
        QCOMPARE(ini.readCount(), 1);

        QByteArray v;
        QCOMPARE(ini.setStringValue("Experiment_1", "Averaging", "9"), 0);
        QCOMPARE(ini.loadIfChanged(p), 0);   // the unsaved set is dropped
        QCOMPARE(ini.readCount(), 2);
        QCOMPARE(ini.getStringValue("Experiment_1", "Averaging", v), 0);
        QCOMPARE(v, QByteArray("1"));

        QCOMPARE(ini.setStringValue("Experiment_1", "Averaging", "7"), 0);
        // Saving to the loaded path counts as holding the file, so the next call does not read.
        QCOMPARE(ini.saveAs(p), 0);
        QCOMPARE(ini.loadIfChanged(p), 0);
        QCOMPARE(ini.readCount(), 2);
        // saveAs to another path keeps the stored path. copy.conf is therefore read as another
        // path, and afterwards p is read again.
        QCOMPARE(ini.saveAs(m_box->path(QStringLiteral("copy.conf")).toUtf8()), 0);
        QCOMPARE(ini.loadIfChanged(m_box->path(QStringLiteral("copy.conf")).toUtf8()), 0);   // another path
        QCOMPARE(ini.readCount(), 3);
        QCOMPARE(ini.loadIfChanged(p), 0);
        QCOMPARE(ini.readCount(), 4);

        // Same size, same instant: the bytes tell.
        QByteArray text = readTestFile(path);
        // Same-length replacement. Opening ReadWrite without Truncate overwrites in place, so the
        // size does not change and only the bytes differ.
        text.replace("Averaging=7", "Averaging=8");
        {
            QFile same(path);
            QVERIFY(same.open(QIODevice::ReadWrite));
            QVERIFY(same.write(text) == text.size());
        }
        QCOMPARE(ini.loadIfChanged(p), 0);
        QCOMPARE(ini.readCount(), 5);
        QCOMPARE(ini.getStringValue("Experiment_1", "Averaging", v), 0);
        QCOMPARE(v, QByteArray("8"));

        // A large file changed at its end only.
        QByteArray large = kSysConf;
        for (int i = 0; i < 20000; ++i)
            large += "[S" + QByteArray::number(i) + "]\nk=v\n";
        // About 20,000 sections put the change far from the start of the file; the rewrite keeps
        // the size.
        const QString bigPath = write(large + "[Z]\nk=1\n", QStringLiteral("big.conf"));
        QCOMPARE(ini.loadIfChanged(bigPath.toUtf8()), 0);
        QCOMPARE(ini.readCount(), 6);
        writeFile(bigPath, large + "[Z]\nk=2\n");
        QCOMPARE(ini.loadIfChanged(bigPath.toUtf8()), 0);
        QCOMPARE(ini.readCount(), 7);
        QCOMPARE(ini.getStringValue("Z", "k", v), 0);
        QCOMPARE(v, QByteArray("2"));
        QCOMPARE(ini.loadIfChanged(bigPath.toUtf8()), 0);
        QCOMPARE(ini.readCount(), 7);

        // A parse error: read every time, and still an error.
        const QString bad = write("[A]\nbroken line\n", QStringLiteral("bad.conf"));
        // A failed parse never counts as holding the file, so both calls read and readCount goes
        // from 7 to 9.
        QCOMPARE(ini.loadIfChanged(bad.toUtf8()), int(IniFile::MalformedLine));
        QCOMPARE(ini.loadIfChanged(bad.toUtf8()), int(IniFile::MalformedLine));
        QCOMPARE(ini.readCount(), 9);
        QCOMPARE(ini.loadIfChanged(m_box->path(QStringLiteral("missing.conf")).toUtf8()), int(IniFile::OpenFailed));
    }

    void sharedDocument()
    {
        // All copies of the shared pointer refer to one document, which is empty in this test
        // process.
        QVERIFY(sharedIniFile);
        std::shared_ptr<EasyConfig::IniFile> copy = sharedIniFile;
        QCOMPARE(copy.get(), sharedIniFile.get());
        QVERIFY(copy->sections().empty());
    }
};

ORV_TEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
