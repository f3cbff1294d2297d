#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>

class TConfiguration;
class TPrintoutInbox;

// A one-time data fill: counts stored before their printouts' digests were kept get them from the inbox, once
// per database, so that a reprint of an older count is known too. The printouts came from the machine the
// settings name; only its end marker, one of the model's constants, is left out of the digest.
class TPrintoutDigestFill
{
public:
    TPrintoutDigestFill(const QSqlDatabase& database, const TPrintoutInbox& inbox, const TConfiguration& configuration);

    // Returns how many were filled in; 0 when the database had them already or when it failed (logged, and
    // tried again at the next start).
    int run();

private:
    QSqlQuery FQuery;
    const TPrintoutInbox& FInbox;
    const TConfiguration& FConfiguration;
};
