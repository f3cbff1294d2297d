#pragma once

#include "devices/devicecontroller.h"

// Sarnix counting machine (device type 1); the Vendra prints the same layout.
class TSarnix : public TDevController
{
public:
    static std::unique_ptr<TSarnix> Create(const QString& port, bool asTask);
    static QString DeviceCaption();
    // The bytes that end each of the model's printouts on the line.
    static QByteArray EndMarker();

    QString RsBoundRate() const override;
    QString DeviceName() const override;
    QByteArray RsEOT() const override;
    QString PrintoutHead() const override;
    QString LoadData(const QString& devProtocolData) override;

protected:
    TSarnix();
    // Machines printing the same layout with another header and a table without a reject column.
    TSarnix(const QString& headerPattern, const QString& rowPattern, bool rowsHaveUnfit);
    void registerSections() override;

private:
    static QStringList cleanLines(const QStringList& lines);

    void parseHeader(const QString& data, QString& value) const;
    void parseTitle(const QString& data, QString& value) const;
    void parseData(const QString& data, QString& value) const;
    void parseSummary(const QString& data, QString& value) const;
    void parseSerialNo(const QString& data, QString& value) const;

    QRegularExpression FHeaderRe;
    QRegularExpression FTitleRe;
    QRegularExpression FDataRe;
    QRegularExpression FRowRe;
    QRegularExpression FSummaryRe;
    QRegularExpression FSerialNoRe;
    bool FRowsHaveUnfit = true;
};
