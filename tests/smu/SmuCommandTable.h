/*
 * Builds the table that the byte-exact tests walk through. Each row names a worker operation,
 * gives it an argument, and lists the exact lines each of the three models should send. The row
 * lambda fills in the 2450 and M518QTRPlus columns from the 2400 column unless it is given a list
 * of their own. runSmuOperation turns a row back into a call on the worker, picking the method by
 * the row's name. smuRowName labels a row and model for the test output. The table is rebuilt on
 * every call to smuCommandTable and keeps a fixed order, so each row keeps its position from run
 * to run.
 */
#pragma once

// The command lines each model's worker sends for every operation and
// argument, written out from the instruments' command sets (the 2400's
// texts, the 2450's native SCPI, the M518QTRPlus's subset), without line
// ends. Used by the byte-exact tests against a recording port and against
// the simulated instruments.

#include "smu/SMUPortWorkerBase.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

// One case of the table: which operation to call, with what, and what each model must put on the
// wire in response.
struct SmuTableRow {
    // Must match one of the names dispatched in runSmuOperation; any other name stops the run
    // there with qFatal.
    QString op;
    // An empty QVariant reads as empty text and as false in runSmuOperation, so rows for methods
    // without parameters pass {}.
    QVariant argument;                // QString, bool, or none
    // An empty list means the model's worker must send nothing at all for this operation and
    // argument; the lines are compared in order and without line ends.
    QList<QByteArray> expected[3];    // by model index: 2400, 2450, M518QTRPlus
};

// Rows for one operation sit next to each other, one row per argument tried, including arguments
// that no model should act on.
inline QList<SmuTableRow> smuCommandTable()
{
    using L = QList<QByteArray>;
    QList<SmuTableRow> rows;
    // A std::nullopt for the 2450 or M518QTRPlus copies the 2400 list, while passing none (an
    // empty list) means that model sends nothing. For example, row("doOutputPanel", "前面板",
    // {":ROUT:TERM FRON"}) gives all three models that one line, but row("doNullState", true,
    // {...}, none, none) leaves the 2450 and M518QTRPlus silent.
    auto row = [&rows](const QString &op, const QVariant &arg, const L &e2400,
                       const std::optional<L> &e2450 = std::nullopt, const std::optional<L> &eM518 = std::nullopt) {
        SmuTableRow r;
        r.op = op;
        r.argument = arg;
        r.expected[0] = e2400;
        // value_or falls back to the 2400 lines, so only the models that differ need to be spelled
        // out.
        r.expected[1] = e2450.value_or(e2400);
        r.expected[2] = eM518.value_or(e2400);
        rows << r;
    };
    // The shared empty list, meaning nothing is sent; it is not the same as std::nullopt in the
    // row lambda.
    const L none;
    // The two read-back lines the 2450 sends straight after *RST in the reset row and in both
    // source-init rows.
    const L readBack{":SOUR:VOLT:READ:BACK ON", ":SOUR:CURR:READ:BACK ON"};

    // The 2400 only resets, the 2450 resets and then turns on read-back, and the M518QTRPlus sends
    // nothing.
    row("doReset", {}, {"*RST"}, L{"*RST"} + readBack, none);
    // Only the 2400 sends a null-state line, for either argument.
    row("doNullState", true, {":CALC2:NULL:STAT OFF"}, none, none);
    row("doNullState", false, {":CALC2:NULL:STAT ON"}, none, none);
    // Each model's voltage-source set-up differs in length and order. The 2450 sets its current
    // limit with ILIMit and puts the level last, and the M518QTRPlus sends just four lines.
    row("doVoltageSourceInit", {},
        {"*RST", ":SOUR:FUNC VOLT", ":SOUR:VOLT:MODE FIXED", ":SOUR:VOLT:RANG 20", ":SOUR:VOLT:PROT 20",
         ":SOUR:VOLT:LEV 0", ":SENS:CURR:PROT 0.5", ":SENS:FUNC \"CURR\"", ":SENS:CURR:RANG:AUTO ON", ":DISP:DIG 6",
         ":FORM:ELEM VOLT,CURR"},
        L{"*RST", ":SOUR:FUNC VOLT"} + readBack
            + L{":SOUR:VOLT:RANG 20", ":SOUR:VOLT:PROT PROT20", ":SOUR:VOLT:ILIMit 0.5", ":SENS:CURR:RANG:AUTO ON",
                ":DISP:CURR:DIG 6", ":SOUR:VOLT:LEV 0"},
        L{"*RST", ":VOLT:PROT 20", ":SOUR:VOLT:LEV 0", ":CURR:PROT 0.5"});
    // Used unchanged for the 2400 and the M518QTRPlus, while the 2450 only resets, picks the
    // current function and turns on read-back.
    const L sequenceC{"*RST", ":SOUR:FUNC CURR", ":SOUR:CURR:MODE FIXED", ":SOUR:CURR:RANG 0.3", ":SOUR:CURR:LEV 0",
                      ":SENS:VOLT:PROT 3.3", ":SENS:VOLT:RANG 3.3", ":SENS:FUNC \"VOLT\"", ":FORM:ELEM VOLT,CURR"};
    row("doCurrentSourceInit", {}, sequenceC, L{"*RST", ":SOUR:FUNC CURR"} + readBack, sequenceC);
    // No override is given, so the terminal lines are the same on all three models.
    row("doOutputPanel", QStringLiteral("前面板"), {":ROUT:TERM FRON"});
    row("doOutputPanel", QStringLiteral("后面板"), {":ROUT:TERM REAR"});
    row("doSenseCurrAutoRange", true, {":SENS:CURR:RANG:AUTO ON"});
    row("doSenseCurrAutoRange", false, {":SENS:CURR:RANG:AUTO OFF"});
    row("doSenseVoltAutoRange", true, {":SENS:VOLT:RANG:AUTO ON"});
    row("doSenseVoltAutoRange", false, {":SENS:VOLT:RANG:AUTO OFF"});
    // The 2400 and M518QTRPlus switch remote sense with one system line. The 2450 sends one line
    // that joins three per-function commands with semicolons, not three separate lines.
    row("doWiring", QStringLiteral("2线制"), {":SYST:RSEN OFF"},
        L{":SENS:CURR:RSEN OFF;:SENS:VOLT:RSEN OFF;:SENS:RES:RSEN OFF"});
    row("doWiring", QStringLiteral("4线制"), {":SYST:RSEN ON"},
        L{":SENS:CURR:RSEN ON;:SENS:VOLT:RSEN ON;:SENS:RES:RSEN ON"});
    // The four named speeds map to NPLC 0.01, 0.1, 1 and 10, and each line sets current and
    // voltage together.
    row("doSpeed", QStringLiteral("高速"), {":SENS:CURR:NPLC 0.01;:SENS:VOLT:NPLC 0.01"});
    row("doSpeed", QStringLiteral("中速"), {":SENS:CURR:NPLC 0.1;:SENS:VOLT:NPLC 0.1"});
    row("doSpeed", QStringLiteral("缺省"), {":SENS:CURR:NPLC 1;:SENS:VOLT:NPLC 1"});
    row("doSpeed", QStringLiteral("高精度"), {":SENS:CURR:NPLC 10;:SENS:VOLT:NPLC 10"});
    // The last speed choice sends nothing on any model; a typed value goes through the separate
    // doSpeedCustom row.
    row("doSpeed", QStringLiteral("其它"), none);
    // The argument text is copied into the line unchanged, five decimals and all; the M518QTRPlus
    // sets only the voltage NPLC.
    row("doSpeedCustom", QStringLiteral("0.50000"), {":SENS:CURR:NPLC 0.50000;:SENS:VOLT:NPLC 0.50000"}, std::nullopt,
        L{":SENS:VOLT:NPLC 0.50000"});
    // The 2400 and M518QTRPlus use the system auto-zero command, and the 2450 sets each function
    // on one joined line.
    row("doAutoZero", QStringLiteral("开启"), {":SYST:AZER:STAT ON"},
        L{":SENS:VOLT:AZER ON;:SENS:CURR:AZER ON;:SENS:RES:AZER ON"});
    row("doAutoZero", QStringLiteral("关闭"), {":SYST:AZER:STAT OFF"},
        L{":SENS:VOLT:AZER OFF;:SENS:CURR:AZER OFF;:SENS:RES:AZER OFF"});
    // The once-only choice is a different command on the 2450, not a third state of the
    // per-function one.
    row("doAutoZero", QStringLiteral("单次"), {":SYST:AZER:STAT ONCE"}, L{":SENS:AZER:ONCE"});
    // Turning filtering off takes one line. Each filter type takes two lines on every model, first
    // the type and then the enable, and the order is part of the expected bytes.
    row("doFiltering", QStringLiteral("关闭"), {":SENS:AVER OFF"},
        L{":SENS:CURR:AVER OFF;:SENS:VOLT:AVER OFF;:SENS:RES:AVER OFF"});
    row("doFiltering", QStringLiteral("滑动滤波"), {":SENS:AVER:TCON MOV", ":SENS:AVER ON"},
        L{":SENS:CURR:AVER:TCON MOV;:SENS:VOLT:AVER:TCON MOV;:SENS:RES:AVER:TCON MOV",
          ":SENS:CURR:AVER ON;:SENS:VOLT:AVER ON;:SENS:RES:AVER ON"});
    row("doFiltering", QStringLiteral("重复滤波"), {":SENS:AVER:TCON REP", ":SENS:AVER ON"},
        L{":SENS:CURR:AVER:TCON REP;:SENS:VOLT:AVER:TCON REP;:SENS:RES:AVER:TCON REP",
          ":SENS:CURR:AVER ON;:SENS:VOLT:AVER ON;:SENS:RES:AVER ON"});
    // The count text is placed as given; the check on the range 1 to 100 happens before this, in
    // the panel's value checks.
    row("doFilterCount", QStringLiteral("100"), {":SENS:AVER:COUN 100"},
        L{":SENS:CURR:AVER:COUN 100;:SENS:VOLT:AVER:COUN 100;:SENS:RES:AVER:COUN 100"});
    row("doVoltRangeMode", QStringLiteral("自动量程"), {":SENS:VOLT:RANG:AUTO ON"});
    row("doVoltRangeMode", QStringLiteral("固定量程"), {":SENS:VOLT:RANG:AUTO OFF"});
    // The M518QTRPlus has no current sense range mode and stays silent.
    row("doSenseCurrRangeMode", QStringLiteral("自动量程"), {":SENS:CURR:RANG:AUTO ON"}, std::nullopt, none);
    row("doSenseCurrRangeMode", QStringLiteral("固定量程"), {":SENS:CURR:RANG:AUTO OFF"}, std::nullopt, none);
    // The 20mV range exists only on the 2450, which sets a sense range; the 2400 and M518QTRPlus
    // set a source range in the next rows.
    row("doVoltageRange", QStringLiteral("20mV"), none, L{":SENS:VOLT:RANG 0.02"}, none);
    row("doVoltageRange", QStringLiteral("200mV"), {":SOUR:VOLT:RANG 0.2"}, L{":SENS:VOLT:RANG 0.2"});
    row("doVoltageRange", QStringLiteral("2V"), {":SOUR:VOLT:RANG 2"}, L{":SENS:VOLT:RANG 2"});
    row("doVoltageRange", QStringLiteral("20V"), {":SOUR:VOLT:RANG 20"}, L{":SENS:VOLT:RANG 20"});
    // Neither 200V nor a number written in place of a range name leads to a line on any model.
    row("doVoltageRange", QStringLiteral("200V"), none);
    row("doVoltageRange", QStringLiteral("2.00e+01"), none);
    // The 2400 writes source ranges with E exponents and the M518QTRPlus writes plain decimals,
    // for example 10uA is 10E-6 against 0.00001. The 2450 sets a sense range, and only the 2450
    // has the two nA ranges.
    row("doCurrentRange", QStringLiteral("10nA"), none, L{":SENS:CURR:RANG 10E-9"}, none);
    row("doCurrentRange", QStringLiteral("100nA"), none, L{":SENS:CURR:RANG 100E-9"}, none);
    row("doCurrentRange", QStringLiteral("1uA"), {":SOUR:CURR:RANG 1E-6"}, L{":SENS:CURR:RANG 1E-6"},
        L{":SOUR:CURR:RANG 0.000001"});
    row("doCurrentRange", QStringLiteral("10uA"), {":SOUR:CURR:RANG 10E-6"}, L{":SENS:CURR:RANG 10E-6"},
        L{":SOUR:CURR:RANG 0.00001"});
    row("doCurrentRange", QStringLiteral("100uA"), {":SOUR:CURR:RANG 100E-6"}, L{":SENS:CURR:RANG 100E-6"},
        L{":SOUR:CURR:RANG 0.0001"});
    row("doCurrentRange", QStringLiteral("1mA"), {":SOUR:CURR:RANG 1E-3"}, L{":SENS:CURR:RANG 1E-3"},
        L{":SOUR:CURR:RANG 0.001"});
    row("doCurrentRange", QStringLiteral("10mA"), {":SOUR:CURR:RANG 10E-3"}, L{":SENS:CURR:RANG 10E-3"},
        L{":SOUR:CURR:RANG 0.01"});
    row("doCurrentRange", QStringLiteral("100mA"), {":SOUR:CURR:RANG 100E-3"}, L{":SENS:CURR:RANG 100E-3"},
        L{":SOUR:CURR:RANG 0.1"});
    row("doCurrentRange", QStringLiteral("1A"), {":SOUR:CURR:RANG 1"}, L{":SENS:CURR:RANG 1"},
        L{":SOUR:CURR:RANG 1"});
    // This operation takes the ASCII "u" spelling; the same range written with "μ" sends nothing
    // on any model.
    row("doCurrentRange", QStringLiteral("1μA"), none);
    // The level text goes through unchanged, in the two-decimal e form that
    // SmuPanelValues::levelArgument produces.
    row("doOutputVoltage", QStringLiteral("5.00e-01"), {":SOUR:VOLT:LEV 5.00e-01"});
    row("doOutputCurrent", QStringLiteral("1.00e-03"), {":SOUR:CURR:LEV 1.00e-03"});
    // The 2400 and M518QTRPlus set the current sense range and then the protection, both to the
    // clamp value. The 2450 sends one ILIMit line.
    row("doClampCurrent", QStringLiteral("5.00e-01"), {":SENS:CURR:RANG 5.00e-01", ":SENS:CURR:PROT 5.00e-01"},
        L{":SOUR:VOLT:ILIMit 5.00e-01"});
    // The 2450 limits voltage with VLIM under the current source, and the other two use the sense
    // protection.
    row("doClampVoltage", QStringLiteral("3.30e+00"), {":SENS:VOLT:PROT 3.30e+00"}, L{":SOUR:CURR:VLIM 3.30e+00"});
    // MEM is a source function on the 2400 only, and the M518QTRPlus answers no source-function
    // row.
    row("doSourceFunction", QStringLiteral("VOLT"), {":SOUR:FUNC VOLT"}, std::nullopt, none);
    row("doSourceFunction", QStringLiteral("CURR"), {":SOUR:FUNC CURR"}, std::nullopt, none);
    row("doSourceFunction", QStringLiteral("MEM"), {":SOUR:FUNC MEM"}, none, none);
    // The function name is sent in double quotes, so those quote characters are part of the
    // expected bytes.
    row("doSenseFunction", QStringLiteral("VOLT"), {":SENS:FUNC \"VOLT\""}, std::nullopt, none);
    row("doSenseFunction", QStringLiteral("CURR"), {":SENS:FUNC \"CURR\""}, std::nullopt, none);
    row("doSenseFunction", QStringLiteral("RES"), {":SENS:FUNC \"RES\""}, std::nullopt, none);
    // Source current modes are 2400-only; the other two models send nothing.
    row("doSourceCurrentMode", QStringLiteral("FIX"), {":SOUR:CURR:MODE FIX"}, none, none);
    row("doSourceCurrentMode", QStringLiteral("LIST"), {":SOUR:CURR:MODE LIST"}, none, none);
    row("doSourceCurrentMode", QStringLiteral("SWE"), {":SOUR:CURR:MODE SWE"}, none, none);
    row("doSourceCurrentAutoRange", true, {":SOUR:CURR:RANG:AUTO ON"}, std::nullopt, none);
    row("doSourceCurrentAutoRange", false, {":SOUR:CURR:RANG:AUTO OFF"}, std::nullopt, none);
    // Unlike doCurrentRange, this operation takes the "μ" spelling and writes one-digit exponents
    // (10μA is 1E-5), only on the 2400. The "1uA" row below sends nothing.
    row("doSourceCurrentRange", QStringLiteral("1μA"), {":SOUR:CURR:RANG 1E-6"}, none, none);
    row("doSourceCurrentRange", QStringLiteral("10μA"), {":SOUR:CURR:RANG 1E-5"}, none, none);
    row("doSourceCurrentRange", QStringLiteral("100μA"), {":SOUR:CURR:RANG 1E-4"}, none, none);
    row("doSourceCurrentRange", QStringLiteral("1mA"), {":SOUR:CURR:RANG 1E-3"}, none, none);
    row("doSourceCurrentRange", QStringLiteral("10mA"), {":SOUR:CURR:RANG 1E-2"}, none, none);
    row("doSourceCurrentRange", QStringLiteral("100mA"), {":SOUR:CURR:RANG 1E-1"}, none, none);
    row("doSourceCurrentRange", QStringLiteral("1A"), {":SOUR:CURR:RANG 1"}, none, none);
    row("doSourceCurrentRange", QStringLiteral("1uA"), none, none, none);
    // These source voltage rows are 2400-only.
    row("doSourceVoltageMode", QStringLiteral("FIX"), {":SOUR:VOLT:MODE FIX"}, none, none);
    row("doSourceVoltageAutoRange", true, {":SOUR:VOLT:RANG:AUTO ON"}, none, none);
    row("doSourceVoltageAutoRange", false, {":SOUR:VOLT:RANG:AUTO OFF"}, none, none);
    // No model sends anything for this source voltage range.
    row("doSourceVoltageRange", QStringLiteral("20V"), none, none, none);
    return rows;
}

// Runs one operation of the table on a worker, in the caller's thread.
inline void runSmuOperation(SMUPortWorkerBase *w, const SmuTableRow &r)
{
    // Both conversions are made up front and each branch uses the one its method takes; a bool
    // argument read as text becomes "true" or "false".
    const QString t = r.argument.toString();
    const bool b = r.argument.toBool();
    // A name matching no branch ends the run through qFatal, so a misspelled table row cannot pass
    // by sending nothing.
    const QString &op = r.op;
    if (op == "doReset") w->doReset();
    else if (op == "doNullState") w->doNullState(b);
    else if (op == "doVoltageSourceInit") w->doVoltageSourceInit();
    else if (op == "doCurrentSourceInit") w->doCurrentSourceInit();
    else if (op == "doOutputPanel") w->doOutputPanel(t);
    else if (op == "doSenseCurrAutoRange") w->doSenseCurrAutoRange(b);
    else if (op == "doSenseVoltAutoRange") w->doSenseVoltAutoRange(b);
    else if (op == "doWiring") w->doWiring(t);
    else if (op == "doSpeed") w->doSpeed(t);
    else if (op == "doSpeedCustom") w->doSpeedCustom(t);
    else if (op == "doAutoZero") w->doAutoZero(t);
    else if (op == "doFiltering") w->doFiltering(t);
    else if (op == "doFilterCount") w->doFilterCount(t);
    else if (op == "doVoltRangeMode") w->doVoltRangeMode(t);
    else if (op == "doSenseCurrRangeMode") w->doSenseCurrRangeMode(t);
    else if (op == "doVoltageRange") w->doVoltageRange(t);
    else if (op == "doCurrentRange") w->doCurrentRange(t);
    else if (op == "doOutputVoltage") w->doOutputVoltage(t);
    else if (op == "doOutputCurrent") w->doOutputCurrent(t);
    else if (op == "doClampCurrent") w->doClampCurrent(t);
    else if (op == "doClampVoltage") w->doClampVoltage(t);
    else if (op == "doSourceFunction") w->doSourceFunction(t);
    else if (op == "doSenseFunction") w->doSenseFunction(t);
    else if (op == "doSourceCurrentMode") w->doSourceCurrentMode(t);
    else if (op == "doSourceCurrentAutoRange") w->doSourceCurrentAutoRange(b);
    else if (op == "doSourceCurrentRange") w->doSourceCurrentRange(t);
    else if (op == "doSourceVoltageMode") w->doSourceVoltageMode(t);
    else if (op == "doSourceVoltageAutoRange") w->doSourceVoltageAutoRange(b);
    else if (op == "doSourceVoltageRange") w->doSourceVoltageRange(t);
    else qFatal("unknown operation %s", qPrintable(op));
}

// model indexes the array below and must be 0, 1 or 2. For example, model 1 with the doWiring row
// for "4线制" gives "2450 doWiring(4线制)", and a row without an argument gives "2400 doReset()".
inline QString smuRowName(int model, const SmuTableRow &r)
{
    static const char *const models[] = {"2400", "2450", "M518QTRPlus"};
    return QStringLiteral("%1 %2(%3)").arg(QLatin1String(models[model]), r.op, r.argument.toString());
}
