#include "processing/RadiometricCalibration.h"

#include "processing/SpectrumMath.h"

#include <QFile>
#include <QRegularExpression>
#include <QTextStream>
#include <QtDebug>

#include <cmath>
#include <vector>

namespace {

void say(const RadiometricLog &log, int level, const QString &text)
{
    if (log)
        log(level, text);
}

bool sameIntegrationTime(double a, double b)
{
    return std::abs(a - b) <= 1e-9 * std::max(std::abs(a), std::abs(b)) || a == b;
}

} // namespace

LampFileContent parseLampText(QTextStream &in)
{
    static const QRegularExpression separators(QStringLiteral("[,;\\s]+"));
    LampFileContent content;
    content.opened = true;
    while (!in.atEnd()) {
        QString line = in.readLine();
        line.remove(QChar(u'\0'));
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1String("//")))
            continue;
        const QStringList parts = line.split(separators, Qt::SkipEmptyParts);
        bool okWavelength = false;
        bool okValue = false;
        const double wavelength = parts.size() >= 2 ? parts[0].toDouble(&okWavelength) : 0.0;
        const double value = parts.size() >= 2 ? parts[1].toDouble(&okValue) : 0.0;
        // "nan" and "inf" read as numbers; a table point must be finite.
        if (okWavelength && okValue && std::isfinite(wavelength) && std::isfinite(value)) {
            content.table.insert(wavelength, value);
            ++content.validLines;
        } else {
            ++content.skippedLines;
        }
    }
    return content;
}

LampFileContent readLampFile(const QString &path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QTextStream in(&file); // UTF-8; consumes a byte-order mark
    return parseLampText(in);
}

QString integrationTimeMismatchText(double darkMs, double s0Ms)
{
    return QStringLiteral("S0与暗背景的积分时间不一致（暗背景 %1 ms，S0 %2 ms），请在同一积分时间下重新采集")
        .arg(darkMs)
        .arg(s0Ms);
}

RadiometricResult computeRadiometricCoefficients(const RadiometricInputs &in, const RadiometricLog &log)
{
    RadiometricResult result;
    auto refuse = [&](const QString &text) {
        say(log, 1, text);
        return RadiometricResult();
    };
    // A table of one or two points cannot carry the spline; it is refused
    // like an empty one.
    if (in.lampTable.size() < kMinimumLampPoints)
        return refuse(QStringLiteral("灯文件数据错误"));
    if (in.wavelengths.isEmpty())
        return refuse(QStringLiteral("波长数据错误"));
    if (in.s0Spectrum.isEmpty())
        return refuse(QStringLiteral("定标光源数据错误"));
    if (in.darkSpectrum.isEmpty())
        return refuse(QStringLiteral("暗背景数据错误"));
    if (in.wavelengths.size() != in.s0Spectrum.size() || in.wavelengths.size() != in.darkSpectrum.size())
        return refuse(QStringLiteral("定标光源数据或暗背景数据长度错误"));
    // Counts scale with the integration time: an S0 of another time than
    // the dark would scale every coefficient by the ratio of the two.
    if (!sameIntegrationTime(in.darkIntegrationTimeMs, in.s0IntegrationTimeMs))
        return refuse(integrationTimeMismatchText(in.darkIntegrationTimeMs, in.s0IntegrationTimeMs));

    say(log, 0, QStringLiteral("辐射定标计算中..."));
    qDebug("灯文件插值开始");
    const QMap<double, double> grid = resampleCubicSpline(in.lampTable, 0.01);
    if (grid.isEmpty())
        return refuse(QStringLiteral("灯文件数据错误"));
    std::vector<double> gridNm;
    std::vector<double> gridValue;
    gridNm.reserve(static_cast<size_t>(grid.size()));
    gridValue.reserve(static_cast<size_t>(grid.size()));
    for (auto it = grid.cbegin(); it != grid.cend(); ++it) {
        gridNm.push_back(it.key());
        gridValue.push_back(it.value());
    }
    const QList<double> &nm = in.wavelengths;
    qDebug("%s", qPrintable(QString::asprintf("灯文件插值后波长的起止范围:%0.2f<--->%0.2f", gridNm.front(),
                                              gridNm.back())));
    qDebug("%s", qPrintable(QString::asprintf("光谱仪设备波长的起止范围:%0.2f<--->%0.2f", nm.first(), nm.last())));
    const double validStart = std::max(gridNm.front(), nm.first());
    const double validEnd = std::min(gridNm.back(), nm.last());
    qDebug("%s", qPrintable(QString::asprintf("在非光谱模式下,实际有效的波长的起止范围:%0.2f<--->%0.2f", validStart,
                                              validEnd)));
    const int pixels = static_cast<int>(nm.size());
    const int startPixel = nearestWavelengthIndex(nm.constData(), pixels, validStart);
    const int endPixel = nearestWavelengthIndex(nm.constData(), pixels, validEnd);
    qDebug("%s", qPrintable(QString::asprintf("在非光谱模式下,实际有效的波长的起止范围在光谱仪设备中对应的序号:%d<--->%d",
                                              startPixel, endPixel)));

    for (double w : nm) {
        result.coefficients.insert(w, 0.0);
        result.params.insert(w, RadiationCalibratingParams());
    }
    const double seconds = in.darkIntegrationTimeMs * 0.001;
    const int gridCount = static_cast<int>(gridNm.size());
    for (int i = startPixel; i <= endPixel; ++i) {
        const double lamp = gridValue[static_cast<size_t>(nearestWavelengthIndex(gridNm.data(), gridCount, nm[i]))];
        const double difference = in.s0Spectrum[i] - in.darkSpectrum[i];
        if (std::abs(difference) <= 1e-12)
            continue;
        const double coefficient = seconds * (lamp / difference);
        result.params.insert(nm[i], {in.darkSpectrum[i], lamp, in.s0Spectrum[i], coefficient});
        result.coefficients.insert(nm[i], coefficient);
    }
    result.ok = true;
    return result;
}
