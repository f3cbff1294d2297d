// kasjer-cli parse, run as a separate process the way a user runs it.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "testsupport.h"

class TestCli : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString cli;
    QString printout;

    struct Run
    {
        int exitCode = -1;
        QStringList out;
        QString err;
    };

    Run run(const QStringList& args)
    {
        QProcess p;
        p.setProgram(cli);
        p.setArguments(args);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        p.setProcessEnvironment(env);
        Run r;
        if (!testsupport::startProgram(p) || !p.waitForFinished(60000))
            return r;
        r.exitCode = p.exitCode();
        r.out = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

private slots:
    void initTestCase()
    {
        cli = testsupport::programPath(QStringLiteral("kasjer-cli"));
        QVERIFY2(QFile::exists(cli), qPrintable(cli));
        printout = QDir(dir.path()).filePath(QStringLiteral("count.txt"));
        QFile f(printout);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // A small Korvo-style count with a Windows-1250 letter in the operator's name.
        f.write("Data : 2026-12-16      10:15:02\r\nUzytkownik: J\xb9kowski\r\nNr urzadzenia: 0001\r\n"
                "Nr uzytkownika: 07\r\n------------------------------\r\n------ RAPORT ------\r\n"
                "------------------------------\r\nWaluta: PLN\r\nTryb liczenia: MIX\r\nNominal Ilosc Wartosc\r\n"
                "50 12 600\r\n------------------------------\r\nSuma 12 0 600\r\n"
                "------------------------------\r\n\r\n\r\n\r\n\r\n\r\n\r\n");
    }

    void parsePrintsOneJsonLinePerFile()
    {
        const Run r =
            run({QStringLiteral("parse"), QStringLiteral("--device"), QStringLiteral("korvo"), printout, printout});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out.size(), 2);
        const QJsonObject o = QJsonDocument::fromJson(r.out.first().toUtf8()).object();
        QCOMPARE(o.value(QStringLiteral("header")).toObject().value(QStringLiteral("machineId")).toString(),
                 QStringLiteral("0001"));
        QCOMPARE(o.value(QStringLiteral("data")).toObject().value(QStringLiteral("currency")).toString(),
                 QStringLiteral("PLN"));
        QVERIFY(!o.contains(QStringLiteral("direction")));
    }

    void reportPrintsTheStoredForm()
    {
        const Run r = run({QStringLiteral("parse"), QStringLiteral("--device"), QStringLiteral("4"),
                           QStringLiteral("--report"), printout});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out.size(), 1);
        QVERIFY2(r.out.first().startsWith(QStringLiteral(
                     R"({"direction":-1,"id":0,"title":{"title":"RAPORT"},"header":{"machineId":"0001","user":"07",)")),
                 qPrintable(r.out.first()));
        QVERIFY(
            r.out.first().contains(QStringLiteral(R"("summary":{"fit":"12","unfit":"0","amount":"600"},"note":"")")));
    }

    void unknownDeviceExitsTwo()
    {
        const Run r = run({QStringLiteral("parse"), QStringLiteral("--device"), QStringLiteral("vendex"), printout});
        QCOMPARE(r.exitCode, 2);
        QVERIFY(r.out.isEmpty());
        QCOMPARE(r.err.count(QLatin1Char('\n')), 1);
        QVERIFY(r.err.contains(QStringLiteral("sarnix, tornel, pelta, korvo")));
    }

    void unreadableFileIsNamedAndOthersStillRun()
    {
        const QString missing = QDir(dir.path()).filePath(QStringLiteral("missing.txt"));
        const Run r =
            run({QStringLiteral("parse"), QStringLiteral("--device"), QStringLiteral("sarnix"), missing, printout});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.out.size(), 1);
        QVERIFY(r.err.contains(missing));
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
