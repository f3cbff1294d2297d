// kasjer-sim, run as a program: it writes to the slave side of a pseudo-terminal pair and the suite reads
// what arrives on the master side, byte for byte, as the desktop program's reader would.
#include "base/codepage.h"
#include "devices/devicecontroller.h"
#include "model/countingresult.h"
#include "model/serializer.h"
#include "testsupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// The suite reads what the simulator writes from the master side as it comes.
const testsupport::TPtyPair::TOptions ReadLine{.nonBlocking = true};

// End marker for the rows below: six CR LF pairs, 12 bytes, for sarnix and korvo. The tornel rows
// use six bare LF, 6 bytes, so the two constants cannot stand in for each other.
const QByteArray kCrLf6 = QByteArray("\r\n").repeated(6);
const QByteArray kLf6 = QByteArray("\n").repeated(6);

// The defaults describe a run that failed: a simulator that does not start, or that has to be
// killed, leaves finished false and exitCode at -1. Check finished before anything else.
struct TSimRun
{
    bool finished = false;
    int exitCode = -1;
    // Raw bytes from the master side, compared without any decoding. Stays empty when runSim is
    // called without a pseudo-terminal.
    QByteArray received;
    // Lines without the empty ones, so size() is the number of lines that carry text; the same
    // goes for err.
    QStringList out;
    QStringList err;
};

QString simProgram()
{
    // With the variable unset the path is relative to the working directory; initTestCase then
    // fails and prints the path that was tried.
    return QDir(qEnvironmentVariable("KASJER_BIN_DIR")).filePath(u"kasjer-sim"_s);
}

QString samplesFolder()
{
    // The macro has to expand to a string literal, because QStringLiteral builds its data at
    // compile time.
    return QStringLiteral(KASJER_SIM_SAMPLES);
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened gives the same empty array as an empty file, so a caller that
    // needs bytes has to test for that itself.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList sampleFiles(const QString& model)
{
    const QDir folder(QDir(samplesFolder()).filePath(model));
    QStringList paths;
    // Sorted by name because the simulator sends its samples in that order and the expected bytes
    // are joined in the order of this list. A missing folder gives an empty list.
    const QStringList names = folder.entryList({u"*.txt"_s}, QDir::Files, QDir::Name);
    for (const QString& name : names)
        paths << folder.filePath(name);
    return paths;
}

// Runs the simulator to its end. While it runs, and until `expected` bytes have come (bounded), the
// master side is read, so the simulator's paced writes never wait for a full buffer.
TSimRun runSim(const QStringList& args, const testsupport::TPtyPair* pty, qsizetype expected = 0)
{
    TSimRun run;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Leak checking is switched off for the child, replacing any inherited ASAN_OPTIONS. In a
    // sanitizer build a leak report would otherwise land on the standard error stream and change
    // the exit code, and the cases compare both.
    env.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
    p.setProcessEnvironment(env);
    p.start(simProgram(), args);
    if (!p.waitForStarted(10000))
        return run;
    // One budget of 60 s covers both the run itself and the wait for the last bytes after it.
    const QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        if (pty)
            run.received += pty->readAvailable(20);
        // The state is tested first because waitForFinished returns false for a process that has
        // already ended, which would keep the loop turning until the deadline. The wait is 1 ms
        // with a pseudo-terminal, so reading soon goes on, and 50 ms without one.
        if (p.state() == QProcess::NotRunning || p.waitForFinished(pty ? 1 : 50)) {
            run.finished = true;
            break;
        }
    }
    if (!run.finished) {
        // The process is killed and waited for before p goes out of scope. The caller gets the
        // bytes read so far but no exit code and no output lines.
        p.kill();
        p.waitForFinished(5000);
        return run;
    }
    // The pseudo-terminal may still be passing on the last piece after the writer has gone.
    while (pty && run.received.size() < expected && !deadline.hasExpired())
        run.received += pty->readAvailable(100);
    // After a crash exitCode() means nothing, so -1 stands for it; that value cannot be confused
    // with the 0, 1 and 2 the cases expect.
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = QString::fromLocal8Bit(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    run.err = QString::fromLocal8Bit(p.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    return run;
}

QStringList withPort(const QStringList& args, const QString& port, const QString& dir)
{
    QStringList result;
    // Each argument is taken by copy because replace() edits the string in place. With dir
    // "/tmp/x", "{dir}/none.txt" becomes "/tmp/x/none.txt"; arguments without a placeholder pass
    // unchanged.
    for (QString a : args)
        result << a.replace(u"{port}"_s, port).replace(u"{dir}"_s, dir);
    return result;
}

qint64 wholeAmount(const QString& text)
{
    // Drops the thousands separators before converting: "12,300" gives 12300. Text that is still
    // no whole number gives 0. The copy is needed because remove() changes the string it is called
    // on.
    return QString(text).remove(u',').toLongLong();
}

} // namespace

// Qt Test runs the private slots: initTestCase once at the start, then each case, once per row
// where a slot of the same name ending in _data supplies rows. When initTestCase fails, the cases
// are not run.
class TestSim : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Program and samples are both found through settings made outside this code, so a wrong
        // one is reported here once, with its path, instead of as a string of unrelated failures.
        QVERIFY2(QFileInfo(simProgram()).isExecutable(), qPrintable(simProgram()));
        QVERIFY2(QDir(samplesFolder()).exists(), qPrintable(samplesFolder()));
    }

    void sendsBuiltInSamples_data()
    {
        // Each row gives the device as typed and the sample folder it must lead to. Ids 2 and 4
        // select tornel and korvo, upper case is accepted, and vendra is served from the sarnix
        // folder.
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("model");
        QTest::newRow("sarnix by name") << u"sarnix"_s << u"sarnix"_s;
        QTest::newRow("tornel by id") << u"2"_s << u"tornel"_s;
        QTest::newRow("pelta in capitals") << u"PELTA"_s << u"pelta"_s;
        QTest::newRow("korvo by id") << u"4"_s << u"korvo"_s;
        QTest::newRow("vendra as sarnix") << u"vendra"_s << u"sarnix"_s;
    }

    void sendsBuiltInSamples()
    {
        QFETCH(QString, device);
        QFETCH(QString, model);
        const QStringList files = sampleFiles(model);
        QVERIFY(!files.isEmpty());
        QByteArray expected;
        for (const QString& file : files)
            expected += readFile(file);

        testsupport::TPtyPair pty(ReadLine);
        QVERIFY(pty.isOpen());
        // No file is named on the command line, so the simulator has to pick the device's own
        // samples. The expected size lets runSim go on reading after the process has ended.
        const TSimRun run = runSim({u"--device"_s, device, u"--port"_s, pty.slavePath(), u"--interval"_s, u"0"_s}, &pty,
                                   expected.size());
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.err.isEmpty(), qPrintable(run.err.join(u'\n')));
        // Exactly the machine's bytes, in name order: no LF turned into CR LF, no byte lost or added.
        QCOMPARE(run.received, expected);
        // One output line per file sent. The line names the sample folder, not the device as
        // typed, so the vendra row expects "sent sarnix/".
        QCOMPARE(run.out.size(), files.size());
        for (const QString& line : run.out)
            QVERIFY2(line.startsWith(u"kasjer-sim: sent "_s + model + u"/"_s), qPrintable(line));
    }

    // The samples are what demos show: each must read as a sensible count with the program's own parser.
    void samplesReadAsConsistentCounts_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("deviceType");
        const QList<std::pair<QString, int>> models = {{u"sarnix"_s, TDeviceType::Sarnix},
                                                       {u"tornel"_s, TDeviceType::Tornel},
                                                       {u"pelta"_s, TDeviceType::Pelta},
                                                       {u"korvo"_s, TDeviceType::Korvo}};
        // One row per sample file, named like "sarnix/" plus the file name. An empty folder simply
        // adds no rows here; sendsBuiltInSamples is the case that fails on it.
        for (const auto& [model, type] : models) {
            const QStringList files = sampleFiles(model);
            for (const QString& file : files)
                QTest::addRow("%s/%s", qPrintable(model), qPrintable(QFileInfo(file).fileName())) << file << type;
        }
    }

    void samplesReadAsConsistentCounts()
    {
        QFETCH(QString, file);
        QFETCH(int, deviceType);
        const QByteArray bytes = readFile(file);
        QVERIFY(!bytes.isEmpty());
        std::unique_ptr<TDevController> controller = TDevController::CreateByType(quint8(deviceType), u"COM1"_s, false);
        // The sample has to end with the marker that the device's own controller asks for, since
        // the reader uses that to know the printout is complete.
        QVERIFY(bytes.endsWith(controller->RsEOT()));
        // The machine's bytes are Windows-1250 text, so they are decoded before the controller
        // parses them. LoadData gives JSON, which is also the message printed when a check fails.
        const QString json = controller->LoadData(decodeWindows1250(bytes));
        const QJsonObject o = testsupport::parseJson(json).toObject();

        const QJsonObject header = o.value(u"header"_s).toObject();
        QVERIFY2(!header.value(u"date"_s).toString().isEmpty(), qPrintable(json));
        QVERIFY2(!header.value(u"time"_s).toString().isEmpty(), qPrintable(json));
        QVERIFY2(!header.value(u"machineId"_s).toString().isEmpty(), qPrintable(json));

        // The same JSON is read twice: through the serializer into a count object, and field by
        // field below. Comparing the two shows a value that gets lost on either way.
        std::unique_ptr<TCalculating> count = TSerializer::JSONToObject(json);
        QVERIFY(count);
        const QJsonArray items = o.value(u"data"_s).toObject().value(u"items"_s).toArray();
        QVERIFY2(!items.isEmpty(), qPrintable(json));
        QVERIFY(count->data.TotalAmmount() > 0);
        const QJsonArray serials = o.value(u"serialNo"_s).toArray();

        // A voucher count has a single BON row and serial numbers of 30 characters. It returns
        // early because the banknote arithmetic below does not apply to it.
        if (count->data.IsVoucherCount()) {
            QCOMPARE(items.size(), 1);
            QCOMPARE(items.first().toObject().value(u"denom"_s).toString(), u"BON"_s);
            QVERIFY(!serials.isEmpty());
            for (const QJsonValue& s : serials)
                QCOMPARE(s.toObject().value(u"serialNo"_s).toString().size(), 30);
            return;
        }

        QCOMPARE(count->data.currency.size(), 3);
        // Rows that lost or borrowed a number show up as a denomination that does not fit its amount.
        qint64 fit = 0;
        qint64 amount = 0;
        for (const QJsonValue& v : items) {
            const QJsonObject item = v.toObject();
            const qint64 rowAmount = wholeAmount(item.value(u"amount"_s).toString());
            // A row of denomination 100 with 12 fit notes must show an amount of "1,200": 100 * 12
            // = 1200. The sums of fit and amount are kept for the checks after the loop.
            QCOMPARE(item.value(u"denom"_s).toString().toLongLong() * item.value(u"fit"_s).toString().toLongLong(),
                     rowAmount);
            fit += item.value(u"fit"_s).toString().toLongLong();
            amount += rowAmount;
        }
        // The count object holds its total in units of 1/AmountScale, while the rows show whole
        // amounts, hence the multiplication.
        QCOMPARE(count->data.TotalAmmount(), amount * TCalculatingData::AmountScale);
        // Not each printout has a summary. Where there is one, it must agree with the sums of the
        // rows above.
        if (o.contains(u"summary"_s)) {
            const QJsonObject summary = o.value(u"summary"_s).toObject();
            QCOMPARE(summary.value(u"fit"_s).toString().toLongLong(), fit);
            QCOMPARE(wholeAmount(summary.value(u"amount"_s).toString()), amount);
        }
        for (const QJsonValue& s : serials) {
            const QJsonObject serial = s.toObject();
            QCOMPARE(serial.value(u"currency"_s).toString(), count->data.currency);
            QVERIFY(!serial.value(u"serialNo"_s).toString().isEmpty());
        }
    }

    void completesTheEndMarker_data()
    {
        // Line breaks at the end of a file are cut and the device's own marker is put there.
        // "A\r\nB\r\n" for sarnix shrinks to the 4 bytes "A\r\nB" and gains 12 bytes of marker, 16
        // in all.
        QTest::addColumn<QString>("device");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("sarnix file saved by an editor")
            << u"sarnix"_s << QByteArray("A\r\nB\r\n") << QByteArray("A\r\nB") + kCrLf6;
        QTest::newRow("sarnix printout already complete")
            << u"sarnix"_s << QByteArray("A\r\nB") + kCrLf6 << QByteArray("A\r\nB") + kCrLf6;
        QTest::newRow("korvo without a final line break")
            << u"korvo"_s << QByteArray("A\r\nB") << QByteArray("A\r\nB") + kCrLf6;
        // Just the tail is rewritten: the CR LF between A and B stays although the tornel marker
        // is made of bare LF.
        QTest::newRow("tornel file with CR LF lines")
            << u"tornel"_s << QByteArray("A\r\nB\r\n\r\n") << QByteArray("A\r\nB") + kLf6;
        QTest::newRow("tornel printout already complete")
            << u"tornel"_s << QByteArray("A\nB") + kLf6 << QByteArray("A\nB") + kLf6;
        // The pelta marker is text, so the line break before it belongs to the printout and is
        // kept. In the next row the marker is there already: it is not doubled, and the break
        // after it is dropped.
        QTest::newRow("pelta marker on its own line")
            << u"pelta"_s << QByteArray("A\r\nB\r\n") << QByteArray("A\r\nB\r\nVB@");
        QTest::newRow("pelta marker followed by a line break")
            << u"pelta"_s << QByteArray("A\r\nVB@\r\n") << QByteArray("A\r\nVB@");
    }

    void completesTheEndMarker()
    {
        QFETCH(QString, device);
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, sent);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(u"printout.txt"_s);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file);
        // Closing flushes QFile's buffer; without it the simulator could read an empty or shorter
        // file.
        f.close();

        testsupport::TPtyPair pty(ReadLine);
        QVERIFY(pty.isOpen());
        // The path given as a plain argument takes the place of the built-in samples.
        const TSimRun run = runSim({u"--device"_s, device, u"--port"_s, pty.slavePath(), path}, &pty, sent.size());
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.received, sent);
    }

    void repeatsTheFilesOnARawLine()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Both files end in seven LF, one more than the marker needs, and must go out unchanged.
        const QByteArray first = QByteArray("first\n") + kLf6;
        const QByteArray second = QByteArray("second\n") + kLf6;
        const QString firstPath = dir.filePath(u"1.txt"_s);
        const QString secondPath = dir.filePath(u"2.txt"_s);
        // Each QFile is closed at the end of its turn, so both files are complete on disk before
        // the simulator starts.
        for (const auto& [path, bytes] : {std::pair{firstPath, first}, std::pair{secondPath, second}}) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }

        testsupport::TPtyPair pty(ReadLine);
        QVERIFY(pty.isOpen());
        // Repeating goes over the whole list: first, second, first, second and so on, not each
        // file three times in a row. Two files sent three times give six output lines.
        const QByteArray expected = QByteArray(first + second).repeated(3);
        const TSimRun run = runSim({u"--device"_s, u"tornel"_s, u"--port"_s, pty.slavePath(), u"--repeat"_s, u"3"_s,
                                    u"--interval"_s, u"0.05"_s, firstPath, secondPath},
                                   &pty, expected.size());
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.received, expected);
        QCOMPARE(run.out.size(), 6);
        QVERIFY(run.out.at(1).contains(secondPath));

        // The line is left as the machines use it: 9600 baud, 8 data bits, no parity, 1 stop bit, raw.
        termios tio{};
        // The settings belong to the terminal and not to the descriptor that made them, so they
        // can still be read through the pair's own slave descriptor after the simulator has ended.
        QCOMPARE(::tcgetattr(pty.slave(), &tio), 0);
        QCOMPARE(::cfgetospeed(&tio), speed_t(B9600));
        QCOMPARE(::cfgetispeed(&tio), speed_t(B9600));
        // The character size is a field of several bits: it is masked out as a whole and then
        // compared with CS8.
        QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
        QCOMPARE(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
        // With OPOST on, the terminal could turn LF into CR LF on the way out, which would break
        // the byte-for-byte comparison.
        QCOMPARE(tio.c_oflag & OPOST, tcflag_t(0));
        QCOMPARE(tio.c_lflag & (ICANON | ECHO), tcflag_t(0));
        // ICRNL would turn an incoming CR into LF, and IXON would take the flow-control characters
        // out of the data.
        QCOMPARE(tio.c_iflag & (ICRNL | IXON), tcflag_t(0));
    }

    void rejectsBadRuns_data()
    {
        // Exit code 2 stands for wrong arguments, 1 for a file or port that cannot be used. {port}
        // and {dir} are filled in when the row runs, because the pseudo-terminal and the temporary
        // folder do not exist yet here.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        const QString port = u"{port}"_s;
        QTest::newRow("unknown device") << QStringList{u"--device"_s, u"vendo"_s, u"--port"_s, port} << 2
                                        << u"unknown device \"vendo\""_s;
        QTest::newRow("device id out of range")
            << QStringList{u"--device"_s, u"5"_s, u"--port"_s, port} << 2 << u"unknown device \"5\""_s;
        QTest::newRow("no device") << QStringList{u"--port"_s, port} << 2 << u"--device is missing"_s;
        QTest::newRow("no port") << QStringList{u"--device"_s, u"1"_s} << 2 << u"--port is missing"_s;
        QTest::newRow("repeat not a number")
            << QStringList{u"--device"_s, u"1"_s, u"--port"_s, port, u"--repeat"_s, u"twice"_s} << 2
            << u"--repeat needs a whole number"_s;
        QTest::newRow("negative interval")
            << QStringList{u"--device"_s, u"1"_s, u"--port"_s, port, u"--interval"_s, u"-1"_s} << 2
            << u"--interval needs a number"_s;
        QTest::newRow("unknown option") << QStringList{u"--device"_s, u"1"_s, u"--port"_s, port, u"--baud"_s} << 2
                                        << u"Unknown option 'baud'"_s;
        QTest::newRow("missing file") << QStringList{u"--device"_s, u"1"_s, u"--port"_s, port, u"{dir}/none.txt"_s} << 1
                                      << u"cannot read {dir}/none.txt"_s;
        QTest::newRow("port that does not exist") << QStringList{u"--device"_s, u"1"_s, u"--port"_s, u"{dir}/ttyNone"_s}
                                                  << 1 << u"cannot open {dir}/ttyNone: No such file or directory"_s;
        QTest::newRow("port that is a plain file") << QStringList{u"--device"_s, u"1"_s, u"--port"_s, u"{dir}/plain"_s}
                                                   << 1 << u"{dir}/plain is not a serial device"_s;
    }

    void rejectsBadRuns()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // An empty file at {dir}/plain, so that the last row meets a path that exists and opens
        // but is no terminal.
        QFile plain(dir.filePath(u"plain"_s));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        testsupport::TPtyPair pty(ReadLine);
        QVERIFY(pty.isOpen());

        const TSimRun run = runSim(withPort(args, pty.slavePath(), dir.path()), &pty);
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, exitCode);
        // One line that says what is wrong; nothing reaches the line.
        QCOMPARE(run.err.size(), 1);
        QVERIFY2(run.err.first().startsWith(u"kasjer-sim: "_s), qPrintable(run.err.first()));
        // The expected message carries the same placeholder as the arguments and needs the same
        // folder put in.
        message.replace(u"{dir}"_s, dir.path());
        QVERIFY2(run.err.first().contains(message), qPrintable(run.err.first()));
        QVERIFY(run.out.isEmpty());
        QVERIFY(run.received.isEmpty());
    }
};

// Supplies main() with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is declared in a source file, not in a header.
QTEST_GUILESS_MAIN(TestSim)
#include "test_sim.moc"
