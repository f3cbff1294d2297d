#pragma once

#include "devices/commandhandler.h"
#include "model/countingresult.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

class TRS232;

// Device type ids as stored in the settings.
namespace TDeviceType {
constexpr quint8 Sarnix = 1;
constexpr quint8 Tornel = 2;
constexpr quint8 Pelta = 3;
constexpr quint8 Korvo = 4;
} // namespace TDeviceType

// Base of the machine-model controllers: turns one printout into the counting result JSON text and owns
// the serial reader of the model's port.
//
// A controller is built in two steps, because registerSections and the line settings are virtual: the
// model's static Create constructs the object and then calls initialize().
class TDevController
{
public:
    virtual ~TDevController();
    TDevController(const TDevController&) = delete;
    TDevController& operator=(const TDevController&) = delete;

    virtual QString RsBoundRate() const = 0;
    virtual QString DeviceName() const = 0;
    virtual QByteArray RsEOT() const = 0;
    // A pattern of the first lines of the model's printout (its header, after the maker's banner line when
    // one is printed): where it begins inside a printout whose end marker has not come, a new printout began.
    virtual QString PrintoutHead() const = 0;
    TRS232* Rs232() const { return FcomPort.get(); }

    // One printout in, the counting result JSON text (compact) out.
    virtual QString LoadData(const QString& devProtocolData) = 0;
    // The totals line as the printout prints it, for checking the count against itself, where the model's
    // layout leaves the result's summary empty; none when the model fills the summary or nothing is printed.
    // What LoadData returns (and what peers receive) does not carry it.
    virtual std::optional<TCalculatingSummary> PrintedTotals(const QString& devProtocolData) const;
    // The count as it is checked against its printout: the printed totals put in where the summary is empty.
    void AddPrintedTotals(const QString& devProtocolData, TCalculating& report) const;

    static QString DeviceNameByType(quint8 deviceType);
    // The end marker of a model's printouts, without making its controller; empty for an id without a model.
    static QByteArray EndMarkerByType(quint8 deviceType);
    // Throws std::runtime_error for an id without a model; otherwise as the model's Create.
    static std::unique_ptr<TDevController> CreateByType(quint8 deviceType, const QString& port, bool asTask);
    // The reader's settings string for a port and baud rate.
    static QString SerialSettings(const QString& port, const QString& baudRate);

protected:
    using TSectionTag = QList<std::pair<QString, TSectionType>>;

    TDevController();

    // Second construction step: the model's markers and parsers, then the serial reader.
    void initialize(const QString& port, bool asTask);
    virtual void registerSections() = 0;
    bool prepareSerialPort(const QString& port, bool asTask);

    // Printer control sequences never reach a layout: ESC with the character it introduces and every other C0
    // control but the line ends, the tab and NUL (which each model treats its own way) are removed.
    // The raw printout is kept as it came; only what the layouts read is cleaned.
    static QString RemoveControlBytes(const QString& text);

    // Shared procedure: a new result holding "time", then the section walk over prepared lines.
    QJsonObject NewResult() const;
    void ParseSections(QJsonObject& result, const QStringList& lines, const QString& separator) const;
    // The result as compact JSON text; a currency that is not three capital letters is none.
    static QString RenderJson(const QJsonObject& result);

    // CR LF, a lone CR and a lone LF each end a line; a break at the very end does not begin another line.
    static QStringList SplitLines(const QString& text);
    // Every line followed by CR LF.
    static QString JoinLines(const QStringList& lines);
    // Captured printouts carry control bytes written out as text ("[LF]", "[CR]", "[255]") and the
    // firmware tag "V1.00"; all four are dropped and none of them stands for a line break.
    static QStringList RemoveCaptureTokens(const QStringList& lines);

    // A printout head: the maker's banner line, when it is printed, then the model's first header line (which
    // begins a line of its own).
    static QString HeadAfterBanner(const QString& headerLine);

    // Helpers for the section parsers.
    static QRegularExpression
    DevicePattern(const QString& pattern,
                  QRegularExpression::PatternOptions options = QRegularExpression::MultilineOption);
    static QString ToJsonText(const QJsonObject& object);
    static QString ToJsonText(const QJsonArray& array);
    // An object holding each named group of the match under its own name.
    static QJsonObject GroupsObject(const QRegularExpressionMatch& match, const QStringList& names);
    // Removes leading and trailing characters up to and including the blank (control characters too).
    static QString TrimControls(const QString& text);

    TSectionTag FSectionTag;
    std::unique_ptr<TCommandHnd> FCmdHnd;
    std::unique_ptr<TRS232> FcomPort;
};
