/*
 * Declares a controller with the same outer face as TTornel: Create makes the object, LoadData
 * takes the protocol text, and one const handler per kind of section returns its text through the
 * value parameter.
 */
#pragma once

#include "devices/devcontroller.h"

// Korvo counting machine (device type 4): the Sarnix layout with an operator-name line and a three-column table.
class TKorvo : public TDevController
{
public:
    static std::unique_ptr<TKorvo> Create(const QString& port, bool asTask);
    static QString DeviceCaption();

    QString RsBoundRate() const override;
    QString DeviceName() const override;
    QByteArray RsEOT() const override;
    QString LoadData(const QString& devProtocolData) override;

protected:
    TKorvo();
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
    // There is one row pattern and one summary pattern, where TTornel has two of each to choose
    // from.
    QRegularExpression FRowRe;
    QRegularExpression FSummaryRe;
    QRegularExpression FSerialNoRe;
};
