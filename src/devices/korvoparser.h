#pragma once

#include "devices/sarnixparser.h"

// Korvo counting machine (device type 4): the Sarnix layout with an operator-name line in the header and a
// three-column table (denomination, fit, amount).
class TKorvo : public TSarnix
{
public:
    static std::unique_ptr<TKorvo> Create(const QString& port, bool asTask);
    static QString DeviceCaption();

    QString DeviceName() const override;

protected:
    TKorvo();
};
