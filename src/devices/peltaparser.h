#pragma once

#include "devices/devicecontroller.h"

// Pelta counting machine (device type 3): one table under "NOMINAL"; currency, date and time are looked up
// in the whole printout.
class TPelta : public TDevController
{
public:
    static std::unique_ptr<TPelta> Create(const QString& port, bool asTask);
    static QString DeviceCaption();
    // The bytes that end each of the model's printouts on the line.
    static QByteArray EndMarker();

    QString RsBoundRate() const override;
    QString DeviceName() const override;
    QByteArray RsEOT() const override;
    QString PrintoutHead() const override;
    QString LoadData(const QString& devProtocolData) override;
    // "SUMA" or "RAZEM" followed by the pieces and the amount, the last such line of the printout.
    std::optional<TCalculatingSummary> PrintedTotals(const QString& devProtocolData) const override;

protected:
    TPelta();
    void registerSections() override;

private:
    static QStringList cleanLines(const QStringList& lines);

    void parseData(const QString& data, QString& value) const;
    void parseHeader(const QString& data, QString& value) const;

    QRegularExpression FRowRe;
    QRegularExpression FCurrencyRe;
    QRegularExpression FDateTimeRe;
    QRegularExpression FTotalsRe;
};
