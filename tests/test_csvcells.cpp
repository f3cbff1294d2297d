// What the program's CSV files hold when a cell comes from someone else's hands (a user name, a printout):
// nothing a spreadsheet evaluates, and the text still readable.
#include "base/codepage.h"
#include "reports/serialhitscsv.h"
#include "reports/serialnumberlines.h"

#include <QtTest>

using namespace Qt::StringLiterals;

// Checks the text written to CSV when a cell could be read by a spreadsheet as a formula. One
// table-driven test calls csvNeutralised on single cells, a second follows a TSerialHit through
// its line and the whole encoded file, and the last does the same for both layouts of the
// serial-number export. File contents are decoded from Windows-1250 before comparing, so the
// expected values can be plain Unicode literals.
class TestCsvCells : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before neutralised() and then calls that once per row; column names and
    // types must match its QFETCH calls.
    void neutralised_data()
    {
        QTest::addColumn<QString>("cell");
        QTest::addColumn<QString>("written");
        QTest::newRow("hyperlink") << u"=HYPERLINK(\"kasa.txt?a\",\"klik\")"_s
                                   << u"'=HYPERLINK(\"kasa.txt?a\",\"klik\")"_s;
        QTest::newRow("command") << u"+cmd|' /C calc'!A0"_s << u"'+cmd|' /C calc'!A0"_s;
        QTest::newRow("sum") << u"@SUM(1+1)*cmd|' /C calc'!A0"_s << u"'@SUM(1+1)*cmd|' /C calc'!A0"_s;
        QTest::newRow("minus") << u"-2+3+cmd|' /C calc'!A0"_s << u"'-2+3+cmd|' /C calc'!A0"_s;
        // A leading tab or carriage return gets the apostrophe too, although the equals sign is
        // only the second character.
        QTest::newRow("tab") << u"\t=1+1"_s << u"'\t=1+1"_s;
        QTest::newRow("carriage return") << u"\r=1+1"_s << u"'\r=1+1"_s;
        // From here on cells must come back unchanged: only the first character counts, so Nowak=1
        // stays as it is, and an apostrophe already in front is not doubled.
        QTest::newRow("plain name") << u"Kowalski"_s << u"Kowalski"_s;
        QTest::newRow("formula sign inside") << u"Nowak=1"_s << u"Nowak=1"_s;
        QTest::newRow("apostrophe first") << u"'x"_s << u"'x"_s;
        QTest::newRow("empty") << QString() << QString();
    }

    void neutralised()
    {
        QFETCH(QString, cell);
        QFETCH(QString, written);
        QCOMPARE(csvNeutralised(cell), written);
    }

    // serial --csv and the search window's export: the operator's name and the printout's fields.
    void serialHitLine_data()
    {
        QTest::addColumn<QString>("operatorName");
        QTest::addColumn<QString>("serialNo");
        QTest::addColumn<QString>("line");
        QTest::newRow("plain") << u"Jan Kowalski"_s << u"AB1234567"_s
                               << u"AB1234567;100;PLN;7;2026-12-16 10:15:02.000;Jan Kowalski;wpłata"_s;
        // The apostrophe goes in before CSV quoting, so it lands inside the quotes. This name
        // holds semicolons and quotes, so the field is wrapped and each inner quote doubled; the
        // next row has neither and stays bare.
        QTest::newRow("hyperlink as a name")
            << u"=HYPERLINK(\"kasa.txt\";\"a\")"_s << u"AB1234567"_s
            << u"AB1234567;100;PLN;7;2026-12-16 10:15:02.000;\"'=HYPERLINK(\"\"kasa.txt\"\";\"\"a\"\")\";wpłata"_s;
        QTest::newRow("command as a name")
            << u"+cmd|' /C calc'!A0"_s << u"AB1234567"_s
            << u"AB1234567;100;PLN;7;2026-12-16 10:15:02.000;'+cmd|' /C calc'!A0;wpłata"_s;
        QTest::newRow("sum as a serial number")
            << u"Jan"_s << u"@SUM(A1)"_s << u"'@SUM(A1);100;PLN;7;2026-12-16 10:15:02.000;Jan;wpłata"_s;
    }

    void serialHitLine()
    {
        QFETCH(QString, operatorName);
        QFETCH(QString, serialNo);
        QFETCH(QString, line);
        TSerialHit hit;
        hit.serialNo = serialNo;
        hit.denom = u"100"_s;
        hit.currency = u"PLN"_s;
        hit.reportId = 7;
        hit.date = u"2026-12-16 10:15:02.000"_s;
        hit.operatorName = operatorName;
        // Direction 0 is what gives the wpłata at the end of each expected line.
        hit.direction = 0;
        QCOMPARE(serialHitCsvLine(hit), line);
        // The file is the header and one line per hit, each ended by CRLF, the last included.
        QCOMPARE(decodeWindows1250(serialHitsCsvContent({hit})), serialHitsCsvHeader() + u"\r\n"_s + line + u"\r\n"_s);
    }

    // The count's own serial-number export takes the printout's fields as they came.
    void serialNoFile()
    {
        TCalculatingSerialNo plain;
        plain.currency = u"PLN"_s;
        plain.denom = u"100"_s;
        plain.serialNo = u"AB1234567"_s;
        TCalculatingSerialNo crafted;
        crafted.currency = u"PLN"_s;
        crafted.denom = u"-1+1"_s;
        crafted.serialNo = u"=1+1"_s;
        // Cash writes a header and three fields, so both the denomination -1+1 and the serial
        // number =1+1 gain an apostrophe. Voucher writes bare serial numbers without a header.
        QCOMPARE(decodeWindows1250(serialNoFileContent(TSerialNoLayout::Cash, {plain, crafted})),
                 u"waluta;nominal;numer_seryjny\r\nPLN;100;AB1234567\r\nPLN;'-1+1;'=1+1\r\n"_s);
        QCOMPARE(decodeWindows1250(serialNoFileContent(TSerialNoLayout::Voucher, {plain, crafted})),
                 u"AB1234567\r\n'=1+1\r\n"_s);
    }
};

QTEST_GUILESS_MAIN(TestCsvCells)
#include "test_csvcells.moc"
