// The composite backend: merging, unique keys, forwarding, with scripted
// vendor backends and with two real driver-library backends.

#include "spectrometer/CompositeSpectrometerBackend.h"
#include "tests/support/LogCapture.h"
#include "tests/sim/SimLibraryCopy.h"
#include "tests/support/TestMain.h"
#include "spectrometer/VeltrixDirectSpectrometerBackend.h"

#include <QTest>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// Test device whose key is the serial. The model is "M-" plus the trimmed key, and the three
// wavelengths give "pixels=3" in the discovery log.
SpectrometerDeviceInfo device(const QString &key, const QString &nativeKey = QString(), const QString &vendor = QString())
{
    SpectrometerDeviceInfo d;
    d.key = key;
    d.nativeKey = nativeKey;
    d.vendor = vendor;
    d.model = QStringLiteral("M-") + key.trimmed();
    d.wavelengthsNm = {400.0, 500.0, 600.0};
    return d;
}

// A vendor backend that reports what it is given and writes every call it
// gets into a journal shared by all fakes ("id:operation(key)").
class FakeBackend : public ISpectrometerBackend
{
public:
    // journal is not owned and must outlive the fake, since the destructor still writes
    // "destroyed" into it.
    FakeBackend(const QString &id, QList<SpectrometerDeviceInfo> devices, QStringList *journal)
        : m_id(id)
        , m_devices(std::move(devices))
        , m_journal(journal)
    {
    }
    ~FakeBackend() override { note(QStringLiteral("destroyed")); }

    // Settings a test changes to make the fake unavailable, report a discovery error, or refuse
    // forwarded calls.
    bool available = true;
    QString unavailableReason = QStringLiteral("no SDK");
    QString discoveryError;
    // Also decides what supportsElectricDarkCorrection returns.
    bool succeed = true;
    void setDevices(QList<SpectrometerDeviceInfo> devices) { m_devices = std::move(devices); }

    QString backendId() const override { return m_id; }
    // Upper-cased id; the tests see it as vendorName, for example "OCEANDIRECT".
    QString displayName() const override { return m_id.toUpper(); }
    bool isAvailable(QString *reason) override
    {
        if (!available && reason)
            *reason = unavailableReason;
        return available;
    }
    // Writes discoveryError even when it is empty, which replaces a caller's stale text.
    QList<SpectrometerDeviceInfo> discoverDevices(QString *error) override
    {
        note(QStringLiteral("discoverDevices"));
        if (error)
            *error = discoveryError;
        return m_devices;
    }
    bool readSpectrum(const QString &key, QList<double> *counts, QString *error) override
    {
        // The first count is the id's length, so a test can tell which fake answered: id "a" gives
        // {1, 2}.
        if (counts)
            *counts = {double(m_id.size()), 2.0};
        return result(QStringLiteral("readSpectrum"), key, error);
    }
    bool setIntegrationTimeMs(const QString &key, double ms, QString *error) override
    {
        return result(QStringLiteral("setIntegrationTimeMs[%1]").arg(ms), key, error);
    }
    bool setAveraging(const QString &key, int scans, QString *error) override
    {
        return result(QStringLiteral("setAveraging[%1]").arg(scans), key, error);
    }
    void applyElectricDarkCorrection(bool enabled) override
    {
        note(QStringLiteral("applyElectricDarkCorrection[%1]").arg(enabled));
    }
    bool supportsElectricDarkCorrection(const QString &key) override
    {
        note(QStringLiteral("supportsElectricDarkCorrection(%1)").arg(key));
        return succeed;
    }
    bool isTecSupported(const QString &key, bool *control, bool *temperature, QString *error) override
    {
        if (control)
            *control = true;
        if (temperature)
            *temperature = true;
        return result(QStringLiteral("isTecSupported"), key, error);
    }
    bool readTemperatureC(const QString &key, double *celsius, QString *error) override
    {
        if (celsius)
            *celsius = -12.5;
        return result(QStringLiteral("readTemperatureC"), key, error);
    }
    bool getTecEnabled(const QString &key, bool *enabled, QString *error) override
    {
        if (enabled)
            *enabled = true;
        return result(QStringLiteral("getTecEnabled"), key, error);
    }
    bool getTecSetpointC(const QString &key, double *celsius, QString *error) override
    {
        if (celsius)
            *celsius = -10.0;
        return result(QStringLiteral("getTecSetpointC"), key, error);
    }
    bool setTecSetpointC(const QString &key, double celsius, QString *error) override
    {
        return result(QStringLiteral("setTecSetpointC[%1]").arg(celsius), key, error);
    }
    bool setTecEnabled(const QString &key, bool enabled, QString *error) override
    {
        return result(QStringLiteral("setTecEnabled[%1]").arg(enabled), key, error);
    }
    void closeAll() override { note(QStringLiteral("closeAll")); }

private:
    void note(const QString &text) { m_journal->append(m_id + QLatin1Char(':') + text); }
    // Journals "operation(key)" with the key the composite passed. On refusal it sets the error to
    // "<id> refused"; on success the caller's error text is left alone.
    bool result(const QString &operation, const QString &key, QString *error)
    {
        note(operation + QLatin1Char('(') + key + QLatin1Char(')'));
        if (!succeed && error)
            *error = m_id + QStringLiteral(" refused");
        return succeed;
    }

    QString m_id;
    QList<SpectrometerDeviceInfo> m_devices;
    QStringList *m_journal;
};

// Builds fakes in the given order and hands them to a new composite. It keeps raw pointers for
// changing them afterwards, which stay valid only while the composite holds the fakes.
struct Fakes {
    QStringList journal;
    std::vector<FakeBackend *> raw;
    std::unique_ptr<CompositeSpectrometerBackend> composite;

    void make(const QList<QPair<QString, QList<SpectrometerDeviceInfo>>> &backends,
              const std::function<void(FakeBackend &)> &tune = {})
    {
        std::vector<std::unique_ptr<ISpectrometerBackend>> owned;
        // tune runs before ownership moves, so its settings are in place before the composite
        // first sees the fake.
        for (const auto &[id, devices] : backends) {
            auto fake = std::make_unique<FakeBackend>(id, devices, &journal);
            raw.push_back(fake.get());
            if (tune)
                tune(*fake);
            owned.push_back(std::move(fake));
        }
        composite = std::make_unique<CompositeSpectrometerBackend>(std::move(owned));
    }
};

// Keys in discovery order.
QStringList keys(const QList<SpectrometerDeviceInfo> &devices)
{
    QStringList out;
    for (const auto &d : devices)
        out << d.key;
    return out;
}

} // namespace

class TestCompositeBackend : public QObject
{
    Q_OBJECT
private slots:
    void init() { env.reset(new ScopedSimEnvironment); }
    void cleanup() { env.reset(); }

    // An empty composite is unavailable with a fixed reason, and discovery on it returns nothing
    // and clears a stale error.
    void identityAndEmptyComposite()
    {
        CompositeSpectrometerBackend composite({});
        QCOMPARE(composite.backendId(), QStringLiteral("composite"));
        QCOMPARE(composite.displayName(), QStringLiteral("Composite"));
        QString reason;
        QVERIFY(!composite.isAvailable(&reason));
        QCOMPARE(reason, QStringLiteral("No spectrometer backend is available."));
        QString error = QStringLiteral("stale");
        QVERIFY(composite.discoverDevices(&error).isEmpty());
        QVERIFY(error.isEmpty());
    }

    // The composite is available when at least one owned backend is. Success clears the reason
    // text; once none is available, the reason gets the fixed text.
    void availableWhenAnyBackendIs()
    {
        Fakes f;
        f.make({{"a", {}}, {"b", {}}}, [](FakeBackend &b) { b.available = b.backendId() == QLatin1String("b"); });
        QString reason = QStringLiteral("stale");
        QVERIFY(f.composite->isAvailable(&reason));
        QVERIFY(reason.isEmpty());
        f.raw[1]->available = false;
        QVERIFY(!f.composite->isAvailable(&reason));
        QCOMPARE(reason, QStringLiteral("No spectrometer backend is available."));
    }

    // A repeated serial keeps its first use unchanged and numbers later uses from -2, in discovery
    // order across backends, with a warning for each. The info line shows the new key as serial
    // and the native key as key.
    void repeatedSerialsGetSuffixes()
    {
        Fakes f;
        f.make({{"oceandirect", {device("ABC", "od-1"), device("ABC", "od-2")}}, {"veltrix", {device("ABC", "chip-1")}}});
        LogCapture log;
        const auto devices = f.composite->discoverDevices(nullptr);
        QCOMPARE(keys(devices), QStringList({"ABC", "ABC-2", "ABC-3"}));
        QCOMPARE(log.messages(QtWarningMsg), QStringList({"[SPECTROMETER] duplicate serial ABC, using ABC-2",
                                                          "[SPECTROMETER] duplicate serial ABC, using ABC-3"}));
        QVERIFY(log.has(QtInfoMsg, QStringLiteral("[SPECTROMETER] discovered vendor=VELTRIX model=M-ABC serial=ABC-3 "
                                                  "key=chip-1 pixels=3")));
        // Each key reaches its own backend with its own native key.
        f.journal.clear();
        QList<double> counts;
        for (const char *key : {"ABC", "ABC-2", "ABC-3"})
            QVERIFY(f.composite->readSpectrum(QString::fromLatin1(key), &counts, nullptr));
        QCOMPARE(f.journal, QStringList({"oceandirect:readSpectrum(od-1)", "oceandirect:readSpectrum(od-2)",
                                         "veltrix:readSpectrum(chip-1)"}));
    }

    // Key choice: the trimmed serial if it is not blank, else the native key ("X1"), else
    // "<backend id>-device", numbered from -2 when repeated. A blank native key defaults to the
    // serial as reported. A real "ABC-2" keeps its key, because the first ABC took "ABC". A blank
    // vendor becomes the backend id.
    void keysFromBlankAndPaddedSerials()
    {
        Fakes f;
        f.make({{"oceandirect",
                 {device(" ABC "), device(""), device("  ", ""), device("", "X1"), device("", " "),
                  device("KEEP", "", "custom"), device("ABC-2")}}});
        const auto devices = f.composite->discoverDevices(nullptr);
        QCOMPARE(keys(devices), QStringList({"ABC", "oceandirect-device", "oceandirect-device-2", "X1",
                                             "oceandirect-device-3", "KEEP", "ABC-2"}));
        QCOMPARE(devices[0].nativeKey, QStringLiteral(" ABC ")); // as reported, blanks included
        QCOMPARE(devices[0].vendor, QStringLiteral("oceandirect"));
        QCOMPARE(devices[0].vendorName, QStringLiteral("OCEANDIRECT"));
        QCOMPARE(devices[5].vendor, QStringLiteral("custom")); // kept when given
        QCOMPARE(devices[3].nativeKey, QStringLiteral("X1"));
        // The padded device is reached with its padded native key.
        f.journal.clear();
        QVERIFY(f.composite->setAveraging(QStringLiteral("ABC"), 3, nullptr));
        QCOMPARE(f.journal, QStringList(QStringLiteral("oceandirect:setAveraging[3]( ABC )")));
    }

    // Unavailable backends are skipped without a discoverDevices call and logged with their
    // reason. Discovery errors are trimmed, blank ones are dropped, and the rest are joined as
    // "id: text" with "; ". Devices from backends that reported errors are still merged.
    void unavailableBackendsAndDiscoveryErrors()
    {
        Fakes f;
        f.make({{"a", {device("A1")}}, {"b", {device("B1")}}, {"c", {device("C1")}}, {"d", {device("D1")}}},
               [](FakeBackend &b) {
                   if (b.backendId() == QLatin1String("b"))
                       b.available = false;
                   if (b.backendId() == QLatin1String("a"))
                       b.discoveryError = QStringLiteral("  boom  ");
                   if (b.backendId() == QLatin1String("c"))
                       b.discoveryError = QStringLiteral("   ");
                   if (b.backendId() == QLatin1String("d"))
                       b.discoveryError = QStringLiteral("bang");
               });
        LogCapture log;
        QString error;
        const auto devices = f.composite->discoverDevices(&error);
        QCOMPARE(keys(devices), QStringList({"A1", "C1", "D1"})); // devices merged despite errors
        QCOMPARE(error, QStringLiteral("a: boom; d: bang"));
        QVERIFY(log.has(QtInfoMsg, QStringLiteral("[SPECTROMETER] backend b unavailable: no SDK")));
        QVERIFY(!f.journal.contains(QStringLiteral("b:discoverDevices")));
    }

    // Each call is forwarded exactly once to the owning backend with the native key and its
    // arguments.
    void forwardingPassesEverythingThrough()
    {
        Fakes f;
        f.make({{"a", {device("K", "native-k")}}});
        f.composite->discoverDevices(nullptr);
        f.journal.clear();
        // The composite neither clears nor writes the text on success.
        QString error = QStringLiteral("untouched");
        QList<double> counts;
        bool control = false, readable = false, enabled = false;
        double celsius = 0;
        QVERIFY(f.composite->readSpectrum("K", &counts, &error));
        QCOMPARE(counts, QList<double>({1.0, 2.0}));
        QVERIFY(f.composite->setIntegrationTimeMs("K", 12.5, &error));
        QVERIFY(f.composite->setAveraging("K", 7, &error));
        QVERIFY(f.composite->isTecSupported("K", &control, &readable, &error));
        QVERIFY(control && readable);
        QVERIFY(f.composite->readTemperatureC("K", &celsius, &error));
        QCOMPARE(celsius, -12.5);
        QVERIFY(f.composite->getTecEnabled("K", &enabled, &error));
        QVERIFY(enabled);
        QVERIFY(f.composite->getTecSetpointC("K", &celsius, &error));
        QCOMPARE(celsius, -10.0);
        QVERIFY(f.composite->setTecSetpointC("K", -7.5, &error));
        QVERIFY(f.composite->setTecEnabled("K", true, &error));
        QVERIFY(f.composite->supportsElectricDarkCorrection("K"));
        QCOMPARE(error, QStringLiteral("untouched"));
        QCOMPARE(f.journal, QStringList({"a:readSpectrum(native-k)", "a:setIntegrationTimeMs[12.5](native-k)",
                                         "a:setAveraging[7](native-k)", "a:isTecSupported(native-k)",
                                         "a:readTemperatureC(native-k)", "a:getTecEnabled(native-k)",
                                         "a:getTecSetpointC(native-k)", "a:setTecSetpointC[-7.5](native-k)",
                                         "a:setTecEnabled[1](native-k)", "a:supportsElectricDarkCorrection(native-k)"}));
        // A refusal comes back as the vendor made it.
        f.raw[0]->succeed = false;
        QVERIFY(!f.composite->setAveraging("K", 2, &error));
        QCOMPARE(error, QStringLiteral("a refused"));
        QVERIFY(!f.composite->supportsElectricDarkCorrection("K"));
    }

    // applyElectricDarkCorrection and closeAll reach every backend in order. After closeAll a
    // known key acts like an unknown one: each keyed call fails without reaching a backend, sets
    // the not-open error, and sets control, readable and enabled to false and celsius to NaN.
    // supportsElectricDarkCorrection has no error parameter and just returns false.
    void unknownKeysAndClosedDevices()
    {
        Fakes f;
        f.make({{"a", {device("K")}}, {"b", {device("L")}}});
        f.composite->discoverDevices(nullptr);
        f.journal.clear();
        f.composite->applyElectricDarkCorrection(true);
        f.composite->closeAll();
        QCOMPARE(f.journal, QStringList({"a:applyElectricDarkCorrection[1]", "b:applyElectricDarkCorrection[1]",
                                         "a:closeAll", "b:closeAll"}));
        f.journal.clear();
        for (const QString &key : {QStringLiteral("K"), QStringLiteral("nobody")}) {
            const QString text = QStringLiteral("Spectrometer device is not open: %1").arg(key);
            QString error;
            QList<double> counts{1};
            bool control = true, readable = true, enabled = true;
            double celsius = 0;
            QVERIFY(!f.composite->readSpectrum(key, &counts, &error));
            QCOMPARE(error, text);
            QVERIFY(!f.composite->setIntegrationTimeMs(key, 1, &error));
            QVERIFY(!f.composite->setAveraging(key, 1, &error));
            QVERIFY(!f.composite->isTecSupported(key, &control, &readable, &error));
            QVERIFY(!control && !readable);
            QVERIFY(!f.composite->readTemperatureC(key, &celsius, &error));
            QVERIFY(std::isnan(celsius));
            QVERIFY(!f.composite->getTecEnabled(key, &enabled, &error));
            QVERIFY(!enabled);
            QVERIFY(!f.composite->getTecSetpointC(key, &celsius, &error));
            QVERIFY(!f.composite->setTecSetpointC(key, 1, &error));
            QVERIFY(!f.composite->setTecEnabled(key, true, &error));
            QCOMPARE(error, text);
            error = QStringLiteral("untouched");
            QVERIFY(!f.composite->supportsElectricDarkCorrection(key));
            QCOMPARE(error, QStringLiteral("untouched"));
        }
        QVERIFY(f.journal.isEmpty());
    }

    // Each discovery rebuilds the key map, so a device missing from the new results is no longer
    // reachable, while the ones still present are.
    void laterDiscoveryDropsVanishedDevices()
    {
        Fakes f;
        f.make({{"a", {device("K"), device("GONE")}}});
        f.composite->discoverDevices(nullptr);
        QVERIFY(f.composite->setAveraging("GONE", 1, nullptr));
        f.raw[0]->setDevices({device("K")});
        f.composite->discoverDevices(nullptr);
        QString error;
        QVERIFY(!f.composite->setAveraging("GONE", 1, &error));
        QCOMPARE(error, QStringLiteral("Spectrometer device is not open: GONE"));
        QVERIFY(f.composite->setAveraging("K", 1, &error));
    }

    // Destroying the composite calls closeAll on every backend first, then destroys the backends
    // in their order.
    void destructionClosesThenDestroysInOrder()
    {
        Fakes f;
        f.make({{"a", {device("K")}}, {"b", {}}});
        f.journal.clear();
        f.composite.reset();
        QCOMPARE(f.journal, QStringList({"a:closeAll", "b:closeAll", "a:destroyed", "b:destroyed"}));
    }

    // Two separate simulated library folders, each set up through its settings file. Keys are
    // deduplicated across both libraries.
    void realLibrariesBehindOneComposite()
    {
        // Two driver libraries whose devices share the serial ABC.
        SimLibraryCopy first;
        SimLibraryCopy second;
        QVERIFY(first.writeSettings("[Simulator]\nDevices=2\n[Device1]\nSerial=ABC\nPixels=1024\n"
                                    "[Device2]\nSerial=ABC\nPixels=2000\n"));
        QVERIFY(second.writeSettings("[Device1]\nSerial=ABC\nChipSerial=OTHER-CHIP\nPixels=512\n"));
        std::vector<std::unique_ptr<ISpectrometerBackend>> owned;
        owned.push_back(std::make_unique<VeltrixDirectSpectrometerBackend>(first.folder()));
        owned.push_back(std::make_unique<VeltrixDirectSpectrometerBackend>(second.folder()));
        CompositeSpectrometerBackend composite(std::move(owned));
        QVERIFY(composite.isAvailable(nullptr));
        QString error;
        const auto devices = composite.discoverDevices(&error);
        QVERIFY(error.isEmpty());
        QCOMPARE(keys(devices), QStringList({"ABC", "ABC-2", "ABC-3"}));
        // The repeated ABC in the first library is reached through the native key that library
        // reports. The second library's device uses its configured ChipSerial.
        QCOMPARE(devices[1].nativeKey, QStringLiteral("VC0000000002"));
        QCOMPARE(devices[2].nativeKey, QStringLiteral("OTHER-CHIP"));

        const QList<int> pixels{1024, 2000, 512};
        for (int i = 0; i < 3; ++i) {
            QList<double> counts;
            QVERIFY2(composite.readSpectrum(devices[i].key, &counts, &error), qPrintable(error));
            QCOMPARE(counts.size(), pixels[i]);
        }
        // 2.5 ms shows up in the second library's trace as 2500, so the value reaches the library
        // in microseconds. The first library gets no call.
        QVERIFY(composite.setIntegrationTimeMs(QStringLiteral("ABC-3"), 2.5, &error));
        QVERIFY(second.trace().contains(QLatin1String("set_integration_time(2500)")));
        QVERIFY(!first.trace().contains(QLatin1String("set_integration_time")));
        double celsius = 0;
        QVERIFY(composite.readTemperatureC(QStringLiteral("ABC-2"), &celsius, &error));
        QCOMPARE(celsius, 25.0);
        bool enabled = true;
        // The library does not support reading the TEC enable state, and the vendor's error text
        // passes through unchanged.
        QVERIFY(!composite.getTecEnabled(QStringLiteral("ABC"), &enabled, &error));
        QCOMPARE(error, QStringLiteral("Veltrix 不支持TEC启停控制"));
    }

private:
    // Held by pointer so init and cleanup can create and drop it for each test.
    std::unique_ptr<ScopedSimEnvironment> env;
};

ORV_TEST_GUILESS_MAIN(TestCompositeBackend)
#include "tst_compositebackend.moc"
