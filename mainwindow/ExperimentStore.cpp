#include "mainwindow/ExperimentStore.h"

#include "dialogs/FileNameRules.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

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
    double ExperimentSettings::*field;
    double fallback;
    const char *firstText;   // the first experiment's text
    bool zeroMeansDefault;
};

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
    return QByteArray::number(ms, 'g', 6);
}

QByteArray boundText(double value)
{
    return QByteArray::number(value, 'f', 3);
}

QString unreadableText(const QString &path, const QByteArray &reason)
{
    return QStringLiteral("无法读取实验配置文件：\n%1\n（%2）\n\n实验设置未读取，文件保持原样。")
        .arg(QDir::toNativeSeparators(path), QString::fromUtf8(reason));
}

QString unparsableText(const QString &path, const QByteArray &reason)
{
    return QStringLiteral("实验配置文件格式错误，无法完整读取：\n%1\n（%2）\n\n"
                          "为免丢失其中的实验，程序不会改写该文件；请检查并修复它。")
        .arg(QDir::toNativeSeparators(path), QString::fromUtf8(reason));
}

} // namespace

ExperimentStore::ExperimentStore(const QString &sysConfPath, std::shared_ptr<EasyConfig::IniFile> document)
    : m_path(sysConfPath)
    , m_doc(std::move(document))
{
}

void ExperimentStore::clearCurrent()
{
    m_currentSection.clear();
    m_currentName.clear();
}

ExperimentStore::Loaded ExperimentStore::loadDocument(QString *problem)
{
    const int rc = m_doc->load(utf8(m_path));
    const QFileInfo file(m_path);
    if (rc == IniFile::OpenFailed && !file.exists()) {
        // No sys.conf yet: start from an empty one.
        m_doc->release();
        m_doc->setStringValue(kExperiment, kCount, "0");
        m_doc->setStringValue(kDefault, kName, QByteArray());
        qInfo().noquote() << "[EXPERIMENT] no sys.conf yet:" << m_path;
        return Loaded::Skeleton;
    }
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

bool ExperimentStore::saveDocument(QString *problem)
{
    // The config folder normally exists from start-up on; a first sys.conf
    // makes it when it does not.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    if (m_doc->saveAs(utf8(m_path)) == IniFile::Ok) {
        ++m_writeCount;
        return true;
    }
    const QString reason = QString::fromUtf8(m_doc->errorText());
    qWarning().noquote() << "[EXPERIMENT]" << reason;
    if (problem)
        *problem = QStringLiteral("无法保存实验配置文件：\n%1\n（%2）").arg(QDir::toNativeSeparators(m_path), reason);
    return false;
}

bool ExperimentStore::readValue(const QString &section, const char *key, QByteArray *value)
{
    return m_doc->getStringValue(utf8(section), QByteArray(key), *value) == IniFile::Ok;
}

QString ExperimentStore::freeSection() const
{
    // Count names the next section; one that exists already (a hand-edited
    // file) is skipped rather than overwritten.
    int n = 0;
    m_doc->getIntValue(kExperiment, kCount, n);
    n = std::max(n, 0);
    QList<QByteArray> sections;
    m_doc->getSections(sections);
    while (sections.contains(utf8(kSectionPrefix + QString::number(n))))
        ++n;
    return kSectionPrefix + QString::number(n);
}

bool ExperimentStore::nameTaken(const QByteArray &name) const
{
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
    Result result;
    const Loaded loaded = loadDocument(&result.problem);
    if (loaded == Loaded::Failed) {
        qWarning("加载配置文件路径错误");
        return result;
    }
    QByteArray defaultSection;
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
        const QString section = freeSection();
        const QString dataFolder = firstFolder + QStringLiteral("/data");
        if (!QDir().mkpath(dataFolder))
            qWarning().noquote() << "创建实验项目目录失败, 实验项目路径:" + dataFolder;
        const QByteArray s = utf8(section);
        m_doc->setIntValue(kExperiment, kCount, section.mid(kSectionPrefix.size()).toInt() + 1);
        m_doc->setStringValue(kDefault, kName, s);
        m_doc->setStringValue(s, kName, "New Experiment");
        m_doc->setStringValue(s, kPath, utf8(firstFolder));
        m_doc->setStringValue(s, "IntegrationTime", "10.000");
        m_doc->setStringValue(s, "Averaging", "5");
        m_doc->setStringValue(s, "Smoothing", "3");
        for (const RangeKey &k : kRangeKeys)
            m_doc->setStringValue(s, k.key, k.firstText);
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

    const QString section = QString::fromUtf8(defaultSection);
    QByteArray name, path, integration, averaging, smoothing;
    const QList<QPair<const char *, QByteArray *>> required = {
        {"Name", &name}, {"Path", &path}, {"IntegrationTime", &integration},
        {"Averaging", &averaging}, {"Smoothing", &smoothing},
    };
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

ExperimentStore::Result ExperimentStore::saveSettings(const QList<QPair<QString, QString>> &items)
{
    Result result;
    if (m_currentSection.isEmpty() || items.isEmpty())
        return result;
    if (loadDocument(&result.problem) == Loaded::Failed) {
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
    if (name != utf8(m_currentName)) {
        // The section now holds another experiment (the file was edited).
        qWarning("[EXPERIMENT] [%s] is no longer the experiment %s; setting not stored", section.constData(),
                 qUtf8Printable(m_currentName));
        result.problem = QStringLiteral("实验配置文件中的 [%1] 已不是当前实验“%2”，设置未保存。")
                             .arg(m_currentSection, m_currentName);
        return result;
    }
    m_doc->setStringValue(kDefault, kName, section);
    for (const auto &[key, value] : items)
        m_doc->setStringValue(section, utf8(key), utf8(value));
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
    result.problem = nameProblem(name);
    if (result.problem.isEmpty())
        result.problem = folderProblem(folder);
    if (!result.problem.isEmpty())
        return result;

    if (loadDocument(&result.problem) == Loaded::Failed) {
        qDebug("Init config path error");
        return result;
    }
    int count = 0;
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

    // The folder lies directly in the chosen one: the name is one portable
    // folder name.
    const QString experimentFolder = QDir::cleanPath(folder + QLatin1Char('/') + name);
    QDir parent(QDir::cleanPath(folder));
    const bool existed = QFileInfo(experimentFolder).isDir();
    if (!existed && !parent.mkdir(name)) {
        result.problem = QStringLiteral("创建文件夹失败");
        return result;
    }
    QDir experimentDir(experimentFolder);
    if (!experimentDir.mkdir(QStringLiteral("data"))) {
        if (!existed)
            parent.rmdir(name);
        result.problem = QStringLiteral("创建数据文件夹失败");
        return result;
    }

    const QString section = freeSection();
    const QByteArray s = utf8(section);
    m_doc->setStringValue(s, kName, utf8Name);
    m_doc->setStringValue(s, kPath, utf8(experimentFolder));
    m_doc->setStringValue(kDefault, kName, s);
    m_doc->setIntValue(kExperiment, kCount, section.mid(kSectionPrefix.size()).toInt() + 1);
    m_doc->setStringValue(s, "IntegrationTime", integrationText(acquisition.integrationTimeMs));
    m_doc->setIntValue(s, "Averaging", acquisition.averaging);
    m_doc->setIntValue(s, "Smoothing", acquisition.smoothing);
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
    Result result;
    if (loadDocument(&result.problem) == Loaded::Failed) {
        qDebug("Init config path error");
        return result;
    }
    const QByteArray wanted = utf8(name);
    QList<QByteArray> sections;
    m_doc->getSections(sections);
    QByteArray matchSection, matchName, matchPath;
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
    if (matchSection.isEmpty())
        return result;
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
    if (!readRow(defaultSection, &current))
        return listing;
    current.current = true;
    listing.rows.append(current);

    QByteArray count;
    if (m_doc->getStringValue(kExperiment, kCount, count) != IniFile::Ok) {
        qDebug("get [Experiment-Count] error");
        return listing;
    }
    QList<QByteArray> sections;
    m_doc->getSections(sections);
    for (const QByteArray &section : sections) {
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
    if (m_doc->load(utf8(m_path)) != IniFile::Ok)
        return false;
    return nameTaken(utf8(name));
}
