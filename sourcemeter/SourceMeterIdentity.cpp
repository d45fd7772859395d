/*
 * Turns an instrument's identity reply into maker, model and serial fields and back, and maps
 * model texts onto a fixed table of 2600-series rows. findTsp2600Model is the single lookup behind
 * isTsp2600Model, tsp2600SupportsSmub and resolveTsp2600Channel. It compares normalised text, so
 * spacing, case and punctuation do not matter. The table is a function-local static, so row
 * pointers handed out by the lookup stay valid for the program's lifetime.
 */
#include "sourcemeter/SourceMeterIdentity.h"

#include <QRegularExpression>

SourceMeterIdentity parseIdentityFields(const QString &reply)
{
    // An empty reply still splits into one empty field, so every field of the result stays empty;
    // "A, B ,C,D" gives "A", "B" and "C".
    const QStringList fields = reply.trimmed().split(QLatin1Char(','));
    SourceMeterIdentity identity;
    if (fields.size() > 0)
        identity.manufacturer = fields.at(0).trimmed();
    if (fields.size() > 1)
        identity.model = fields.at(1).trimmed();
    if (fields.size() > 2)
        identity.serialNumber = fields.at(2).trimmed();
    return identity;
}

SourceMeterIdentity makeTsp2600Identity(const QString &model, const QString &serial)
{
    return SourceMeterIdentity{QStringLiteral("KEITHLEY INSTRUMENTS INC."), model.trimmed(), serial.trimmed()};
}

QString joinIdentityFields(const SourceMeterIdentity &identity)
{
    QStringList parts;
    // Empty fields are skipped rather than kept as empty slots, so {"A", "", "C"} gives "A,C",
    // which parseIdentityFields would read back with "C" as the model.
    for (const QString &field : {identity.manufacturer, identity.model, identity.serialNumber}) {
        if (!field.trimmed().isEmpty())
            parts << field.trimmed();
    }
    return parts.join(QLatin1Char(','));
}

QString normalizeModelName(const QString &model)
{
    static const QRegularExpression notAlnum(QStringLiteral("[^A-Z0-9]"));
    // For example " Model 2614-B " becomes "MODEL2614B".
    return model.trimmed().toUpper().remove(notAlnum);
}

const QList<Tsp2600ModelInfo> &tsp2600ModelTable()
{
    static const QList<Tsp2600ModelInfo> table = {
        {QStringLiteral("2611"), QStringLiteral("Keithley2611"),
         {QStringLiteral("2611B"), QStringLiteral("2611A"), QStringLiteral("2611")}, false},
        {QStringLiteral("2614"), QStringLiteral("Keithley2614"),
         {QStringLiteral("2614B"), QStringLiteral("2614A"), QStringLiteral("2614")}, true},
        {QStringLiteral("2636"), QStringLiteral("Keithley2636"),
         {QStringLiteral("2636B"), QStringLiteral("2636A"), QStringLiteral("2636"), QStringLiteral("2036")}, true},
    };
    return table;
}

const Tsp2600ModelInfo *findTsp2600Model(const QString &model)
{
    const QString n = normalizeModelName(model);
    if (n.isEmpty())
        return nullptr;
    for (const Tsp2600ModelInfo &row : tsp2600ModelTable()) {
        // Rows are tried in table order, and within a row the exact matches come before the
        // aliases; "Keithley 2636" matches its row through the first test.
        if (normalizeModelName(row.modelName) == n || row.shortName == n)
            return &row;
        for (const QString &alias : row.aliases) {
            // Aliases are matched as substrings of the normalised text, so "MODEL 2614B" finds the
            // 2614 row through "2614B"; the first row holding any contained alias wins.
            if (n.contains(alias))
                return &row;
        }
    }
    return nullptr;
}

bool isTsp2600Model(const QString &model)
{
    return findTsp2600Model(model) != nullptr;
}

bool tsp2600SupportsSmub(const QString &model)
{
    const Tsp2600ModelInfo *row = findTsp2600Model(model);
    return row && row->hasSecondChannel;
}

QString resolveTsp2600Channel(const QString &channel, const QString &model, QString *error)
{
    if (error)
        error->clear();
    // The model check comes first, so an unknown model is reported even when the channel text is
    // also invalid.
    const Tsp2600ModelInfo *row = findTsp2600Model(model);
    if (!row) {
        if (error)
            *error = QStringLiteral("不支持的 Keithley 2600 系列型号: %1").arg(model);
        return {};
    }
    QString c = channel.trimmed().toLower();
    if (c.isEmpty() || c == QLatin1String("a"))
        c = QStringLiteral("smua");
    else if (c == QLatin1String("b"))
        c = QStringLiteral("smub");
    if (c != QLatin1String("smua") && c != QLatin1String("smub")) {
        if (error)
            *error = QStringLiteral("无效通道: %1").arg(channel);
        return {};
    }
    // The second-channel flag is consulted only once the text is valid, so "b" on a 2611 gets this
    // message rather than the invalid-channel one.
    if (c == QLatin1String("smub") && !row->hasSecondChannel) {
        if (error)
            *error = QStringLiteral("%1 不支持 SMUB").arg(row->modelName);
        return {};
    }
    return c;
}

bool isB2900TwoChannelModel(const QString &model)
{
    const QString m = model.trimmed().toUpper();
    // A plain substring test on the upper-cased text, with no table lookup, so for example
    // "B2912A" matches.
    return m.contains(QLatin1String("2902")) || m.contains(QLatin1String("2912"));
}

QString formatIoCount(int count)
{
    return count == -1 ? QStringLiteral("-1") : QString::number(count);
}
