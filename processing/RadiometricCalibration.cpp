/*
 * Parses lamp tables from text and turns a lamp table, a dark spectrum and a lamp spectrum (S0)
 * into one radiometric coefficient per pixel. readLampFile reads the file under a size bound and
 * hands the text to parseLampText; both report a refusal through LampFileContent, which
 * lampRefusalText turns into the operator's message. computeRadiometricCoefficients checks its
 * inputs in a fixed order and reports the first failure through the optional log callback. It then
 * resamples the lamp table with a cubic spline and fills coefficients only over the overlap of
 * lamp and device wavelengths.
 */
#include "processing/RadiometricCalibration.h"

#include "processing/SpectrumMath.h"
#include "common/BoundedFileRead.h"

#include <QTextStream>
#include <QtDebug>

#include <cmath>
#include <vector>

namespace {

// The log is an optional std::function; an empty one drops every message.
void say(const RadiometricLog &log, int level, const QString &text)
{
    if (log)
        log(level, text);
}

bool isLampSeparator(QChar c)
{
    // isSpace also covers tabs, so "400\t1.2", "400, 1.2" and "400;1.2" split alike.
    return c == QLatin1Char(',') || c == QLatin1Char(';') || c.isSpace();
}

// The first two fields of a lamp line split at runs of commas, semicolons
// and blanks; false when there are fewer. Further fields are not split off:
// a line of millions of fields costs no more than its length.
bool firstTwoFields(QStringView line, QStringView *first, QStringView *second)
{
    // Each pass skips a run of separators and then takes the next run of other characters, so
    // "400,,;1.5" yields "400" and "1.5". If the line ends before a field starts, i == begin and
    // the line has fewer than two fields.
    QStringView *fields[2] = {first, second};
    qsizetype i = 0;
    const qsizetype n = line.size();
    for (QStringView *field : fields) {
        while (i < n && isLampSeparator(line[i]))
            ++i;
        const qsizetype begin = i;
        while (i < n && !isLampSeparator(line[i]))
            ++i;
        if (i == begin)
            return false;
        *field = line.mid(begin, i - begin);
    }
    return true;
}

bool sameIntegrationTime(double a, double b)
{
    // The tolerance is relative, 1e-9 of the larger magnitude: 100 and 100.00000005 differ by
    // 5e-8, under 1e-7, and count as the same. The a == b test lets equal infinities pass, whose
    // difference is NaN.
    return std::abs(a - b) <= 1e-9 * std::max(std::abs(a), std::abs(b)) || a == b;
}

} // namespace

LampFileContent parseLampText(QTextStream &in, int maximumPoints)
{
    LampFileContent content;
    // opened is true even for an empty stream; the caller then sees an empty table with validLines
    // 0.
    content.opened = true;
    QString line;
    while (in.readLineInto(&line)) {
        line.remove(QChar(u'\0'));
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1String("//")))
            continue;
        QStringView first, second;
        bool okWavelength = false;
        bool okValue = false;
        const bool two = firstTwoFields(line, &first, &second);
        // The whole field must convert, so "400nm" fails and the line is counted as skipped.
        const double wavelength = two ? first.toDouble(&okWavelength) : 0.0;
        const double value = two ? second.toDouble(&okValue) : 0.0;
        // "nan" and "inf" read as numbers; a table point must be finite.
        if (okWavelength && okValue && std::isfinite(wavelength) && std::isfinite(value)) {
            // Inserting before the limit check means a repeated wavelength does not grow the
            // table, so the limit counts distinct wavelengths. The table is cleared on refusal, so
            // the caller never gets a partial table.
            content.table.insert(wavelength, value);
            ++content.validLines;
            if (content.table.size() > maximumPoints) {
                content.refusal = LampFileContent::Refusal::TooManyPoints;
                content.table.clear();
                return content;
            }
        } else {
            ++content.skippedLines;
        }
    }
    return content;
}

LampFileContent readLampFile(const QString &path)
{
    const BoundedFileRead file = readFileBounded(path, kMaximumLampFileBytes);
    if (!file.opened)
        return {};
    if (file.tooLarge) {
        LampFileContent content;
        content.opened = true;
        content.fileBytes = file.fileBytes;
        content.refusal = LampFileContent::Refusal::TooLarge;
        return content;
    }
    QTextStream in(file.bytes); // UTF-8; consumes a byte-order mark
    return parseLampText(in);
}

QString lampRefusalText(const LampFileContent &content)
{
    switch (content.refusal) {
    case LampFileContent::Refusal::TooLarge:
        // Size in MB to one decimal: a file of 20971520 bytes shows 20.0 against a limit of 16.
        return QStringLiteral("灯文件过大（%1 MB，上限 %2 MB），未加载")
            .arg(double(content.fileBytes) / (1024.0 * 1024.0), 0, 'f', 1)
            .arg(kMaximumLampFileBytes / (1024 * 1024));
    case LampFileContent::Refusal::TooManyPoints:
        return QStringLiteral("灯文件数据点过多（超过 %1 个），未加载").arg(kMaximumLampPoints);
    case LampFileContent::Refusal::None:
        break;
    }
    return {};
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
    // Every refusal logs at level 1 and returns a fresh default result, whose ok is false.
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
    // Only the overlap counts: a lamp of 300..1100 nm and a device of 200..1000 nm give 300..1000
    // nm.
    const double validStart = std::max(gridNm.front(), nm.first());
    const double validEnd = std::min(gridNm.back(), nm.last());
    qDebug("%s", qPrintable(QString::asprintf("在非光谱模式下,实际有效的波长的起止范围:%0.2f<--->%0.2f", validStart,
                                              validEnd)));
    const int pixels = static_cast<int>(nm.size());
    const int startPixel = nearestWavelengthIndex(nm.constData(), pixels, validStart);
    const int endPixel = nearestWavelengthIndex(nm.constData(), pixels, validEnd);
    qDebug("%s", qPrintable(QString::asprintf("在非光谱模式下,实际有效的波长的起止范围在光谱仪设备中对应的序号:%d<--->%d",
                                              startPixel, endPixel)));

    // Every pixel gets a zero entry first, so pixels outside the overlap or skipped below stay 0.
    // Keys are wavelengths, so two pixels of the same wavelength share one entry.
    for (double w : nm) {
        result.coefficients.insert(w, 0.0);
        result.params.insert(w, RadiationCalibratingParams());
    }
    // The dark's time stands for both spectra, which the earlier check has made equal.
    const double seconds = in.darkIntegrationTimeMs * 0.001;
    const int gridCount = static_cast<int>(gridNm.size());
    for (int i = startPixel; i <= endPixel; ++i) {
        const double lamp = gridValue[static_cast<size_t>(nearestWavelengthIndex(gridNm.data(), gridCount, nm[i]))];
        const double difference = in.s0Spectrum[i] - in.darkSpectrum[i];
        // This guards the division below; the pixel keeps its zero entries.
        if (std::abs(difference) <= 1e-12)
            continue;
        // For example, at 100 ms with a lamp value of 2.0, S0 of 1500 and a dark of 500: 0.1 x 2.0
        // / 1000 = 2e-4.
        const double coefficient = seconds * (lamp / difference);
        result.params.insert(nm[i], {in.darkSpectrum[i], lamp, in.s0Spectrum[i], coefficient});
        result.coefficients.insert(nm[i], coefficient);
    }
    // ok is set even when every pixel kept 0.
    result.ok = true;
    return result;
}
