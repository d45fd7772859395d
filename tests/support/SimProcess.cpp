/*
 * Drives one simulator child process for a test: start() launches it in a fresh temporary folder
 * and reads its READY line for the pseudo-terminal path and TCP port, and each control call then
 * trades one line on its stdin for one reply line on its stdout. What the simulator saw is read
 * back from its log file, parsed anew on every call. drain() joins socket state from /proc with a
 * drain control command, and ScopedEnv saves and restores one environment variable around a scope.
 */
#include "tests/support/SimProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace {

QByteArray unescapeLog(const QByteArray &text)
{
    QByteArray out;
    for (int i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\\' || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        const char n = text[++i];
        if (n == 'r')
            out += '\r';
        else if (n == 'n')
            out += '\n';
        else if (n == 't')
            out += '\t';
        else if (n == '\\')
            out += '\\';
        else if (n == 'x' && i + 2 < text.size()) {
            out += static_cast<char>(text.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
        } else {
            out += '\\';
            out += n;
        }
    }
    return out;
}

} // namespace

SimProcess::SimProcess() : SimProcess(Options{}) {}

SimProcess::SimProcess(const Options &options) : m_options(options) {}

SimProcess::~SimProcess()
{
    stop();
}

bool SimProcess::start(int timeoutMs)
{
    // Any earlier run is stopped and a new temporary folder made, so the log, pty link and
    // buffered stdout of one run never mix with another's.
    stop();
    m_error.clear();
    m_stdout.clear();
    m_dir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    QString program = m_options.program;
    // A bare name is resolved against the test executable's folder.
    if (!program.contains(QLatin1Char('/')))
        program = QCoreApplication::applicationDirPath() + QLatin1Char('/') + program;
    m_logPath = m_dir->filePath(QStringLiteral("received.log"));
    QStringList args{QStringLiteral("--log"), m_logPath};
    if (m_options.pty) {
        m_ptyLink = m_dir->filePath(QStringLiteral("tty"));
        args << QStringLiteral("--pty-link") << m_ptyLink;
    }
    // Port 0 lets the simulator choose its port; the chosen one comes back in the READY line.
    if (m_options.tcp)
        args << QStringLiteral("--tcp") << QStringLiteral("0");
    for (const QString &f : m_options.faults)
        args << QStringLiteral("--fault") << f;
    for (const QString &s : m_options.settings)
        args << QStringLiteral("--set") << s;
    args << m_options.extraArgs;

    m_process = std::make_unique<QProcess>();
    // Only stdout is read here, for the ready line and control replies; the child's stderr goes to
    // the test's own.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(program, args);
    if (!m_process->waitForStarted(timeoutMs)) {
        m_error = QStringLiteral("%1 did not start: %2").arg(program, m_process->errorString());
        m_process.reset();
        return false;
    }
    m_pid = m_process->processId();
    const QString ready = readLine(timeoutMs);
    if (!ready.startsWith(QLatin1String("READY"))) {
        m_error = QStringLiteral("%1 did not become ready (%2)").arg(program, ready);
        stop();
        return false;
    }
    // Parses key=value words, e.g. "READY pty=/dev/pts/5 tcp=40123" sets m_ptyPath to /dev/pts/5
    // and m_tcpPort to 40123; words without '=' such as READY are skipped.
    for (const QString &field : ready.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const int eq = field.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString key = field.left(eq);
        const QString value = field.mid(eq + 1);
        if (key == QLatin1String("pty"))
            m_ptyPath = value;
        else if (key == QLatin1String("tcp"))
            m_tcpPort = static_cast<quint16>(value.toUInt());
    }
    return true;
}

bool SimProcess::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

QString SimProcess::socketResource() const
{
    return QStringLiteral("TCPIP0::127.0.0.1::%1::SOCKET").arg(m_tcpPort);
}

// Returns one trimmed line from the buffered stdout, keeping bytes after its newline for the next
// call; empty when the deadline passes or the process ends first.
QString SimProcess::readLine(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const int nl = m_stdout.indexOf('\n');
        if (nl >= 0) {
            const QString line = QString::fromUtf8(m_stdout.left(nl)).trimmed();
            m_stdout.remove(0, nl + 1);
            return line;
        }
        if (!m_process || deadline.hasExpired())
            return {};
        if (m_process->waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime()))))
            m_stdout += m_process->readAllStandardOutput();
        else if (m_process->state() != QProcess::Running)
            return {};
    }
}

// The reply is whatever line stdout yields next, so replies pair with commands only by order;
// empty without a running process.
QString SimProcess::control(const QString &line, int timeoutMs)
{
    if (!isRunning())
        return {};
    m_process->write(line.toUtf8() + '\n');
    m_process->waitForBytesWritten(timeoutMs);
    return readLine(timeoutMs);
}

bool SimProcess::closeLinks(const QString &which)
{
    // With `which` empty the command "close " is trimmed to "close".
    return control(QStringLiteral("close %1").arg(which).trimmed()).startsWith(QLatin1String("OK"));
}

bool SimProcess::reopenPty()
{
    const QString reply = control(QStringLiteral("reopen"));
    if (!reply.startsWith(QLatin1String("OK pty=")))
        return false;
    // Drops the 7 characters of "OK pty=", leaving the new device path.
    m_ptyPath = reply.mid(7);
    return true;
}

bool SimProcess::sendUnasked(const QString &escapedBytes)
{
    return control(QStringLiteral("send ") + escapedBytes).startsWith(QLatin1String("OK"));
}

// The whole log file is read on each call; a missing or unreadable file gives an empty list.
QList<SimProcess::LogEntry> SimProcess::log() const
{
    QList<LogEntry> out;
    QFile f(m_logPath);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // "<time> <link> <direction> <text>"
        const int a = line.indexOf(' ');
        const int b = a < 0 ? -1 : line.indexOf(' ', a + 1);
        // Needs two spaces and a direction character after the second, which also drops the empty
        // piece after the final newline. For "12.5 pty < *IDN?": a = 4, b = 8, direction '<', text
        // from index 11, "*IDN?".
        if (b < 0 || b + 2 > line.size())
            continue;
        LogEntry e;
        e.time = line.left(a).toDouble();
        e.link = QString::fromUtf8(line.mid(a + 1, b - a - 1));
        e.direction = line[b + 1];
        e.text = unescapeLog(line.mid(b + 3));
        out.append(e);
    }
    return out;
}

QStringList SimProcess::received(const QString &link) const
{
    QStringList out;
    for (const LogEntry &e : log())
        if (e.direction == '<' && (link.isEmpty() || e.link == link))
            out << QString::fromUtf8(e.text);
    return out;
}

QStringList SimProcess::events(const QString &prefix) const
{
    QStringList out;
    for (const LogEntry &e : log()) {
        const QString text = QString::fromUtf8(e.text);
        if (e.direction == '*' && text.startsWith(prefix))
            out << text;
    }
    return out;
}

bool SimProcess::waitForReceived(int count, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    // Polls the log file every 5 ms without running an event loop, counting received lines on all
    // links.
    while (received().size() < count) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(5);
    }
    return true;
}

namespace {

// For each of this process's TCP connections to 127.0.0.1:`port`: the bytes
// written that the peer's kernel has not acknowledged yet.
QList<int> ownUnacknowledgedTo(quint16 port)
{
    QList<int> out;
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return out;
    while (const dirent *entry = ::readdir(dir)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Descriptor names that are not plain numbers, and the directory's own descriptor, are
        // skipped.
        if (end == entry->d_name || *end != '\0' || fd == ::dirfd(dir))
            continue;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(int(fd), reinterpret_cast<sockaddr *>(&peer), &length) != 0 || peer.sin_family != AF_INET
            || ntohs(peer.sin_port) != port || peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK))
            continue;
        int unacknowledged = 0;
        if (::ioctl(int(fd), SIOCOUTQ, &unacknowledged) == 0)
            out.append(unacknowledged);
    }
    ::closedir(dir);
    return out;
}

// The client ports of the connections to 127.0.0.1:`port` that their
// owner, this process or another, still holds open (established).
QList<quint16> openClientPortsTo(quint16 port)
{
    QList<quint16> out;
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return out;
    // The table gives addresses and ports in hex, so the server end is matched as 0100007F plus
    // the port in four upper-case digits, e.g. port 5025 becomes 0100007F:13A1.
    const QByteArray server = "0100007F:" + QByteArray::number(port, 16).rightJustified(4, '0').toUpper();
    // "sl local_address rem_address st tx_queue:rx_queue ..."
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Column 2 is the remote (server) end and column 3 the state, 01 being established; the
        // port after the colon of column 1 is the client's.
        if (fields.size() > 3 && fields.at(2) == server && fields.at(3) == "01")
            out.append(static_cast<quint16>(fields.at(1).mid(fields.at(1).indexOf(':') + 1).toUShort(nullptr, 16)));
    }
    return out;
}

} // namespace

bool SimProcess::drain(int timeoutMs)
{
    // A returned write to the pseudo-terminal is what the simulator's next
    // read of it takes in, so asking it to read its links is enough there.
    // On TCP the bytes are the simulator's once its kernel has acknowledged
    // them; a connection its client has closed is done once the simulator
    // has read its end (and so everything before it).
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const QList<int> unacknowledged = m_tcpPort ? ownUnacknowledgedTo(m_tcpPort) : QList<int>();
        // The simulator is asked to drain only once no own connection has unacknowledged bytes; an
        // empty list (no TCP port or no connection) passes at once.
        if (std::all_of(unacknowledged.begin(), unacknowledged.end(), [](int n) { return n == 0; })) {
            const QString reply = control(QStringLiteral("drain"), int(qMax<qint64>(1, deadline.remainingTime())));
            if (!reply.startsWith(QLatin1String("OK")))
                return false;
            const QList<quint16> held = openClientPortsTo(m_tcpPort);
            bool closing = false;
            // Each reply word with a colon names a link and its client port; a port no longer
            // established in the table means its client closed but the simulator has not yet read
            // that end, so the loop goes round again. Words without a colon are ignored.
            for (const QString &link : reply.mid(2).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                const int colon = link.indexOf(QLatin1Char(':'));
                closing = closing || (colon >= 0 && !held.contains(link.mid(colon + 1).toUShort()));
            }
            if (!closing)
                return true;
        }
        if (deadline.hasExpired())
            return false;
        QThread::msleep(2);
    }
}

bool SimProcess::stop(int timeoutMs)
{
    if (!m_process)
        return true;
    if (m_process->state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(m_process->processId()), SIGTERM);
        if (!m_process->waitForFinished(timeoutMs)) {
            m_process->kill();
            m_process->waitForFinished(timeoutMs);
        }
    }
    const bool gone = m_process->state() == QProcess::NotRunning;
    // The QProcess is discarded either way, so a later call returns true even if the child
    // survived.
    m_process.reset();
    return gone;
}

ScopedEnv::ScopedEnv(const char *name, const QString &value) : m_name(name)
{
    // Whether the variable was set is kept apart from its value, so one that was unset is unset
    // again rather than left empty.
    m_had = qEnvironmentVariableIsSet(name);
    m_old = qgetenv(name);
    qputenv(name, value.toUtf8());
}

ScopedEnv::~ScopedEnv()
{
    if (m_had)
        qputenv(m_name.constData(), m_old);
    else
        qunsetenv(m_name.constData());
}
