#pragma once

#include "model/countingresult.h"

#include <QString>

// Hands each stored count to the SoftNet cash-desk program as a small file in a folder it watches:
// NOM<cashier>.<CURRENCY>, two Windows-1250 lines ended by CR LF ("CASH" and "<amount> <denom>x<fit>;...").
class TSoftNetController
{
public:
    // The folder is trimmed of blanks and control characters and always ends with the platform's separator.
    explicit TSoftNetController(const QString& AFilePath);

    // Target folder, ending with the separator.
    QString FFilePath;
    // Cashier id; set by the creator after construction.
    QString FCashierName;

    // Trimmed FCashierName, or "000" when that is empty. Throws when it is no cashier id (IsCashierId): it
    // becomes part of a file name and must not lead the file anywhere but into the folder.
    QString GetCashierName() const;
    // Writes (or replaces) the file for the count. Never raises: every failure is logged and gives false.
    bool SaveReport(const TCalculating* report);

    struct TWriteResult
    {
        enum TKind {
            Written,
            // The folder or the disk let the write down; the same file may well go later.
            WriteFailed,
            // The count cannot become a file for the cash desk (a voucher count, a currency that is no code).
            Refused,
        };
        TKind kind = Written;
        QString message;
    };
    // SaveReport with the kind of failure told apart; logs as SaveReport does.
    TWriteResult WriteReport(const TCalculating* report);

    // Cashier id for a new controller: the trimmed "lastUserId" setting, or when that is empty the user's
    // numeric id right-aligned in three places with the blanks turned into zeros (7 -> "007", 1234 -> "1234");
    // "000" when nobody is signed in (userId below 0). A setting that is no cashier id is a settings error:
    // throws, naming it.
    static QString DefaultCashierName(const QString& lastUserId, qint32 userId);
    // At most 32 ASCII letters, digits, "-" and "_": nothing a file name could take for a folder or a device.
    static bool IsCashierId(const QString& id);
    // A currency the file name can carry: three letters A-Z once upper-cased.
    static bool IsCurrencyCode(const QString& currency);
    // Integer amount with two decimals, "." and no grouping: 1234 -> "1234.00".
    static QString FormatAmount(qint64 n);
    // Second line of the file; throws when a fit count is not a whole number or the total cannot be computed.
    static QString MakeDataLine(const TCalculating& report);
    // "NOM" + cashier + "." + currency in ASCII upper case.
    QString MakeFileName(const TCalculating& report) const;
};
