/*
 * Feeds machine printouts as text to the controllers that TDevController::CreateByType builds and
 * compares the JSON from LoadData with what is expected. There are two sets of rows: pairs of
 * files in the printouts folders, compared in full, and short texts written here for borderline
 * input, compared by one member or as a whole. Qt Test fills a table through the slot ending in
 * _data, then runs the slot of the same name once for each row. The clock is process-wide state
 * that the results depend on, so it is pinned before each row and released after it.
 */
#include "testsupport.h"

#include "base/clock.h"
#include "devices/devicecontroller.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <initializer_list>

namespace {

// Must show the same moment as init() sets, milliseconds included. That moment is built as local
// time, so the local figures are expected before the Z, with no shift to UTC.
const QString cPinnedStamp = QStringLiteral("2024-03-14T10:15:09.417Z");

// A printout written line by line; each line ends with the model's line break.
QString printout(std::initializer_list<const char*> lines, const char* lineEnd = "\r\n")
{
    // The last line gets a line break too, so a text that must stop without one has to be written
    // out by hand. A line ends at its first NUL byte, since a const char* carries no length.
    QString text;
    for (const char* line : lines)
        text += QString::fromUtf8(line) + QString::fromLatin1(lineEnd);
    return text;
}

// Names the first value in the tree that is not a string (objects and arrays are walked).
QString firstNonString(const QJsonValue& value, const QString& path)
{
    // Goes depth first and carries the path along, so a number in {"data":{"items":[{"fit":2}]}}
    // walked from "$" comes back as "$.data.items[0].fit". An empty result means that nothing was
    // found, which is why callers pass a path that is not empty.
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QString found = firstNonString(it.value(), path + QLatin1Char('.') + it.key());
            if (!found.isEmpty())
                return found;
        }
        // An object without members passes, and so does an empty array below.
        return {};
    }
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            const QString found = firstNonString(array.at(i), path + QStringLiteral("[%1]").arg(i));
            if (!found.isEmpty())
                return found;
        }
        return {};
    }
    // Numbers, booleans and null all count as non-strings here.
    return value.isString() ? QString() : path;
}

} // namespace

// The _data names bind each table to its test, so a slot and its table have to be renamed
// together.
class TestParsers : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Qt Test calls init() before each data row, not once per table, so each row starts from
        // the same fixed time.
        TClock::setNowProvider([] { return QDateTime(QDate(2024, 3, 14), QTime(10, 15, 9, 417)); });
    }
    // Runs after a failed row as well, so the pinned time does not leak out of the test.
    void cleanup() { TClock::reset(); }

    void fixtures_data();
    void fixtures();
    void edgeCases_data();
    void edgeCases();
};

// Makes one row from each .txt file in a model's folder; the expected result is the .json file of
// the same base name beside it. A new pair of files is picked up without touching the code.
void TestParsers::fixtures_data()
{
    QTest::addColumn<quint8>("deviceType");
    QTest::addColumn<QString>("printoutFile");
    QTest::addColumn<QString>("expectedFile");

    const QDir root(testsupport::dataPath(QStringLiteral("printouts")));
    const QStringList models = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // A missing folder would otherwise only mean fewer rows and still pass. Adding a model means
    // raising this count.
    QVERIFY2(models.size() == 4, qPrintable(models.join(QLatin1Char(','))));
    for (const QString& model : models) {
        const QStringList printouts = QDir(root.filePath(model)).entryList({QStringLiteral("*.txt")}, QDir::Files);
        // A folder without printouts would add no rows and go unnoticed.
        QVERIFY2(!printouts.isEmpty(), qPrintable(model));
        for (const QString& file : printouts) {
            // Cuts the four characters of ".txt": full.txt in the folder sarnix gives
            // "sarnix/full", which serves as row name and as the stem of both paths.
            const QString base = model + QLatin1Char('/') + file.chopped(4);
            QTest::newRow(qPrintable(base)) << testsupport::deviceTypeOfFolder(model)
                                            << QStringLiteral("printouts/") + base + QStringLiteral(".txt")
                                            << QStringLiteral("printouts/") + base + QStringLiteral(".json");
        }
    }
}

void TestParsers::fixtures()
{
    QFETCH(quint8, deviceType);
    QFETCH(QString, printoutFile);
    QFETCH(QString, expectedFile);

    // Only LoadData is called on the controller, with the text handed over directly, so the port
    // name is a mere argument here.
    auto controller = TDevController::CreateByType(deviceType, QStringLiteral("COM1"), false);
    const QString text = testsupport::decodeMachineText(testsupport::readFixture(printoutFile));
    const QString json = controller->LoadData(text);

    // JSON escapes a line break inside a string, so a raw one can only come from indented output.
    QVERIFY2(!json.contains(QLatin1Char('\n')), "the result is written compact");
    const QJsonValue actual = testsupport::parseJson(json);
    const QJsonValue expected = testsupport::parseJson(QString::fromUtf8(testsupport::readFixture(expectedFile)));
    const QString difference = testsupport::jsonDifference(actual, expected);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    // Comparing with the expected file is not enough: a number written the same way in both would
    // match. Figures have to be strings too, so the types are checked on their own.
    const QString nonString = firstNonString(actual, QStringLiteral("$"));
    QVERIFY2(nonString.isEmpty(), qPrintable(nonString));
}

void TestParsers::edgeCases_data()
{
    QTest::addColumn<quint8>("deviceType");
    QTest::addColumn<QString>("text");
    // The member of the result compared; empty compares the whole result apart from "time".
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("expected");

    // Dashed lines that close a section: the shorter one is used for Sarnix and Korvo, the longer
    // one for Tornel and Pelta.
    const char* sep30 = "------------------------------";
    const char* sep32 = "--------------------------------";
    // Six characters, " Czas:", stand between date and time here. The first row below adds a
    // blank, which makes seven, and expects no header.
    const QString sarnixHead =
        printout({"Data : 2024-03-14 Czas:10:15:02", "Nr urzadzenia: 0001", "Nr uzytkownika: 01"});

    // Sarnix
    QTest::newRow("sarnix: time seven characters after the date")
        << quint8(1) << printout({"Data : 2024-03-14 Czas: 10:15:02", "Nr urzadzenia: 1", "Nr uzytkownika: 2", sep30})
        << QStringLiteral("header") << QStringLiteral("{}");
    // Written without printout() because that would end the user line with a break; the point is
    // that the text stops right after the user number.
    QTest::newRow("sarnix: user line is the last line")
        << quint8(1) << QStringLiteral("Data : 2024-03-14 Czas:10:15:02\r\nNr urzadzenia: 1\r\nNr uzytkownika: 2")
        << QStringLiteral("header") << QStringLiteral("{}");
    // Blanks and tabs go from both sides here, while the Tornel title row further down keeps the
    // blank and tab after KASA.
    QTest::newRow("sarnix: title trimmed of blanks and tabs")
        << quint8(1) << sarnixHead + printout({sep30, "------ \tKASA \t ------", sep30}) << QStringLiteral("title")
        << QStringLiteral(R"({"title":"KASA"})");
    // A row needs four figures of at least one digit each, so 2000 is shared out as 2, 0, 0 and 0.
    QTest::newRow("sarnix: lone 2000 is one row")
        << quint8(1) << printout({"Waluta: PLN", "Tryb liczenia: MIX", "Nom. Zd. Odrz Wart.", "2000", sep30})
        << QStringLiteral("data")
        << QStringLiteral(
               R"({"currency":"PLN","mode":"MIX","items":[{"denom":"2","fit":"0","unfit":"0","amount":"0"}]})");
    // The gap between figures may be a line break. The first row has three figures and takes 100
    // from the next line as its amount; what is left, 5 0 500, has to yield four figures again, so
    // 500 splits into 50 and 0.
    QTest::newRow("sarnix: short row borrows from the next")
        << quint8(1) << printout({"Waluta: PLN", "Tryb liczenia: MIX", "  200 10 2000", "  100 5 0 500", sep30})
        << QStringLiteral("data")
        << QStringLiteral(R"({"currency":"PLN","mode":"MIX","items":[)"
                          R"({"denom":"200","fit":"10","unfit":"2000","amount":"100"},)"
                          R"({"denom":"5","fit":"0","unfit":"50","amount":"0"}]})");
    // With Nominal in the heading instead of Nom., the first three figures of the row are taken as
    // currency, denomination and serial number, and 2000 is left over.
    QTest::newRow("sarnix: Nominal heading turns a table row into a serial number")
        << quint8(1)
        << printout({"Waluta: PLN", "Tryb liczenia: MIX", "Nominal Zdatne Odrz Wartosc", "200 10  0 2000", sep30})
        << QStringLiteral("serialNo") << QStringLiteral(R"([{"currency":"200","denom":"10","serialNo":"0"}])");
    // Printer control sequences around a figure (underline on and off) are no part of it; a currency is three
    // capital letters or none.
    QTest::newRow("sarnix: control sequences around the currency")
        << quint8(1)
        << printout({"Waluta: \x1b-\x01PLN\x1b-\x02",
                     "Tryb liczenia: \x1b"
                     "EMIX",
                     "  200 10 0 \x0e"
                     "2000",
                     sep30})
        << QStringLiteral("data")
        << QStringLiteral(
               R"({"currency":"PLN","mode":"MIX","items":[{"denom":"200","fit":"10","unfit":"0","amount":"2000"}]})");
    // A rejected currency is left empty but does not cost the section its mode or rows.
    QTest::newRow("sarnix: a currency of other characters is none")
        << quint8(1) << printout({"Waluta: PL-", "Tryb liczenia: MIX", "  200 10 0 2000", sep30})
        << QStringLiteral("data")
        << QStringLiteral(
               R"({"currency":"","mode":"MIX","items":[{"denom":"200","fit":"10","unfit":"0","amount":"2000"}]})");
    // The literal is broken before EUR because a hex escape swallows every hex digit after it, and
    // E is one. The mode is MANUAL although the printout names none.
    QTest::newRow("pelta: control sequences around the currency")
        << quint8(3)
        << printout({"14-03-2024  10:15:02",
                     "WALUTA : \x1b-\x01"
                     "EUR\x1b-\x00",
                     sep32, "NOMINAL   ILOSC   WARTOSC", "  50        1        50", sep32})
        << QStringLiteral("data")
        << QStringLiteral(
               R"({"currency":"EUR","mode":"MANUAL","items":[{"denom":"50","fit":"1","unfit":"0","amount":"50"}]})");
    // Currency and a complete row are present, yet without the mode line no data is expected.
    QTest::newRow("sarnix: data without counting mode") << quint8(1) << printout({"Waluta: PLN", "100 1 0 100", sep30})
                                                        << QStringLiteral("data") << QStringLiteral("{}");

    // Tornel
    QTest::newRow("tornel: title keeps a blank")
        << quint8(2) << printout({sep32, "------------ \tKASA \t ------------", sep32}, "\n") << QStringLiteral("title")
        << QStringLiteral(R"({"title":"KASA \t"})");
    // A comma is dropped as a thousands separator while a point is kept: 12,50 becomes 1250, but
    // 25,000.50 in the next row becomes 25000.50.
    QTest::newRow("tornel: decimal comma of a voucher value vanishes")
        << quint8(2) << printout({"Tryb liczenia: Sodexo", "Ilosc    Wartosc", "5        12,50", sep32}, "\n")
        << QStringLiteral("data")
        << QStringLiteral(R"({"mode":"Sodexo","items":[{"denom":"BON","fit":"5","amount":"1250"}]})");
    // Five-digit counts and values are read whole: neither stops after four digits.
    QTest::newRow("tornel: 12 000 vouchers worth 25 000.50")
        << quint8(2) << printout({"Tryb liczenia: Sodexo", "Ilosc    Wartosc", "12,000   25,000.50", sep32}, "\n")
        << QStringLiteral("data")
        << QStringLiteral(R"({"mode":"Sodexo","items":[{"denom":"BON","fit":"12000","amount":"25000.50"}]})");
    QTest::newRow("tornel: voucher value of five digits without decimals")
        << quint8(2) << printout({"Tryb liczenia: Sodexo", "Ilosc    Wartosc", "40       25000", sep32}, "\n")
        << QStringLiteral("data")
        << QStringLiteral(R"({"mode":"Sodexo","items":[{"denom":"BON","fit":"40","amount":"25000"}]})");
    // Without the Ilosc heading the value is not read, and only the mode remains.
    QTest::newRow("tornel: voucher without count table")
        << quint8(2) << printout({"Tryb liczenia: Sodexo", "Wartosc 12.50", sep32}, "\n") << QStringLiteral("data")
        << QStringLiteral(R"({"mode":"Sodexo"})");
    // The voucher name is matched by case; in capitals it is still reported as the mode, but the
    // rows are not read.
    QTest::newRow("tornel: SODEXO in capitals is not a voucher count")
        << quint8(2) << printout({"Tryb liczenia: SODEXO", "Ilosc    Wartosc", "5        12.50", sep32}, "\n")
        << QStringLiteral("data") << QStringLiteral(R"({"mode":"SODEXO"})");
    // An empty mode discards the currency as well, although PLN is printed.
    QTest::newRow("tornel: counting mode followed by blanks only")
        << quint8(2) << printout({"Waluta: PLN", "Tryb liczenia:   ", sep32}, "\n") << QStringLiteral("data")
        << QStringLiteral("{}");
    // The heading only selects the number of columns, not their order: 100 2 200 is still read as
    // denomination, count and amount, with unfit filled in as 0.
    QTest::newRow("tornel: heading with Odrz before Nominal selects three columns")
        << quint8(2)
        << printout({"Waluta: PLN", "Tryb liczenia: MIX", "", "Odrz  Ilosc  Nominal", "100 2 200", sep32}, "\n")
        << QStringLiteral("data")
        << QStringLiteral(R"({"mode":"MIX","currency":"PLN","items":[)"
                          R"({"denom":"100","fit":"2","unfit":"0","amount":"200"}]})");
    // The Suma line is read twice. As the summary it gives 2 and 200; as a table row it must yield
    // three figures, so 200 splits into 20 and 0 and an item of denomination 2 appears.
    QTest::newRow("tornel: data and summary from one section")
        << quint8(2)
        << printout({"Waluta: PLN", "Tryb liczenia: MIX", "Nominal Ilosc Wartosc", "100 2 200", "Suma 2 200", sep32},
                    "\n")
        << QString()
        << QStringLiteral(R"({"data":{"mode":"MIX","currency":"PLN","items":[)"
                          R"({"denom":"100","fit":"2","unfit":"0","amount":"200"},)"
                          R"({"denom":"2","fit":"20","unfit":"0","amount":"0"}]},)"
                          R"("summary":{"fit":"2","unfit":"0","amount":"200"}})");
    // The third figure is found across the line break: 10, 2000, then the 5 of the following line.
    QTest::newRow("tornel: two-number summary takes a number from the next line")
        << quint8(2) << printout({"Suma 10 2000", "5 pozycji", sep32}, "\n") << QStringLiteral("summary")
        << QStringLiteral(R"({"fit":"10","unfit":"2000","amount":"5"})");
    QTest::newRow("tornel: summary without numbers")
        << quint8(2) << printout({"Suma -", sep32}, "\n") << QStringLiteral("summary") << QStringLiteral("{}");
    // The four lines have 30, 29 and 31 digits, and 30 digits with a blank after them. Only the
    // first is accepted, so the number must fill its line exactly.
    QTest::newRow("tornel: voucher serials of exactly thirty digits only")
        << quint8(2)
        << printout({"Sodexo   Nr ser.", "123456789012345678901234567890", "12345678901234567890123456789",
                     "1234567890123456789012345678901", "123456789012345678901234567899 ", sep32},
                    "\n")
        << QStringLiteral("serialNo") << QStringLiteral(R"([{"serialNo":"123456789012345678901234567890"}])");
    // The serial number is still reported, with an empty currency.
    QTest::newRow("tornel: currency after two blanks is not read")
        << quint8(2) << printout({"Waluta:  PLN", "Nominal  Nr ser.", "200      AB1234567", sep32}, "\n")
        << QStringLiteral("serialNo") << QStringLiteral(R"([{"currency":"","denom":"200","serialNo":"AB1234567"}])");

    // Korvo
    QTest::newRow("korvo: header without operator line")
        << quint8(4)
        << printout({"Data : 2024-03-14 Czas:09:41:30", "Nr urzadzenia: K-17", "Nr uzytkownika: 12", sep30})
        << QStringLiteral("header") << QStringLiteral("{}");
    // Three figures are needed and only two are printed, so 2000 gives up its last digit: 200
    // unfit and 0 as the amount.
    QTest::newRow("korvo: two-number summary splits the last number")
        << quint8(4) << printout({"Suma 10 2000", sep30}) << QStringLiteral("summary")
        << QStringLiteral(R"({"fit":"10","unfit":"200","amount":"0"})");
    // Greedy matching leaves the last digit for the amount, so the denomination keeps two digits.
    QTest::newRow("korvo: lone 2000 is one row")
        << quint8(4) << printout({"Waluta: PLN", "Tryb liczenia: MIX", "Nom. Ilosc Wartosc", "2000", sep30})
        << QStringLiteral("data")
        << QStringLiteral(
               R"({"currency":"PLN","mode":"MIX","items":[{"denom":"20","fit":"0","unfit":"0","amount":"0"}]})");
    // The whole result is compared to show that the same row lands in both places: as an item of
    // 200 and as a serial number 2000 with currency 200.
    QTest::newRow("korvo: Nominal heading turns a table row into a serial number")
        << quint8(4) << printout({"Waluta: PLN", "Tryb liczenia: MIX", "Nominal Ilosc Wartosc", "200 10 2000", sep30})
        << QString()
        << QStringLiteral(R"({"data":{"currency":"PLN","mode":"MIX","items":[)"
                          R"({"denom":"200","fit":"10","unfit":"0","amount":"2000"}]},)"
                          R"("serialNo":[{"currency":"200","denom":"10","serialNo":"2000"}]})");

    // Pelta
    QTest::newRow("pelta: Nominal in small letters is no table")
        << quint8(3)
        << printout({"WALUTA : PLN", sep32, "Nominal Ilosc Wartosc", "100 2 200", sep32}) + QStringLiteral("VB@")
        << QString() << QStringLiteral("{}");
    // BRAK stands in for the machine and user that the printout lacks. The earlier of the two
    // dates in the text wins, and the SUMA figures 2, 4 and 300 become an item like any other.
    QTest::newRow("pelta: no currency, first date anywhere, total row as an item")
        << quint8(3)
        << printout({sep32, "NOMINAL ILOSC WARTOSC", "100  2  200", "50  2  100", "SUMA  2  4  300", sep32,
                     "01-02-2024 08:00:00", "02-02-2024 09:00:00"}) +
               QStringLiteral("VB@")
        << QString()
        << QStringLiteral(R"({"header":{"date":"01-02-2024","time":"08:00:00","machineId":"BRAK","user":"BRAK"},)"
                          R"("data":{"currency":"","mode":"MANUAL","items":[)"
                          R"({"denom":"100","fit":"2","unfit":"0","amount":"200"},)"
                          R"({"denom":"50","fit":"2","unfit":"0","amount":"100"},)"
                          R"({"denom":"2","fit":"4","unfit":"0","amount":"300"}]}})");
    // Nothing of the first table survives. The second one has no closing dashes, and its last
    // line, x 1, adds no item.
    QTest::newRow("pelta: later table replaces the earlier")
        << quint8(3)
        << printout({"WALUTA : EUR", sep32, "NOMINAL", "100 2 200", sep32, "NOMINAL", "50 1 50", "x 1"}) +
               QStringLiteral("VB@")
        << QStringLiteral("data")
        << QStringLiteral(
               R"({"currency":"EUR","mode":"MANUAL","items":[{"denom":"50","fit":"1","unfit":"0","amount":"50"}]})");
    // The heading alone is enough for a data section, with an empty list of items.
    QTest::newRow("pelta: table without rows")
        << quint8(3) << printout({"WALUTA : PLN", sep32, "NOMINAL ILOSC WARTOSC", sep32}) + QStringLiteral("VB@")
        << QStringLiteral("data") << QStringLiteral(R"({"currency":"PLN","mode":"MANUAL","items":[]})");
}

void TestParsers::edgeCases()
{
    QFETCH(quint8, deviceType);
    QFETCH(QString, text);
    QFETCH(QString, member);
    QFETCH(QString, expected);

    auto controller = TDevController::CreateByType(deviceType, QStringLiteral("COM1"), false);
    QJsonObject result = testsupport::parseJson(controller->LoadData(text)).toObject();
    // take() removes the stamp while checking it, so the rows that compare the whole result need
    // not repeat it. A missing stamp reads as an empty string and fails.
    QCOMPARE(result.take(QStringLiteral("time")).toString(), cPinnedStamp);
    // A member that is absent comes out of value() as undefined, not as an empty object;
    // jsonDifference decides how that compares with {}.
    const QJsonValue actual = member.isEmpty() ? QJsonValue(result) : result.value(member);
    const QString difference = testsupport::jsonDifference(actual, testsupport::parseJson(expected));
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

// Starts a QCoreApplication without a GUI, so no display is needed. The .moc include has to follow
// because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestParsers)
#include "test_parsers.moc"
