#pragma once

#include "storage/serialindex.h"

#include <QByteArray>
#include <QList>
#include <QString>

// A cell as it goes into any CSV file of the program: one that a spreadsheet would take for a formula (it begins
// with "=", "+", "-", "@", a tab or a carriage return) gets a leading apostrophe, so it is shown as the text it is
// and never evaluated. Everything else is left as it is.
QString csvNeutralised(const QString& cell);

// CSV form of serial-number search results, shared by the search window's export and kasjer-cli serial --csv.
// Fields are separated by ";"; a field holding ";", a double quote or a line break is quoted; every text field
// is neutralised first.
QString serialHitsCsvHeader();
QString serialHitCsvLine(const TSerialHit& hit);
// The file's bytes: header and one line per hit, each ending with CR LF, in Windows-1250 like the count's
// own serial-number export, so the cash desks' spreadsheets open both alike.
QByteArray serialHitsCsvContent(const QList<TSerialHit>& hits);
