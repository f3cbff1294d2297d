/*
 * Reads printouts whose counts stand in a single table and whose currency, date and time may stand
 * anywhere in the text. LoadData sends the cleaned lines through the shared section walk, which
 * calls parseData for the table. If that produced "data", it runs parseHeader on the whole
 * printout and copies the currency found there into the table's object. The result gets no
 * summary, so PrintedTotals searches the printout for it in a separate pass.
 */
#include "devices/peltaparser.h"

#include <QJsonDocument>

namespace {
// A line holding this run anywhere closes a section, so longer dash rows count too.
const QString cSeparator = QStringLiteral("--------------------------------");
}

// The totals pattern is tied to both line ends and allows only blanks and tabs between its parts,
// so it cannot run over a line break; "\s" in the other patterns can.
TPelta::TPelta()
    : FRowRe(DevicePattern(QStringLiteral(R"((?<denom>\d+)\s+(?<fit>\d+)\s+(?<amount>\d+))"))),
      FCurrencyRe(DevicePattern(QStringLiteral(R"(\s*WALUTA\s*:\s*(?<currency>[A-Z]{3})\s*)"))),
      FDateTimeRe(DevicePattern(QStringLiteral(R"((?<date>\d{2}-\d{2}-\d{4})\s*(?<time>\d{2}:\d{2}:\d{2}))"))),
      FTotalsRe(DevicePattern(QStringLiteral(R"(^[ \t]*(?:SUMA|RAZEM)[ \t]+(?<fit>\d+)[ \t]+(?<amount>\d+)[ \t]*$)")))
{
}

std::unique_ptr<TPelta> TPelta::Create(const QString& port, bool asTask)
{
    // The constructor is protected, so std::make_unique could not call it.
    std::unique_ptr<TPelta> controller(new TPelta());
    controller->initialize(port, asTask);
    return controller;
}

QString TPelta::DeviceCaption()
{
    return QStringLiteral("Norvex Pelta");
}

QString TPelta::RsBoundRate() const
{
    return QStringLiteral("9600");
}

QString TPelta::DeviceName() const
{
    return DeviceCaption();
}

QByteArray TPelta::EndMarker()
{
    return QByteArrayLiteral("VB@");
}

QString TPelta::PrintoutHead() const
{
    // "\s" does not match NUL, so the class names it to let NUL bytes stand between date and time.
    return HeadAfterBanner(QStringLiteral(R"(\d{2}-\d{2}-\d{4}[\s\x00]*\d{2}:\d{2}:\d{2})"));
}

QByteArray TPelta::RsEOT() const
{
    return EndMarker();
}

void TPelta::registerSections()
{
    // The header has no marker: LoadData runs its parser on the whole printout once a table was found.
    FSectionTag = {{QStringLiteral("NOMINAL"), TSectionType::stData}};
    // The lambdas hold this, which works because the registry belongs to the controller and the
    // controller cannot be copied.
    FCmdHnd->RegisterCommand(TSectionType::stData, [this](const QString& d, QString& v) { parseData(d, v); });
    FCmdHnd->RegisterCommand(TSectionType::stHeader, [this](const QString& d, QString& v) { parseHeader(d, v); });
}

QStringList TPelta::cleanLines(const QStringList& lines)
{
    return RemoveCaptureTokens(lines);
}

QString TPelta::LoadData(const QString& devProtocolData)
{
    QJsonObject result = NewResult();
    QString text = RemoveControlBytes(devProtocolData);
    text.remove(QChar(0));
    ParseSections(result, cleanLines(SplitLines(text)), cSeparator);

    const QJsonValue data = result.value(QStringLiteral("data"));
    // Without a table the result keeps only "time", even if a date or currency was printed.
    if (data.isObject()) {
        // The header is read from the printout as received, before NUL bytes and capture tokens are removed.
        QString headerText;
        FCmdHnd->Execute(TSectionType::stHeader, RemoveControlBytes(devProtocolData), headerText);
        const QJsonObject header = QJsonDocument::fromJson(headerText.toUtf8()).object();
        QJsonObject dataObject = data.toObject();
        // A currency that was not found reads as an empty string here, so the key is present
        // either way.
        dataObject.insert(QStringLiteral("currency"), header.value(QStringLiteral("currency")).toString());
        result.insert(QStringLiteral("header"), header);
        result.insert(QStringLiteral("data"), dataObject);
    }
    return RenderJson(result);
}

std::optional<TCalculatingSummary> TPelta::PrintedTotals(const QString& devProtocolData) const
{
    QString text = devProtocolData;
    text.remove(QChar(0));
    // Cleaned as for LoadData, so that a capture token on the line does not hide it.
    const QString cleaned = JoinLines(cleanLines(SplitLines(text)));
    std::optional<TCalculatingSummary> totals;
    // Each match overwrites the one before: "SUMA 12 340" followed by "RAZEM 15 400" gives 15 and
    // 400. The middle field stays empty because the line has only two numbers.
    for (auto it = FTotalsRe.globalMatch(cleaned); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        totals =
            TCalculatingSummary{m.captured(QStringLiteral("fit")), QString(), m.captured(QStringLiteral("amount"))};
    }
    return totals;
}

// The row "50 3 150" gives denom "50", fit "3", amount "150" and a fixed unfit "0", as the table
// has no such column. The empty currency is filled in by LoadData afterwards.
void TPelta::parseData(const QString& data, QString& value) const
{
    static const QStringList rowNames{QStringLiteral("denom"), QStringLiteral("fit"), QStringLiteral("amount")};
    QJsonObject result;
    result.insert(QStringLiteral("currency"), QString());
    result.insert(QStringLiteral("mode"), QStringLiteral("MANUAL"));
    QJsonArray items;
    for (auto it = FRowRe.globalMatch(data); it.hasNext();) {
        QJsonObject item = GroupsObject(it.next(), rowNames);
        item.insert(QStringLiteral("unfit"), QStringLiteral("0"));
        items.append(item);
    }
    result.insert(QStringLiteral("items"), items);
    value = ToJsonText(result);
}

// Currency and date with time are looked up separately and the first match of each counts; one
// that is missing leaves its keys out. Machine and user are not read from the text and get a fixed
// word.
void TPelta::parseHeader(const QString& data, QString& value) const
{
    QJsonObject header;
    if (const QRegularExpressionMatch m = FCurrencyRe.match(data); m.hasMatch())
        header.insert(QStringLiteral("currency"), m.captured(QStringLiteral("currency")));
    if (const QRegularExpressionMatch m = FDateTimeRe.match(data); m.hasMatch()) {
        header.insert(QStringLiteral("date"), m.captured(QStringLiteral("date")));
        header.insert(QStringLiteral("time"), m.captured(QStringLiteral("time")));
    }
    header.insert(QStringLiteral("machineId"), QStringLiteral("BRAK"));
    header.insert(QStringLiteral("user"), QStringLiteral("BRAK"));
    value = ToJsonText(header);
}
