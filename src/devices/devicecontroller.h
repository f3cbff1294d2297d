#pragma once

#include "devices/commandhandler.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <memory>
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
    TRS232* Rs232() const { return FcomPort.get(); }

    // One printout in, the counting result JSON text (compact) out.
    virtual QString LoadData(const QString& devProtocolData) = 0;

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

    // Shared procedure: a new result holding "time", then the section walk over prepared lines.
    QJsonObject NewResult() const;
    void ParseSections(QJsonObject& result, const QStringList& lines, const QString& separator) const;
    static QString RenderJson(const QJsonObject& result);

    // CR LF, a lone CR and a lone LF each end a line; a break at the very end does not begin another line.
    static QStringList SplitLines(const QString& text);
    // Every line followed by CR LF.
    static QString JoinLines(const QStringList& lines);
    // Captured printouts carry control bytes written out as text ("[LF]", "[CR]", "[255]") and the
    // firmware tag "V1.00"; all four are dropped and none of them stands for a line break.
    static QStringList RemoveCaptureTokens(const QStringList& lines);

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
