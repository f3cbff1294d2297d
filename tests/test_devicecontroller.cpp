/*
 * Checks the device controller from four sides: the mapping of type numbers to models, the serial
 * reader each controller gets, the registry of section parsers, and the walk that cuts a printout
 * into sections and turns them into JSON. Models are made by type number, while the walk runs on a
 * probe subclass whose parsers hand back the text they were given. In the probe a printout goes
 * through SplitLines to ParseSections, and what the parsers return ends up as members of the
 * result. The clock is shared by the whole process, so it is fixed before each test and reset
 * afterwards.
 */
#include "testsupport.h"

#include "base/clock.h"
#include "base/journal.h"
#include "devices/commandhandler.h"
#include "devices/devicecontroller.h"
#include "serial/serialreader.h"

#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

namespace {

// A controller whose parsers echo the section text they are given, so the section walk can be watched:
// "HEAD" feeds "header" with {"text": section}, "BODY" feeds "data" with [section], "ORPHAN" has no parser.
class TProbe : public TDevController
{
public:
    // Construction and initialize are separate steps because initialize relies on the overrides
    // below, and a virtual call made from the base constructor would not reach them. The
    // constructor is protected, so make_unique cannot be used here. If initialize throws, as it
    // does with failBaudRate, the unique_ptr frees the half-made probe and the exception goes on
    // to the caller.
    static std::unique_ptr<TProbe> Create(const QString& port, bool failBaudRate = false)
    {
        std::unique_ptr<TProbe> probe(new TProbe(failBaudRate));
        probe->initialize(port, false);
        return probe;
    }

    // Asked for while initialize prepares the port, so throwing here imitates a reader that cannot
    // be set up. The flag must therefore be set by the constructor, not after Create. The rate
    // differs from the 9600 of the real models, which shows that the override is what reaches the
    // reader.
    QString RsBoundRate() const override
    {
        if (FFailBaudRate)
            throw std::runtime_error("no baud rate");
        return QStringLiteral("19200");
    }
    QString DeviceName() const override { return QStringLiteral("Probe"); }
    QByteArray RsEOT() const override { return QByteArrayLiteral("#"); }
    QString PrintoutHead() const override { return QString(); }
    QString LoadData(const QString& devProtocolData) override
    {
        QJsonObject result = NewResult();
        // Only the splitting and the section walk of the base class are at work here. The markers
        // come from FSectionTag and the parsers from FCmdHnd, both filled in registerSections.
        ParseSections(result, SplitLines(devProtocolData), QStringLiteral("----"));
        return RenderJson(result);
    }

protected:
    explicit TProbe(bool failBaudRate) : FFailBaudRate(failBaudRate) {}
    void registerSections() override
    {
        // Marker text to section type. ORPHAN is mapped to a type that gets no parser below, so a
        // section holding it passes the marker search and fails at the parser lookup.
        FSectionTag = {{QStringLiteral("HEAD"), TSectionType::stHeader},
                       {QStringLiteral("BODY"), TSectionType::stData},
                       {QStringLiteral("ORPHAN"), TSectionType::stSummary}};
        // A parser returns JSON as text, and that text becomes the member's value. One returns an
        // object and the other an array, so both kinds are carried into the result: the section
        // "HEAD\r\n" gives {"text":"HEAD\r\n"}, the section "BODY\r\n" gives ["BODY\r\n"].
        FCmdHnd->RegisterCommand(TSectionType::stHeader, [](const QString& data, QString& value) {
            value = ToJsonText(QJsonObject{{QStringLiteral("text"), data}});
        });
        FCmdHnd->RegisterCommand(TSectionType::stData,
                                 [](const QString& data, QString& value) { value = ToJsonText(QJsonArray{data}); });
    }

private:
    bool FFailBaudRate;
};

// The expected name comes from the static lookup, so createByType checks that a controller and the
// lookup agree; the literal names are pinned by deviceNameByType alone.
QString captionOf(quint8 type)
{
    return TDevController::DeviceNameByType(type);
}

} // namespace

class TestDevController : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before each data row, not just once per test function. Every part of the
    // time has fewer digits than its field, so missing zero padding would show.
    void init()
    {
        TClock::setNowProvider([] { return QDateTime(QDate(2024, 1, 5), QTime(3, 4, 5, 6)); });
    }
    void cleanup() { TClock::reset(); }

    void deviceNameByType_data();
    void deviceNameByType();
    void createByType_data();
    void createByType();
    void createByTypeUnknown();
    void serialSettings();
    void commandHandler();
    void sectionWalk_data();
    void sectionWalk();
    void timeMember();
    void markerWithoutParser();
    void readerFailureLogged();
};

void TestDevController::deviceNameByType_data()
{
    // The column type must match the streamed values exactly, hence the quint8 casts in the rows;
    // a plain int would stop the test at run time.
    QTest::addColumn<quint8>("type");
    QTest::addColumn<QString>("caption");
    const QString unknown = QStringLiteral("Brak lub nieznane urządzenie");
    QTest::newRow("0") << quint8(0) << unknown;
    QTest::newRow("1 Sarnix") << quint8(1) << QStringLiteral("Norvex Sarnix");
    QTest::newRow("2 Tornel") << quint8(2) << QStringLiteral("Norvex Tornel");
    QTest::newRow("3 Pelta") << quint8(3) << QStringLiteral("Norvex Pelta");
    QTest::newRow("4 Korvo") << quint8(4) << QStringLiteral("Norvex Korvo");
    // The lookup answers an unknown number with a caption, whereas CreateByType throws for the
    // same 0 and 5.
    QTest::newRow("5") << quint8(5) << unknown;
    QTest::newRow("255") << quint8(255) << unknown;
}

void TestDevController::deviceNameByType()
{
    QFETCH(quint8, type);
    QFETCH(QString, caption);
    QCOMPARE(TDevController::DeviceNameByType(type), caption);
}

void TestDevController::createByType_data()
{
    QTest::addColumn<quint8>("type");
    QTest::addColumn<QByteArray>("eot");
    const QByteArray crlf6 = QByteArrayLiteral("\r\n\r\n\r\n\r\n\r\n\r\n");
    QTest::newRow("Sarnix") << quint8(1) << crlf6;
    QTest::newRow("Tornel") << quint8(2) << QByteArrayLiteral("\n\n\n\n\n\n");
    QTest::newRow("Pelta") << quint8(3) << QByteArray::fromHex("564240");
    QTest::newRow("Korvo") << quint8(4) << crlf6;
}

void TestDevController::createByType()
{
    QFETCH(quint8, type);
    QFETCH(QByteArray, eot);

    auto controller = TDevController::CreateByType(type, QStringLiteral("COM5"), false);
    QVERIFY(controller);
    QCOMPARE(controller->DeviceName(), captionOf(type));
    QCOMPARE(controller->RsBoundRate(), QStringLiteral("9600"));
    QCOMPARE(controller->RsEOT(), eot);

    // The reader was made from the model's settings and is not opened in manual mode.
    TRS232* reader = controller->Rs232();
    QVERIFY(reader);
    // The expected values are unsigned because QCOMPARE wants both sides of one type.
    QCOMPARE(reader->ReadMaxCount(), 10240u);
    QVERIFY(!reader->RunAsTask());
    QVERIFY(!reader->Active());
    QCOMPARE(reader->PortCaption(), QStringLiteral("COM5"));
    QCOMPARE(reader->Params().value(QStringLiteral("PortIni")), QStringLiteral("9600,8,N,1"));
    QCOMPARE(reader->Timeouts().ReadIntervalTimeout, 100u);
    QCOMPARE(reader->Timeouts().ReadTotalTimeoutConstant, 5000u);
    // The settings string checked in serialSettings names the other four timeouts but not this
    // one, so 0 is the value it has when left out.
    QCOMPARE(reader->Timeouts().ReadTotalTimeoutMultiplier, 0u);
    QCOMPARE(reader->Timeouts().WriteTotalTimeoutMultiplier, 100u);
    QCOMPARE(reader->Timeouts().WriteTotalTimeoutConstant, 2500u);
}

void TestDevController::createByTypeUnknown()
{
    // 0 and 5 are the nearest numbers on either side of the known types 1 to 4.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, TDevController::CreateByType(0, QStringLiteral("COM1"), false));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, TDevController::CreateByType(5, QStringLiteral("COM1"), false));
}

void TestDevController::serialSettings()
{
    QCOMPARE(TDevController::SerialSettings(QStringLiteral("COM3"), QStringLiteral("9600")),
             QStringLiteral("Port=COM3;PortIni=9600,8,N,1;ReadIntervalTimeout=100;ReadTotalTimeoutConstant=5000;"
                            "WriteTotalTimeoutMultiplier=100;WriteTotalTimeoutConstant=2500"));
    // A port given as a bare number gets the COM prefix, so "7" is shown as COM7, while "COM5" in
    // createByType stays as it is.
    auto probe = TProbe::Create(QStringLiteral("7"));
    QCOMPARE(probe->Rs232()->Params().value(QStringLiteral("PortIni")), QStringLiteral("19200,8,N,1"));
    QCOMPARE(probe->Rs232()->PortCaption(), QStringLiteral("COM7"));
}

void TestDevController::commandHandler()
{
    TCommandHnd handler;
    QString seen;
    handler.RegisterCommand(TSectionType::stTitle, [&seen](const QString& data, QString& value) {
        seen = data;
        value += QStringLiteral("{}");
    });
    // A second parser for the same section type is refused and the first stays in place: the
    // Execute below still yields "{}" and fills seen, which the empty lambda would not do.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             handler.RegisterCommand(TSectionType::stTitle, [](const QString&, QString&) {}));

    // The output is cleared before the parser runs, so a parser that appends starts from nothing.
    QString value = QStringLiteral("stale");
    QVERIFY(handler.Execute(TSectionType::stTitle, QStringLiteral("section"), value));
    QCOMPARE(value, QStringLiteral("{}"));
    QCOMPARE(seen, QStringLiteral("section"));

    // Caught by hand because the message is compared too; QVERIFY_THROWS_EXCEPTION checks only the
    // type.
    try {
        handler.Execute(TSectionType::stData, QStringLiteral("x"), value);
        QFAIL("no exception for a section without parser");
    } catch (const std::runtime_error& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("No register method for this section"));
    }
}

void TestDevController::sectionWalk_data()
{
    QTest::addColumn<QString>("text");
    // The result without "time".
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty printout") << QString() << QStringLiteral("{}");
    // The last line closes the open section without belonging to it, whatever it holds. A lone
    // HEAD is that last line, so no section is left to parse, and a final line break does not add
    // another line.
    QTest::newRow("single line") << QStringLiteral("HEAD") << QStringLiteral("{}");
    QTest::newRow("single line with its break") << QStringLiteral("HEAD\r\n") << QStringLiteral("{}");
    QTest::newRow("no separator: all but the last line")
        << QStringLiteral("HEAD\r\nx\r\nBODY last") << QStringLiteral(R"({"header":{"text":"HEAD\r\nx\r\n"}})");
    // Markers are looked for throughout the section, not just at its start, and each one found
    // gets the whole section text. Here both members hold the same two lines.
    QTest::newRow("two markers fill two members")
        << QStringLiteral("HEAD\r\nBODY\r\n----\r\n")
        << QStringLiteral(R"({"header":{"text":"HEAD\r\nBODY\r\n"},"data":["HEAD\r\nBODY\r\n"]})");
    QTest::newRow("same marker twice: the later wins") << QStringLiteral("HEAD 1\r\n----\r\nHEAD 2\r\n----\r\n")
                                                       << QStringLiteral(R"({"header":{"text":"HEAD 2\r\n"}})");
    QTest::newRow("section without marker dropped")
        << QStringLiteral("HEAD\r\n----\r\nnothing\r\n----\r\n") << QStringLiteral(R"({"header":{"text":"HEAD\r\n"}})");
    // Lines are joined again with CR LF, each one ended by it, whatever break the printout used.
    QTest::newRow("CR, LF and CR LF each end a line")
        << QStringLiteral("HEAD\rA\nB\r\n\r\n----\r\nx")
        << QStringLiteral(R"({"header":{"text":"HEAD\r\nA\r\nB\r\n\r\n"}})");
    QTest::newRow("LF CR is two breaks") << QStringLiteral("HEAD\n\rA\r\n----")
                                         << QStringLiteral(R"({"header":{"text":"HEAD\r\n\r\nA\r\n"}})");
    QTest::newRow("NUL is an ordinary character") << QStringLiteral("HEAD") + QChar(0) + QStringLiteral("A\r\nz")
                                                  << QStringLiteral(R"({"header":{"text":"HEAD\u0000A\r\n"}})");
    // Separators next to each other enclose an empty section, which adds nothing. The whole line
    // "xx----yy" separates, and its other characters are lost.
    QTest::newRow("separator anywhere in a line, never in a section")
        << QStringLiteral("----\r\n----\r\nHEAD\r\nxx----yy\r\nBODY\r\n----")
        << QStringLiteral(R"({"header":{"text":"HEAD\r\n"},"data":["BODY\r\n"]})");
    QTest::newRow("text after the first = is cut")
        << QStringLiteral("HEAD=BODY\r\nA=B=C\r\nx\r\n") << QStringLiteral(R"({"header":{"text":"HEAD\r\nA\r\n"}})");
    // The cut at "=" comes before the separator test. "=----" becomes an empty line and "x=----"
    // becomes "x", so neither separates, and the final "-" is merely the dropped last line.
    QTest::newRow("a line beginning with = is empty")
        << QStringLiteral("HEAD\r\n=BODY\r\n=----\r\nx=----\r\n-")
        << QStringLiteral(R"({"header":{"text":"HEAD\r\n\r\n\r\nx\r\n"}})");
    QTest::newRow("= before the separator keeps a separator")
        << QStringLiteral("HEAD\r\n----=x\r\nBODY\r\n-")
        << QStringLiteral(R"({"header":{"text":"HEAD\r\n"},"data":["BODY\r\n"]})");
}

void TestDevController::sectionWalk()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);

    auto probe = TProbe::Create(QStringLiteral("COM1"));
    QJsonObject result = testsupport::parseJson(probe->LoadData(text)).toObject();
    // Checked before the removal, since removing an absent key does nothing and a missing time
    // would go unnoticed.
    QVERIFY(result.contains(QStringLiteral("time")));
    result.remove(QStringLiteral("time"));
    const QString difference = testsupport::jsonDifference(result, testsupport::parseJson(expected));
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestDevController::timeMember()
{
    // Local digits, zero-padded, with a Z although nothing is converted to UTC.
    auto probe = TProbe::Create(QStringLiteral("COM1"));
    // Compared as raw text, so the compact form is fixed as well. An empty printout has no
    // sections, which leaves time as the only member.
    QCOMPARE(probe->LoadData(QString()), QStringLiteral(R"({"time":"2024-01-05T03:04:05.006Z"})"));
}

void TestDevController::markerWithoutParser()
{
    auto probe = TProbe::Create(QStringLiteral("COM1"));
    try {
        // The separator line is needed: ORPHAN alone would be the dropped last line, and no parser
        // would be looked up. The exception leaves the walk and LoadData unchanged, with the
        // registry's own message.
        probe->LoadData(QStringLiteral("ORPHAN\r\n----\r\n"));
        QFAIL("no exception for a marker without parser");
    } catch (const std::runtime_error& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("No register method for this section"));
    }
}

void TestDevController::readerFailureLogged()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(
        TJournal::open(folder.path(), QStringLiteral("kasjer"), QStringLiteral("/opt/kasjer"), QStringLiteral("1")));
    const QString journalFile = TJournal::fileName();
    // The failure is both logged and passed on: the caller gets the exception, and the journal
    // gets the port, the mode and the exception's text in brackets.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, TProbe::Create(QStringLiteral("COM7"), true));
    // Closed before the file is read back and before the temporary folder, which holds it, is
    // removed at the end of the test.
    TJournal::close();

    const QString journal = testsupport::journalFileText(journalFile);
    QVERIFY2(journal.contains(QStringLiteral(
                 "[Error  ] TDevController.prepareSerialPort - port: COM7, asTask: False (no baud rate)\r\n")),
             qPrintable(journal));
}

// Runs on QCoreApplication, so no display is needed. The test class is declared in a .cpp file,
// which is why its moc output has to be included after it.
QTEST_GUILESS_MAIN(TestDevController)
#include "test_devicecontroller.moc"
