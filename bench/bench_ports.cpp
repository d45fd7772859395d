// The instrument ports against the simulator process (sim/ line transport,
// orv_linesim beside the benchmark):
//  - reply latency after arrival: from the moment the simulator writes a
//    reply (its log's time stamp, CLOCK_MONOTONIC like ours) to the moment
//    the port's read hands it to the caller; the simulator takes 3 ms per
//    answer, so every reply arrives while the read is already waiting.
//    Goal: within 2 ms.
//  - a 2000-line exchange (write one line, read its answer) over the
//    pseudo-terminal, through ComPort and through a bare poll()/read() client
//    on the same terminal, which is as fast as the simulator can be asked;
//    once with instant answers and once with 0.5 ms per answer.
#include "ports/ComPort.h"
#include "ports/UsbPort.h"
#include "tests/support/SimProcess.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

double monotonicSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A simulator per set of fault rules, started on first use.
SimProcess &simulator(const QStringList &faults)
{
    static std::map<QString, std::unique_ptr<SimProcess>> running;
    auto &slot = running[faults.join(QLatin1Char('|'))];
    if (!slot) {
        SimProcess::Options o;
        o.faults = faults;
        slot = std::make_unique<SimProcess>(o);
        if (!slot->start())
            qFatal("simulator: %s", qPrintable(slot->errorString()));
    }
    return *slot;
}

// The times the simulator wrote its replies on `link`, from the n-th reply on.
std::vector<double> replyTimes(const SimProcess &sim, const QString &link, size_t skip)
{
    std::vector<double> out;
    for (const SimProcess::LogEntry &e : sim.log())
        if (e.direction == '>' && e.link == link)
            out.push_back(e.time);
    out.erase(out.begin(), out.begin() + static_cast<long>(std::min(skip, out.size())));
    return out;
}

void reportLatency(benchmark::State &state, std::vector<double> latencies)
{
    if (latencies.empty()) {
        state.SkipWithError("no replies matched");
        return;
    }
    std::sort(latencies.begin(), latencies.end());
    double sum = 0;
    for (double v : latencies)
        sum += v;
    state.counters["mean_us"] = sum / latencies.size() * 1e6;
    state.counters["p50_us"] = latencies[latencies.size() / 2] * 1e6;
    state.counters["p99_us"] = latencies[latencies.size() * 99 / 100] * 1e6;
    state.counters["max_us"] = latencies.back() * 1e6;
}

// Asks `iterations` times and returns, per reply, the time from the
// simulator's write to the read handing it over.
std::vector<double> measureLatency(benchmark::State &state, CommPortBase &port, const SimProcess &sim)
{
    std::vector<double> handed;
    char buf[64];
    for (auto _ : state) {
        port.write("ECHO 1.23456789E-03\n", 20);
        const int n = port.read(buf, sizeof buf, 2000);
        handed.push_back(monotonicSeconds());
        if (n <= 0)
            state.SkipWithError("no reply");
    }
    // The port's link is the one that received the last line; its replies
    // are the last ones it was sent.
    QString link;
    for (const SimProcess::LogEntry &e : sim.log())
        if (e.direction == '<')
            link = e.link;
    std::vector<double> sent = replyTimes(sim, link, 0);
    if (sent.size() > handed.size())
        sent.erase(sent.begin(), sent.end() - static_cast<long>(handed.size()));
    std::vector<double> latencies;
    for (size_t i = 0; i < std::min(sent.size(), handed.size()); ++i)
        latencies.push_back(handed[i] - sent[i]);
    return latencies;
}

void BM_ReplyLatency_ComPort(benchmark::State &state)
{
    SimProcess &sim = simulator({QStringLiteral("delay:3 *")});
    qputenv("ORVANTA_SERIAL_MAP", ("COM7=" + sim.ptyLink()).toUtf8());
    ComPort port;
    if (!port.open("COM7", 115200)) {
        state.SkipWithError(qPrintable(port.lastError()));
        return;
    }
    port.setTerminalChar(true, '\n');
    reportLatency(state, measureLatency(state, port, sim));
}
BENCHMARK(BM_ReplyLatency_ComPort)->Iterations(500)->Unit(benchmark::kMillisecond);

void BM_ReplyLatency_UsbPort(benchmark::State &state)
{
    SimProcess &sim = simulator({QStringLiteral("delay:3 *")});
    qputenv("ORVANTA_VISA_MAP", ("USB0::0x05E6::0x2450::04400001::INSTR=" + sim.socketResource()).toUtf8());
    UsbPort port;
    if (!port.open("USB0::0x05E6::0x2450::04400001::INSTR", 0)) {
        state.SkipWithError(qPrintable(port.lastStatusText()));
        return;
    }
    reportLatency(state, measureLatency(state, port, sim));
}
BENCHMARK(BM_ReplyLatency_UsbPort)->Iterations(500)->Unit(benchmark::kMillisecond);

constexpr int kLines = 2000;

QStringList answerTime(int microseconds)
{
    if (microseconds == 0)
        return {};
    return {QStringLiteral("delay:%1 *").arg(microseconds / 1000.0)};
}

// 2000 lines through ComPort in line mode.
void BM_Exchange2000_ComPort(benchmark::State &state)
{
    SimProcess &sim = simulator(answerTime(static_cast<int>(state.range(0))));
    qputenv("ORVANTA_SERIAL_MAP", ("COM7=" + sim.ptyLink()).toUtf8());
    ComPort port;
    if (!port.open("COM7", 115200)) {
        state.SkipWithError(qPrintable(port.lastError()));
        return;
    }
    port.setTerminalChar(true, '\n');
    char buf[64];
    for (auto _ : state) {
        for (int i = 0; i < kLines; ++i) {
            port.write("ECHO 1.23456789E-03\n", 20);
            if (port.read(buf, sizeof buf, 2000) <= 0) {
                state.SkipWithError("no reply");
                return;
            }
        }
    }
    state.counters["lines_per_s"] = benchmark::Counter(double(kLines) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["us_per_line"] =
        benchmark::Counter(double(kLines) * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Exchange2000_ComPort)->Arg(0)->Arg(500)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same exchange with nothing but poll() and read() on the terminal: the
// rate at which the simulator answers.
void BM_Exchange2000_BareClient(benchmark::State &state)
{
    SimProcess &sim = simulator(answerTime(static_cast<int>(state.range(0))));
    const int fd = ::open(sim.ptyLink().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    if (fd < 0) {
        state.SkipWithError("cannot open the terminal");
        return;
    }
    char buf[256];
    for (auto _ : state) {
        for (int i = 0; i < kLines; ++i) {
            if (::write(fd, "ECHO 1.23456789E-03\n", 20) != 20) {
                state.SkipWithError("write failed");
                break;
            }
            size_t have = 0;
            while (have == 0 || buf[have - 1] != '\n') {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 2000) <= 0)
                    break;
                const ssize_t n = ::read(fd, buf + have, sizeof buf - have);
                if (n <= 0)
                    break;
                have += static_cast<size_t>(n);
            }
        }
    }
    ::close(fd);
    state.counters["lines_per_s"] = benchmark::Counter(double(kLines) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["us_per_line"] =
        benchmark::Counter(double(kLines) * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Exchange2000_BareClient)->Arg(0)->Arg(500)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("ORVANTA_PORTS_CONFIG", dir.filePath(QStringLiteral("none.ini")).toUtf8());
    qputenv("ORVANTA_SERIAL_AUTOSCAN", "0");
    qputenv("ORVANTA_VISA_AUTOSCAN", "0");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
