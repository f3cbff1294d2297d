/*
 * Reads printouts that dash rows divide into header, title, count table, summary and serial number
 * list. LoadData cleans the text and lets the shared section walk choose parsers by the markers
 * set in registerSections. Each parser applies its own pattern to the section text and writes
 * JSON, without using what another parser found. The header and row patterns come in through the
 * constructor, which lets a derived model reuse everything else.
 */
#include "devices/sarnixparser.h"

namespace {
// The dash runs around a title are shorter than this, so a title line stays inside its section.
const QString cSeparator = QStringLiteral("------------------------------");
}

// Exactly six characters must stand between date and time. Each ".*$" takes the rest of its line,
// and the "\s+" after it steps over the line break to the next label.
TSarnix::TSarnix()
    : TSarnix(
          QStringLiteral(
              R"(Data\s:\s?(?<date>\d{4}-\d{2}-\d{2}).{6}(?<time>\d{2}:\d{2}:\d{2})\s+Nr urzadzenia\s*:\s?(?<machineId>.*$)\s+Nr uzytkownika\s*:\s?(?<user>.*$))"),
          QStringLiteral(R"(\s*(?<denom>\d+)\s*(?<fit>\d+)\s*(?<unfit>\d+)\s*(?<amount>\d+)\s*)"), true)
{
}

// The group names are a contract with the parsers: date, time, machineId and user in the header,
// denom, fit and amount in a row. rowsHaveUnfit must be true exactly when the row pattern has an
// unfit group.
TSarnix::TSarnix(const QString& headerPattern, const QString& rowPattern, bool rowsHaveUnfit)
    : FHeaderRe(DevicePattern(headerPattern)),
      FTitleRe(DevicePattern(QStringLiteral(R"(\-{6}\s+(?<title>.+)\s+\-{6})"))),
      FDataRe(
          DevicePattern(QStringLiteral(R"(.*Waluta\s*:\s*(?<currency>\S+)\s*Tryb\s*liczenia\s*:\s*(?<mode>.*\S))"))),
      FRowRe(DevicePattern(rowPattern)),
      FSummaryRe(DevicePattern(QStringLiteral(R"(Suma\s*(?<fit>\d+)\s*(?<unfit>\d+)\s*(?<amount>\d+))"))),
      FSerialNoRe(DevicePattern(QStringLiteral(R"((?<currency>\S{3})\s(?<denom>\d{1,3})\s+(?<serialNo>\S+))"))),
      FRowsHaveUnfit(rowsHaveUnfit)
{
}

std::unique_ptr<TSarnix> TSarnix::Create(const QString& port, bool asTask)
{
    std::unique_ptr<TSarnix> controller(new TSarnix());
    controller->initialize(port, asTask);
    return controller;
}

QString TSarnix::DeviceCaption()
{
    return QStringLiteral("Norvex Sarnix");
}

QString TSarnix::RsBoundRate() const
{
    return QStringLiteral("9600");
}

QString TSarnix::DeviceName() const
{
    return DeviceCaption();
}

QByteArray TSarnix::EndMarker()
{
    // The first CR LF ends the last printed line, so the marker is that line end and five empty
    // lines.
    return QByteArrayLiteral("\r\n\r\n\r\n\r\n\r\n\r\n");
}

QString TSarnix::PrintoutHead() const
{
    // Only the date line is named, and the Korvo header begins with the same line, so TKorvo can
    // inherit this.
    return HeadAfterBanner(QStringLiteral(R"(Data\s:\s?\d{4}-\d{2}-\d{2})"));
}

QByteArray TSarnix::RsEOT() const
{
    return EndMarker();
}

// Markers are plain, case-sensitive substrings, and a section without one is skipped even if a
// pattern would match it. Each type tagged here needs a parser below, or Execute throws during the
// walk.
void TSarnix::registerSections()
{
    FSectionTag = {
        {QStringLiteral("Nr urzadzenia:"), TSectionType::stHeader}, {QStringLiteral("------ "), TSectionType::stTitle},
        {QStringLiteral("Waluta:"), TSectionType::stData},          {QStringLiteral("Suma"), TSectionType::stSummary},
        {QStringLiteral("Nominal"), TSectionType::stSerialNo},
    };
    FCmdHnd->RegisterCommand(TSectionType::stHeader, [this](const QString& d, QString& v) { parseHeader(d, v); });
    FCmdHnd->RegisterCommand(TSectionType::stTitle, [this](const QString& d, QString& v) { parseTitle(d, v); });
    FCmdHnd->RegisterCommand(TSectionType::stData, [this](const QString& d, QString& v) { parseData(d, v); });
    FCmdHnd->RegisterCommand(TSectionType::stSummary, [this](const QString& d, QString& v) { parseSummary(d, v); });
    FCmdHnd->RegisterCommand(TSectionType::stSerialNo, [this](const QString& d, QString& v) { parseSerialNo(d, v); });
}

QStringList TSarnix::cleanLines(const QStringList& lines)
{
    return RemoveCaptureTokens(lines);
}

QString TSarnix::LoadData(const QString& devProtocolData)
{
    QJsonObject result = NewResult();
    QString text = RemoveControlBytes(devProtocolData);
    // NUL must go after the control sequences: with ESC NUL A, removing NUL first would make ESC
    // swallow the A.
    text.remove(QChar(0));
    ParseSections(result, cleanLines(SplitLines(text)), cSeparator);
    return RenderJson(result);
}

// All or nothing: if one of the labelled lines is missing, the pattern fails and the header is an
// empty object.
void TSarnix::parseHeader(const QString& data, QString& value) const
{
    static const QStringList names{QStringLiteral("date"), QStringLiteral("time"), QStringLiteral("machineId"),
                                   QStringLiteral("user")};
    const QRegularExpressionMatch m = FHeaderRe.match(data);
    value = ToJsonText(m.hasMatch() ? GroupsObject(m, names) : QJsonObject());
}

void TSarnix::parseTitle(const QString& data, QString& value) const
{
    QJsonObject title;
    const QRegularExpressionMatch m = FTitleRe.match(data);
    // In "------   ABC   ------" the greedy group leaves just one blank for the "\s+" after it and
    // captures "ABC" with two blanks, which TrimControls removes.
    if (m.hasMatch())
        title.insert(QStringLiteral("title"), TrimControls(m.captured(QStringLiteral("title"))));
    value = ToJsonText(title);
}

void TSarnix::parseData(const QString& data, QString& value) const
{
    static const QStringList fourColumns{QStringLiteral("denom"), QStringLiteral("fit"), QStringLiteral("unfit"),
                                         QStringLiteral("amount")};
    static const QStringList threeColumns{QStringLiteral("denom"), QStringLiteral("fit"), QStringLiteral("amount")};
    QJsonObject result;
    // Without both the currency and the counting mode no rows are read, and "data" is an empty
    // object with no "items". Any non-blank currency text passes here; RenderJson empties it later
    // if it is not three capitals.
    const QRegularExpressionMatch m = FDataRe.match(data);
    if (m.hasMatch()) {
        result.insert(QStringLiteral("currency"), m.captured(QStringLiteral("currency")));
        result.insert(QStringLiteral("mode"), m.captured(QStringLiteral("mode")));
        // The rows are looked for in the whole section, heading lines included.
        QJsonArray items;
        for (auto it = FRowRe.globalMatch(data); it.hasNext();) {
            QJsonObject item = GroupsObject(it.next(), FRowsHaveUnfit ? fourColumns : threeColumns);
            // A table without a reject column reports none on every line.
            if (!FRowsHaveUnfit)
                item.insert(QStringLiteral("unfit"), QStringLiteral("0"));
            items.append(item);
        }
        result.insert(QStringLiteral("items"), items);
    }
    value = ToJsonText(result);
}

// "Suma 12 1 340" gives fit "12", unfit "1" and amount "340"; only the first match in the section
// is used.
void TSarnix::parseSummary(const QString& data, QString& value) const
{
    static const QStringList names{QStringLiteral("fit"), QStringLiteral("unfit"), QStringLiteral("amount")};
    const QRegularExpressionMatch m = FSummaryRe.match(data);
    value = ToJsonText(m.hasMatch() ? GroupsObject(m, names) : QJsonObject());
}

// Writes an array, not an object, and an empty one when no row matches. "EUR 50 AB123" gives
// currency "EUR", denom "50" and serialNo "AB123"; the denomination may have one to three digits.
void TSarnix::parseSerialNo(const QString& data, QString& value) const
{
    static const QStringList names{QStringLiteral("currency"), QStringLiteral("denom"), QStringLiteral("serialNo")};
    QJsonArray list;
    for (auto it = FSerialNoRe.globalMatch(data); it.hasNext();)
        list.append(GroupsObject(it.next(), names));
    value = ToJsonText(list);
}
