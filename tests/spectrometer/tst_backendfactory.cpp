// The backend factory: built-in vendors, order, and the composite it makes
// over the simulated driver library beside the test.

#include "spectrometer/CompositeSpectrometerBackend.h"
#include "tests/support/FakeSpectrometerBackend.h"
#include "tests/support/LogCapture.h"
#include "platform/oceandirect/OceanDirectScript.h"
#include "tests/sim/SimLibraryCopy.h"
#include "spectrometer/SpectrometerBackendFactory.h"
#include "tests/support/TestMain.h"
#include "spectrometer/VeltrixDirectSpectrometerBackend.h"

#include <QTest>

#include <memory>

namespace {

// Returns the owned backend ids in the composite's order. A backend that is not a
// CompositeSpectrometerBackend yields a single marker entry, so the comparison fails visibly
// rather than dereferencing a null cast.
QStringList ownedIds(const ISpectrometerBackend &backend)
{
    QStringList ids;
    const auto *composite = dynamic_cast<const CompositeSpectrometerBackend *>(&backend);
    if (!composite)
        return {QStringLiteral("<not a composite>")};
    for (const auto &owned : composite->ownedBackends())
        ids << owned->backendId();
    return ids;
}

} // namespace

class TestBackendFactory : public QObject
{
    Q_OBJECT
private slots:
    // Each test gets a fresh simulator environment, which cleanup drops again.
    void init() { env.reset(new ScopedSimEnvironment); }
    void cleanup() { env.reset(); }

    // The built-in ids come back sorted. createComposite clears a stale error on success, adds
    // oceandirect before veltrix and logs each as available in that order. The composite can then
    // discover and read the simulated device.
    void builtInVendors()
    {
        QCOMPARE(SpectrometerBackendFactory::registeredIds(), QStringList({"oceandirect", "veltrix"}));
        LogCapture log;
        QString error = QStringLiteral("stale");
        const auto composite = SpectrometerBackendFactory::createComposite(&error);
        QVERIFY(composite);
        QCOMPARE(composite->backendId(), QStringLiteral("composite"));
        QVERIFY(error.isEmpty());
        // Both vendors are usable: OceanDirect (our SDK layer, without Ocean
        // devices unless a setting adds them) first, then the driver library.
        QCOMPARE(ownedIds(*composite), QStringList({"oceandirect", "veltrix"}));
        const int oceanLine = log.indexOf(QStringLiteral("[SPECTROMETER] backend oceandirect available"));
        const int veltrixLine = log.indexOf(QStringLiteral("[SPECTROMETER] backend veltrix available"));
        QVERIFY(oceanLine >= 0);
        QVERIFY(veltrixLine > oceanLine);

        // The program's road: the simulated device beside the executable.
        const auto devices = composite->discoverDevices(&error);
        QCOMPARE(devices.size(), 1);
        QCOMPARE(devices[0].key, QStringLiteral("VX000001"));
        QCOMPARE(devices[0].vendor, QStringLiteral("veltrix"));
        QList<double> counts;
        QVERIFY(composite->readSpectrum(devices[0].key, &counts, &error));
        QCOMPARE(counts.size(), 2048);
        composite->closeAll();
    }

    void withoutOceanSdk()
    {
        // A machine without the OceanDirect SDK: only the driver library.
        oceandirect::layer::ScopedScript sdk;
        sdk->setApiPresent(false);
        LogCapture log;
        const auto composite = SpectrometerBackendFactory::createComposite();
        QCOMPARE(ownedIds(*composite), QStringList(QStringLiteral("veltrix")));
        const int oceanLine = log.indexOf(
            QStringLiteral("[SPECTROMETER] backend oceandirect unavailable: OceanDirect API is not available"));
        QVERIFY(oceanLine >= 0);
        QVERIFY(log.indexOf(QStringLiteral("[SPECTROMETER] backend veltrix available")) > oceanLine);
    }

    void onlyOceanDirect()
    {
        // Disabling veltrix through the environment leaves only oceandirect. The veltrix refusal
        // is logged after the oceandirect line, and the error text is still cleared.
        env->set("ORVANTA_DISABLE_VELTRIX", "1");
        LogCapture log;
        QString error = QStringLiteral("stale");
        const auto composite = SpectrometerBackendFactory::createComposite(&error);
        QVERIFY(error.isEmpty());
        QCOMPARE(ownedIds(*composite), QStringList(QStringLiteral("oceandirect")));
        const int oceanLine = log.indexOf(QStringLiteral("[SPECTROMETER] backend oceandirect available"));
        QVERIFY(oceanLine >= 0);
        QVERIFY(log.indexOf(QStringLiteral("[SPECTROMETER] backend veltrix unavailable: "
                                           "Veltrix 后端已被 ORVANTA_DISABLE_VELTRIX 禁用"))
                > oceanLine);
    }

    // With both vendors unusable, the factory still returns a composite with no backends and sets
    // an error text. That composite reports itself unavailable with a fixed reason and discovers
    // nothing, without an error.
    void noVendorUsable()
    {
        env->set("ORVANTA_DISABLE_VELTRIX", "1");
        oceandirect::layer::ScopedScript sdk;
        sdk->setApiPresent(false);
        LogCapture log;
        QString error;
        const auto composite = SpectrometerBackendFactory::createComposite(&error);
        QVERIFY(composite);
        QCOMPARE(error, QStringLiteral("未发现可用的光谱仪 SDK"));
        QVERIFY(ownedIds(*composite).isEmpty());
        QVERIFY(log.has(QtInfoMsg, QStringLiteral("[SPECTROMETER] backend veltrix unavailable: "
                                                  "Veltrix 后端已被 ORVANTA_DISABLE_VELTRIX 禁用")));
        QString reason;
        QVERIFY(!composite->isAvailable(&reason));
        QCOMPARE(reason, QStringLiteral("No spectrometer backend is available."));
        QVERIFY(composite->discoverDevices(&error).isEmpty());
        QVERIFY(error.isEmpty());
        // A null error text is fine.
        QVERIFY(SpectrometerBackendFactory::createComposite());
    }

    // Each createComposite call runs the creators again, so two composites never share a backend
    // object. The earlier registrations have not duplicated the veltrix id.
    void everyCompositeHasItsOwnBackends()
    {
        const auto one = SpectrometerBackendFactory::createComposite();
        const auto two = SpectrometerBackendFactory::createComposite();
        const auto *a = dynamic_cast<const CompositeSpectrometerBackend *>(one.get());
        const auto *b = dynamic_cast<const CompositeSpectrometerBackend *>(two.get());
        QVERIFY(a && b);
        QCOMPARE(a->ownedBackends().size(), size_t(2));
        QCOMPARE(b->ownedBackends().size(), size_t(2));
        QVERIFY(a->ownedBackends()[0].get() != b->ownedBackends()[0].get());
        QVERIFY(a->ownedBackends()[1].get() != b->ownedBackends()[1].get());
        QCOMPARE(SpectrometerBackendFactory::registeredIds().count(QStringLiteral("veltrix")), 1);
    }

    void orderFollowsTheSortedIds()
    {
        // Registered out of order; upper case sorts before lower case.
        SpectrometerBackendFactory::registerBackend(QStringLiteral("zz"), QStringLiteral("ZZ"),
                                                    [] { return FakeBackend::withoutDevices(QStringLiteral("zz")); });
        SpectrometerBackendFactory::registerBackend(QStringLiteral("aaa"), QStringLiteral("AAA"),
                                                    [] { return FakeBackend::withoutDevices(QStringLiteral("aaa")); });
        SpectrometerBackendFactory::registerBackend(QStringLiteral("Zed"), QStringLiteral("Zed"),
                                                    [] { return FakeBackend::withoutDevices(QStringLiteral("Zed")); });
        // A creator that returns null and an empty creator both end up out of the composite, and
        // neither is logged.
        SpectrometerBackendFactory::registerBackend(QStringLiteral("empty"), QStringLiteral("Empty"),
                                                    [] { return std::unique_ptr<ISpectrometerBackend>(); });
        SpectrometerBackendFactory::registerBackend(QStringLiteral("none"), QStringLiteral("None"), {});
        LogCapture log;
        const auto composite = SpectrometerBackendFactory::createComposite();
        QCOMPARE(ownedIds(*composite), QStringList({"Zed", "aaa", "oceandirect", "veltrix", "zz"}));
        // A creator that yields nothing is skipped without a word.
        QCOMPARE(log.count(QStringLiteral("[SPECTROMETER] backend empty")), 0);
        QCOMPARE(log.count(QStringLiteral("[SPECTROMETER] backend none")), 0);

        // Replacing a registration: the driver library switched for a stand-in.
        SpectrometerBackendFactory::registerBackend(QStringLiteral("veltrix"), QStringLiteral("Veltrix"),
                                                    [] { return FakeBackend::withoutDevices(QStringLiteral("stand-in")); });
        QCOMPARE(ownedIds(*SpectrometerBackendFactory::createComposite()),
                 QStringList({"Zed", "aaa", "oceandirect", "stand-in", "zz"}));
        // Every id added here is given an empty creator, so none of them yields a backend any
        // more. veltrix gets back a creator for the backend built with its default constructor.
        for (const char *id : {"zz", "aaa", "Zed", "empty", "none"})
            SpectrometerBackendFactory::registerBackend(QString::fromLatin1(id), QString(), {});
        SpectrometerBackendFactory::registerBackend(QStringLiteral("veltrix"), QStringLiteral("Veltrix"), [] {
            return std::make_unique<VeltrixDirectSpectrometerBackend>();
        });
        QCOMPARE(ownedIds(*SpectrometerBackendFactory::createComposite()), QStringList({"oceandirect", "veltrix"}));
    }

private:
    // Held by pointer so init and cleanup can create and drop it for each test.
    std::unique_ptr<ScopedSimEnvironment> env;
};

ORV_TEST_GUILESS_MAIN(TestBackendFactory)
#include "tst_backendfactory.moc"
