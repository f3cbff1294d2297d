#include "devices/korvoparser.h"

TKorvo::TKorvo()
    // The operator's name line must be there for the header to match, but the result has no place for it.
    : TSarnix(
          QStringLiteral(
              R"(Data\s:\s?(?<date>\d{4}-\d{2}-\d{2}).{6}(?<time>\d{2}:\d{2}:\d{2})\s+Uzytkownik\s*\s?(?<userName>.*$)\s+Nr urzadzenia\s*:\s?(?<machineId>.*$)\s+Nr uzytkownika\s*:\s?(?<user>.*$))"),
          QStringLiteral(R"(\s*(?<denom>\d+)\s*(?<fit>\d+)\s*(?<amount>\d+)\s*)"), false)
{
}

std::unique_ptr<TKorvo> TKorvo::Create(const QString& port, bool asTask)
{
    std::unique_ptr<TKorvo> controller(new TKorvo());
    controller->initialize(port, asTask);
    return controller;
}

QString TKorvo::DeviceCaption()
{
    return QStringLiteral("Norvex Korvo");
}

QString TKorvo::DeviceName() const
{
    return DeviceCaption();
}
