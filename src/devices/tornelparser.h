/*
 * Declares the controller of one counting machine model, which Create builds and initializes, and
 * whose LoadData turns a raw printout into JSON by way of the private parse methods, one for each
 * kind of section.
 */
#pragma once

#include "devices/devicecontroller.h"

// Tornel counting machine (device type 2); it counts notes and Sodexo vouchers.
class TTornel : public TDevController
{
public:
    static std::unique_ptr<TTornel> Create(const QString& port, bool asTask);
    static QString DeviceCaption();
    // The bytes that end each of the model's printouts on the line.
    static QByteArray EndMarker();

    QString RsBoundRate() const override;
    QString DeviceName() const override;
    QByteArray RsEOT() const override;
    QString PrintoutHead() const override;
    QString LoadData(const QString& devProtocolData) override;

protected:
    TTornel();
    void registerSections() override;

private:
    // Needs no object state: lines in, cleaned lines out.
    static QStringList cleanLines(const QStringList& lines);

    void parseHeader(const QString& data, QString& value) const;
    void parseTitle(const QString& data, QString& value) const;
    void parseData(const QString& data, QString& value) const;
    void parseSummary(const QString& data, QString& value) const;
    void parseSerialNo(const QString& data, QString& value) const;

    // Set in the constructor and only read afterwards, which is why the parse methods can be
    // const. Members are initialized in the order declared here, so keep the initializer list in
    // step.
    QRegularExpression FHeaderRe;
    QRegularExpression FTitleRe;
    QRegularExpression FModeRe;
    QRegularExpression FVoucherRe;
    QRegularExpression FNotesRe;
    QRegularExpression FRow4Re;
    QRegularExpression FRow3Re;
    QRegularExpression FSummary3Re;
    QRegularExpression FSummary2Re;
    QRegularExpression FCurrencyRe;
    QRegularExpression FNoteSerialRe;
    QRegularExpression FVoucherSerialRe;
};
