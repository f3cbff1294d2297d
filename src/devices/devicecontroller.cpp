/*
 * Turns the text of one machine printout into a JSON result and owns the serial reader of the
 * machine's port. CreateByType picks a model, whose Create calls initialize to fill FSectionTag
 * and FCmdHnd and then make the reader. To read a printout, the model hands prepared lines to
 * ParseSections, which runs the parser of each marker it finds, and RenderJson gives the final
 * text. Both tables must be filled before that walk, and a tagged type without a parser makes it
 * throw.
 */
#include "devices/devicecontroller.h"

#include "base/clock.h"
#include "base/journal.h"
#include "devices/korvoparser.h"
#include "devices/peltaparser.h"
#include "devices/sarnixparser.h"
#include "devices/tornelparser.h"
#include "serial/serialreader.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <exception>
#include <stdexcept>

// The registry starts empty and FcomPort null, so Rs232() returns null until initialize has made
// the reader.
TDevController::TDevController() : FCmdHnd(std::make_unique<TCommandHnd>())
{
}

std::optional<TCalculatingSummary> TDevController::PrintedTotals(const QString& /*devProtocolData*/) const
{
    return std::nullopt;
}

void TDevController::AddPrintedTotals(const QString& devProtocolData, TCalculating& report) const
{
    if (report.summary != TCalculatingSummary())
        return;
    if (const std::optional<TCalculatingSummary> totals = PrintedTotals(devProtocolData))
        report.summary = *totals;
}

TDevController::~TDevController()
{
    // FcomPort is still null when making the reader threw and Create destroys the half-built
    // controller.
    if (FcomPort) {
        // A destructor must not throw; closing a port that fails to close leaves nothing to do.
        try {
            if (FcomPort->Active())
                FcomPort->setActive(false);
        } catch (const std::exception& e) {
            AddToLog(TLogLevel::Error, QStringLiteral("TDevController.Destroy"), QString::fromUtf8(e.what()));
        }
        FcomPort.reset();
    }
}

// Works once per controller: a second call would register the same section types again, which
// RegisterCommand answers with an exception.
void TDevController::initialize(const QString& port, bool asTask)
{
    registerSections();
    prepareSerialPort(port, asTask);
}

// PCRE2 accepts (*ANY) only at the very start of a pattern, so text may be added after the result
// but not before it, as DevicePattern would do. The "^" branch stands for every line start only
// under the multiline option.
QString TDevController::HeadAfterBanner(const QString& headerLine)
{
    // The banner may follow stray bytes of an unfinished printout on its line: the head begins at the banner.
    return QStringLiteral(R"((*ANY)(?:[ \t]*NORVEX[^\r\n]*\R|^))") + headerLine;
}

// Port "COM3" and rate "9600" give "Port=COM3;PortIni=9600,8,N,1;ReadIntervalTimeout=100;..." with
// the other timeouts after it.
QString TDevController::SerialSettings(const QString& port, const QString& baudRate)
{
    return QStringLiteral("Port=") + port + QStringLiteral(";PortIni=") + baudRate +
           QStringLiteral(",8,N,1;ReadIntervalTimeout=100;ReadTotalTimeoutConstant=5000;"
                          "WriteTotalTimeoutMultiplier=100;WriteTotalTimeoutConstant=2500");
}

// There is no false result: a failure is logged and thrown again, so the caller of Create gets the
// exception and no controller.
bool TDevController::prepareSerialPort(const QString& port, bool asTask)
{
    try {
        FcomPort = std::make_unique<TRS232>(SerialSettings(port, RsBoundRate()), RsEOT(), asTask);
        FcomPort->setReadMaxCount(10240);
        FcomPort->setPrintoutHead(PrintoutHead());
        return true;
    } catch (const std::exception& e) {
        AddToLogFmt(
            TLogLevel::Error, QStringLiteral("TDevController.prepareSerialPort"),
            QStringLiteral("port: %s, asTask: %s (%s)"),
            QVariantList{port, asTask ? QStringLiteral("True") : QStringLiteral("False"), QString::fromUtf8(e.what())});
        throw;
    }
}

QString TDevController::DeviceNameByType(quint8 deviceType)
{
    switch (deviceType) {
    case TDeviceType::Sarnix:
        return TSarnix::DeviceCaption();
    case TDeviceType::Tornel:
        return TTornel::DeviceCaption();
    case TDeviceType::Pelta:
        return TPelta::DeviceCaption();
    case TDeviceType::Korvo:
        return TKorvo::DeviceCaption();
    default:
        return QStringLiteral("Brak lub nieznane urządzenie");
    }
}

QByteArray TDevController::EndMarkerByType(quint8 deviceType)
{
    switch (deviceType) {
    case TDeviceType::Sarnix:
        return TSarnix::EndMarker();
    case TDeviceType::Tornel:
        return TTornel::EndMarker();
    case TDeviceType::Pelta:
        return TPelta::EndMarker();
    // TKorvo declares no EndMarker of its own; the name resolves to the static one inherited from
    // TSarnix.
    case TDeviceType::Korvo:
        return TKorvo::EndMarker();
    default:
        return {};
    }
}

std::unique_ptr<TDevController> TDevController::CreateByType(quint8 deviceType, const QString& port, bool asTask)
{
    switch (deviceType) {
    case TDeviceType::Sarnix:
        return TSarnix::Create(port, asTask);
    case TDeviceType::Tornel:
        return TTornel::Create(port, asTask);
    case TDeviceType::Pelta:
        return TPelta::Create(port, asTask);
    case TDeviceType::Korvo:
        return TKorvo::Create(port, asTask);
    default:
        // The quint8 is promoted to int, so id 9 reads as "9" and not as a control character.
        throw std::runtime_error("Unknown device type " + std::to_string(deviceType));
    }
}

QJsonObject TDevController::NewResult() const
{
    QJsonObject result;
    result.insert(QStringLiteral("time"), TClock::formatStamp(TClock::now()));
    return result;
}

// Lines gather in section until one contains the separator or the list ends; the closing line's
// own text is not added. With separator "-----", the lines "A", "B", "-----", "C=1", "" give the
// sections "A\r\nB\r\n" and "C\r\n".
void TDevController::ParseSections(QJsonObject& result, const QStringList& lines, const QString& separator) const
{
    static const QString lineEnd = QStringLiteral("\r\n");
    QString section;
    bool pending = false;
    const qsizetype n = lines.size();
    for (qsizetype i = 0; i < n; ++i) {
        // Only the text before the first "=" takes part, in the separator test as well as in the section.
        const QString& whole = lines.at(i);
        const qsizetype cut = whole.indexOf(QLatin1Char('='));
        const QStringView line = cut < 0 ? QStringView(whole) : QStringView(whole).left(cut);

        if (!line.contains(separator) && i != n - 1) {
            section += line;
            section += lineEnd;
            pending = true;
            continue;
        }
        // Separators in a row, or one at the very top, close nothing, so no parser runs on an
        // empty section.
        if (!pending)
            continue;
        // The loop does not stop at the first hit: one section may fill several members, and a
        // later section with the same marker replaces the earlier value.
        for (const auto& [marker, type] : FSectionTag) {
            if (!section.contains(marker))
                continue;
            QString value;
            FCmdHnd->Execute(type, section, value);
            QJsonParseError error{};
            // A parser that finds nothing must still write an empty object or array, because empty
            // text is not valid JSON and ends the whole walk with an exception.
            const QJsonDocument doc = QJsonDocument::fromJson(value.toUtf8(), &error);
            if (error.error != QJsonParseError::NoError)
                throw std::runtime_error("Section parser returned invalid JSON: " + value.toStdString());
            result.insert(sectionMemberName(type), doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object()));
        }
        section.clear();
        pending = false;
    }
}

// Only "currency" inside "data" is checked: "EUR" stays, "eur" becomes an empty string, and a
// missing key is not added. JSON objects are values, so the changed copy has to be inserted back
// into checked.
QString TDevController::RenderJson(const QJsonObject& result)
{
    QJsonObject checked = result;
    if (const QJsonValue data = result.value(QStringLiteral("data")); data.isObject()) {
        QJsonObject dataObject = data.toObject();
        static const QRegularExpression threeCapitals(QStringLiteral("^[A-Z]{3}$"));
        if (const QJsonValue currency = dataObject.value(QStringLiteral("currency"));
            currency.isString() && !currency.toString().isEmpty() &&
            !threeCapitals.match(currency.toString()).hasMatch()) {
            dataObject.insert(QStringLiteral("currency"), QString());
            checked.insert(QStringLiteral("data"), dataObject);
        }
    }
    return QString::fromUtf8(QJsonDocument(checked).toJson(QJsonDocument::Compact));
}

QString TDevController::RemoveControlBytes(const QString& text)
{
    constexpr char16_t Esc = 0x1B;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == Esc) {
            // When ESC is the last character, this moves i past the end and the loop simply stops.
            ++i; // the command character it introduces
            continue;
        }
        if (c >= 0x20 || c == u'\r' || c == u'\n' || c == u'\t' || c == 0)
            out += text.at(i);
    }
    return out;
}

// Blank lines are kept, since the section walk and the parsers work on line positions:
// "A\r\n\r\nB" gives "A", "" and "B", while "A\r\n" gives only "A" and empty text gives no lines.
QStringList TDevController::SplitLines(const QString& text)
{
    QStringList lines;
    const qsizetype n = text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        lines.append(text.mid(start, i - start));
        if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

QString TDevController::JoinLines(const QStringList& lines)
{
    QString text;
    qsizetype size = 0;
    for (const QString& line : lines)
        size += line.size() + 2;
    text.reserve(size);
    for (const QString& line : lines) {
        text += line;
        text += QStringLiteral("\r\n");
    }
    return text;
}

// Passing options replaces the multiline default, so a pattern relying on "^" or "$" at each line
// must name it again. A bad pattern throws here, while the model is being constructed, and not at
// the first printout.
QRegularExpression TDevController::DevicePattern(const QString& pattern, QRegularExpression::PatternOptions options)
{
    // (*ANY): CR, LF and CR LF all end a line, so "$" stops before a CR and "." never eats one.
    // With it, PCRE2 skips the LF of a CR LF as a place to start a match unless the pattern names CR or LF
    // itself; "\s(?<denom>\d{1,3})" would then never begin at the LF before a line's first digit. The
    // never-run DEFINE group names LF and so keeps every position a candidate (leftmost match).
    QRegularExpression re(QStringLiteral("(*ANY)(?(DEFINE)\\n)") + pattern, options);
    if (!re.isValid())
        throw std::logic_error("invalid device pattern: " + pattern.toStdString());
    re.optimize();
    return re;
}

QString TDevController::ToJsonText(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString TDevController::ToJsonText(const QJsonArray& array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// Values stay strings, and a name whose group took no part in the match is still inserted, with an
// empty string.
QJsonObject TDevController::GroupsObject(const QRegularExpressionMatch& match, const QStringList& names)
{
    QJsonObject object;
    for (const QString& name : names)
        object.insert(name, match.captured(name));
    return object;
}

// The second loop stops at first, so text made only of blanks and controls gives an empty string.
QString TDevController::TrimControls(const QString& text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first).unicode() <= 0x20)
        ++first;
    while (last > first && text.at(last - 1).unicode() <= 0x20)
        --last;
    return text.mid(first, last - first);
}

// Removal leaves the CR LF pairs of JoinLines in place, so the number of lines does not change:
// "12[LF]34" becomes "1234" on one line, and a line holding only tokens becomes an empty one.
QStringList TDevController::RemoveCaptureTokens(const QStringList& lines)
{
    QString text = JoinLines(lines);
    text.remove(QStringLiteral("[LF]"));
    text.remove(QStringLiteral("[CR]"));
    text.remove(QStringLiteral("V1.00"));
    text.remove(QStringLiteral("[255]"));
    return SplitLines(text);
}
