/*
 * Keeps the experiments of sys.conf in an INI document: each experiment is a section named by a
 * prefix and a number, [Experiment] Count gives the next number and [Default] Name the current
 * section. Each public operation first waits for writes on their way, then reloads the document
 * when the file changed, and never saves a document that failed to parse. Saves are either made at
 * once through saveDocument, or made behind: startWrite takes the document's text and writes it on
 * the global thread pool. The watcher then calls writeDone, which records the outcome, starts a
 * waiting write and reports through m_writeFinished. One write runs at a time, and at most one
 * waits in m_next.
 */
#include "mainwindow/ExperimentStore.h"

#include "dialogs/FileNameRules.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace {

using EasyConfig::IniFile;

const QByteArray kExperiment = QByteArrayLiteral("Experiment");
const QByteArray kDefault = QByteArrayLiteral("Default");
const QByteArray kCount = QByteArrayLiteral("Count");
const QByteArray kName = QByteArrayLiteral("Name");
const QByteArray kPath = QByteArrayLiteral("Path");
const QString kSectionPrefix = QStringLiteral("Experiment_");

// The keys after Name, Path, IntegrationTime, Averaging and Smoothing, in the
// order they are written and read, with the value a missing key (or, for the
// y bounds, the text "0") stands for.
struct RangeKey {
    const char *key;
    // A member pointer, so one loop can read, write and default every bound in ExperimentSettings.
    double ExperimentSettings::*field;
    double fallback;
    const char *firstText;   // the first experiment's text
    // Set only for the y bounds: a stored wavelength bound of "0" stays 0.
    bool zeroMeansDefault;
};

// Fourteen keys, two per range; their order is the order written into a new section.
const RangeKey kRangeKeys[] = {
    {"MinWavelengthRange", &ExperimentSettings::minWavelengthRange, 0, "0", false},
    {"MaxWavelengthRange", &ExperimentSettings::maxWavelengthRange, 0, "0", false},
    {"MinScopeRange", &ExperimentSettings::minScopeRange, -3000, "-3000", true},
    {"MaxScopeRange", &ExperimentSettings::maxScopeRange, 200000, "200000", true},
    {"MinScopeDarkRange", &ExperimentSettings::minScopeDarkRange, -3000, "-3000", true},
    {"MaxScopeDarkRange", &ExperimentSettings::maxScopeDarkRange, 200000, "200000", true},
    {"MinAbsorbanceRange", &ExperimentSettings::minAbsorbanceRange, -0.1, "-0.1", true},
    {"MaxAbsorbanceRange", &ExperimentSettings::maxAbsorbanceRange, 3, "3", true},
    {"MinTransmissionRange", &ExperimentSettings::minTransmissionRange, -10, "-10", true},
    {"MaxTransmissionRange", &ExperimentSettings::maxTransmissionRange, 120, "120", true},
    {"MinReflectionRange", &ExperimentSettings::minReflectionRange, -10, "-10", true},
    {"MaxReflectionRange", &ExperimentSettings::maxReflectionRange, 120, "120", true},
    {"MinPowerRange", &ExperimentSettings::minPowerRange, -10, "-10", true},
    {"MaxPowerRange", &ExperimentSettings::maxPowerRange, 120, "120", true},
};

bool isExperimentSection(const QByteArray &name)
{
    // The prefix may stand anywhere in the name, not only at its start.
    return QString::fromUtf8(name).contains(kSectionPrefix);
}

QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

// The number formats of sys.conf: six significant digits for the integration
// time, three decimals for a bound.
QByteArray integrationText(double ms)
{
    // Examples: 10 becomes "10" and 12.3456789 becomes "12.3457".
    return QByteArray::number(ms, 'g', 6);
}

QByteArray boundText(double value)
{
    // Examples: -0.1 becomes "-0.100" and 120 becomes "120.000".
    return QByteArray::number(value, 'f', 3);
}

QString unreadableText(const QString &path, const QByteArray &reason)
{
    // Chosen by loadDocument when the file exists but cannot be opened.
    return QStringLiteral("无法读取实验配置文件：\n%1\n（%2）\n\n实验设置未读取，文件保持原样。")
        .arg(QDir::toNativeSeparators(path), QString::fromUtf8(reason));
}

QString unparsableText(const QString &path, const QByteArray &reason)
{
    // Chosen when the file opened but did not parse; the text tells the operator the file is left
    // untouched.
    return QStringLiteral("实验配置文件格式错误，无法完整读取：\n%1\n（%2）\n\n"
                          "为免丢失其中的实验，程序不会改写该文件；请检查并修复它。")
        .arg(QDir::toNativeSeparators(path), QString::fromUtf8(reason));
}

} // namespace

ExperimentStore::ExperimentStore(const QString &sysConfPath, std::shared_ptr<EasyConfig::IniFile> document)
    : m_path(sysConfPath)
    , m_doc(std::move(document))
{
    // finishWrites may already have run writeDone for this write. In that case m_writing is false,
    // or m_write is a newer write not yet done, and the signal is ignored.
    QObject::connect(&m_writeWatcher, &QFutureWatcherBase::finished, &m_writeWatcher, [this] {
        // A report of a write that finishWrites has already taken is stale.
        if (m_writing && m_write.isFinished())
            writeDone();
    });
}

ExperimentStore::~ExperimentStore()
{
    // Cleared first so that waiting for a last write reports to no one.
    m_writeFinished = nullptr;
    finishWrites();
}

void ExperimentStore::startWrite(PendingText pending)
{
    // Set before the folder is made and the task is queued, so that a save arriving meanwhile
    // queues behind this write.
    m_writing = true;
    m_inFlight = std::move(pending);
    makeConfigFolder();
    const QByteArray path = utf8(m_path);
    // Path and text are copied into the task, so the pool thread never touches the document.
    const EasyConfig::IniText text = m_inFlight.text;
    m_write = QtConcurrent::run(QThreadPool::globalInstance(), [path, text] {
        WriteOutcome outcome;
        outcome.ok = IniFile::writeText(path, text, &outcome.error) == IniFile::Ok;
        return outcome;
    });
    m_writeWatcher.setFuture(m_write);
}

void ExperimentStore::writeDone()
{
    // Blocks when called from finishWrites; from the watcher the write is already done.
    m_write.waitForFinished();
    const WriteOutcome outcome = m_write.result();
    m_writing = false;
    Result result = m_inFlight.result;
    if (outcome.ok) {
        // m_writeCount counts writes that reached the file, both behind and at once.
        ++m_writeCount;
        // The document is told which text, taken at which generation, is now on disk.
        m_doc->noteWritten(utf8(m_path), m_inFlight.text, m_inFlight.generation);
        result.ok = true;
        result.saved = true;
    } else {
        // The document keeps keys the file lacks; the next operation reads
        // the file again, as after a save that failed at once.
        result.problem = writeProblem(QString::fromUtf8(outcome.error));
        qDebug("save config error");
        result.ok = false;
        result.runtimeLine = QStringLiteral("保存配置文件节点错误");
    }
    m_inFlight = PendingText();
    // The waiting write starts before the report, so a callback that saves again finds m_writing
    // set and queues behind it.
    if (m_next) {
        PendingText next = std::move(*m_next);
        m_next.reset();
        startWrite(std::move(next));
    }
    if (m_writeFinished)
        m_writeFinished(result);
}

void ExperimentStore::finishWrites()
{
    // A loop, because writeDone may start the waiting write.
    while (m_writing)
        writeDone();
}

void ExperimentStore::clearCurrent()
{
    m_currentSection.clear();
    m_currentName.clear();
}

ExperimentStore::Loaded ExperimentStore::loadDocument(QString *problem)
{
    // Read only when the document does not hold the file as it is on disk
    // (another program or a hand edit changed it, or a change was not saved).
    const int rc = m_doc->loadIfChanged(utf8(m_path));
    const QFileInfo file(m_path);
    // A missing file yields a skeleton in memory, with Count 0 and an empty default name. It is
    // not written until a save.
    if (rc == IniFile::OpenFailed && !file.exists()) {
        // No sys.conf yet: start from an empty one.
        m_doc->release();
        m_doc->setStringValue(kExperiment, kCount, "0");
        m_doc->setStringValue(kDefault, kName, QByteArray());
        qInfo().noquote() << "[EXPERIMENT] no sys.conf yet:" << m_path;
        return Loaded::Skeleton;
    }
    // An empty file loads as Ok but is given the same skeleton, so that [Default] Name can be
    // read.
    if (rc == IniFile::Ok && file.size() == 0) {
        m_doc->setStringValue(kExperiment, kCount, "0");
        m_doc->setStringValue(kDefault, kName, QByteArray());
        return Loaded::Skeleton;
    }
    if (rc == IniFile::Ok)
        return Loaded::Ok;
    // What was parsed before the failing line stays in the document; it must
    // never be saved.
    const QByteArray reason = m_doc->errorText();
    qWarning().noquote() << "[EXPERIMENT] sys.conf not loaded:" << m_path << QString::fromUtf8(reason);
    if (problem)
        *problem = rc == IniFile::OpenFailed ? unreadableText(m_path, reason) : unparsableText(m_path, reason);
    return Loaded::Failed;
}

void ExperimentStore::makeConfigFolder() const
{
    // The config folder normally exists from start-up on; a first sys.conf
    // makes it when it does not.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
}

QString ExperimentStore::writeProblem(const QString &reason) const
{
    qWarning().noquote() << "[EXPERIMENT]" << reason;
    return QStringLiteral("无法保存实验配置文件：\n%1\n（%2）").arg(QDir::toNativeSeparators(m_path), reason);
}

bool ExperimentStore::saveDocument(QString *problem)
{
    makeConfigFolder();
    if (m_doc->saveAs(utf8(m_path)) == IniFile::Ok) {
        ++m_writeCount;
        return true;
    }
    const QString text = writeProblem(QString::fromUtf8(m_doc->errorText()));
    if (problem)
        *problem = text;
    return false;
}

bool ExperimentStore::readValue(const QString &section, const char *key, QByteArray *value)
{
    // value must point to a buffer; only an Ok result counts as found.
    return m_doc->getStringValue(utf8(section), QByteArray(key), *value) == IniFile::Ok;
}

bool ExperimentStore::nextSection(QString *section, QString *problem) const
{
    // Count names the next section. Only a plain number a section can carry,
    // and one more than it a later Count, is used: a Count past the int range
    // would be written back wrapped ("-2147483648") and name a section no
    // one expects.
    QByteArray text;
    // A missing Count leaves text empty, which reads as 0 and starts numbering at the first
    // section.
    m_doc->getStringValue(kExperiment, kCount, text);
    text = EasyConfig::trimmedAscii(text);
    // At most ten digits, so toLongLong never overflows before the range check.
    bool numeric = !text.isEmpty() && text.size() <= 10;
    for (const char c : std::as_const(text))
        numeric = numeric && c >= '0' && c <= '9';
    const qint64 count = numeric ? text.toLongLong() : 0;
    // Example: Count "abc" or "-1" is not numeric, and a number above kLastExperimentNumber is out
    // of range; both refuse a new section and leave the file unchanged.
    if (!text.isEmpty() && (!numeric || count > kLastExperimentNumber)) {
        qWarning("[EXPERIMENT] [Experiment] Count=%s is no experiment number", text.constData());
        if (problem)
            *problem = QStringLiteral("实验配置文件中的 [Experiment] Count=%1 不是有效的实验编号（0 到 %2），"
                                      "无法新建实验；文件保持原样，请检查：\n%3")
                           .arg(QString::fromUtf8(text.left(40)))
                           .arg(kLastExperimentNumber)
                           .arg(QDir::toNativeSeparators(m_path));
        return false;
    }
    // One that exists already (a hand-edited file) is skipped rather than
    // overwritten.
    qint64 n = count;
    // Example: with Count 3 and sections numbered 3 and 4 present, the new section is number 5.
    while (n <= kLastExperimentNumber && m_doc->hasSection(utf8(kSectionPrefix + QString::number(n))))
        ++n;
    if (n > kLastExperimentNumber) {
        qWarning("[EXPERIMENT] no experiment number left after Count=%s", text.constData());
        if (problem)
            *problem = QStringLiteral("实验配置文件中已没有可用的实验编号（[Experiment] Count=%1），无法新建实验；"
                                      "文件保持原样，请检查：\n%2")
                           .arg(QString::fromUtf8(text))
                           .arg(QDir::toNativeSeparators(m_path));
        return false;
    }
    *section = kSectionPrefix + QString::number(n);
    return true;
}

bool ExperimentStore::nameTaken(const QByteArray &name) const
{
    // Only experiment sections are searched, and names match byte for byte, so the test is
    // case-sensitive.
    for (const auto &section : m_doc->sections()) {
        if (!isExperimentSection(section->name))
            continue;
        for (const EasyConfig::IniItem &item : section->items) {
            if (item.key == kName && item.value == name)
                return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Start-up

ExperimentStore::Result ExperimentStore::loadDefault(ExperimentSettings *settings, const QString &firstFolder)
{
    // A write still on its way must be on disk before the file is compared and read.
    finishWrites();
    Result result;
    const Loaded loaded = loadDocument(&result.problem);
    if (loaded == Loaded::Failed) {
        qWarning("加载配置文件路径错误");
        return result;
    }
    QByteArray defaultSection;
    // A missing [Default] Name is a failure, while an empty one, as in the skeleton, means no
    // experiment yet.
    if (m_doc->getStringValue(kDefault, kName, defaultSection) != IniFile::Ok) {
        qWarning("读[Default-Name] 错误");
        result.problem = QStringLiteral("实验配置文件缺少 [Default] Name，未加载实验。\n%1")
                             .arg(QDir::toNativeSeparators(m_path));
        return result;
    }
    qInfo("默认实验项目:%s", defaultSection.constData());

    if (defaultSection.isEmpty()) {
        // The first experiment.
        qInfo("创建新的工程项目目录");
        QString section;
        if (!nextSection(&section, &result.problem))
            return result;
        const QString dataFolder = firstFolder + QStringLiteral("/data");
        // A data folder that cannot be made is only logged; the experiment is still recorded.
        if (!QDir().mkpath(dataFolder))
            qWarning().noquote() << "创建实验项目目录失败, 实验项目路径:" + dataFolder;
        const QByteArray s = utf8(section);
        // Count becomes one past the section used: section number 0 gives Count 1.
        m_doc->setIntValue(kExperiment, kCount, section.mid(kSectionPrefix.size()).toInt() + 1);
        m_doc->setStringValue(kDefault, kName, s);
        m_doc->setStringValue(s, kName, "New Experiment");
        m_doc->setStringValue(s, kPath, utf8(firstFolder));
        m_doc->setStringValue(s, "IntegrationTime", "10.000");
        m_doc->setStringValue(s, "Averaging", "5");
        m_doc->setStringValue(s, "Smoothing", "3");
        for (const RangeKey &k : kRangeKeys)
            m_doc->setStringValue(s, k.key, k.firstText);
        // On a failed save neither settings nor the current section change.
        if (!saveDocument(&result.problem)) {
            qWarning("保存配置文件错误");
            return result;
        }
        ExperimentSettings first;
        first.name = QStringLiteral("New Experiment");
        first.path = firstFolder;
        first.integrationTime = 10;
        first.averaging = 5;
        first.smoothing = 3;
        // The fallbacks equal the first experiment's texts, so memory matches what was written.
        for (const RangeKey &k : kRangeKeys)
            first.*k.field = k.fallback;
        if (settings)
            *settings = first;
        m_currentSection = section;
        m_currentName = first.name;
        result.ok = true;
        result.saved = true;
        result.section = section;
        result.name = first.name;
        result.path = first.path;
        return result;
    }

    // [Default] Name holds the section name itself, not the experiment's name.
    const QString section = QString::fromUtf8(defaultSection);
    QByteArray name, path, integration, averaging, smoothing;
    const QList<QPair<const char *, QByteArray *>> required = {
        {"Name", &name}, {"Path", &path}, {"IntegrationTime", &integration},
        {"Averaging", &averaging}, {"Smoothing", &smoothing},
    };
    // All five keys must be present; the first missing one ends the load with no settings changed.
    for (const auto &[key, value] : required) {
        if (!readValue(section, key, value)) {
            qWarning("读[%s-%s] 错误", defaultSection.constData(), key);
            result.problem = QStringLiteral("实验配置文件的 [%1] 缺少 %2，未加载实验。")
                                 .arg(section, QString::fromLatin1(key));
            return result;
        }
    }
    ExperimentSettings read = settings ? *settings : ExperimentSettings();
    read.name = QString::fromUtf8(name);
    read.path = QString::fromUtf8(path);
    // Unparsable text reads as 0: an integration time of 0 means the device's own, and averaging 0
    // is raised to 1 by the clamps at registration.
    read.integrationTime = integration.toDouble();
    read.averaging = averaging.toInt(nullptr, 10);
    read.smoothing = smoothing.toInt(nullptr, 10);
    for (const RangeKey &k : kRangeKeys) {
        QByteArray text;
        if (!readValue(section, k.key, &text)) {
            qWarning("读[%s-%s] 错误", defaultSection.constData(), k.key);
            read.*k.field = k.fallback;
        } else if (k.zeroMeansDefault && text == "0") {
            read.*k.field = k.fallback;
        } else {
            read.*k.field = text.toDouble();
        }
    }
    if (settings)
        *settings = read;
    m_currentSection = section;
    m_currentName = read.name;
    result.ok = true;
    result.section = section;
    result.name = read.name;
    result.path = read.path;
    return result;
}

// ---------------------------------------------------------------------------
// One or more settings of the current experiment

ExperimentStore::Result ExperimentStore::saveSettings(const QList<QPair<QString, QString>> &items, Write write)
{
    Result result;
    // With no current experiment or no items the result is not ok and carries no problem, so
    // nothing is shown.
    if (m_currentSection.isEmpty() || items.isEmpty())
        return result;
    // A write made at once waits for earlier behind writes, so they cannot land over it later.
    if (write == Write::Now)
        finishWrites();
    // While a write is on its way the document is newer than the file.
    if (!m_writing && loadDocument(&result.problem) == Loaded::Failed) {
        qDebug("Init config path error");
        result.runtimeLine = QStringLiteral("配置文件路径错误");
        return result;
    }
    const QByteArray section = utf8(m_currentSection);
    QByteArray name, path;
    if (!readValue(m_currentSection, "Name", &name)) {
        qDebug("get [%s-Name] error", section.constData());
        result.runtimeLine = QStringLiteral("读配置文件节点[Name]错误");
        result.problem = QStringLiteral("实验配置文件中找不到当前实验 [%1]（%2），设置未保存。")
                             .arg(m_currentSection, m_currentName);
        return result;
    }
    if (!readValue(m_currentSection, "Path", &path)) {
        qDebug("get [%s-Path] error", section.constData());
        result.runtimeLine = QStringLiteral("读配置文件节点[Path]错误");
        result.problem = QStringLiteral("实验配置文件的 [%1] 缺少 Path，设置未保存。").arg(m_currentSection);
        return result;
    }
    // Guards against a hand edit that renumbered sections: keys are written only to the section
    // still named as the current experiment.
    if (name != utf8(m_currentName)) {
        // The section now holds another experiment (the file was edited).
        qWarning("[EXPERIMENT] [%s] is no longer the experiment %s; setting not stored", section.constData(),
                 qUtf8Printable(m_currentName));
        result.problem = QStringLiteral("实验配置文件中的 [%1] 已不是当前实验“%2”，设置未保存。")
                             .arg(m_currentSection, m_currentName);
        return result;
    }
    // Each save also marks this section as the default again.
    m_doc->setStringValue(kDefault, kName, section);
    for (const auto &[key, value] : items)
        m_doc->setStringValue(section, utf8(key), utf8(value));
    if (write == Write::Behind) {
        PendingText pending;
        // The text and its generation are taken now; later edits to the document do not change
        // what this write puts on disk.
        pending.text = m_doc->textToSave(&pending.generation);
        pending.result.section = m_currentSection;
        pending.result.name = m_currentName;
        pending.result.path = QString::fromUtf8(path);
        // A write still on its way is followed by this one; one that waited
        // for it is replaced (this text holds its keys as well).
        if (m_writing)
            m_next = std::move(pending);
        else
            startWrite(std::move(pending));
        // ok but not saved: the outcome comes later through m_writeFinished.
        result.ok = true;
        result.section = m_currentSection;
        result.name = m_currentName;
        result.path = QString::fromUtf8(path);
        return result;
    }
    if (!saveDocument(&result.problem)) {
        qDebug("save config error");
        result.runtimeLine = QStringLiteral("保存配置文件节点错误");
        return result;
    }
    result.ok = true;
    result.saved = true;
    result.section = m_currentSection;
    result.name = m_currentName;
    result.path = QString::fromUtf8(path);
    return result;
}

// ---------------------------------------------------------------------------
// Creating and opening

QString ExperimentStore::nameProblem(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("实验名称不能为空");
    // Leading or trailing spaces are refused outright rather than trimmed.
    if (name.front().isSpace() || name.back().isSpace())
        return QStringLiteral("实验名称不能以空格开头或结尾");
    if (name.contains(QLatin1Char('#')))
        return QStringLiteral("实验名称不能包含 #");
    if (!FileNameRules::isPortableFolderName(name))
        return QStringLiteral("实验名称不能用作文件夹名称：不能是 . 或 ..，不能包含 .. 、/ \\ : * ? \" < > | "
                              "或控制字符，不能以 . 结尾，也不能是 CON、PRN、AUX、NUL、COM1~COM9、LPT1~LPT9");
    return {};
}

QString ExperimentStore::folderProblem(const QString &folder)
{
    if (folder.isEmpty())
        return QStringLiteral("实验路径不能为空");
    if (!QDir::isAbsolutePath(folder))
        return QStringLiteral("实验路径必须是完整的文件夹路径");
    for (const QChar c : folder) {
        // Control characters are caught both by code range and by Unicode category.
        if (c == QLatin1Char('#') || c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control)
            return QStringLiteral("实验路径不能包含 # 或控制字符");
    }
    return {};
}

QString ExperimentStore::nameTakenText(const QString &name)
{
    return QStringLiteral("实验名称“%1”已存在，请换一个名称").arg(name);
}

ExperimentStore::Result ExperimentStore::create(const QString &name, const QString &folder,
                                                const Acquisition &acquisition, const ExperimentSettings &bounds)
{
    Result result;
    // The name and folder are checked before any wait or reload, so bad input touches neither file
    // nor folders.
    result.problem = nameProblem(name);
    if (result.problem.isEmpty())
        result.problem = folderProblem(folder);
    if (!result.problem.isEmpty())
        return result;

    finishWrites();
    if (loadDocument(&result.problem) == Loaded::Failed) {
        qDebug("Init config path error");
        return result;
    }
    int count = 0;
    // Count must read as an integer here; the skeleton's "0" does, so a first experiment can be
    // created.
    if (m_doc->getIntValue(kExperiment, kCount, count) != IniFile::Ok) {
        qDebug("read [Experiment-Count] error");
        result.problem = QStringLiteral("实验配置文件缺少 [Experiment] Count，无法新建实验。\n%1")
                             .arg(QDir::toNativeSeparators(m_path));
        return result;
    }
    const QByteArray utf8Name = utf8(name);
    if (nameTaken(utf8Name)) {
        result.problem = nameTakenText(name);
        return result;
    }
    QString section;
    // nextSection reads Count again as text, with its own range checks.
    if (!nextSection(&section, &result.problem))
        return result;

    // The folder lies directly in the chosen one: the name is one portable
    // folder name.
    const QString experimentFolder = QDir::cleanPath(folder + QLatin1Char('/') + name);
    QDir parent(QDir::cleanPath(folder));
    // An existing folder of that name is reused, and only a folder made here is removed on
    // failure.
    const bool existed = QFileInfo(experimentFolder).isDir();
    if (!existed && !parent.mkdir(name)) {
        result.problem = QStringLiteral("创建文件夹失败");
        return result;
    }
    QDir experimentDir(experimentFolder);
    // QDir::mkdir fails when data already exists, so a reused folder that already has one is
    // refused.
    if (!experimentDir.mkdir(QStringLiteral("data"))) {
        if (!existed)
            parent.rmdir(name);
        result.problem = QStringLiteral("创建数据文件夹失败");
        return result;
    }

    const QByteArray s = utf8(section);
    m_doc->setStringValue(s, kName, utf8Name);
    m_doc->setStringValue(s, kPath, utf8(experimentFolder));
    m_doc->setStringValue(kDefault, kName, s);
    // Count follows the section actually used, not the old Count: section 5 gives Count 6.
    m_doc->setIntValue(kExperiment, kCount, section.mid(kSectionPrefix.size()).toInt() + 1);
    m_doc->setStringValue(s, "IntegrationTime", integrationText(acquisition.integrationTimeMs));
    m_doc->setIntValue(s, "Averaging", acquisition.averaging);
    m_doc->setIntValue(s, "Smoothing", acquisition.smoothing);
    // The bounds come from the experiment loaded at start-up, written with three decimals.
    for (const RangeKey &k : kRangeKeys)
        m_doc->setStringValue(s, k.key, boundText(bounds.*k.field));
    if (!saveDocument(&result.problem)) {
        qDebug("save config error");
        // Folders made for an experiment that was not recorded go again.
        experimentDir.rmdir(QStringLiteral("data"));
        if (!existed)
            parent.rmdir(name);
        return result;
    }
    m_currentSection = section;
    m_currentName = name;
    result.ok = true;
    result.saved = true;
    result.section = section;
    result.name = name;
    result.path = experimentFolder;
    return result;
}

ExperimentStore::Result ExperimentStore::open(const QString &name)
{
    finishWrites();
    Result result;
    if (loadDocument(&result.problem) == Loaded::Failed) {
        qDebug("Init config path error");
        return result;
    }
    const QByteArray wanted = utf8(name);
    QList<QByteArray> sections;
    m_doc->getSections(sections);
    QByteArray matchSection, matchName, matchPath;
    // Every experiment section must have Name and Path: one without them ends the open, even if it
    // is not the wanted one.
    for (const QByteArray &section : sections) {
        if (!isExperimentSection(section))
            continue;
        QByteArray sectionName, sectionPath;
        if (m_doc->getStringValue(section, kName, sectionName) != IniFile::Ok) {
            qDebug("get [%s-Name] error", section.constData());
            result.runtimeLine = QStringLiteral("打开实验项目名称错误");
            result.problem = QStringLiteral("实验配置文件的 [%1] 缺少 Name，无法打开实验。")
                                 .arg(QString::fromUtf8(section));
            return result;
        }
        if (m_doc->getStringValue(section, kPath, sectionPath) != IniFile::Ok) {
            qDebug("get [%s-Path] error", section.constData());
            result.runtimeLine = QStringLiteral("打开实验项目路径错误");
            result.problem = QStringLiteral("实验配置文件的 [%1] 缺少 Path，无法打开实验。")
                                 .arg(QString::fromUtf8(section));
            return result;
        }
        // With several experiments of one name, the last one is opened.
        if (sectionName == wanted) {
            matchSection = section;
            matchName = sectionName;
            matchPath = sectionPath;
        }
    }
    // An unknown name returns not ok with no problem text, so the caller shows no box.
    if (matchSection.isEmpty())
        return result;
    // The choice is saved at once, so the file names the opened experiment as default.
    m_doc->setStringValue(kDefault, kName, matchSection);
    if (!saveDocument(&result.problem)) {
        qDebug("save config error");
        result.runtimeLine = QStringLiteral("保存实验项目错误");
        return result;
    }
    m_currentSection = QString::fromUtf8(matchSection);
    m_currentName = QString::fromUtf8(matchName);
    result.ok = true;
    result.saved = true;
    result.section = m_currentSection;
    result.name = m_currentName;
    result.path = QString::fromUtf8(matchPath);
    return result;
}

// ---------------------------------------------------------------------------
// Reading only

ExperimentStore::Listing ExperimentStore::list()
{
    finishWrites();
    Listing listing;
    // A missing sys.conf lists as the empty skeleton: no experiment yet.
    if (loadDocument(&listing.problem) == Loaded::Failed) {
        qDebug("Init config path error");
        return listing;
    }
    QByteArray defaultSection;
    if (m_doc->getStringValue(kDefault, kName, defaultSection) != IniFile::Ok) {
        qDebug("get [Default-Name] error");
        return listing;
    }
    if (defaultSection.isEmpty()) {
        qDebug("no experiment found");
        return listing;
    }
    auto readRow = [this](const QByteArray &section, Row *row) {
        QByteArray name, path;
        if (m_doc->getStringValue(section, kName, name) != IniFile::Ok) {
            qDebug("get [%s-Name] error", section.constData());
            return false;
        }
        if (m_doc->getStringValue(section, kPath, path) != IniFile::Ok) {
            qDebug("get [%s-Path] error", section.constData());
            return false;
        }
        row->section = QString::fromUtf8(section);
        row->name = QString::fromUtf8(name);
        row->path = QString::fromUtf8(path);
        return true;
    };
    Row current;
    // The current experiment is always the first row; if it cannot be read, the listing is empty.
    if (!readRow(defaultSection, &current))
        return listing;
    current.current = true;
    listing.rows.append(current);

    QByteArray count;
    // Count is only checked to exist; rows are found by section name.
    if (m_doc->getStringValue(kExperiment, kCount, count) != IniFile::Ok) {
        qDebug("get [Experiment-Count] error");
        return listing;
    }
    QList<QByteArray> sections;
    m_doc->getSections(sections);
    for (const QByteArray &section : sections) {
        // Every experiment section other than the default is listed, in the document's order; one
        // unreadable section stops the listing short, with complete still false.
        if (!isExperimentSection(section) || section == defaultSection)
            continue;
        Row row;
        if (!readRow(section, &row))
            return listing;
        listing.rows.append(row);
    }
    listing.complete = true;
    return listing;
}

bool ExperimentStore::hasExperimentNamed(const QString &name)
{
    finishWrites();
    // The document is not reset to a skeleton here: a missing or unparsable file gives false.
    if (m_doc->loadIfChanged(utf8(m_path)) != IniFile::Ok)
        return false;
    return nameTaken(utf8(name));
}
