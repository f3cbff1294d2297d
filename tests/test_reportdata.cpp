/*
 * Checks the path a cash report takes from stored rows to printed text: a filter becomes a bound
 * WHERE clause, the rows load into a list, a data set reads fields from it, and the list is
 * prepared as captions, records and totals. Most checks read one database filled once in
 * initTestCase; those that change rows or store damaged JSON open a database under a name of their
 * own. The list has one cursor, shared by the list, the data set and the helper that collects ids,
 * so the order of reading matters. Expected amounts are whole numbers, 10000 to one currency unit.
 */
#include "base/clock.h"
#include "base/datafolder.h"
#include "base/journal.h"
#include "reportfixture.h"
#include "reports/reportdata.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "testsupport.h"

using namespace reportfixture;
using namespace Qt::StringLiterals;

// Lets the filter travel as a column of QtTest data rows through QVariant. The macro has to stand
// at global scope, so it comes before the anonymous namespace.
Q_DECLARE_METATYPE(TReportFilter)

namespace {

// Journal entries written after a mark. Callers take the mark as journalSince(0).size(), run the
// code, then ask again with it, so entries left by earlier tests are not counted. With nothing new
// the list is empty.
QStringList journalSince(qsizetype mark)
{
    return testsupport::journalEntries().mid(mark);
}

// Both days are days of March 2024 and both are included; the order is not checked, so range(6, 4)
// builds a range that runs backwards, which filtering_data uses on purpose.
TReportFilter range(int fromDay, int toDay, bool payIn = true, bool payOut = true)
{
    TReportFilter filter;
    filter.dateFrom = QDate(2024, 3, fromDay);
    filter.dateTo = QDate(2024, 3, toDay);
    filter.payIn = payIn;
    filter.payOut = payOut;
    return filter;
}

// The dates are set to 1 March although the reports asked for by number lie on later days. A
// report is therefore found only if its number takes precedence over the range.
TReportFilter single(qint32 id)
{
    TReportFilter filter = range(1, 1);
    filter.FrepId = id;
    return filter;
}

// Reads from where the list's cursor stands and does not rewind, so pass a freshly loaded list.
// The cursor has moved Count() steps afterwards. A row without a TCalculating gives -1 rather than
// being skipped, which keeps the positions comparable with the expected ids.
QList<qint32> reportIds(TCalculatingRptList& rows)
{
    QList<qint32> ids;
    for (qsizetype i = 0; i < rows.Count(); ++i, rows.Next())
        ids.append(rows.CurrentItem().Calculating ? rows.CurrentItem().Calculating->id : -1);
    return ids;
}

} // namespace

// QtTest runs the private slots: initTestCase first, cleanupTestCase last, and a slot with a
// matching _data slot once for each row of data. load() is no slot, so it is never run as a test.
class TestReportData : public QObject
{
    Q_OBJECT

    QTemporaryDir FLogDir;
    // Created in initTestCase, after the journal is open. Tests treat it as read-only, because the
    // expected rows, totals and currencies all depend on its exact contents.
    std::unique_ptr<TReportDb> FDb;
    // Ids given by the store to the standard reports. They are valid once initTestCase has run,
    // which is before any _data slot asks for them.
    TStandardReports FIds;

    // Goes through loadReportRows and not loadDataFromDB, so unreadable JSON surfaces as an
    // exception instead of an empty list with a journal entry.
    TCalculatingRptList load(const TReportFilter& filter)
    {
        TCalculatingRptList rows;
        loadReportRows(FDb->query(), filter, rows);
        return rows;
    }

private slots:
    // A failed QVERIFY here makes QtTest skip the remaining tests, so they need not check the
    // journal or FDb again.
    void initTestCase()
    {
        QVERIFY(testsupport::openJournal(FLogDir.path()));
        FDb = std::make_unique<TReportDb>();
        QVERIFY(FDb->isOpen());
        FIds = storeStandardReports(*FDb);
    }

    // Undoes initTestCase backwards: the database goes first, the journal that was opened before
    // it goes last.
    void cleanupTestCase()
    {
        FDb.reset();
        TClock::reset();
        testsupport::closeJournal();
    }

    void whereClauseBindsEveryValue_data()
    {
        // Four counts on 5 March: A in PLN (pay-in, Jan Kowalski), B in P'L (pay-out, Anna Nowak), C in "%"
        // (pay-in, Jan Kowalski), D in P% (pay-in, Anna Nowak). Found: the letters, newest first.
        QTest::addColumn<TReportFilter>("filter");
        QTest::addColumn<QString>("found");
        // userId 0 leaves the operator out of the filter: "plain code" passes no operator and
        // still finds A, which was stored for operator 5. The range is the one day on which all
        // four counts lie.
        const auto currency = [](const QString& code, bool payIn = true, bool payOut = true, qint32 userId = 0) {
            TReportFilter filter = range(5, 5, payIn, payOut);
            filter.currency = code;
            filter.userId = userId;
            return filter;
        };
        QTest::newRow("plain code") << currency(u"PLN"_s) << u"A"_s;
        QTest::newRow("quote in the code") << currency(u"P'L"_s) << u"B"_s;
        QTest::newRow("percent sign is no wildcard") << currency(u"%"_s) << u"C"_s;
        QTest::newRow("letter and percent sign") << currency(u"P%"_s) << u"D"_s;
        QTest::newRow("underscore is no wildcard") << currency(u"P_N"_s) << QString();
        QTest::newRow("statement cut short") << currency(u"PLN'; DROP TABLE reports; --"_s) << QString();
        QTest::newRow("condition always true") << currency(u"x' OR '1'='1"_s) << QString();
        QTest::newRow("comment after a quote") << currency(u"PLN' --"_s) << QString();
        // All conditions at once: pay-outs, operator 6 and the quoted code together still find B.
        // The next row changes the operator to 5 and finds nothing, so the operator is really
        // compared and the quote does not cut off the conditions.
        QTest::newRow("quote with direction and operator") << currency(u"P'L"_s, false, true, 6) << u"B"_s;
        QTest::newRow("quote with another operator") << currency(u"P'L"_s, true, true, 5) << QString();
        // Number 2 is B because the database starts empty and B is stored second. Its currency and
        // its date, 1 March, both fail to match B, and it must be found all the same.
        TReportFilter byNumber = single(2);
        byNumber.currency = u"' OR 1=1 --"_s;
        QTest::newRow("one report, currency not asked") << byNumber << u"B"_s;
    }

    // Every value of the filter reaches SQLite bound: quotes, "%", "_" and ";--" in a currency are matched as
    // they are written, and nothing of them is read as SQL.
    void whereClauseBindsEveryValue()
    {
        QFETCH(TReportFilter, filter);
        QFETCH(QString, found);
        // Opened anew for every data row. The ids must start again at 1 and the table must hold
        // four counts at the end, so this database must not carry over anything from the row
        // before.
        TReportDb db(u"reportfixture-where"_s);
        QVERIFY(db.isOpen());
        using L = QList<std::pair<QString, QString>>;
        const QList<std::tuple<QString, qint32, int>> counts{
            {u"PLN"_s, 0, 5}, {u"P'L"_s, 1, 6}, {u"%"_s, 0, 5}, {u"P%"_s, 0, 6}};
        QMap<qint32, QChar> letters;
        for (const auto& [code, direction, userId] : counts) {
            // The number of letters so far serves as the minute, giving 09:00, 09:01, 09:02 and
            // 09:03. Distinct times make the newest-first order definite: a filter finding all
            // four would read DCBA.
            const qint32 id =
                db.store(cashCount(direction, u"PLN"_s, L{{u"100"_s, u"1"_s}}), at(5, 9, int(letters.size())), userId);
            // The store keeps the machine's three letters; these codes are put in place afterwards.
            db.connection().exec(u"UPDATE reports SET currency = :currency WHERE id = :id"_s,
                                 {{u"currency"_s, code}, {u"id"_s, id}});
            // The size is read before the insertion takes place, so the first count gets A (0
            // added) and the fourth gets D (3 added).
            letters.insert(id, QChar(char16_t(u'A' + letters.size())));
        }

        const TWhereClause where = BuildWhereClause(filter);
        // A placeholder left unbound would run as NULL and find nothing without a word.
        QCOMPARE(sqlPlaceholderNames(reportRowsStatement(where.text)).size(), where.params.size());
        TCalculatingRptList rows;
        // No load returns -1, so a value left untouched could not pass for an empty result.
        int loaded = -1;
        try {
            loaded = loadReportRows(db.query(), filter, rows);
        } catch (const std::exception& e) {
            QFAIL(qPrintable(u"the filter's values broke the statement: "_s + QString::fromUtf8(e.what())));
        }
        // Each expected letter stands for one row, so the length of the text is the row count; an
        // empty text means that no row may be found.
        QCOMPARE(loaded, int(found.size()));
        QString letterList;
        for (const qint32 id : reportIds(rows))
            letterList += letters.value(id, u'?');
        QCOMPARE(letterList, found);
        // Proves that the table still exists and kept its four counts after the filter ran, which
        // a DROP TABLE taken from the currency would have prevented. The result is read through
        // db.query(), the same query the loader used, and finish() releases it afterwards.
        db.connection().exec(u"SELECT COUNT(*) FROM reports"_s);
        QVERIFY(db.query().next());
        QCOMPARE(db.query().value(0).toInt(), 4);
        db.query().finish();
    }

    void filtering_data()
    {
        QTest::addColumn<TReportFilter>("filter");
        QTest::addColumn<QList<qint32>>("ids");

        // The background count has no direction, so it is missing here and in the pay-outs below;
        // it appears once both boxes are set.
        QTest::newRow("pay-ins only") << range(4, 6, true, false) << QList<qint32>{FIds.euro, FIds.voucher, FIds.payIn};
        QTest::newRow("pay-outs only") << range(4, 6, false, true) << QList<qint32>{FIds.payOut};
        QTest::newRow("both, background count as well")
            << range(4, 6) << QList<qint32>{FIds.euro, FIds.voucher, FIds.background, FIds.payOut, FIds.payIn};
        // Operator 5 is Jan Kowalski. The pay-out belongs to Anna Nowak and the background count
        // to nobody, so of the five reports between 4 and 6 March the voucher and the pay-in
        // remain among those expected.
        TReportFilter oneOperator = range(4, 6);
        oneOperator.userId = 5;
        QTest::newRow("one operator") << oneOperator << QList<qint32>{FIds.voucher, FIds.payIn};
        TReportFilter oneCurrency = range(4, 6);
        oneCurrency.currency = QStringLiteral("PLN");
        QTest::newRow("one currency") << oneCurrency << QList<qint32>{FIds.background, FIds.payOut, FIds.payIn};
        // Operator 5 has reports and EUR has a report, but no report has both: the conditions must
        // be joined with AND, since OR would return rows.
        TReportFilter nothing = oneOperator;
        nothing.currency = QStringLiteral("EUR");
        QTest::newRow("operator without that currency") << nothing << QList<qint32>{};
        // Together with the midnight row below this fixes the edges of a day. An upper bound of
        // 23:59:59 would lose a report stored half a second before midnight, and one that included
        // the next midnight would let 7 March into the 4 to 6 March results above.
        QTest::newRow("last half second of a day") << range(3, 3) << QList<qint32>{FIds.dayBefore};
        QTest::newRow("stored at midnight") << range(7, 7) << QList<qint32>{FIds.dayAfter};
        QTest::newRow("from after to") << range(6, 4) << QList<qint32>{};
        QTest::newRow("background count by number") << single(FIds.background) << QList<qint32>{FIds.background};
        // Only pay-ins are ticked, yet the report is a pay-out; a search by number must not apply
        // the boxes.
        TReportFilter byNumber = single(FIds.payOut);
        byNumber.payOut = false;
        QTest::newRow("number ignores the boxes") << byNumber << QList<qint32>{FIds.payOut};
        QTest::newRow("number that does not exist") << single(999) << QList<qint32>{};
    }

    void filtering()
    {
        QFETCH(TReportFilter, filter);
        QFETCH(QList<qint32>, ids);
        TCalculatingRptList rows = load(filter);
        // The lists are compared with their order, so this also checks that rows come newest
        // first.
        QCOMPARE(reportIds(rows), ids);
    }

    // Compares raw field values before any formatting. Amounts are in ten-thousandths: the pay-in
    // of 900.00 is 9000000, made of 12 x 50 and 3 x 100. The pay-out is 10 x 20 and 2 x 200, that
    // is 600.00, and all of its signs are turned.
    void rowValues()
    {
        TCalculatingRptList rows = load(range(4, 6));
        TReportDataSet dataSet(rows);
        dataSet.First();
        QMap<qint32, QVariantList> byId;
        const QStringList fields{QStringLiteral("date"), QStringLiteral("cashier"), QStringLiteral("amount"),
                                 QStringLiteral("n10"),  QStringLiteral("n20"),     QStringLiteral("n50"),
                                 QStringLiteral("n100"), QStringLiteral("n200"),    QStringLiteral("n500")};
        // The data set moves the cursor of the list it was built on, so rows.CurrentItem() names
        // the report whose fields were just read. If the two got out of step, values would land
        // under a wrong id; the later check for five keys shows that none was overwritten.
        for (; !dataSet.Eof(); dataSet.Next()) {
            QVariantList values;
            for (const QString& field : fields)
                values.append(dataSet.GetValue(field));
            byId.insert(rows.CurrentItem().Calculating->id, values);
        }
        QCOMPARE(byId.size(), 5);
        using V = QVariantList;
        auto n = [](qint64 v) { return QVariant::fromValue<qint64>(v); };
        QCOMPARE(byId.value(FIds.payIn), (V{QStringLiteral("2024-03-04 09:00"), QStringLiteral("Jan Kowalski"),
                                            n(9000000), n(0), n(0), n(12), n(3), n(0), n(0)}));
        // A pay-out counts against the balance: negative amount and pieces.
        QCOMPARE(byId.value(FIds.payOut), (V{QStringLiteral("2024-03-05 10:15"), QStringLiteral("Anna Nowak"),
                                             n(-6000000), n(0), n(-10), n(0), n(0), n(-2), n(0)}));
        // Vouchers are worth their amount and are no banknotes.
        QCOMPARE(byId.value(FIds.voucher), (V{QStringLiteral("2024-03-05 12:30"), QStringLiteral("Jan Kowalski"),
                                              n(1505000), n(0), n(0), n(0), n(0), n(0), n(0)}));

        // Stored in background mode: no operator, and its value counts as it is.
        QCOMPARE(byId.value(FIds.background), (V{QStringLiteral("2024-03-05 11:00"), QStringLiteral("(bez operatora)"),
                                                 n(500000), n(5), n(0), n(0), n(0), n(0), n(0)}));
    }

    // The fixed-width stored forms are read by position; whatever they give, and whatever any other text gives,
    // is what the general date parser gives for the stored forms.
    void storedDates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected");
        const QDate day(2024, 3, 5);
        QTest::newRow("milliseconds") << u"2024-03-05 10:15:09.417"_s << QDateTime(day, QTime(10, 15, 9, 417));
        QTest::newRow("seconds") << u"2024-03-05 23:59:59"_s << QDateTime(day, QTime(23, 59, 59));
        QTest::newRow("minutes") << u"2024-03-05 00:01"_s << QDateTime(day, QTime(0, 1));
        QTest::newRow("midnight as the date alone") << u"2024-03-05"_s << QDateTime(day, QTime(0, 0));
        QTest::newRow("leap day") << u"2024-02-29 12:00:00.000"_s << QDateTime(QDate(2024, 2, 29), QTime(12, 0));
        QTest::newRow("no such day") << u"2023-02-29 12:00:00.000"_s << QDateTime();
        QTest::newRow("no such hour") << u"2024-03-05 24:00:00"_s << QDateTime();
        QTest::newRow("no such minute") << u"2024-03-05 10:60"_s << QDateTime();
        QTest::newRow("month 13") << u"2024-13-05"_s << QDateTime();
        QTest::newRow("a letter among the digits") << u"2024-03-0x 10:15:09.417"_s << QDateTime();
        // As long as the seconds form, so length alone does not rule it out. A conversion to int
        // that accepts a sign would read "+9" as 9 seconds; every position has to be checked for a
        // digit.
        QTest::newRow("a sign among the digits") << u"2024-03-05 10:15:+9"_s << QDateTime();
        QTest::newRow("other separator") << u"2024-03-05T10:15:09.417"_s << QDateTime();
        // Every digit is in its place and the length is right; only the kind of separator at each
        // position gives this text away.
        QTest::newRow("separators swapped") << u"2024-03-05 10.15:09:417"_s << QDateTime();
        QTest::newRow("empty") << QString() << QDateTime();
        QTest::newRow("sign for the year") << u"+024-03-05"_s << QDateTime();
        // Not of a fixed width: the general parser decides, and takes none of them.
        QTest::newRow("one-digit hour") << u"2024-03-05 9:15:09"_s << QDateTime();
        QTest::newRow("two-digit milliseconds") << u"2024-03-05 10:15:09.41"_s << QDateTime();
        QTest::newRow("trailing space") << u"2024-03-05 "_s << QDateTime();
    }

    // Two comparisons with different purposes: the first ties storedDateTime to the general
    // parser, the second to a written-out result, so that both being wrong in the same way would
    // still show. Invalid date-times compare equal in Qt, so a refused text matches QDateTime().
    void storedDates()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        // The general parser, as every stored date was read before the fixed forms were read by position.
        QDateTime general;
        for (const QString& format : {u"yyyy-MM-dd hh:mm:ss.zzz"_s, u"yyyy-MM-dd hh:mm:ss"_s, u"yyyy-MM-dd hh:mm"_s}) {
            general = QDateTime::fromString(text, format);
            if (general.isValid())
                break;
        }
        // A bare date matches none of the three formats above and is read as midnight, for example
        // "2024-03-05" as 00:00 on that day.
        if (!general.isValid() && QDate::fromString(text, u"yyyy-MM-dd"_s).isValid())
            general = QDateTime(QDate::fromString(text, u"yyyy-MM-dd"_s), QTime(0, 0));
        const QDateTime read = storedDateTime(text);
        QCOMPARE(read, general);
        QCOMPARE(read, expected);
        // Comparing QDateTime values compares moments, so a UTC value for the same moment would
        // pass the checks above. The time specification is therefore checked separately.
        if (read.isValid())
            QCOMPARE(read.timeSpec(), Qt::LocalTime);
    }

    void currencyField_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("currency");
        QTest::newRow("cash") << 0 << QStringLiteral("PLN");
        QTest::newRow("euro") << 1 << QStringLiteral("EUR");
        // The field answers BON for vouchers, while storedCurrencies in currencies() lists only
        // EUR and PLN: the code belongs to the report's presentation and is not among the
        // currencies offered from the database.
        QTest::newRow("vouchers have a code of their own") << 2 << QStringLiteral("BON");
    }

    void currencyField()
    {
        QFETCH(int, which);
        QFETCH(QString, currency);
        const qint32 id = std::array<qint32, 3>{FIds.payIn, FIds.euro, FIds.voucher}[static_cast<std::size_t>(which)];
        TCalculatingRptList rows = load(single(id));
        TReportDataSet dataSet(rows);
        QCOMPARE(dataSet.GetValue(QStringLiteral("currency")), QVariant(currency));
    }

    // Named fields are found in any letter case, but the "n" before a denomination must be lower
    // case. What follows it is read as a number, so n020 means 20. A denomination without pieces
    // gives 0, text that is no number gives "NaN", and an unknown name gives an invalid QVariant.
    void fieldNames_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("cashier in capitals") << QStringLiteral("CASHIER") << QVariant(QStringLiteral("Anna Nowak"));
        QTest::newRow("amount mixed case") << QStringLiteral("Amount") << QVariant::fromValue<qint64>(-6000000);
        QTest::newRow("denomination with leading zero") << QStringLiteral("n020") << QVariant::fromValue<qint64>(-10);
        QTest::newRow("denomination not printed") << QStringLiteral("n1000") << QVariant::fromValue<qint64>(0);
        QTest::newRow("not a number") << QStringLiteral("nabc") << QVariant(QStringLiteral("NaN"));
        QTest::newRow("upper-case prefix") << QStringLiteral("N20") << QVariant();
        QTest::newRow("unknown field") << QStringLiteral("operator") << QVariant();
    }

    void fieldNames()
    {
        QFETCH(QString, field);
        QFETCH(QVariant, value);
        TCalculatingRptList rows = load(single(FIds.payOut));
        TReportDataSet dataSet(rows);
        QCOMPARE(dataSet.GetValue(field), value);
    }

    void contentOfTheBalance()
    {
        // Fixes the time printed in the header and the footer. The 417 milliseconds must not show
        // up in either text.
        TClock::setNowProvider([] { return QDateTime(QDate(2024, 3, 8), QTime(7, 5, 9, 417)); });
        TCalculatingRptList rows = load(range(4, 6));
        const TReportContent content =
            prepareReportContent(rows, reportSubHeader(true, true), QStringLiteral("Wszystkie"), true);
        // Has to come before the first QCOMPARE: a failing check returns from the function at once
        // and would leave the fixed clock in place for the tests after it.
        TClock::reset();

        QCOMPARE(content.lbHeader, QStringLiteral("Raport operacji kasowej"));
        QCOMPARE(content.lbSubHeader, QStringLiteral("BILANS"));
        QCOMPARE(content.lbDateTime, QStringLiteral("2024-03-08 07:05:09"));
        // Counts all five reports, including the one that is printed in the second group.
        QCOMPARE(content.lbCounter, QStringLiteral("5"));
        QCOMPARE(content.lbCurrency, QStringLiteral("Wszystkie"));
        QCOMPARE(content.generated, QStringLiteral("wygenerowano 07:05:09 2024-03-08"));
        QVERIFY(content.showCurrency);
        QCOMPARE(content.groups.size(), 2);

        // Pay-ins and pay-outs: PLN, EUR and vouchers are never added together.
        const TReportGroup& balance = content.groups.at(0);
        QVERIFY(balance.caption.isEmpty());
        QStringList rowTexts;
        for (const TReportRecord& record : balance.records)
            rowTexts.append(record.currency + u' ' + record.amount);
        // Newest first. Formatted amounts carry the typographic minus sign, while the piece counts
        // below use a plain hyphen, so the two are not interchangeable in the expected texts.
        QCOMPARE(rowTexts, (QStringList{QStringLiteral("EUR 500,00"), QStringLiteral("BON 150,50"), u"PLN −600,00"_s,
                                        QStringLiteral("PLN 900,00")}));
        // Each currency its own denominations: EUR from 5, PLN from 10, and the vouchers by their number.
        QStringList columns;
        for (const TPieceColumn& column : content.pieceColumns)
            columns.append(column.caption());
        QCOMPARE(columns.join(u' '), QStringLiteral("5 10 20 50 100 200 500 BON"));
        // Eight cells, one for each column. This is the pay-out: the cell for 5 is blank because
        // PLN starts at 10, and the last is blank because notes are no vouchers. A zero means that
        // the denomination exists but has no pieces.
        QCOMPARE(balance.records.at(2).pieces.join(u'|'), QStringLiteral("|0|-10|0|0|-2|0|"));
        QCOMPARE(balance.records.at(1).pieces.join(u'|'), QStringLiteral("|||||||3"));
        QStringList totals;
        for (const TReportTotal& total : balance.totals)
            totals.append(total.label + u' ' + total.sums.amount + u' ' + total.sums.pieces.join(u'|'));
        // PLN is 900 - 600 = 300, its pieces added with their signs. The totals run EUR, PLN, BON,
        // which is not the order of the rows. The background count's 50 PLN is absent here.
        QCOMPARE(totals, (QStringList{QStringLiteral("ŁĄCZNIE EUR: 500,00 0|0|0|0|0|0|1|"),
                                      QStringLiteral("ŁĄCZNIE PLN: 300,00 |0|-10|12|3|-2|0|"),
                                      QStringLiteral("ŁĄCZNIE BON: 150,50 |||||||3")}));

        // The count stored without a direction stands apart with sums of its own.
        const TReportGroup& apart = content.groups.at(1);
        QCOMPARE(apart.caption, undirectedGroupCaption());
        QCOMPARE(apart.records.size(), 1);
        QCOMPARE(apart.records.first().amount, QStringLiteral("50,00"));
        QCOMPARE(apart.totals.size(), 1);
        QCOMPARE(apart.totals.first().label, QStringLiteral("RAZEM BEZ TYPU PLN:"));
        QCOMPARE(apart.totals.first().sums.amount, QStringLiteral("50,00"));
        // Index 1 is the column for 10, because the columns are shared by both groups and begin
        // with the EUR 5. Five tens make the 50,00 above.
        QCOMPARE(apart.totals.first().sums.pieces[1], QStringLiteral("5"));
        QCOMPARE(apart.records.first().cashier, QStringLiteral("(bez operatora)"));
    }

    // With the filter on PLN pay-ins a single report of 900,00 remains. One currency in the whole
    // report means that labels and rows need no code, and the total is plain "ŁĄCZNIE:".
    void oneCurrencyNeedsNoCode()
    {
        TReportFilter plnPayIns = range(4, 6, true, false);
        plnPayIns.currency = QStringLiteral("PLN");
        TCalculatingRptList rows = load(plnPayIns);
        const TReportContent content =
            prepareReportContent(rows, reportSubHeader(true, false), plnPayIns.currency, true);
        QVERIFY(!content.showCurrency);
        QCOMPARE(content.groups.size(), 1);
        QCOMPARE(content.groups.first().totals.size(), 1);
        QCOMPARE(content.groups.first().totals.first().label, QStringLiteral("ŁĄCZNIE:"));
        QCOMPARE(content.groups.first().totals.first().sums.amount, QStringLiteral("900,00"));
    }

    void totalsNameTheirCurrencyWhenAnotherStandsApart_data()
    {
        // Counts as "<in|out|none> <currency> <100 PLN notes>"; totals as "<label> <amount>".
        QTest::addColumn<QStringList>("counts");
        QTest::addColumn<bool>("showCurrency");
        QTest::addColumn<QStringList>("directedTotals");
        QTest::addColumn<QStringList>("apartTotals");
        // 3 x 100 paid in less 1 x 100 paid out gives 200,00. The directed group holds PLN alone,
        // but the EUR standing apart still forces the code into its label.
        QTest::newRow("PLN both ways, EUR only in the background")
            << QStringList{u"in PLN 3"_s, u"out PLN 1"_s, u"none EUR 2"_s} << true
            << QStringList{u"ŁĄCZNIE PLN: 200,00"_s} << QStringList{u"RAZEM BEZ TYPU EUR: 200,00"_s};
        QTest::newRow("EUR paid in, PLN only in the background")
            << QStringList{u"in EUR 1"_s, u"none PLN 5"_s} << true << QStringList{u"ŁĄCZNIE EUR: 100,00"_s}
            << QStringList{u"RAZEM BEZ TYPU PLN: 500,00"_s};
        // EUR comes before PLN in the totals although the PLN count is added first.
        QTest::newRow("two currencies in the background, one paid in")
            << QStringList{u"in PLN 1"_s, u"none PLN 2"_s, u"none EUR 1"_s} << true
            << QStringList{u"ŁĄCZNIE PLN: 100,00"_s}
            << QStringList{u"RAZEM BEZ TYPU EUR: 100,00"_s, u"RAZEM BEZ TYPU PLN: 200,00"_s};
        QTest::newRow("one currency throughout")
            << QStringList{u"in PLN 2"_s, u"none PLN 1"_s} << false << QStringList{u"ŁĄCZNIE: 200,00"_s}
            << QStringList{u"RAZEM BEZ TYPU: 100,00"_s};
    }

    // Whether totals carry currency codes depends on every count of the report, those printed apart for want of
    // a direction included: "ŁĄCZNIE:" over PLN beside background counts in EUR would read as the whole.
    void totalsNameTheirCurrencyWhenAnotherStandsApart()
    {
        QFETCH(QStringList, counts);
        QFETCH(bool, showCurrency);
        QFETCH(QStringList, directedTotals);
        QFETCH(QStringList, apartTotals);
        TCalculatingRptList rows;
        for (const QString& count : counts) {
            const QStringList parts = count.split(u' ');
            // Direction 0 is a pay-in and 1 a pay-out; -1 stands for a count without direction,
            // which the content puts into the second group.
            const qint32 direction = parts.at(0) == u"in"_s ? 0 : parts.at(0) == u"out"_s ? 1 : -1;
            // Rows are added straight to the list, with no database involved, and the list takes
            // ownership of each TCalculating. Cashier and time are the same throughout because
            // neither affects the totals.
            rows.Add(std::make_unique<TCalculating>(cashCount(direction, parts.at(1), {{u"100"_s, parts.at(2)}})),
                     u"Jan Kowalski"_s, at(5, 9, 0));
        }
        const TReportContent content = prepareReportContent(rows, reportSubHeader(true, true), u"Wszystkie"_s, true);
        QCOMPARE(content.showCurrency, showCurrency);
        QCOMPARE(content.groups.size(), 2);
        const auto texts = [](const TReportGroup& group) {
            QStringList lines;
            for (const TReportTotal& total : group.totals)
                lines << total.label + u' ' + total.sums.amount;
            return lines;
        };
        QCOMPARE(texts(content.groups.at(0)), directedTotals);
        QCOMPARE(content.groups.at(1).caption, undirectedGroupCaption());
        QCOMPARE(texts(content.groups.at(1)), apartTotals);
    }

    void singleBackgroundCountIsNoGroupOfItsOwn()
    {
        // One report by number is printed as it is, whatever its direction.
        TCalculatingRptList rows = load(single(FIds.background));
        // The last argument makes the difference: passed true in contentOfTheBalance, this same
        // count lands in a captioned second group; passed false, it forms the first and sole
        // group, without a caption and with the ordinary total label.
        const TReportContent content = prepareReportContent(rows, reportSubHeader(true, true), QString(), false);
        QCOMPARE(content.groups.size(), 1);
        QVERIFY(content.groups.first().caption.isEmpty());
        QCOMPARE(content.groups.first().totals.first().label, QStringLiteral("ŁĄCZNIE:"));
        QCOMPARE(content.groups.first().totals.first().sums.amount, QStringLiteral("50,00"));
    }

    void subHeader_data()
    {
        QTest::addColumn<bool>("payIn");
        QTest::addColumn<bool>("payOut");
        QTest::addColumn<QString>("text");
        QTest::newRow("pay-ins") << true << false << QStringLiteral("WPŁATA");
        QTest::newRow("pay-outs") << false << true << QStringLiteral("WYPŁATA");
        QTest::newRow("both") << true << true << QStringLiteral("BILANS");
        // When payIn is false the text is that for pay-outs, whatever payOut says, so an empty
        // choice gets no text of its own.
        QTest::newRow("neither") << false << false << QStringLiteral("WYPŁATA");
    }

    void subHeader()
    {
        QFETCH(bool, payIn);
        QFETCH(bool, payOut);
        QFETCH(QString, text);
        QCOMPARE(reportSubHeader(payIn, payOut), text);
    }

    // PLN is stored in several reports and is listed once.
    void currencies()
    {
        QCOMPARE(storedCurrencies(FDb->query()), (QStringList{QStringLiteral("EUR"), QStringLiteral("PLN")}));
    }

    void storedJsonWithoutResult()
    {
        TReportDb db(QStringLiteral("reportfixture-empty"));
        QVERIFY(db.isOpen());
        db.store(cashCount(0, QStringLiteral("PLN"), {{QStringLiteral("50"), QStringLiteral("2")}}), at(5, 9, 0), 5);
        // An empty JSON object is valid but holds no count. Date and cashier must still appear in
        // the report, so they have to come from the other columns of the row.
        const qint32 empty = db.storeRawJson(QStringLiteral("{}"), at(5, 9, 30), 6, 0);
        const qsizetype mark = journalSince(0).size();

        TCalculatingRptList rows;
        // Both rows are loaded: a missing result is noted in the journal but does not stop the
        // load.
        QCOMPARE(loadDataFromDB(db.query(), range(5, 5), rows), 2);
        const TReportContent content = prepareReportContent(rows, QStringLiteral("BILANS"), QStringLiteral("PLN"));
        const TReportRecord& row = content.groups.first().records.first();
        QCOMPARE(row.date, QStringLiteral("2024-03-05 09:30"));
        QCOMPARE(row.cashier, QStringLiteral("Anna Nowak"));
        QCOMPARE(row.amount, QStringLiteral("0,00"));
        // Six blank cells for the PLN columns 10 to 500, blank and not 0 because nothing was
        // counted. In the sums below, index 2 is therefore the column for 50, and 2 x 50 gives
        // 100,00.
        QCOMPARE(row.pieces, QList<QString>(6));
        // The row without a result adds no currency: one line of sums.
        QCOMPARE(content.groups.first().totals.size(), 1);
        QCOMPARE(content.groups.first().totals.first().sums.amount, QStringLiteral("100,00"));
        QCOMPARE(content.groups.first().totals.first().sums.pieces[2], QStringLiteral("2"));

        const QStringList lines = journalSince(mark);
        QCOMPARE(lines.size(), 1);
        // The space after the number matters: without it, report 2 would also match an entry about
        // report 21.
        QVERIFY2(lines.first().contains(QStringLiteral("TfrmReport.loadDataFromDB - report %1 ").arg(empty)),
                 qPrintable(lines.first()));
    }

    // Text where the direction should be a number makes the JSON unreadable. loadReportRows throws
    // EConvertError, whereas loadDataFromDB catches it, writes to the journal and returns 0.
    void unreadableStoredJson()
    {
        TReportDb db(QStringLiteral("reportfixture-broken"));
        QVERIFY(db.isOpen());
        // A readable report beside the broken one. The zero count below shows that one bad row
        // empties the whole result, so a partial balance is never shown as complete.
        db.store(cashCount(0, QStringLiteral("PLN"), {{QStringLiteral("50"), QStringLiteral("2")}}), at(5, 9, 0), 5);
        db.storeRawJson(QStringLiteral(R"({"direction":"wpłata","id":2})"), at(5, 9, 30), 5, 0);
        const qsizetype mark = journalSince(0).size();

        TCalculatingRptList rows;
        QVERIFY_THROWS_EXCEPTION(EConvertError, loadReportRows(db.query(), range(5, 5), rows));
        QCOMPARE(loadDataFromDB(db.query(), range(5, 5), rows), 0);
        QCOMPARE(rows.Count(), 0);
        const QStringList lines = journalSince(mark);
        // The mark was set before both calls, so a single entry also shows that loadReportRows
        // writes nothing itself and leaves that to loadDataFromDB.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(QStringLiteral("TfrmReport.loadDataFromDB - ")), qPrintable(lines.first()));
    }

    // The JSON is well formed and loads as one row; "x" as a number of pieces fails only when the
    // content is prepared. Callers have to expect exceptions from both steps.
    void unreadableCountsStopThePreparation()
    {
        TReportDb db(QStringLiteral("reportfixture-counts"));
        QVERIFY(db.isOpen());
        db.storeRawJson(QStringLiteral(R"({"direction":0,"data":{"mode":"MIX","items":[{"denom":"50","fit":"x"}]}})"),
                        at(5, 9, 30), 5, 0);
        TCalculatingRptList rows;
        QCOMPARE(loadReportRows(db.query(), range(5, 5), rows), 1);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 prepareReportContent(rows, QStringLiteral("BILANS"), QStringLiteral("PLN")));
    }

    // Four decimals are stored and two are printed, so 6000000 becomes 600,00. 50 is 0.005 and
    // rounds up to 0,01; -1 rounds to zero and has to lose its minus sign as well.
    void amountText_data()
    {
        QTest::addColumn<qint64>("amount");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole") << qint64(6000000) << QStringLiteral("600,00");
        QTest::newRow("thousands apart") << qint64(240400000) << QStringLiteral("24 040,00");
        QTest::newRow("a pay-out in thousands") << qint64(-31600000) << u"−3 160,00"_s;
        QTest::newRow("negative with fraction") << qint64(-1505000) << u"−150,50"_s;
        QTest::newRow("half a hundredth rounds up") << qint64(50) << QStringLiteral("0,01");
        QTest::newRow("tiny negative is no minus") << qint64(-1) << QStringLiteral("0,00");
        // The lowest qint64 has no positive counterpart, so a formatter that simply negated the
        // amount would overflow here.
        QTest::newRow("lowest value") << std::numeric_limits<qint64>::min() << u"−922 337 203 685 477,58"_s;
    }

    void amountText()
    {
        QFETCH(qint64, amount);
        QFETCH(QString, text);
        QCOMPARE(formatReportAmount(amount), text);
    }
};

// Runs on QCoreApplication, so no display is needed. The .moc include below is required because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestReportData)
#include "test_reportdata.moc"
