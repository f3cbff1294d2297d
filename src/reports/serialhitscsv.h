#pragma once

#include "storage/serialindex.h"

#include <QByteArray>
#include <QList>
#include <QString>

// CSV form of serial-number search results, shared by the search window's export and kasjer-cli serial --csv.
// Fields are separated by ";"; a field holding ";", a double quote or a line break is quoted.
QString serialHitsCsvHeader();
QString serialHitCsvLine(const TSerialHit& hit);
// The file's bytes: header and one line per hit, each ending with CR LF, in Windows-1250 like the count's
// own serial-number export, so the cash desks' spreadsheets open both alike.
QByteArray serialHitsCsvContent(const QList<TSerialHit>& hits);
