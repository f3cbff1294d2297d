// kasjer-cli parse and the command line every command shares (help, version, wrong arguments), run as a
// separate process the way a user runs it.
#include "base/version.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "testsupport.h"

// Runs kasjer-cli as a child process and compares its exit code, standard output and standard
// error with fixed expectations. initTestCase finds the program and writes one sample printout
// into a temporary folder; the tests then share that folder, the program path and the printout
// path. Each test passes its arguments through run, which returns the result as a Run, and the
// help tests cut the text into entries with firstColumn. A slot ending in _data fills the table
// for the slot of the same name, which Qt Test calls once per row. The folder must hold nothing
// but the printout, because wrongArguments compares its listing.
class TestCli : public QObject
{
    Q_OBJECT

    // The branch page's command is built only where Qt's HTTP server is (Linux); the Windows program lacks it.
#ifdef KASJER_CLI_HAS_WEB
    static constexpr bool HasBranchPage = true;
#else
    // A constant rather than further preprocessor blocks in the tests: the code for both cases is
    // compiled in each build, and a plain if picks the rows that apply.
    static constexpr bool HasBranchPage = false;
#endif

    // Created with the test object and removed with its contents when that object is destroyed, so
    // it outlives the single tests. A test that leaves a file here makes wrongArguments fail.
    QTemporaryDir dir;
    // Path of the program under test; empty until initTestCase has run.
    QString cli;
    // Path of the sample file, set by initTestCase and put in place of FILE by resolved.
    QString printout;

    // Result of one run of the program. run fills it with a braced list, so the order of the
    // fields matters: swapping text and err would still compile and mix up the two streams.
    struct Run
    {
        // Starts at -1 so that a Run nobody filled cannot pass for a success.
        int exitCode = -1;
        // Standard output cut into lines with the empty ones left out; suits tests that count
        // lines.
        QStringList out;
        // The same standard output uncut. firstColumn needs this form, because the blank line that
        // ends a help block is missing from out.
        QString text;
        QString err;
    };

    // The placeholders DIR and FILE of a table row: the suite's folder and its printout.
    QStringList resolved(QStringList args) const
    {
        // The list came in by value, so changing it in place leaves the table row alone. Only a
        // whole argument is replaced: {"import", "--data-dir", "DIR"} gets the folder's path,
        // while "--data-dir=DIR" would stay as written.
        for (QString& a : args) {
            if (a == u"DIR")
                a = dir.path();
            else if (a == u"FILE")
                a = printout;
        }
        return args;
    }

    // The lines of a help block ("Options:", "Commands:") up to the blank line that ends it, each cut to its
    // first column.
    static QStringList firstColumn(const QString& help, const QString& heading)
    {
        QStringList entries;
        const QStringList lines = help.split(QLatin1Char('\n'));
        // Looks for a line equal to the heading, so "Options:" inside a longer line does not
        // count.
        qsizetype i = lines.indexOf(heading);
        // A missing heading gives an empty list, which fails the caller's comparison. Without this
        // return, ++i would turn -1 into 0 and the usage line would be read as the start of the
        // block.
        if (i < 0)
            return entries;
        // The first ++i steps over the heading. The size check comes before at(i), since the last
        // block may end with the text instead of a blank line.
        for (++i; i < lines.size() && !lines.at(i).isEmpty(); ++i) {
            const QString& line = lines.at(i);
            // Continuation lines of a wrapped description start deeper than the entries.
            if (!line.startsWith(QStringLiteral("  ")) || line.at(2) == QLatin1Char(' '))
                continue;
            // Drops the indent of two, then keeps what stands before the next double space. "
            // --device MODEL  text" becomes "--device MODEL"; the single space inside the entry
            // survives, as it does in "-h, --help". An entry parted from its description by one
            // space would keep the description.
            entries << line.mid(2).section(QStringLiteral("  "), 0, 0);
        }
        return entries;
    }

    // The one place where the tests start the program. It judges nothing itself: a failing exit
    // code is returned like any other, since many tests expect one.
    Run run(const QStringList& args)
    {
        const testsupport::TCliResult r =
            testsupport::runCli(args, testsupport::TCliOptions().by(cli).withoutLeakCheck());
        // The values follow the field order of Run. Skipping empty parts also removes the piece
        // after the final newline, so "a\nb\n" counts as two lines, not three.
        return {r.exitCode, r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts), r.out, r.err};
    }

private slots:
    // Qt Test calls this before the first test and before the table slots. If a check in here
    // fails, the tests are not run, so they can rely on cli and printout being set.
    void initTestCase()
    {
        cli = testsupport::programPath(QStringLiteral("kasjer-cli"));
        // Stops here with the path in the message; otherwise each test would fail on its own for
        // want of the program.
        QVERIFY2(QFile::exists(cli), qPrintable(cli));
        printout = QDir(dir.path()).filePath(QStringLiteral("count.txt"));
        // Local on purpose: its destructor flushes and closes the file when the function returns,
        // before a child process opens it.
        QFile f(printout);
        // Opened without the Text flag, so the \r\n pairs reach the disk unchanged on Windows too.
        // In the data below, the escape \xb9 ends before the k because k is no hexadecimal digit;
        // a following letter from a to f would be drawn into it. The figures agree with each
        // other, 50 times 12 being 600, and the tests below look for some of them.
        QVERIFY(f.open(QIODevice::WriteOnly));
        // A small Korvo-style count with a Windows-1250 letter in the operator's name.
        f.write("Data : 2026-12-16      10:15:02\r\nUzytkownik: J\xb9kowski\r\nNr urzadzenia: 0001\r\n"
                "Nr uzytkownika: 07\r\n------------------------------\r\n------ RAPORT ------\r\n"
                "------------------------------\r\nWaluta: PLN\r\nTryb liczenia: MIX\r\nNominal Ilosc Wartosc\r\n"
                "50 12 600\r\n------------------------------\r\nSuma 12 0 600\r\n"
                "------------------------------\r\n\r\n\r\n\r\n\r\n\r\n\r\n");
    }

    // The same file is given twice and must give two lines: repeated arguments are not merged.
    void parsePrintsOneJsonLinePerFile()
    {
        const Run r =
            run({QStringLiteral("parse"), QStringLiteral("--device"), QStringLiteral("korvo"), printout, printout});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out.size(), 2);
        // Text that is not valid JSON yields an empty object here, and the two value checks below
        // then fail. They have to stay, because the absence check at the end would pass on an
        // empty object.
        const QJsonObject o = QJsonDocument::fromJson(r.out.first().toUtf8()).object();
        // Compared as a string, so the leading zeros of 0001 must survive; a number would have
        // lost them.
        QCOMPARE(o.value(QStringLiteral("header")).toObject().value(QStringLiteral("machineId")).toString(),
                 QStringLiteral("0001"));
        QCOMPARE(o.value(QStringLiteral("data")).toObject().value(QStringLiteral("currency")).toString(),
                 QStringLiteral("PLN"));
        // The direction belongs to the form printed with --report, which the next test shows
        // starting with "direction":-1.
        QVERIFY(!o.contains(QStringLiteral("direction")));
    }

    // Here the model is given as the number 4 instead of a name, and --report selects the other
    // output form for the same printout.
    void reportPrintsTheStoredForm()
    {
        const Run r = run({QStringLiteral("parse"), QStringLiteral("--device"), QStringLiteral("4"),
                           QStringLiteral("--report"), printout});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out.size(), 1);
        // Compared as text instead of parsed, because the order of the keys is part of the check
        // and a QJsonObject would not keep it. The user is "07", from the line "Nr uzytkownika",
        // not the name from the line "Uzytkownik".
        QVERIFY2(r.out.first().startsWith(QStringLiteral(
                     R"({"direction":-1,"id":0,"title":{"title":"RAPORT"},"header":{"machineId":"0001","user":"07",)")),
                 qPrintable(r.out.first()));
        // The line "Suma 12 0 600" supplies the three values in turn: 12 fit, 0 unfit, amount 600,
        // each kept as a string.
        QVERIFY(
            r.out.first().contains(QStringLiteral(R"("summary":{"fit":"12","unfit":"0","amount":"600"},"note":"")")));
    }

    // A value the option does not accept also exits with 2, but the message is a single line
    // without the usage line that wrongArguments expects. Counting newlines checks that the
    // message also ends with one.
    void unknownDeviceExitsTwo()
    {
        const Run r = run({QStringLiteral("parse"), QStringLiteral("--device"), QStringLiteral("vendex"), printout});
        QCOMPARE(r.exitCode, 2);
        QVERIFY(r.out.isEmpty());
        QCOMPARE(r.err.count(QLatin1Char('\n')), 1);
        // The message must list the accepted names in this order, so a new model changes this
        // text.
        QVERIFY(r.err.contains(QStringLiteral("sarnix, tornel, pelta, korvo")));
    }

    // The bad file comes first, so the test would notice a run that stopped at the first failure.
    // Exit code 1 means that a file failed, as opposed to 2 for a command line that was refused.
    void unreadableFileIsNamedAndOthersStillRun()
    {
        // Only a path; the file is never created.
        const QString missing = QDir(dir.path()).filePath(QStringLiteral("missing.txt"));
        const Run r =
            run({QStringLiteral("parse"), QStringLiteral("--device"), QStringLiteral("sarnix"), missing, printout});
        QCOMPARE(r.exitCode, 1);
        // One line for the readable printout and none for the missing file. What that line says is
        // not checked here.
        QCOMPARE(r.out.size(), 1);
        QVERIFY(r.err.contains(missing));
    }

    void programHelpListsEveryCommand_data()
    {
        // The column name and type must match the QFETCH in the test slot; they are looked up at
        // run time, so the compiler does not notice a difference.
        QTest::addColumn<QString>("option");
        QTest::newRow("long") << QStringLiteral("--help");
        QTest::newRow("short") << QStringLiteral("-h");
    }

    void programHelpListsEveryCommand()
    {
        QFETCH(QString, option);
        const Run r = run({option});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.err, QString());
        QVERIFY2(r.text.startsWith(QStringLiteral("usage: kasjer-cli <command>")), qPrintable(r.text));
        // In alphabetical order, as the help prints them. The comparison below heeds order, so a
        // new command must be inserted at its place; "web" can simply be appended because it sorts
        // last.
        QStringList commands{QStringLiteral("alerts"),     QStringLiteral("central"),  QStringLiteral("close"),
                             QStringLiteral("deliveries"), QStringLiteral("import"),   QStringLiteral("listen"),
                             QStringLiteral("parse"),      QStringLiteral("position"), QStringLiteral("printouts"),
                             QStringLiteral("protocol"),   QStringLiteral("report"),   QStringLiteral("serial"),
                             QStringLiteral("suspects")};
        if (HasBranchPage)
            commands << QStringLiteral("web");
        QCOMPARE(firstColumn(r.text, QStringLiteral("Commands:")), commands);
        // The extra parentheses keep the commas inside the braces from being read as further
        // arguments of the macro.
        QCOMPARE(firstColumn(r.text, QStringLiteral("Options:")),
                 (QStringList{QStringLiteral("-h, --help"), QStringLiteral("--version")}));
    }

    void versionIsTheBuildsVersion()
    {
        const Run r = run({QStringLiteral("--version")});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.err, QString());
        // Checks the shape first, four numbers joined by dots such as 1.2.3.4. The comparison
        // below would also hold for a malformed version, as both sides could carry the same one.
        QVERIFY(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\.\\d+$")).match(GetAppVersion()).hasMatch());
        // Comparing the whole list also demands that there is no second line.
        QCOMPARE(r.out, QStringList{QStringLiteral("kasjer-cli ") + GetAppVersion()});
    }

    // Every command's help: on standard output, its usage line first, and exactly the options it takes.
    void commandHelp_data()
    {
        // Each row streams its values in the order of these columns. The usage is only the start
        // of the line after "usage: kasjer-cli "; the options must be complete and in printed
        // order.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("usage");
        QTest::addColumn<QStringList>("options");
        const QString help = QStringLiteral("-h, --help");
        // Shared by the rows because this entry must read the same in the commands that take it;
        // its place in the list differs from command to command.
        const QString dataDir = QStringLiteral("--data-dir DIR");
        QTest::newRow("parse") << QStringList{QStringLiteral("parse"), QStringLiteral("--help")}
                               << QStringLiteral("parse --device ")
                               << QStringList{QStringLiteral("--device MODEL"), QStringLiteral("--report"), help};
        QTest::newRow("listen") << QStringList{QStringLiteral("listen"), QStringLiteral("--help")}
                                << QStringLiteral("listen [--data-dir DIR]") << QStringList{dataDir, help};
        // Same expectation as the row above; only the spelling of the help option differs.
        QTest::newRow("listen, short form") << QStringList{QStringLiteral("listen"), QStringLiteral("-h")}
                                            << QStringLiteral("listen [--data-dir DIR]") << QStringList{dataDir, help};
        QTest::newRow("close") << QStringList{QStringLiteral("close"), QStringLiteral("--help")}
                               << QStringLiteral("close [--data-dir DIR] [--wait SECONDS]")
                               << QStringList{dataDir,
                                              QStringLiteral("--wait SECONDS"),
                                              QStringLiteral("--list"),
                                              QStringLiteral("--show ID"),
                                              QStringLiteral("--pdf FILE"),
                                              QStringLiteral("--central"),
                                              QStringLiteral("--day YYYY-MM-DD"),
                                              help};
        QTest::newRow("position") << QStringList{QStringLiteral("position"), QStringLiteral("--help")}
                                  << QStringLiteral("position [--json]")
                                  << QStringList{QStringLiteral("--json"), dataDir, help};
        QTest::newRow("printouts") << QStringList{QStringLiteral("printouts"), QStringLiteral("--help")}
                                   << QStringLiteral("printouts [--pending]")
                                   << QStringList{QStringLiteral("--pending"), dataDir, help};
        QTest::newRow("import") << QStringList{QStringLiteral("import"), QStringLiteral("--help")}
                                << QStringLiteral("import [--device ")
                                << QStringList{QStringLiteral("--device MODEL"), dataDir, QStringLiteral("--again"),
                                               help};
        QTest::newRow("deliveries") << QStringList{QStringLiteral("deliveries"), QStringLiteral("--help")}
                                    << QStringLiteral("deliveries [--pending]")
                                    << QStringList{QStringLiteral("--pending"),
                                                   QStringLiteral("--failed"),
                                                   QStringLiteral("--retry ID"),
                                                   QStringLiteral("--backfill PEER"),
                                                   QStringLiteral("--from YYYY-MM-DD"),
                                                   QStringLiteral("--to YYYY-MM-DD"),
                                                   dataDir,
                                                   help};
        QTest::newRow("serial") << QStringList{QStringLiteral("serial"), QStringLiteral("--help")}
                                << QStringLiteral("serial [--data-dir DIR]")
                                << QStringList{dataDir, QStringLiteral("--csv"), QStringLiteral("--seal"),
                                               QStringLiteral("--central"), help};
        QTest::newRow("protocol") << QStringList{QStringLiteral("protocol"), QStringLiteral("--help")}
                                  << QStringLiteral("protocol ID --pdf FILE")
                                  << QStringList{QStringLiteral("--pdf FILE"), dataDir, help};
        QTest::newRow("alerts") << QStringList{QStringLiteral("alerts"), QStringLiteral("--help")}
                                << QStringLiteral("alerts [--data-dir DIR]")
                                << QStringList{dataDir, QStringLiteral("--from YYYY-MM-DD"),
                                               QStringLiteral("--to YYYY-MM-DD"), QStringLiteral("--json"), help};
        QTest::newRow("suspects") << QStringList{QStringLiteral("suspects"), QStringLiteral("--help")}
                                  << QStringLiteral("suspects import FILE") << QStringList{dataDir, help};
        QTest::newRow("report") << QStringList{QStringLiteral("report"), QStringLiteral("--help")}
                                << QStringLiteral("report --from YYYY-MM-DD")
                                << QStringList{QStringLiteral("--from YYYY-MM-DD"),
                                               QStringLiteral("--to YYYY-MM-DD"),
                                               QStringLiteral("--in"),
                                               QStringLiteral("--out"),
                                               QStringLiteral("--operator ID"),
                                               QStringLiteral("--currency CUR"),
                                               QStringLiteral("--id N"),
                                               QStringLiteral("--pdf FILE"),
                                               dataDir,
                                               QStringLiteral("--central"),
                                               help};
        // Without a subcommand the help offers no option but help itself; the options belong to
        // the subcommands in the rows below.
        QTest::newRow("central") << QStringList{QStringLiteral("central"), QStringLiteral("--help")}
                                 << QStringLiteral("central init|report|serial") << QStringList{help};
        QTest::newRow("central init") << QStringList{QStringLiteral("central"), QStringLiteral("init"),
                                                     QStringLiteral("--help")}
                                      << QStringLiteral("central init [--grant ROLE[=STATION,...]]")
                                      << QStringList{QStringLiteral("--grant ROLE[=STATION,...]"), dataDir, help};
        // Kept in one list because two rows must show the same help: "central report" and "report
        // --central".
        const QStringList centralReport{QStringLiteral("--from YYYY-MM-DD"),
                                        QStringLiteral("--to YYYY-MM-DD"),
                                        QStringLiteral("--in"),
                                        QStringLiteral("--out"),
                                        QStringLiteral("--station NAME"),
                                        QStringLiteral("--currency CUR"),
                                        QStringLiteral("--branch NAME"),
                                        QStringLiteral("--pdf FILE"),
                                        dataDir,
                                        help};
        QTest::newRow("central report") << QStringList{QStringLiteral("central"), QStringLiteral("report"),
                                                       QStringLiteral("--help")}
                                        << QStringLiteral("central report --from") << centralReport;
        // With --central, report answers with the help of "central report", so the expected usage
        // does not start with the command that was typed.
        QTest::newRow("report --central")
            << QStringList{QStringLiteral("report"), QStringLiteral("--central"), QStringLiteral("--help")}
            << QStringLiteral("central report --from") << centralReport;
        QTest::newRow("central serial") << QStringList{QStringLiteral("central"), QStringLiteral("serial"),
                                                       QStringLiteral("--help")}
                                        << QStringLiteral("central serial [--branch NAME] [--data-dir DIR] [--seal]")
                                        << QStringList{QStringLiteral("--branch NAME"), dataDir,
                                                       QStringLiteral("--seal"), help};
        // The build without this command is covered by noUsableCommandListsTheUsages, which
        // expects "web" to be unknown there.
        if (HasBranchPage)
            QTest::newRow("web") << QStringList{QStringLiteral("web"), QStringLiteral("--help")}
                                 << QStringLiteral("web [--data-dir DIR] [--listen ADDRESS:PORT]")
                                 << QStringList{dataDir, QStringLiteral("--listen ADDRESS:PORT"), help};
    }

    void commandHelp()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, usage);
        QFETCH(QStringList, options);
        const Run r = run(args);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.err, QString());
        // Only the start is compared, so the rest of the usage line may change without touching
        // the table. The whole text is shown on failure.
        QVERIFY2(r.text.startsWith(QStringLiteral("usage: kasjer-cli ") + usage), qPrintable(r.text));
        // The full list in order: an option added to a command, dropped from it or moved in its
        // help fails here until the row is updated.
        QCOMPARE(firstColumn(r.text, QStringLiteral("Options:")), options);
    }

    // A command line a command cannot take: one line naming what is wrong, then the command's usage line, on
    // standard error, exit code 2, the same in every command.
    void wrongArguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QString>("usage");
        // The typed parameters let a row pass its arguments as a plain braced list, which could
        // not stand as an operand of <<. They also give problem and usage the QString type their
        // columns demand.
        const auto row = [](const char* name, const QStringList& args, const QString& problem, const QString& usage) {
            QTest::newRow(name) << args << problem << usage;
        };
        // No command is named, so the message starts with the program alone; in the rows for a
        // command, its name follows.
        row("program, unknown option", {QStringLiteral("--bogus")},
            QStringLiteral("kasjer-cli: unknown option --bogus"), QStringLiteral("usage: kasjer-cli <command>"));
        row("parse, unknown option",
            {QStringLiteral("parse"), QStringLiteral("--bogus"), QStringLiteral("--device"), QStringLiteral("korvo"),
             QStringLiteral("FILE")},
            QStringLiteral("kasjer-cli parse: unknown option --bogus"),
            QStringLiteral("usage: kasjer-cli parse --device "));
        row("listen, unknown option",
            {QStringLiteral("listen"), QStringLiteral("--data-dir"), QStringLiteral("DIR"), QStringLiteral("--port")},
            QStringLiteral("kasjer-cli listen: unknown option --port"),
            QStringLiteral("usage: kasjer-cli listen [--data-dir DIR]"));
        row("listen, unknown short option",
            {QStringLiteral("listen"), QStringLiteral("--data-dir"), QStringLiteral("DIR"), QStringLiteral("-x")},
            QStringLiteral("kasjer-cli listen: unknown option -x"),
            QStringLiteral("usage: kasjer-cli listen [--data-dir DIR]"));
        row("close, wait not a number", {QStringLiteral("close"), QStringLiteral("--wait"), QStringLiteral("soon")},
            QStringLiteral("kasjer-cli close: --wait takes a number of seconds, not soon"),
            QStringLiteral("usage: kasjer-cli close [--data-dir DIR] [--wait SECONDS]"));
        // The value is joined with an equals sign, so -5 is clearly the value of --wait and not an
        // option of its own. The number is refused for being negative.
        row("close, negative wait", {QStringLiteral("close"), QStringLiteral("--wait=-5")},
            QStringLiteral("kasjer-cli close: --wait takes a number of seconds, not -5"),
            QStringLiteral("usage: kasjer-cli close [--data-dir DIR] [--wait SECONDS]"));
        // The day itself is well formed; what is wrong is that --central is absent. The next row
        // has --central and a day in another notation.
        row("close, a day without the central record",
            {QStringLiteral("close"), QStringLiteral("--day"), QStringLiteral("2027-01-04")},
            QStringLiteral("kasjer-cli close: --day goes with --central"),
            QStringLiteral("usage: kasjer-cli close [--data-dir DIR] [--wait SECONDS]"));
        row("close, central day not a day",
            {QStringLiteral("close"), QStringLiteral("--central"), QStringLiteral("--day"),
             QStringLiteral("4.01.2027")},
            QStringLiteral("kasjer-cli close: --day: \"4.01.2027\" is no day (YYYY-MM-DD)"),
            QStringLiteral("usage: kasjer-cli close [--data-dir DIR] [--wait SECONDS]"));
        row("printouts, unknown option",
            {QStringLiteral("printouts"), QStringLiteral("--data-dir"), QStringLiteral("DIR"), QStringLiteral("--all")},
            QStringLiteral("kasjer-cli printouts: unknown option --all"),
            QStringLiteral("usage: kasjer-cli printouts [--pending]"));
        row("import, unknown option",
            {QStringLiteral("import"), QStringLiteral("--data-dir"), QStringLiteral("DIR"), QStringLiteral("--force"),
             QStringLiteral("FILE")},
            QStringLiteral("kasjer-cli import: unknown option --force"),
            QStringLiteral("usage: kasjer-cli import [--device "));
        // The message names the option without the "=1" that was attached to it.
        row("deliveries, unknown option",
            {QStringLiteral("deliveries"), QStringLiteral("--data-dir"), QStringLiteral("DIR"),
             QStringLiteral("--all=1")},
            QStringLiteral("kasjer-cli deliveries: unknown option --all"),
            QStringLiteral("usage: kasjer-cli deliveries [--pending]"));
        // The subcommand "list" is not part of the message prefix here, whereas the rows for
        // central name theirs.
        row("suspects, unknown option",
            {QStringLiteral("suspects"), QStringLiteral("list"), QStringLiteral("--data-dir"), QStringLiteral("DIR"),
             QStringLiteral("--force")},
            QStringLiteral("kasjer-cli suspects: unknown option --force"),
            QStringLiteral("usage: kasjer-cli suspects import FILE"));
        row("report, unknown option",
            {QStringLiteral("report"), QStringLiteral("--id"), QStringLiteral("1"), QStringLiteral("--pdf"),
             QStringLiteral("x.pdf"), QStringLiteral("--data-dir"), QStringLiteral("DIR"), QStringLiteral("--all")},
            QStringLiteral("kasjer-cli report: unknown option --all"),
            QStringLiteral("usage: kasjer-cli report --from "));
        row("central, unknown option", {QStringLiteral("central"), QStringLiteral("--all")},
            QStringLiteral("kasjer-cli central: unknown option --all"), QStringLiteral("usage: kasjer-cli central "));
        row("central init, unknown option",
            {QStringLiteral("central"), QStringLiteral("init"), QStringLiteral("--data-dir"), QStringLiteral("DIR"),
             QStringLiteral("--drop")},
            QStringLiteral("kasjer-cli central init: unknown option --drop"),
            QStringLiteral("usage: kasjer-cli central init [--grant ROLE[=STATION,...]]"));
        // The serial command takes --csv, as its help row shows, but "central serial" does not
        // share that option.
        row("central serial, option of serial only",
            {QStringLiteral("central"), QStringLiteral("serial"), QStringLiteral("--data-dir"), QStringLiteral("DIR"),
             QStringLiteral("--csv"), QStringLiteral("AB*")},
            QStringLiteral("kasjer-cli central serial: unknown option --csv"),
            QStringLiteral("usage: kasjer-cli central serial [--branch NAME] [--data-dir DIR]"));
        row("central, unknown subcommand", {QStringLiteral("central"), QStringLiteral("drop")},
            QStringLiteral("kasjer-cli central: unknown subcommand drop"),
            QStringLiteral("usage: kasjer-cli central "));
        // The option is the last argument, so nothing is left to serve as its value.
        row("listen, missing value", {QStringLiteral("listen"), QStringLiteral("--data-dir")},
            QStringLiteral("kasjer-cli listen: --data-dir needs a value"),
            QStringLiteral("usage: kasjer-cli listen [--data-dir DIR]"));
        row("import, missing value", {QStringLiteral("import"), QStringLiteral("FILE"), QStringLiteral("--device")},
            QStringLiteral("kasjer-cli import: --device needs a value"),
            QStringLiteral("usage: kasjer-cli import [--device "));
        row("deliveries, missing value",
            {QStringLiteral("deliveries"), QStringLiteral("--data-dir"), QStringLiteral("DIR"),
             QStringLiteral("--retry")},
            QStringLiteral("kasjer-cli deliveries: --retry needs a value"),
            QStringLiteral("usage: kasjer-cli deliveries [--pending]"));
        row("report, missing value",
            {QStringLiteral("report"), QStringLiteral("--data-dir"), QStringLiteral("DIR"), QStringLiteral("--from"),
             QStringLiteral("2024-03-04"), QStringLiteral("--to"), QStringLiteral("2024-03-06"),
             QStringLiteral("--pdf")},
            QStringLiteral("kasjer-cli report: --pdf needs a value"),
            QStringLiteral("usage: kasjer-cli report --from "));
        row("central report, missing value",
            {QStringLiteral("central"), QStringLiteral("report"), QStringLiteral("--station")},
            QStringLiteral("kasjer-cli central report: --station needs a value"),
            QStringLiteral("usage: kasjer-cli central report --from "));
        // The reverse of a missing value: a flag that stands alone must not quietly ignore what
        // follows the equals sign.
        row("printouts, value for a flag",
            {QStringLiteral("printouts"), QStringLiteral("--data-dir"), QStringLiteral("DIR"),
             QStringLiteral("--pending=yes")},
            QStringLiteral("kasjer-cli printouts: --pending takes no value"),
            QStringLiteral("usage: kasjer-cli printouts [--pending]"));
        row("listen, an argument it does not take",
            {QStringLiteral("listen"), QStringLiteral("--data-dir"), QStringLiteral("DIR"), QStringLiteral("ttyS0")},
            QStringLiteral("kasjer-cli listen: unexpected argument ttyS0"),
            QStringLiteral("usage: kasjer-cli listen [--data-dir DIR]"));
        // The file is there, so the missing option is the only thing left to complain about.
        row("parse, no device", {QStringLiteral("parse"), QStringLiteral("FILE")},
            QStringLiteral("kasjer-cli parse: --device is missing"),
            QStringLiteral("usage: kasjer-cli parse --device "));
        row("import, no file", {QStringLiteral("import"), QStringLiteral("--data-dir"), QStringLiteral("DIR")},
            QStringLiteral("kasjer-cli import: no printout file given"),
            QStringLiteral("usage: kasjer-cli import [--device "));
    }

    void wrongArguments()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, problem);
        QFETCH(QString, usage);
        // The placeholders are replaced here, not in the table, so the rows can stay literal text.
        const Run r = run(resolved(args));
        QCOMPARE(r.exitCode, 2);
        // The uncut text is used so that even a blank line on standard output counts as output.
        QCOMPARE(r.text, QString());
        const QStringList lines = r.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Exactly the problem and the usage line. Checking the size first also keeps first() and
        // last() below off an empty list.
        QCOMPARE(lines.size(), 2);
        // The problem must match in full, while the usage line is compared only by its start.
        QCOMPARE(lines.first(), problem);
        QVERIFY2(lines.last().startsWith(usage), qPrintable(lines.last()));
        // Refused before anything was written to the data folder.
        QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot) ==
                QStringList{QStringLiteral("count.txt")});
    }

    // Without a command, or with one that does not exist: every command's usage line.
    void noUsableCommandListsTheUsages_data()
    {
        // The first line of standard error, compared in full; the list of usages follows it.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("first");
        QTest::newRow("no command") << QStringList{} << QStringLiteral("usage:");
        QTest::newRow("unknown command") << QStringList{QStringLiteral("frob")}
                                         << QStringLiteral("kasjer-cli: unknown command \"frob\"");
        // A program built without the branch page (the Windows one) does not know its command at all.
        if (!HasBranchPage)
            QTest::newRow("web where the build has no branch page")
                << QStringList{QStringLiteral("web"), QStringLiteral("--help")}
                << QStringLiteral("kasjer-cli: unknown command \"web\"");
    }

    void noUsableCommandListsTheUsages()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, first);
        const Run r = run(args);
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(r.text, QString());
        const QStringList lines = r.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Must precede first(), which may not be called on an empty list.
        QVERIFY(!lines.isEmpty());
        QCOMPARE(lines.first(), first);
        // contains compares whole lines, so the two leading spaces and the complete usage text are
        // part of the expectation.
        QVERIFY2(lines.contains(QStringLiteral("  kasjer-cli listen [--data-dir DIR]")), qPrintable(r.err));
        QVERIFY2(lines.contains(QStringLiteral("  kasjer-cli --help | --version")), qPrintable(r.err));
        // Checks both directions: the line must be there in a build with the branch page and must
        // be absent in one without it.
        QCOMPARE(lines.contains(QStringLiteral("  kasjer-cli web [--data-dir DIR] [--listen ADDRESS:PORT]")),
                 HasBranchPage);
    }
};

// Supplies a main with a QCoreApplication, so the tests need no display. The include below brings
// in the meta-object code, which a Q_OBJECT class declared in a .cpp file needs in the same file.
QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
