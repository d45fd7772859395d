/*
 * Gives a test a simulated bench stored in one state file per process, and points the simulation's
 * environment variables at it. The constructor saves the three variables before touching them. It
 * then creates the state, exports the variables only once the state exists, and loads the luminous
 * table. The destructor stops the drive and puts each variable back as it was. The remaining
 * methods read a snapshot and hand its parameters and age to the simbench model functions.
 */
#include "tests/support/VirtualBench.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// One state file per process, in a folder removed when the process ends.
QString processBenchPath()
{
    // Created on the first call and shared by every bench of the process. An empty path means the
    // temporary folder could not be made.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/orv-bench-XXXXXX"));
    return dir.isValid() ? dir.filePath(QStringLiteral("bench.state")) : QString();
}

// Kept in the same order as m_saved, which the constructor and destructor walk by index.
const char *const kVariables[3] = {simbench::kBenchEnvironmentVariable, "ORVANTA_SIM_VELTRIX_SOURCE",
                                   "ORVANTA_SIM_OCEAN_SOURCE"};

} // namespace

VirtualBench::VirtualBench(const simbench::BenchParameters &parameters)
{
    // The values are saved before any early return, so the destructor always has something to
    // restore, even for a bench that failed.
    for (int i = 0; i < 3; ++i) {
        m_saved[i].name = kVariables[i];
        m_saved[i].had = qEnvironmentVariableIsSet(kVariables[i]);
        m_saved[i].value = qgetenv(kVariables[i]);
    }
    const QString path = processBenchPath();
    if (path.isEmpty()) {
        m_error = QStringLiteral("no temporary folder for the bench");
        return;
    }
    std::string error;
    m_state = simbench::BenchState::create(QFile::encodeName(path).toStdString(), parameters, &error);
    if (!m_state) {
        m_error = QString::fromStdString(error);
        return;
    }
    // Reached only after the state exists, so a failed bench leaves the environment untouched.
    qputenv(simbench::kBenchEnvironmentVariable, QFile::encodeName(path));
    qputenv("ORVANTA_SIM_VELTRIX_SOURCE", "bench");
    qputenv("ORVANTA_SIM_OCEAN_SOURCE", "bench");

    const QString table = QCoreApplication::applicationDirPath() + QStringLiteral("/config/luminous efficiency.csv");
    // Without the table the bench works all the same; its luminances are NaN.
    if (!simbench::readLuminousTable(QFile::encodeName(table).toStdString(), &m_luminous, &error))
        qWarning("VirtualBench: %s", error.c_str());
}

VirtualBench::~VirtualBench()
{
    // Drive is set back to zero before the bench ends, so the shared state file does not keep a
    // current flowing into the next user of the file.
    if (m_state)
        m_state->setDrive(0, 0);
    for (const Saved &saved : m_saved) {
        if (saved.had)
            qputenv(saved.name.constData(), saved.value);
        else
            qunsetenv(saved.name.constData());
    }
}

QString VirtualBench::statePath() const
{
    return m_state ? QFile::decodeName(QByteArray::fromStdString(m_state->path())) : QString();
}

bool VirtualBench::setAcceleration(double ageSecondsPerSecond)
{
    simbench::BenchParameters p = parameters();
    p.acceleration = ageSecondsPerSecond;
    return m_state->setParameters(p, nullptr);
}

simbench::BenchTruth VirtualBench::truthAt(double amps) const
{
    const simbench::BenchSnapshot s = snapshot();
    // An empty table is passed as null, which benchTruth receives in place of a table.
    return simbench::benchTruth(s.parameters, amps, s.ageSeconds, m_luminous.empty() ? nullptr : &m_luminous);
}

double VirtualBench::lifetimeSeconds(double fraction, double amps, double fromAgeSeconds) const
{
    return simbench::lifetimeSecondsFrom(parameters(), fraction, amps, fromAgeSeconds);
}
