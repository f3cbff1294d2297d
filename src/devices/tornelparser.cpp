/*
 * Turns the text printout of a counting machine into JSON. LoadData strips control bytes, tidies
 * the lines through cleanLines and hands them to ParseSections together with the separator line;
 * registerSections ties the tag of a section to the method that reads it. Such a method gets the
 * text of a section and leaves JSON text in value, so the parse methods share nothing but the
 * patterns built in the constructor. Numbers stay strings as printed, and a section whose first
 * pattern finds nothing gives an empty object or list rather than an error.
 */
#include "devices/tornelparser.h"

namespace {
const QString cSeparator = QStringLiteral("--------------------------------");
const QString cVoucherMode = QStringLiteral("Sodexo");
} // namespace

// Builds the patterns once per object. All but FCurrencyRe are multi-line, so ^ and $ also match
// at line breaks: FHeaderRe can end machineId at the end of its line, and FVoucherSerialRe accepts
// a line of exactly 30 digits. FNoteSerialRe wants a blank before and after a denomination of one
// to three digits, so " 100 AB123" gives 100 and AB123.
TTornel::TTornel()
    : FHeaderRe(DevicePattern(QStringLiteral(
          R"(Data:\s?(?<date>\d{4}-\d{2}-\d{2}).*(?<time>\d{2}:\d{2}:\d{2})\s+Nr urzadzenia:\s?(?<machineId>.*$)\s+Nr uzytkownika:\s?(?<user>.*$))"))),
      FTitleRe(DevicePattern(QStringLiteral(R"(\-{6}\s+(?<title>.+)\s+\-{6})"))),
      FModeRe(DevicePattern(QStringLiteral(R"(.*Tryb liczenia:\s*(?<mode>.*\S))"))),
      FVoucherRe(DevicePattern(QStringLiteral(R"(Ilosc\s*Wartosc\s*(?<count>\d+)\s*(?<amount>\d+.\d{0,2}))"))),
      FNotesRe(DevicePattern(QStringLiteral(
          R"(.*Waluta:\s*(?<currency>\S+)\s*Tryb liczenia:\s*(?<mode>.*\S)\s*.*(?<isfour>Nominal|Odrz))"))),
      FRow4Re(DevicePattern(QStringLiteral(R"(\s*(?<denom>\d+)\s*(?<fit>\d+)\s*(?<unfit>\d+)\s*(?<amount>\d+)\s*)"))),
      FRow3Re(DevicePattern(QStringLiteral(R"(\s*(?<denom>\d+)\s*(?<fit>\d+)\s*(?<amount>\d+)\s*)"))),
      FSummary3Re(DevicePattern(QStringLiteral(R"(Suma\s+(?<fit>\d+)\s+(?<unfit>\d+)\s+(?<amount>\d+))"))),
      FSummary2Re(DevicePattern(QStringLiteral(R"(Suma\s+(?<fit>\d+)\s+(?<amount>\d+))"))),
      // The one search of this model run without the multi-line option.
      FCurrencyRe(DevicePattern(QStringLiteral(R"(Waluta:\s(?<currency>\S+))"), QRegularExpression::NoPatternOption)),
      FNoteSerialRe(DevicePattern(QStringLiteral(R"(\s(?<denom>\d{1,3})\s+(?<serialNo>\S+))"))),
      FVoucherSerialRe(DevicePattern(QStringLiteral(R"(^(?<serialNo>\d{30})$)")))
{
}

std::unique_ptr<TTornel> TTornel::Create(const QString& port, bool asTask)
{
    // The constructor is protected, which std::make_unique cannot reach. Initializing after
    // construction lets virtual calls made from initialize arrive at this class's overrides; from
    // a base constructor they would not.
    std::unique_ptr<TTornel> controller(new TTornel());
    controller->initialize(port, asTask);
    return controller;
}

QString TTornel::DeviceCaption()
{
    return QStringLiteral("Norvex Tornel");
}

QString TTornel::RsBoundRate() const
{
    return QStringLiteral("9600");
}

QString TTornel::DeviceName() const
{
    return DeviceCaption();
}

QByteArray TTornel::EndMarker()
{
    return QByteArrayLiteral("\n\n\n\n\n\n");
}

QString TTornel::PrintoutHead() const
{
    // The date is the first thing FHeaderRe looks for as well, so a change of the date format has
    // to be made in both patterns.
    return HeadAfterBanner(QStringLiteral(R"(Data:\s?\d{4}-\d{2}-\d{2})"));
}

QByteArray TTornel::RsEOT() const
{
    return EndMarker();
}

void TTornel::registerSections()
{
    // A section needs an entry here and a handler below under the same type. The title tag ends in
    // a blank, which the bare separator line of dashes does not contain.
    FSectionTag = {
        {QStringLiteral("Nr urzadzenia:"), TSectionType::stHeader},
        {QStringLiteral("------------ "), TSectionType::stTitle},
        {QStringLiteral("Tryb liczenia:"), TSectionType::stData},
        {QStringLiteral("Suma"), TSectionType::stSummary},
        {QStringLiteral("Nr ser."), TSectionType::stSerialNo},
    };
    // The handlers capture this, so they must not be run after the object is gone.
    FCmdHnd->RegisterCommand(TSectionType::stHeader, [this](const QString& d, QString& v) { parseHeader(d, v); });
    FCmdHnd->RegisterCommand(TSectionType::stTitle, [this](const QString& d, QString& v) { parseTitle(d, v); });
    FCmdHnd->RegisterCommand(TSectionType::stData, [this](const QString& d, QString& v) { parseData(d, v); });
    FCmdHnd->RegisterCommand(TSectionType::stSummary, [this](const QString& d, QString& v) { parseSummary(d, v); });
    FCmdHnd->RegisterCommand(TSectionType::stSerialNo, [this](const QString& d, QString& v) { parseSerialNo(d, v); });
}

QStringList TTornel::cleanLines(const QStringList& lines)
{
    // Doubling every LF after joining with CR LF leaves an empty line behind every printed one; the section
    // patterns cross blank lines, so this changes no result.
    QString text = JoinLines(lines);
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    text.remove(QChar(0));
    // A line feed spelled out as text becomes a real break, so it has to be replaced before
    // SplitLines runs.
    text.replace(QStringLiteral("[LF]"), QStringLiteral("\r\n"));
    // "[0]" does not occur inside "[00]", so each spelling needs its own removal.
    text.remove(QStringLiteral("[0]"));
    text.remove(QStringLiteral("[00]"));
    return SplitLines(text);
}

QString TTornel::LoadData(const QString& devProtocolData)
{
    QJsonObject result = NewResult();
    ParseSections(result, cleanLines(SplitLines(RemoveControlBytes(devProtocolData))), cSeparator);
    return RenderJson(result);
}

void TTornel::parseHeader(const QString& data, QString& value) const
{
    static const QStringList names{QStringLiteral("date"), QStringLiteral("time"), QStringLiteral("machineId"),
                                   QStringLiteral("user")};
    const QRegularExpressionMatch m = FHeaderRe.match(data);
    value = ToJsonText(m.hasMatch() ? GroupsObject(m, names) : QJsonObject());
}

void TTornel::parseTitle(const QString& data, QString& value) const
{
    // Unlike the other models the title keeps its blanks as matched.
    static const QStringList names{QStringLiteral("title")};
    // Blanks before the title go to the pattern's \s+, but the greedy title leaves only one blank
    // to the part behind it: a title followed by three blanks keeps two of them.
    const QRegularExpressionMatch m = FTitleRe.match(data);
    value = ToJsonText(m.hasMatch() ? GroupsObject(m, names) : QJsonObject());
}

void TTornel::parseData(const QString& data, QString& value) const
{
    // Thousands separators, and decimal commas too, are dropped before any number is read.
    QString text = data;
    // With the comma left in, an amount printed as 1,000 would be read as 1, because the patterns
    // take digits only.
    text.remove(QLatin1Char(','));

    QJsonObject result;
    // The mode ends in a non-blank character, so trailing blanks are cut off and the comparison
    // with cVoucherMode can be exact.
    const QRegularExpressionMatch modeMatch = FModeRe.match(text);
    if (!modeMatch.hasMatch()) {
        value = ToJsonText(result);
        return;
    }
    const QString mode = modeMatch.captured(QStringLiteral("mode"));
    result.insert(QStringLiteral("mode"), mode);

    if (mode == cVoucherMode) {
        // A heading followed by "12 240.00" gives fit 12 and amount 240.00. Without a match the
        // result holds the mode and no items at all.
        const QRegularExpressionMatch m = FVoucherRe.match(text);
        if (m.hasMatch()) {
            QJsonObject item;
            item.insert(QStringLiteral("denom"), QStringLiteral("BON"));
            item.insert(QStringLiteral("fit"), m.captured(QStringLiteral("count")));
            item.insert(QStringLiteral("amount"), m.captured(QStringLiteral("amount")));
            result.insert(QStringLiteral("items"), QJsonArray{item});
        }
        value = ToJsonText(result);
        return;
    }

    // The greedy part before isfour finds the last of the two words: a heading with both Nominal
    // and Odrz gives Odrz, one without Odrz falls back to Nominal.
    const QRegularExpressionMatch m = FNotesRe.match(text);
    if (m.hasMatch()) {
        result.insert(QStringLiteral("currency"), m.captured(QStringLiteral("currency")));
        // The column heading tells whether a reject column is printed.
        const bool fourColumns = m.captured(QStringLiteral("isfour")) == QLatin1String("Odrz");
        QJsonArray items;
        // The blanks between the numbers are optional in both row patterns, so FRow4Re would match
        // a lone three-column row too, reading "100 5 500" as 100, 5, 50 and 0. That is why the
        // heading chooses the pattern and not a trial match.
        for (auto it = (fourColumns ? FRow4Re : FRow3Re).globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch row = it.next();
            QJsonObject item;
            item.insert(QStringLiteral("denom"), row.captured(QStringLiteral("denom")));
            item.insert(QStringLiteral("fit"), row.captured(QStringLiteral("fit")));
            item.insert(QStringLiteral("unfit"),
                        fourColumns ? row.captured(QStringLiteral("unfit")) : QStringLiteral("0"));
            item.insert(QStringLiteral("amount"), row.captured(QStringLiteral("amount")));
            items.append(item);
        }
        result.insert(QStringLiteral("items"), items);
    }
    value = ToJsonText(result);
}

void TTornel::parseSummary(const QString& data, QString& value) const
{
    static const QStringList names3{QStringLiteral("fit"), QStringLiteral("unfit"), QStringLiteral("amount")};
    static const QStringList names2{QStringLiteral("fit"), QStringLiteral("amount")};
    QJsonObject summary;
    // Three numbers must be tried first: FSummary2Re also matches "Suma 10 2 500" and would report
    // 2 as the amount. With only two numbers, unfit is set to 0 so that both forms have the same
    // keys.
    if (const QRegularExpressionMatch m = FSummary3Re.match(data); m.hasMatch()) {
        summary = GroupsObject(m, names3);
    } else if (const QRegularExpressionMatch m2 = FSummary2Re.match(data); m2.hasMatch()) {
        summary = GroupsObject(m2, names2);
        summary.insert(QStringLiteral("unfit"), QStringLiteral("0"));
    }
    value = ToJsonText(summary);
}

void TTornel::parseSerialNo(const QString& data, QString& value) const
{
    QJsonArray list;
    if (!data.contains(cVoucherMode)) {
        // Without a currency in the section the captured text is empty, and the serial numbers are
        // still listed.
        const QString currency = FCurrencyRe.match(data).captured(QStringLiteral("currency"));
        for (auto it = FNoteSerialRe.globalMatch(data); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            QJsonObject entry;
            entry.insert(QStringLiteral("currency"), currency);
            entry.insert(QStringLiteral("denom"), m.captured(QStringLiteral("denom")));
            entry.insert(QStringLiteral("serialNo"), m.captured(QStringLiteral("serialNo")));
            list.append(entry);
        }
    } else {
        // Voucher entries carry the serial number alone, without currency or denom, so a reader of
        // the list must not expect those keys.
        for (auto it = FVoucherSerialRe.globalMatch(data); it.hasNext();) {
            QJsonObject entry;
            entry.insert(QStringLiteral("serialNo"), it.next().captured(QStringLiteral("serialNo")));
            list.append(entry);
        }
    }
    value = ToJsonText(list);
}
