// The fault table: kasjer-cli listen is killed, loses its port, swallows noise, races imports and meets a full
// disk, and every case is settled the way a cashier would settle the day: each printout the line delivered is
// stored once or kept in the inbox, nothing is stored twice, and no fragment becomes a count.
#include "base/codepage.h"
#include "devices/devicecontroller.h"
#include "reception/printoutinbox.h"
#include "testsupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>
#include <vector>

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString Incomplete = u"niekompletny wydruk"_s;
const QString EmptyCount = u"pusty raport: urządzenie nie policzyło żadnej sztuki"_s;

template <typename Condition> bool waitUntil(Condition condition, int msecs)
{
    const QDeadlineTimer deadline(msecs);
    for (;;) {
        if (condition())
            return true;
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One printout of the Sarnix that can be found again: its header stamp (machine number, date and time) and its
// serial numbers are its own, so that any fragment of it names it, wherever the line was cut.
struct TPrintout
{
    QString key; // "<machine> <date> <time>", as the stored count's header has it
    QByteArray stamp;
    QList<QByteArray> serials;
    QByteArray bytes;
};

TPrintout sarnixPrintout(int machine, int index)
{
    QString text = QString::fromLatin1(
        testsupport::readFixture(index % 2 ? u"printouts/sarnix/long.txt"_s : u"printouts/sarnix/full.txt"_s));
    static const QRegularExpression stampRe(u"Data : (\\d{4}-\\d{2}-\\d{2}) Czas:\\d{2}:\\d{2}:\\d{2}"_s);
    static const QRegularExpression machineRe(u"Nr urzadzenia: \\d+"_s);
    static const QRegularExpression serialRe(u"^(PLN \\d+\\s+[A-Z]{2})\\d{7}"_s, QRegularExpression::MultilineOption);
    const QRegularExpressionMatch stampMatch = stampRe.match(text);
    const QString date = stampMatch.captured(1);
    const QString time = QTime(7, 0).addSecs(index * 61).toString(u"HH:mm:ss"_s);
    const QString machineNo = u"%1"_s.arg(machine, 4, 10, QLatin1Char('0'));
    const QString stamp = u"Data : %1 Czas:%2"_s.arg(date, time);
    text.replace(stampMatch.capturedStart(), stampMatch.capturedLength(), stamp);
    text.replace(machineRe, u"Nr urzadzenia: "_s + machineNo);

    TPrintout p;
    QList<QRegularExpressionMatch> matches;
    for (auto it = serialRe.globalMatch(text); it.hasNext();)
        matches << it.next();
    for (qsizetype k = matches.size() - 1; k >= 0; --k) {
        const QString prefix = matches.at(k).captured(1);
        const QString serial =
            prefix.right(2) +
            u"%1%2%3"_s.arg(machine % 10).arg(index, 3, 10, QLatin1Char('0')).arg(k, 3, 10, QLatin1Char('0'));
        text.replace(matches.at(k).capturedStart(), matches.at(k).capturedLength(), prefix.chopped(2) + serial);
        p.serials.prepend(serial.toLatin1());
    }
    p.key = machineNo + u' ' + date + u' ' + time;
    p.stamp = stamp.toLatin1();
    p.bytes = text.toLatin1();
    return p;
}

QList<TPrintout> sarnixPrintouts(int machine, int first, int count)
{
    QList<TPrintout> list;
    for (int i = first; i < first + count; ++i)
        list << sarnixPrintout(machine, i);
    return list;
}

const char* modelFolder(int device)
{
    static const char* const folders[] = {"", "sarnix", "tornel", "pelta", "korvo"};
    return folders[device];
}

QByteArray endMarkerOf(int device)
{
    return TDevController::CreateByType(quint8(device), QString(), false)->RsEOT();
}

// The model's whole printout with a time of its own, and its identity as the stored count's header has it.
TPrintout modelPrintout(int device, int index)
{
    QString text =
        decodeWindows1250(testsupport::readFixture(u"printouts/%1/full.txt"_s.arg(QLatin1String(modelFolder(device)))));
    static const QRegularExpression timeRe(u"\\d{2}:\\d{2}:\\d{2}"_s);
    const QRegularExpressionMatch m = timeRe.match(text);
    const QString time = QTime(6, 0).addSecs(device * 3600 + index * 61).toString(u"HH:mm:ss"_s);
    text.replace(m.capturedStart(), m.capturedLength(), time);
    TPrintout p;
    p.bytes = encodeWindows1250(text);
    p.stamp = time.toLatin1();
    const QJsonObject header =
        QJsonDocument::fromJson(TDevController::CreateByType(quint8(device), QString(), false)->LoadData(text).toUtf8())
            .object()
            .value(u"header"_s)
            .toObject();
    p.key = header.value(u"machineId"_s).toString().trimmed() + u' ' + header.value(u"date"_s).toString() + u' ' +
            header.value(u"time"_s).toString();
    return p;
}

// A printout cut where the machine stopped: short of its last byte, of its last line (and the end marker), or
// of its totals and all after them.
QByteArray cutPrintout(const QByteArray& bytes, const QByteArray& endMarker, const QString& cut)
{
    if (cut == u"last byte"_s)
        return bytes.chopped(1);
    if (cut == u"last line"_s) {
        QByteArray body = bytes.chopped(endMarker.size());
        while (body.endsWith('\n') || body.endsWith('\r'))
            body.chop(1);
        return body.left(body.lastIndexOf('\n') + 1);
    }
    const qsizetype totals = std::max(bytes.indexOf("Suma"), bytes.indexOf("SUMA"));
    return bytes.left(totals);
}

bool holdsPrintout(const QByteArray& bytes, const TPrintout& p)
{
    return bytes.contains(p.stamp) ||
           std::any_of(p.serials.begin(), p.serials.end(), [&bytes](const QByteArray& s) { return bytes.contains(s); });
}

// A counting machine on a serial cable, made by socat: two linked pseudo-terminals, "machine" written by the
// test and "port" read by the listener. The test keeps the port end open itself (never reading it), so that
// socat keeps the line while the listener is dead and bytes wait in the terminal for the next one.
class TSocatLine
{
public:
    explicit TSocatLine(const QString& dir)
        : FMachinePath(QDir(dir).filePath(u"machine"_s)), FPortPath(QDir(dir).filePath(u"port"_s))
    {
    }
    ~TSocatLine() { stop(); }
    TSocatLine(const TSocatLine&) = delete;
    TSocatLine& operator=(const TSocatLine&) = delete;

    QString portPath() const { return FPortPath; }

    bool start()
    {
        QFile::remove(FMachinePath);
        QFile::remove(FPortPath);
        FSocat.start(u"socat"_s, {u"PTY,link=%1,rawer"_s.arg(FMachinePath), u"PTY,link=%1,rawer"_s.arg(FPortPath)});
        if (!FSocat.waitForStarted(10000) ||
            !waitUntil([this] { return QFile::exists(FMachinePath) && QFile::exists(FPortPath); }, 10000))
            return false;
        FMachine = ::open(QFile::encodeName(FMachinePath).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        FHolder = ::open(QFile::encodeName(FPortPath).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        return FMachine != -1 && FHolder != -1;
    }

    // The cable is pulled: socat, started here, ends (by its PID) and both terminals go away.
    void stop()
    {
        if (FSocat.state() != QProcess::NotRunning) {
            ::kill(pid_t(FSocat.processId()), SIGTERM);
            if (!FSocat.waitForFinished(10000)) {
                ::kill(pid_t(FSocat.processId()), SIGKILL);
                FSocat.waitForFinished(10000);
            }
        }
        for (int* fd : {&FMachine, &FHolder}) {
            if (*fd != -1)
                ::close(*fd);
            *fd = -1;
        }
    }

    // Writes like a fast machine (about 32 kB/s), or as fast as the terminal takes it (noise); false when the line
    // went away or stopFlag turned true.
    bool send(const QByteArray& bytes, std::atomic<qint64>* counter = nullptr,
              const std::atomic<bool>* stopFlag = nullptr, bool paced = true) const
    {
        const qsizetype piece = paced ? 64 : 4096;
        for (qsizetype done = 0; done < bytes.size();) {
            if (stopFlag && *stopFlag)
                return false;
            const ssize_t n = ::write(FMachine, bytes.constData() + done, size_t(std::min(piece, bytes.size() - done)));
            if (n > 0) {
                done += n;
                if (counter)
                    *counter += n;
                if (paced)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            pollfd p{FMachine, POLLOUT, 0};
            ::poll(&p, 1, 20);
        }
        return true;
    }

    // Bytes written by the machine and not yet read by the listener (socat's hop is not seen; callers ask
    // more than once).
    int waiting() const
    {
        int in = 0;
        return ::ioctl(FHolder, FIONREAD, &in) == 0 ? in : -1;
    }
    // The listener has read everything sent so far.
    bool drain(int msecs) const
    {
        int quiet = 0;
        return waitUntil([&] { return (quiet = waiting() == 0 ? quiet + 1 : 0) >= 5; }, msecs);
    }

private:
    QString FMachinePath;
    QString FPortPath;
    QProcess FSocat;
    int FMachine = -1;
    int FHolder = -1;
};

struct TReportRow
{
    int id = 0;
    double amount = 0;
    QString key;
    int items = 0;
};

// The database as a reader sees it: every report with its count's identity, and the inbox names linked to one.
bool readDatabase(const QString& dataDir, QList<TReportRow>& reports, QSet<QString>* linked = nullptr)
{
    const QString file = QDir(dataDir).filePath(u"data.dbs"_s);
    if (!QFile::exists(file))
        return false;
    static int connections = 0;
    const QString name = u"faulttable-%1"_s.arg(++connections);
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, name);
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery q(db);
            ok =
                q.exec(u"SELECT r.id, r.amount, d.data FROM reports r LEFT JOIN report_details d ON d.id_report = r.id "
                       u"ORDER BY r.id"_s);
            while (ok && q.next()) {
                const QJsonObject json = QJsonDocument::fromJson(q.value(2).toString().toUtf8()).object();
                const QJsonObject header = json.value(u"header"_s).toObject();
                TReportRow row{q.value(0).toInt(), q.value(1).toDouble(), QString(),
                               int(json.value(u"data"_s).toObject().value(u"items"_s).toArray().size())};
                if (!header.value(u"time"_s).toString().isEmpty())
                    row.key = header.value(u"machineId"_s).toString().trimmed() + u' ' +
                              header.value(u"date"_s).toString() + u' ' + header.value(u"time"_s).toString();
                reports << row;
            }
            if (ok && linked && q.exec(u"SELECT printout FROM printout_reports"_s)) {
                while (q.next())
                    linked->insert(q.value(0).toString());
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

int storedOf(const QString& dataDir, const QList<TPrintout>& printouts)
{
    QList<TReportRow> reports;
    readDatabase(dataDir, reports);
    return int(std::count_if(printouts.begin(), printouts.end(), [&reports](const TPrintout& p) {
        return std::any_of(reports.begin(), reports.end(), [&p](const TReportRow& r) { return r.key == p.key; });
    }));
}

// Inbox printouts still waiting that the database does not know as stored.
int unresolvedPending(const QString& dataDir)
{
    QList<TReportRow> reports;
    QSet<QString> linked;
    readDatabase(dataDir, reports, &linked);
    const QList<TInboxPrintout> pending = TPrintoutInbox(dataDir).list(true);
    return int(std::count_if(pending.begin(), pending.end(),
                             [&linked](const TInboxPrintout& p) { return !linked.contains(p.name); }));
}

struct TTally
{
    int sent = 0;
    int stored = 0;
    int incomplete = 0;
    int pending = 0;
    int lost = 0;
    int phantom = 0;
    int doubled = 0;
    QStringList evidence;

    bool clean() const { return lost == 0 && phantom == 0 && doubled == 0; }
    QString line() const
    {
        return u"sent=%1 stored=%2 incomplete=%3 pending=%4 lost=%5 phantom=%6 doubled=%7"_s.arg(sent)
            .arg(stored)
            .arg(incomplete)
            .arg(pending)
            .arg(lost)
            .arg(phantom)
            .arg(doubled);
    }
    QByteArray report() const { return (line() + u"\n  "_s + evidence.mid(0, 20).join(u"\n  "_s)).toUtf8(); }
};

// Settles a data folder once no listener runs on it. delivered: printouts the line carried whole; torn:
// printouts cut by the fault, which may be kept but never counted. A failed printout accounts for a
// delivered one only with the incomplete reason, unless anyFailure says a reason of its own is fair there.
TTally account(const QString& dataDir, const QList<TPrintout>& delivered, const QList<TPrintout>& torn = {},
               bool anyFailure = false)
{
    TTally t;
    t.sent = int(delivered.size());
    QList<TReportRow> reports;
    QSet<QString> linked;
    if (!readDatabase(dataDir, reports, &linked))
        t.evidence << u"the database cannot be read"_s;

    QSet<QString> known;
    for (const TPrintout& p : delivered)
        known.insert(p.key);
    QHash<QString, int> storedTimes;
    for (const TReportRow& r : std::as_const(reports)) {
        const bool tornKey = std::any_of(torn.begin(), torn.end(), [&r](const TPrintout& p) { return p.key == r.key; });
        if (qFuzzyIsNull(r.amount) || r.items == 0 || !known.contains(r.key) || tornKey) {
            ++t.phantom;
            t.evidence << u"phantom: report id=%1 amount=%2 denomination lines=%3 header=\"%4\"%5"_s.arg(r.id)
                              .arg(r.amount)
                              .arg(r.items)
                              .arg(r.key, tornKey ? u" (a torn printout)"_s : QString());
            continue;
        }
        if (++storedTimes[r.key] > 1) {
            ++t.doubled;
            t.evidence << u"doubled: %1 stored again as id=%2"_s.arg(r.key).arg(r.id);
        }
    }

    struct TKept
    {
        TInboxPrintout printout;
        QByteArray bytes;
    };
    QList<TKept> kept;
    const QList<TInboxPrintout> inbox = TPrintoutInbox(dataDir).list();
    for (const TInboxPrintout& p : inbox) {
        if (p.state == TPrintoutState::Failed)
            ++t.incomplete;
        else if (p.state == TPrintoutState::Pending && !linked.contains(p.name))
            ++t.pending;
        kept.append({p, fileBytes(p.path)});
    }
    for (const TPrintout& p : delivered) {
        const int times = storedTimes.value(p.key);
        if (times == 1)
            ++t.stored;
        if (times > 0)
            continue;
        QStringList traces;
        bool accounted = false;
        for (const TKept& k : std::as_const(kept)) {
            if (!holdsPrintout(k.bytes, p))
                continue;
            const TInboxPrintout& ip = k.printout;
            traces << ip.name + u' ' + TPrintoutInbox::stateName(ip.state) +
                          (ip.state == TPrintoutState::Stored ? u" id=%1"_s.arg(ip.reportId) : QString()) +
                          (ip.reason.isEmpty() ? QString() : u" \""_s + ip.reason + u'"');
            accounted = accounted || (ip.state == TPrintoutState::Pending && !linked.contains(ip.name)) ||
                        (ip.state == TPrintoutState::Failed && (anyFailure || ip.reason.contains(Incomplete)));
        }
        if (!accounted) {
            ++t.lost;
            t.evidence << u"lost: %1 (%2 bytes) not stored; in the inbox: %3"_s.arg(p.key)
                              .arg(p.bytes.size())
                              .arg(traces.isEmpty() ? u"nowhere"_s : traces.join(u"; "_s));
        }
    }
    return t;
}

// kasjer-cli listen runs, one after another, on one data folder; all they printed is kept for the verdict.
class TListeners
{
public:
    explicit TListeners(const QString& dataDir) : FDataDir(dataDir) {}
    ~TListeners() { kill(); }
    TListeners(const TListeners&) = delete;
    TListeners& operator=(const TListeners&) = delete;

    // For the listeners started from now on.
    void setEnvironment(const QProcessEnvironment& environment) { FEnvironment = environment; }

    bool start()
    {
        collect();
        const qsizetype from = FOut.size();
        FProcess = std::make_unique<QProcess>();
        FProcess->setProcessEnvironment(FEnvironment);
        FProcess->setProgram(testsupport::programPath(u"kasjer-cli"_s));
        FProcess->setArguments({u"listen"_s, u"--data-dir"_s, FDataDir});
        if (!testsupport::startProgram(*FProcess))
            return false;
        return waitUntil(
                   [this, from] {
                       return out().indexOf(u"kasjer-cli listen: listening: "_s, from) >= 0 ||
                              FProcess->state() == QProcess::NotRunning;
                   },
                   60000) &&
               FProcess->state() == QProcess::Running;
    }
    bool running() const { return FProcess && FProcess->state() == QProcess::Running; }
    // Started, not waited for: it may still be at its start-up when the caller strikes.
    bool launch()
    {
        collect();
        FProcess = std::make_unique<QProcess>();
        FProcess->setProgram(testsupport::programPath(u"kasjer-cli"_s));
        FProcess->setArguments({u"listen"_s, u"--data-dir"_s, FDataDir});
        return testsupport::startProgram(*FProcess);
    }
    void kill()
    {
        if (running()) {
            ::kill(pid_t(FProcess->processId()), SIGKILL);
            FProcess->waitForFinished(30000);
        }
    }
    bool stop()
    {
        if (!running())
            return false;
        ::kill(pid_t(FProcess->processId()), SIGTERM);
        return FProcess->waitForFinished(60000) && FProcess->exitStatus() == QProcess::NormalExit &&
               FProcess->exitCode() == 0;
    }
    // A start that takes up what earlier runs left pending, and a stop.
    bool cleanRestart()
    {
        if (!start())
            return false;
        waitUntil([this] { return unresolvedPending(FDataDir) == 0; }, 30000);
        return stop();
    }

    QString out()
    {
        if (FProcess)
            FOut += QString::fromUtf8(FProcess->readAllStandardOutput());
        return FOut;
    }
    QString err()
    {
        if (FProcess)
            FErr += QString::fromUtf8(FProcess->readAllStandardError());
        return FErr;
    }
    QByteArray both() { return QString(out().right(3000) + u"\n--- stderr:\n"_s + err().right(3000)).toUtf8(); }

private:
    void collect()
    {
        out();
        err();
    }

    QString FDataDir;
    QProcessEnvironment FEnvironment = QProcessEnvironment::systemEnvironment();
    std::unique_ptr<QProcess> FProcess;
    QString FOut;
    QString FErr;
};

QByteArray settingsFor(const QString& port, int device = 1)
{
    return "[GENERAL]\ndevice=" + QByteArray::number(device) + "\nport=" + QFile::encodeName(port) +
           "\ntask=1\n\n[general]\nenableBackgroundMode=1\n";
}

// The inbox printouts that hold a printout, each as "<state> \"<reason>\"".
QStringList inboxTraces(const QString& dataDir, const TPrintout& p)
{
    QStringList traces;
    for (const TInboxPrintout& ip : TPrintoutInbox(dataDir).list()) {
        if (holdsPrintout(fileBytes(ip.path), p))
            traces << TPrintoutInbox::stateName(ip.state) + u" \""_s + ip.reason + u'"';
    }
    return traces;
}

bool runAsRoot(const QStringList& command, QString& output)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(command.first(), command.mid(1));
    const bool ok = p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    output = QString::fromLocal8Bit(p.readAll()).trimmed();
    return ok;
}

// A small tmpfs of our own as the data folder; unmounted whatever way the case ends.
class TSmallDisk
{
public:
    explicit TSmallDisk(const QString& path) : FPath(path)
    {
        QDir().mkpath(path);
        FMounted = runAsRoot({u"mount"_s, u"-t"_s, u"tmpfs"_s, u"-o"_s, u"size=8m"_s, u"tmpfs"_s, path}, FError);
    }
    ~TSmallDisk()
    {
        QString ignored;
        if (FMounted && !runAsRoot({u"umount"_s, FPath}, ignored))
            runAsRoot({u"umount"_s, u"-l"_s, FPath}, ignored);
    }
    TSmallDisk(const TSmallDisk&) = delete;
    TSmallDisk& operator=(const TSmallDisk&) = delete;

    bool mounted() const { return FMounted; }
    QString error() const { return FError; }

private:
    QString FPath;
    bool FMounted = false;
    QString FError;
};

// Takes every free block: large pieces first, then smaller ones until not even one byte fits.
bool fillDisk(const QString& path)
{
    QFile filler(path);
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    for (qsizetype piece = 1 << 16; piece >= 1; piece /= 16) {
        const QByteArray block(piece, 'f');
        while (filler.write(block) == piece) {
        }
    }
    return filler.size() > 0;
}

} // namespace

class TestFaultTable : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> FDir;
    QString dataDir() const { return FDir->filePath(u"data"_s); }

    // A data folder with the settings of a machine (a Sarnix unless told) on the socat line.
    bool prepare(TSocatLine& line, int device = 1)
    {
        return QDir().mkpath(dataDir()) && line.start() &&
               testsupport::writeFile(QDir(dataDir()).filePath(u"kasjer.ini"_s), settingsFor(line.portPath(), device));
    }

    // The printouts come in while the database turns them away, and are pending in the inbox when the listeners
    // stop; then the database takes counts again. A failure is the calling case's.
    void keepPending(TSocatLine& line, TListeners& listeners, const QList<TPrintout>& printouts)
    {
        QVERIFY(testsupport::refuseInserts(dataDir(), true));
        QVERIFY2(listeners.start(), listeners.both().constData());
        for (const TPrintout& p : printouts)
            QVERIFY(line.send(p.bytes));
        QVERIFY2(waitUntil([&] { return TPrintoutInbox(dataDir()).list(true).size() == printouts.size(); }, 60000),
                 listeners.both().constData());
        QVERIFY2(listeners.stop(), listeners.both().constData());
        QVERIFY(testsupport::refuseInserts(dataDir(), false));
    }

    // The case's line in the table; a failure shows what was lost, doubled or invented, and what else went wrong.
    void settle(const char* name, const TTally& tally, const QStringList& problems = {}, const QString& stderrText = {})
    {
        qInfo("%s: %s", name, qPrintable(tally.line()));
        QString message = QString::fromUtf8(tally.report());
        for (const QString& p : problems)
            message += u"\n  "_s + p;
        if (!stderrText.isEmpty())
            message += u"\n--- listen said on stderr:\n"_s + stderrText.right(1500);
        QVERIFY2(tally.clean() && problems.isEmpty(), qPrintable(message));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(testsupport::programPath(u"kasjer-cli"_s)).isExecutable(),
                 qPrintable(testsupport::programPath(u"kasjer-cli"_s)));
        QVERIFY(QSqlDatabase::isDriverAvailable(u"QSQLITE"_s));
        QVERIFY2(!QStandardPaths::findExecutable(u"socat"_s).isEmpty(), "socat makes the serial line");
    }
    void init()
    {
        FDir = std::make_unique<QTemporaryDir>();
        QVERIFY(FDir->isValid());
        // For a look at the inbox and the database after a failure.
        if (qEnvironmentVariableIsSet("KASJER_FAULT_KEEP")) {
            FDir->setAutoRemove(false);
            qInfo("data folder kept: %s", qPrintable(dataDir()));
        }
    }
    void cleanup() { FDir.reset(); }

    void killedDuringStream_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("kills");
        // Without a fault the table must come out exact: the accounting is not what fails the other rows.
        QTest::newRow("no kill") << 1u << 0;
        QTest::newRow("3 kills") << 20240314u << 3;
        QTest::newRow("4 kills") << 7113u << 4;
        QTest::newRow("5 kills") << 90210u << 5;
    }

    // SIGKILL at moments drawn from a seed; KASJER_FAULT_SEED replays one. Every printout is delivered: the
    // test holds the port end open, so bytes written while no listener runs wait in the terminal for the next
    // one, and a printout the killed listener had half read must turn up kept (its head) rather than vanish.
    void killedDuringStream()
    {
        QFETCH(quint32, seed);
        QFETCH(int, kills);
        if (qEnvironmentVariableIsSet("KASJER_FAULT_SEED"))
            seed = quint32(qEnvironmentVariableIntValue("KASJER_FAULT_SEED"));
        TSocatLine line(FDir->path());
        QVERIFY(prepare(line));
        const QList<TPrintout> printouts = sarnixPrintouts(1, 0, 50);
        qint64 total = 0;
        for (const TPrintout& p : printouts)
            total += p.bytes.size();
        QRandomGenerator random(seed);
        QList<qint64> killAt;
        for (int i = 0; i < kills; ++i)
            killAt << total / 20 + qint64(random.bounded(quint64(total * 9 / 10)));
        std::sort(killAt.begin(), killAt.end());
        QStringList moments;
        for (const qint64 at : std::as_const(killAt))
            moments << QString::number(at);
        qInfo("seed=%u (KASJER_FAULT_SEED=%u replays it): SIGKILL after byte %s of %lld", seed, seed,
              qPrintable(moments.isEmpty() ? u"none"_s : moments.join(u", "_s)), total);

        TListeners listeners(dataDir());
        QVERIFY2(listeners.start(), listeners.both().constData());
        std::atomic<qint64> written{0};
        std::atomic<bool> stopFlag{false};
        std::atomic<bool> sentAll{false};
        std::thread writer([&] {
            bool ok = true;
            for (const TPrintout& p : printouts)
                ok = ok && line.send(p.bytes, &written, &stopFlag);
            sentAll = ok;
        });
        const auto joinWriter = qScopeGuard([&] {
            stopFlag = true;
            writer.join();
        });
        for (const qint64 at : std::as_const(killAt)) {
            QVERIFY2(waitUntil([&] { return written >= at; }, 120000), "the stream stalled");
            listeners.kill();
            QVERIFY2(listeners.start(), listeners.both().constData());
        }
        QVERIFY2(waitUntil([&] { return sentAll.load(); }, 120000), "the stream stalled");
        QVERIFY(line.drain(60000));
        QVERIFY2(listeners.stop(), listeners.both().constData());
        QVERIFY2(listeners.cleanRestart(), listeners.both().constData());
        settle(QTest::currentDataTag(), account(dataDir(), printouts), {}, listeners.err());
    }

    // The cable is pulled halfway through a printout and plugged in again; the machine then sends the rest.
    void portLostMidPrintout()
    {
        TSocatLine line(FDir->path());
        QVERIFY(prepare(line));
        const QList<TPrintout> before = sarnixPrintouts(2, 0, 2);
        const TPrintout torn = sarnixPrintout(2, 2);
        const QList<TPrintout> after = sarnixPrintouts(2, 3, 2);
        const QByteArray head = torn.bytes.left(torn.bytes.size() / 2);
        const QByteArray tail = torn.bytes.mid(head.size());

        TListeners listeners(dataDir());
        QVERIFY2(listeners.start(), listeners.both().constData());
        for (const TPrintout& p : before)
            QVERIFY(line.send(p.bytes));
        QVERIFY2(waitUntil([&] { return storedOf(dataDir(), before) == 2; }, 30000), listeners.both().constData());
        QVERIFY(line.send(head));
        QVERIFY(line.drain(30000));
        line.stop();
        QVERIFY2(
            waitUntil([&] { return listeners.err().contains(u"kasjer-cli listen: reception stopped ("_s); }, 30000),
            listeners.both().constData());
        QVERIFY(line.start());
        QVERIFY2(
            waitUntil([&] { return listeners.out().contains(u"kasjer-cli listen: reception resumed on "_s); }, 30000),
            listeners.both().constData());
        QVERIFY(line.send(tail));
        for (const TPrintout& p : after)
            QVERIFY(line.send(p.bytes));
        // Stored while the listener runs: the port came back without a restart.
        const bool storedLive = waitUntil([&] { return storedOf(dataDir(), after) == 2; }, 30000);
        QVERIFY(line.drain(30000));
        QVERIFY2(listeners.stop(), listeners.both().constData());
        QVERIFY2(listeners.cleanRestart(), listeners.both().constData());

        // Each piece kept on its own as failed; nothing that holds the torn printout is pending or stored.
        QStringList problems;
        if (!storedLive)
            problems << u"the printouts after the port came back were not stored while listen ran"_s;
        bool headKept = false;
        bool tailKept = false;
        QStringList pieces;
        for (const TInboxPrintout& p : TPrintoutInbox(dataDir()).list()) {
            const QByteArray bytes = fileBytes(p.path);
            if (!holdsPrintout(bytes, torn))
                continue;
            pieces << u"%1 %2 \"%3\" %4 bytes"_s.arg(p.name, TPrintoutInbox::stateName(p.state), p.reason)
                          .arg(bytes.size());
            if (p.state != TPrintoutState::Failed)
                problems << u"a piece of the torn printout is not kept as failed: "_s + pieces.last();
            headKept = headKept || (bytes == head && p.state == TPrintoutState::Failed);
            tailKept =
                tailKept || (bytes == tail && p.state == TPrintoutState::Failed && p.reason.contains(Incomplete));
        }
        if (!headKept || !tailKept)
            problems << u"head (%1 bytes) kept: %2, tail (%3 bytes) kept as incomplete: %4; pieces: %5"_s
                            .arg(head.size())
                            .arg(headKept ? u"yes"_s : u"no"_s)
                            .arg(tail.size())
                            .arg(tailKept ? u"yes"_s : u"no"_s)
                            .arg(pieces.join(u"; "_s));
        settle("port lost", account(dataDir(), before + after, {torn}, true), problems, listeners.err());
    }

    void unfinishedPrintout_data()
    {
        QTest::addColumn<int>("device");
        QTest::addColumn<QString>("cut");
        for (int device = 1; device <= 4; ++device) {
            for (const char* cut : {"last byte", "last line", "totals"})
                QTest::addRow("%s short of its %s", modelFolder(device), cut) << device << QString::fromLatin1(cut);
        }
    }

    // The machine stops mid-print and the next count comes whole, then is printed again: the cut one is kept as
    // incomplete and said, the whole one stored once, its reprint recognised. Never merged, never a hybrid.
    void unfinishedPrintout()
    {
        QFETCH(int, device);
        QFETCH(QString, cut);
        TSocatLine line(FDir->path());
        QVERIFY(prepare(line, device));
        const TPrintout torn = modelPrintout(device, 0);
        const TPrintout whole = modelPrintout(device, 1);
        const QByteArray head = cutPrintout(torn.bytes, endMarkerOf(device), cut);
        QVERIFY(head.size() < torn.bytes.size() && head.contains(torn.stamp));

        TListeners listeners(dataDir());
        QVERIFY2(listeners.start(), listeners.both().constData());
        QVERIFY(line.send(head));
        QVERIFY(line.send(whole.bytes));
        QVERIFY2(waitUntil([&] { return storedOf(dataDir(), {whole}) == 1; }, 30000), listeners.both().constData());
        QVERIFY(line.send(whole.bytes));
        const auto reprintKept = [&] {
            const QList<TInboxPrintout> all = TPrintoutInbox(dataDir()).list();
            return std::any_of(all.begin(), all.end(),
                               [](const TInboxPrintout& p) { return p.state == TPrintoutState::Reprint; });
        };
        QVERIFY2(waitUntil(reprintKept, 30000), listeners.both().constData());
        QVERIFY(line.drain(30000));
        QVERIFY2(listeners.stop(), listeners.both().constData());
        QVERIFY2(listeners.cleanRestart(), listeners.both().constData());

        QStringList problems;
        const QStringList traces = inboxTraces(dataDir(), torn);
        if (traces != QStringList{u"failed \"%1\""_s.arg(Incomplete)})
            problems << u"the cut printout is in the inbox as: "_s + traces.join(u"; "_s);
        for (const TInboxPrintout& p : TPrintoutInbox(dataDir()).list()) {
            const QByteArray bytes = fileBytes(p.path);
            if (holdsPrintout(bytes, torn) && holdsPrintout(bytes, whole))
                problems << u"one inbox file holds both printouts: "_s + p.name;
        }
        if (!listeners.err().contains(u"not stored: "_s + Incomplete))
            problems << u"listen did not say that the cut printout is incomplete"_s;
        settle(QTest::currentDataTag(), account(dataDir(), {whole}, {torn}), problems, listeners.err());
    }

    // The machine stops mid-print and prints nothing more: the line stays quiet and the head is said within
    // seconds, kept as incomplete; the next count is its own.
    void quietLine()
    {
        TSocatLine line(FDir->path());
        QVERIFY(prepare(line));
        const TPrintout torn = sarnixPrintout(6, 0);
        const TPrintout next = sarnixPrintout(6, 1);
        TListeners listeners(dataDir());
        QVERIFY2(listeners.start(), listeners.both().constData());
        QVERIFY(line.send(cutPrintout(torn.bytes, endMarkerOf(1), u"last line"_s)));
        QVERIFY2(waitUntil([&] { return listeners.err().contains(u"not stored: "_s + Incomplete); }, 15000),
                 listeners.both().constData());
        const QStringList traces = inboxTraces(dataDir(), torn);
        QCOMPARE(traces, QStringList{u"failed \"%1\""_s.arg(Incomplete)});
        QVERIFY(line.send(next.bytes));
        QVERIFY2(waitUntil([&] { return storedOf(dataDir(), {next}) == 1; }, 30000), listeners.both().constData());
        QVERIFY2(listeners.stop(), listeners.both().constData());
        QVERIFY2(listeners.cleanRestart(), listeners.both().constData());
        settle("quiet line", account(dataDir(), {next}, {torn}), {}, listeners.err());
    }

    // A Sarnix printout on a desk set to Tornel never meets the Tornel end marker: said within seconds as the
    // other model's printout (never "incomplete"), and stored once when taken up as that model.
    void otherModelsPrintout()
    {
        TSocatLine line(FDir->path());
        QVERIFY(prepare(line, 2));
        const TPrintout sarnix = sarnixPrintout(7, 0);
        TListeners listeners(dataDir());
        QVERIFY2(listeners.start(), listeners.both().constData());
        QVERIFY(line.send(sarnix.bytes));
        const QString said = u"wydruk wygląda na wydruk urządzenia Sarnix, a wybrane jest Tornel"_s;
        QVERIFY2(waitUntil([&] { return listeners.err().contains(u"not stored: "_s + said); }, 15000),
                 listeners.both().constData());
        QVERIFY2(!listeners.err().contains(Incomplete), listeners.both().constData());
        QVERIFY2(listeners.stop(), listeners.both().constData());
        QString file;
        for (const TInboxPrintout& p : TPrintoutInbox(dataDir()).list()) {
            if (holdsPrintout(fileBytes(p.path), sarnix)) {
                QCOMPARE(p.reason, said);
                file = p.path;
            }
        }
        QVERIFY(!file.isEmpty());
        QProcess import;
        import.start(testsupport::programPath(u"kasjer-cli"_s),
                     {u"import"_s, u"--device"_s, u"sarnix"_s, u"--data-dir"_s, dataDir(), file});
        QVERIFY(import.waitForFinished(60000));
        const QString out = QString::fromUtf8(import.readAllStandardOutput());
        QVERIFY2(out.contains(u": stored id="_s), qPrintable(out + QString::fromUtf8(import.readAllStandardError())));
        settle("other model", account(dataDir(), {sarnix}), {}, listeners.err());
    }

    // A complete printout of a count of nothing is no broken printout: said for what it is, no reprint asked.
    void emptyCount()
    {
        TSocatLine line(FDir->path());
        QVERIFY(prepare(line));
        const QByteArray empty = "        NORVEX SARNIX\r\nData : 2024-03-14 Czas:11:00:00\r\nNr urzadzenia: 0008\r\n"
                                 "Nr uzytkownika: 01\r\n------------------------------\r\n------  RAPORT LICZENIA  "
                                 "------\r\n------------------------------\r\nWaluta: PLN\r\nTryb liczenia: MIX\r\n"
                                 "Nominal   Zdatne  Odrz  Wartosc\r\n------------------------------\r\n"
                                 "Suma          0     0        0\r\n------------------------------\r\n" +
                                 endMarkerOf(1);
        const TPrintout next = sarnixPrintout(8, 1);
        TListeners listeners(dataDir());
        QVERIFY2(listeners.start(), listeners.both().constData());
        QVERIFY(line.send(empty));
        QVERIFY(line.send(next.bytes));
        QVERIFY2(waitUntil([&] { return storedOf(dataDir(), {next}) == 1; }, 30000), listeners.both().constData());
        QVERIFY2(listeners.stop(), listeners.both().constData());
        QVERIFY2(listeners.err().contains(u"not stored: "_s + EmptyCount), listeners.both().constData());
        QVERIFY2(!listeners.err().contains(Incomplete) && !listeners.err().contains(u"print the report again"_s),
                 listeners.both().constData());
        QList<TReportRow> reports;
        QVERIFY(readDatabase(dataDir(), reports));
        QCOMPARE(reports.size(), 1);
        settle("empty count", account(dataDir(), {next}), {}, listeners.err());
    }

    // Partial files a crash left behind, and the listener killed again and again while it recovers them: every
    // head ends kept as incomplete, none becomes a count, none is lost.
    void killedDuringRecovery()
    {
        TSocatLine line(FDir->path());
        QVERIFY(prepare(line));
        const QList<TPrintout> torn = sarnixPrintouts(9, 0, 40);
        const QString day = QDir(dataDir()).filePath(u"printouts/2024-03-14"_s);
        QVERIFY(QDir().mkpath(day));
        for (int i = 0; i < torn.size(); ++i) {
            const QByteArray& bytes = torn.at(i).bytes;
            QVERIFY(testsupport::writeFile(QDir(day).filePath(u"1000%1-000-001.part"_s.arg(i, 2, 10, QLatin1Char('0'))),
                                           bytes.left(bytes.size() * 2 / 3)));
        }
        QRandomGenerator random(31337);
        TListeners listeners(dataDir());
        for (int round = 0; round < 8; ++round) {
            QVERIFY(listeners.launch());
            std::this_thread::sleep_for(std::chrono::milliseconds(random.bounded(40, 400)));
            listeners.kill();
        }
        QVERIFY2(listeners.cleanRestart(), listeners.both().constData());
        QStringList problems;
        int failed = 0;
        for (const TInboxPrintout& p : TPrintoutInbox(dataDir()).list()) {
            if (p.state == TPrintoutState::Failed && p.reason == Incomplete)
                ++failed;
            else
                problems << u"%1 is %2 \"%3\""_s.arg(p.name, TPrintoutInbox::stateName(p.state), p.reason);
        }
        if (failed != torn.size())
            problems << u"%1 of %2 heads kept as incomplete"_s.arg(failed).arg(torn.size());
        if (!QDir(day).entryList({u"*.part"_s}, QDir::Files).isEmpty())
            problems << u"partial files are left"_s;
        settle("killed during recovery", account(dataDir(), {}, torn), problems, listeners.err());
    }

    void damagedStateFile_data()
    {
        QTest::addColumn<bool>("garbage");
        QTest::newRow("cut short") << false;
        QTest::newRow("filled with garbage") << true;
    }

    // The day's state file is cut short or overwritten: what was stored stays stored once, a head stays no
    // count, and a count the operator cancelled stays cancelled.
    void damagedStateFile()
    {
        QFETCH(bool, garbage);
        TSocatLine line(FDir->path());
        QVERIFY(prepare(line));
        const QList<TPrintout> whole = sarnixPrintouts(10, 0, 3);
        const TPrintout torn = sarnixPrintout(10, 3);
        const TPrintout cancelled = sarnixPrintout(10, 4);
        TListeners listeners(dataDir());
        QVERIFY2(listeners.start(), listeners.both().constData());
        QVERIFY(line.send(whole.at(0).bytes));
        QVERIFY(line.send(cutPrintout(torn.bytes, endMarkerOf(1), u"last line"_s)));
        QVERIFY(line.send(whole.at(1).bytes));
        QVERIFY(line.send(whole.at(2).bytes));
        QVERIFY2(waitUntil([&] { return storedOf(dataDir(), whole) == 3; }, 30000), listeners.both().constData());
        QVERIFY2(listeners.stop(), listeners.both().constData());
        QVERIFY(testsupport::refuseInserts(dataDir(), true));
        QVERIFY2(listeners.start(), listeners.both().constData());
        QVERIFY(line.send(cancelled.bytes));
        QVERIFY2(waitUntil([&] { return TPrintoutInbox(dataDir()).list(true).size() == 1; }, 30000),
                 listeners.both().constData());
        QVERIFY2(listeners.stop(), listeners.both().constData());
        QVERIFY(testsupport::refuseInserts(dataDir(), false));
        const TInboxPrintout turnedDown = TPrintoutInbox(dataDir()).list(true).constFirst();
        QVERIFY(TPrintoutInbox(dataDir()).markCancelled(turnedDown.path, u"Anna Kowalska"_s));

        const QString log = QDir(QFileInfo(turnedDown.path).absolutePath()).filePath(u"inbox.log"_s);
        QByteArray bytes = fileBytes(log);
        if (garbage) {
            QRandomGenerator random(777);
            for (char& c : bytes)
                c = char(random.bounded(256));
        } else {
            bytes = bytes.left(bytes.indexOf('\n') + 1);
        }
        QVERIFY(testsupport::writeFile(log, bytes));
        QVERIFY2(listeners.cleanRestart(), listeners.both().constData());

        QStringList problems;
        const QStringList cancelTraces = inboxTraces(dataDir(), cancelled);
        if (cancelTraces != QStringList{u"cancelled \"\""_s})
            problems << u"the cancelled printout is in the inbox as: "_s + cancelTraces.join(u"; "_s);
        const QStringList tornTraces = inboxTraces(dataDir(), torn);
        if (tornTraces != QStringList{u"failed \"%1\""_s.arg(Incomplete)})
            problems << u"the head is in the inbox as: "_s + tornTraces.join(u"; "_s);
        settle(QTest::currentDataTag(), account(dataDir(), whole, {torn, cancelled}), problems, listeners.err());
    }

    // A mebibyte of line noise without the end marker, then real printouts.
    void noiseBeforePrintout()
    {
        TSocatLine line(FDir->path());
        QVERIFY(prepare(line));
        const QList<TPrintout> printouts = sarnixPrintouts(3, 0, 2);
        QByteArray noise(1 << 20, '\0');
        QRandomGenerator random(4242);
        for (char& c : noise) {
            c = char(random.bounded(256));
            if (c == '\n')
                c = ' ';
        }

        TListeners listeners(dataDir());
        QVERIFY2(listeners.start(), listeners.both().constData());
        QVERIFY(line.send(noise, nullptr, nullptr, false));
        for (const TPrintout& p : printouts)
            QVERIFY(line.send(p.bytes));
        QVERIFY(line.drain(60000));
        QVERIFY2(listeners.stop(), listeners.both().constData());
        QVERIFY2(listeners.cleanRestart(), listeners.both().constData());
        // The printout right behind the noise may be swallowed with it: kept as failed is a trace.
        settle("noise", account(dataDir(), printouts, {}, true), {}, listeners.err());
    }

    void concurrentImports_data()
    {
        QTest::addColumn<QString>("road");
        QTest::newRow("inbox printouts") << u"inbox"_s;
        QTest::newRow("outside files") << u"outside"_s;
        QTest::newRow("beside a recovering listen") << u"listen"_s;
    }

    // Eight programs take up the same printouts at once, round after round: the pending printouts of the inbox,
    // copies of them outside it, or the inbox beside a listener that takes its pending printouts up as it starts.
    // One stores each printout; every other is told it is stored already, and none stores it twice.
    void concurrentImports()
    {
        QFETCH(QString, road);
        constexpr int Programs = 8;
        constexpr int Rounds = 3;
        TSocatLine line(FDir->path());
        QVERIFY(prepare(line));
        TListeners listeners(dataDir());
        QVERIFY2(listeners.start() && listeners.stop(), listeners.both().constData());
        QList<TPrintout> all;
        QStringList said;
        for (int round = 0; round < Rounds; ++round) {
            const QList<TPrintout> printouts = sarnixPrintouts(4, round * 5, 5);
            all += printouts;
            // Kept pending: the database turns them away while they come in.
            keepPending(line, listeners, printouts);
            if (QTest::currentTestFailed())
                return;

            QStringList files;
            for (const TInboxPrintout& p : TPrintoutInbox(dataDir()).list(true)) {
                if (road != u"outside"_s) {
                    files << p.path;
                    continue;
                }
                const QString outside = FDir->filePath(u"outside-%1-%2"_s.arg(round).arg(files.size()));
                QVERIFY(testsupport::writeFile(outside, fileBytes(p.path)));
                files << outside;
            }
            std::vector<std::unique_ptr<QProcess>> imports;
            const int importers = road == u"listen"_s ? Programs - 1 : Programs;
            for (int i = 0; i < importers; ++i) {
                QStringList order = files;
                std::rotate(order.begin(), order.begin() + i % files.size(), order.end());
                auto p = std::make_unique<QProcess>();
                p->setProgram(testsupport::programPath(u"kasjer-cli"_s));
                p->setArguments(QStringList{u"import"_s, u"--data-dir"_s, dataDir()} + order);
                imports.push_back(std::move(p));
            }
            if (road == u"listen"_s)
                QVERIFY2(listeners.start(), listeners.both().constData());
            for (auto& p : imports)
                p->start();
            QStringList outputs;
            for (auto& p : imports) {
                QVERIFY(p->waitForFinished(120000));
                outputs << QString::fromUtf8(p->readAllStandardOutput());
            }
            if (road == u"listen"_s) {
                QVERIFY2(waitUntil([&] { return unresolvedPending(dataDir()) == 0; }, 30000),
                         listeners.both().constData());
                QVERIFY2(listeners.stop(), listeners.both().constData());
            }
            for (const QString& file : std::as_const(files)) {
                int stored = 0;
                int told = 0;
                for (const QString& out : std::as_const(outputs)) {
                    for (const QString& l : out.split(u'\n')) {
                        if (!l.startsWith(file + u": "_s))
                            continue;
                        stored += l.contains(u": stored id="_s) ? 1 : 0;
                        told += l.contains(u"already stored as id="_s) || l.contains(u"reprint of report "_s) ? 1 : 0;
                    }
                }
                // Beside the listener the count may be its own: then every import is told.
                const bool fair = road == u"listen"_s ? stored <= 1 && stored + told == importers
                                                      : stored == 1 && told == importers - 1;
                if (!fair)
                    said << u"round %1, %2: stored by %3 of the %4 imports, %5 told it is stored already"_s.arg(round)
                                .arg(QFileInfo(file).fileName())
                                .arg(stored)
                                .arg(importers)
                                .arg(told);
            }
        }
        QVERIFY2(listeners.cleanRestart(), listeners.both().constData());
        settle(qPrintable(u"imports, "_s + road), account(dataDir(), all), said, listeners.err());
    }

    // Reading the inbox fails while the listener takes up its pending printouts: a failed read is said and the
    // printout waits, never taken for a blank paper feed; once reads work again every count is stored once.
    void readErrorsDuringRetry()
    {
        TSocatLine line(FDir->path());
        QVERIFY(prepare(line));
        const QList<TPrintout> printouts = sarnixPrintouts(11, 0, 4);
        TListeners listeners(dataDir());
        QVERIFY2(listeners.start() && listeners.stop(), listeners.both().constData());
        keepPending(line, listeners, printouts);
        if (QTest::currentTestFailed())
            return;

        const QString flag = FDir->filePath(u"reads-fail"_s);
        QVERIFY(testsupport::writeFile(flag, "1"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"LD_PRELOAD"_s, QString::fromUtf8(KASJER_READ_FAULT_LIB));
        environment.insert(u"KASJER_READ_FAULT_FLAG"_s, flag);
        // The shim comes before the sanitizers' runtime in the list of loaded libraries.
        environment.insert(u"ASAN_OPTIONS"_s, environment.value(u"ASAN_OPTIONS"_s) + u":verify_asan_link_order=0"_s);
        listeners.setEnvironment(environment);
        QVERIFY2(listeners.start(), listeners.both().constData());
        QVERIFY2(waitUntil([&] { return listeners.err().contains(u"not stored: cannot read "_s); }, 30000),
                 listeners.both().constData());
        const QList<TInboxPrintout> during = TPrintoutInbox(dataDir()).list();
        const bool allWaiting = std::all_of(during.begin(), during.end(),
                                            [](const TInboxPrintout& p) { return p.state == TPrintoutState::Pending; });
        QVERIFY(QFile::remove(flag));
        // Tried again every few seconds.
        const bool storedLive = waitUntil([&] { return storedOf(dataDir(), printouts) == printouts.size(); }, 30000);
        QVERIFY2(listeners.stop(), listeners.both().constData());
        listeners.setEnvironment(QProcessEnvironment::systemEnvironment());
        QVERIFY2(listeners.cleanRestart(), listeners.both().constData());
        QStringList problems;
        if (!allWaiting)
            problems << u"a printout whose read failed was taken to an end"_s;
        if (!storedLive)
            problems << u"the printouts were not stored within 30 s of the reads working again"_s;
        settle("read errors", account(dataDir(), printouts), problems, listeners.err());
    }

    // The inbox cannot be written for a while (its folder is gone, a file in its place): the counts are stored
    // all the same, the wait for their raw printouts is said, and once the inbox is back every stored count has
    // its raw printout on disk, linked to it.
    void inboxWritesFail()
    {
        TSocatLine line(FDir->path());
        QVERIFY(prepare(line));
        const QList<TPrintout> printouts = sarnixPrintouts(12, 0, 4);
        TListeners listeners(dataDir());
        QVERIFY2(listeners.start(), listeners.both().constData());
        const QString inbox = QDir(dataDir()).filePath(u"printouts"_s);
        QVERIFY(QDir(inbox).removeRecursively());
        QVERIFY(testsupport::writeFile(inbox, "not a folder"));
        for (const TPrintout& p : printouts)
            QVERIFY(line.send(p.bytes));
        QVERIFY2(waitUntil([&] { return storedOf(dataDir(), printouts) == printouts.size(); }, 30000),
                 listeners.both().constData());
        const bool saidWaiting = waitUntil(
            [&] { return listeners.err().contains(u"of stored counts whose raw printout the inbox cannot take"_s); },
            10000);
        QVERIFY(QFile::remove(inbox));
        QVERIFY(QDir().mkpath(inbox));
        // Tried again every few seconds.
        const auto allKept = [&] {
            QList<TReportRow> reports;
            QSet<QString> linked;
            readDatabase(dataDir(), reports, &linked);
            return std::all_of(printouts.begin(), printouts.end(), [&](const TPrintout& p) {
                const QList<TInboxPrintout> kept = TPrintoutInbox(dataDir()).list();
                return std::any_of(kept.begin(), kept.end(), [&](const TInboxPrintout& k) {
                    return k.state == TPrintoutState::Stored && linked.contains(k.name) && fileBytes(k.path) == p.bytes;
                });
            });
        };
        const bool keptLive = waitUntil(allKept, 30000);
        QVERIFY2(listeners.stop(), listeners.both().constData());
        QVERIFY2(listeners.cleanRestart(), listeners.both().constData());
        QStringList problems;
        if (!saidWaiting)
            problems << u"listen did not say that stored counts wait for their raw printouts"_s;
        if (!keptLive || !allKept())
            problems << u"not every stored count has its raw printout in the inbox, linked to it"_s;
        settle("inbox writes fail", account(dataDir(), printouts), problems, listeners.err());
    }

    // The inbox cannot be written and the database turns counts away: what the listener holds at its stop goes
    // to the per-user folder, and the next start takes it all back into the inbox by itself, each count stored
    // once and each with its raw printout.
    void heldPrintoutsComeBack()
    {
        TSocatLine line(FDir->path());
        QVERIFY(prepare(line));
        const QList<TPrintout> printouts = sarnixPrintouts(13, 0, 4);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString userData = FDir->filePath(u"user-data"_s);
        environment.insert(u"XDG_DATA_HOME"_s, userData);
        TListeners listeners(dataDir());
        listeners.setEnvironment(environment);
        QVERIFY2(listeners.start(), listeners.both().constData());
        const QString inbox = QDir(dataDir()).filePath(u"printouts"_s);
        QVERIFY(QDir(inbox).removeRecursively());
        QVERIFY(testsupport::writeFile(inbox, "not a folder"));
        QVERIFY(line.send(printouts.at(0).bytes));
        QVERIFY(line.send(printouts.at(1).bytes));
        QVERIFY2(waitUntil([&] { return storedOf(dataDir(), printouts.mid(0, 2)) == 2; }, 30000),
                 listeners.both().constData());
        QVERIFY(testsupport::refuseInserts(dataDir(), true));
        QVERIFY(line.send(printouts.at(2).bytes));
        QVERIFY(line.send(printouts.at(3).bytes));
        QVERIFY2(waitUntil([&] { return listeners.err().contains(u"holding 4 printout(s) in memory"_s); }, 30000),
                 listeners.both().constData());
        QVERIFY2(listeners.stop(), listeners.both().constData());
        const QString held = QDir(userData).filePath(u"kasjer/held-printouts"_s);
        QDirIterator saved(held, {u"*.txt"_s}, QDir::Files, QDirIterator::Subdirectories);
        int savedCount = 0;
        while (saved.hasNext()) {
            saved.next();
            ++savedCount;
        }
        QCOMPARE(savedCount, 4);
        QVERIFY(QFile::remove(inbox));
        QVERIFY(testsupport::refuseInserts(dataDir(), false));
        QVERIFY2(listeners.start(), listeners.both().constData());
        QVERIFY2(listeners.err().contains(u"4 printout(s) held in memory at the last stop taken back"_s),
                 listeners.both().constData());
        QVERIFY2(waitUntil([&] { return storedOf(dataDir(), printouts) == 4; }, 30000), listeners.both().constData());
        QVERIFY2(listeners.stop(), listeners.both().constData());
        QVERIFY2(listeners.cleanRestart(), listeners.both().constData());
        QStringList problems;
        QList<TReportRow> reports;
        QSet<QString> linked;
        readDatabase(dataDir(), reports, &linked);
        for (const TPrintout& p : printouts) {
            const QStringList traces = inboxTraces(dataDir(), p);
            const QList<TInboxPrintout> kept = TPrintoutInbox(dataDir()).list();
            const bool keptStored = std::any_of(kept.begin(), kept.end(), [&](const TInboxPrintout& k) {
                return k.state == TPrintoutState::Stored && linked.contains(k.name) && fileBytes(k.path) == p.bytes;
            });
            if (!keptStored)
                problems << p.key + u" is in the inbox as: "_s + traces.join(u"; "_s);
        }
        QDirIterator left(held, {u"*.txt"_s}, QDir::Files, QDirIterator::Subdirectories);
        if (left.hasNext())
            problems << u"held printouts are left in "_s + held;
        settle("held printouts", account(dataDir(), printouts), problems, listeners.err());
    }

    // Printer control sequences inside the currency line: the count is stored under its currency, whole, and the
    // inbox keeps the bytes as they came.
    void controlBytesInCurrency()
    {
        TSocatLine line(FDir->path());
        QVERIFY(prepare(line));
        TPrintout p = sarnixPrintout(14, 0);
        p.bytes.replace("Waluta: PLN", "Waluta: \x1b-\x01PLN\x1b-\x00");
        QVERIFY(p.bytes.contains("\x1b-\x01PLN"));
        TListeners listeners(dataDir());
        QVERIFY2(listeners.start(), listeners.both().constData());
        QVERIFY(line.send(p.bytes));
        QVERIFY2(waitUntil([&] { return storedOf(dataDir(), {p}) == 1; }, 30000), listeners.both().constData());
        QVERIFY2(listeners.stop(), listeners.both().constData());
        QStringList problems;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"faulttable-currency"_s);
            db.setDatabaseName(QDir(dataDir()).filePath(u"data.dbs"_s));
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(u"SELECT currency, amount FROM reports"_s) && q.next());
            if (q.value(0).toString() != u"PLN"_s || !qFuzzyCompare(q.value(1).toDouble(), 3160.0))
                problems << u"stored as %1 %2"_s.arg(q.value(1).toString(),
                                                     QString::fromLatin1(q.value(0).toString().toUtf8().toHex()));
            db.close();
        }
        QSqlDatabase::removeDatabase(u"faulttable-currency"_s);
        const QList<TInboxPrintout> kept = TPrintoutInbox(dataDir()).list();
        if (kept.size() != 1 || fileBytes(kept.constFirst().path) != p.bytes)
            problems << u"the inbox does not keep the printout as it came"_s;
        settle("control bytes", account(dataDir(), {p}), problems, listeners.err());
    }

    // A count of some 15 000 notes with their serial numbers, 300 KiB on the line: stored whole, once.
    void longPrintout()
    {
        TSocatLine line(FDir->path());
        QVERIFY(prepare(line));
        TPrintout p = sarnixPrintout(15, 0);
        QByteArray serials;
        for (int i = 0; i < 16000; ++i)
            serials += "PLN 100  LP" + QByteArray::number(1000000 + i) + "\r\n";
        const qsizetype at = p.bytes.indexOf("Nominal   Numer seryjny\r\n") + 25;
        p.bytes.insert(at, serials);
        QVERIFY(p.bytes.size() > 300 * 1024);
        TListeners listeners(dataDir());
        QVERIFY2(listeners.start(), listeners.both().constData());
        QVERIFY(line.send(p.bytes, nullptr, nullptr, false));
        QVERIFY2(waitUntil([&] { return storedOf(dataDir(), {p}) == 1; }, 120000), listeners.both().constData());
        QVERIFY2(listeners.stop(), listeners.both().constData());
        const QList<TInboxPrintout> kept = TPrintoutInbox(dataDir()).list();
        QStringList problems;
        if (kept.size() != 1 || fileBytes(kept.constFirst().path) != p.bytes)
            problems << u"the inbox does not keep the printout whole, in one file"_s;
        settle("long printout", account(dataDir(), {p}), problems, listeners.err());
    }

    // The disk fills up under the listener; printouts wait in memory and are stored once there is room.
    void fullDisk()
    {
        // Run by another account, main() has already moved the suite into a namespace of its own where it is root.
        QVERIFY2(::geteuid() == 0, "mounting a small tmpfs needs root, or user namespaces (unshare --user --mount)");
        TSmallDisk disk(dataDir());
        QVERIFY2(disk.mounted(), qPrintable(u"a small tmpfs cannot be mounted: "_s + disk.error()));
        TSocatLine line(FDir->path());
        QVERIFY(prepare(line));
        const TPrintout first = sarnixPrintout(5, 0);
        const QList<TPrintout> later = sarnixPrintouts(5, 1, 3);

        TListeners listeners(dataDir());
        QVERIFY2(listeners.start(), listeners.both().constData());
        QVERIFY(line.send(first.bytes));
        QVERIFY2(waitUntil([&] { return storedOf(dataDir(), {first}) == 1; }, 30000), listeners.both().constData());
        const QString filler = QDir(dataDir()).filePath(u"filler"_s);
        QVERIFY(fillDisk(filler));
        QVERIFY2(!testsupport::writeFile(QDir(dataDir()).filePath(u"probe"_s), QByteArray(4096, 'p')),
                 "the disk is not full");
        QFile::remove(QDir(dataDir()).filePath(u"probe"_s));

        for (const TPrintout& p : later)
            QVERIFY(line.send(p.bytes));
        QVERIFY(line.drain(30000));
        // However it words it, one line names the three it holds.
        static const QRegularExpression held(
            u"(?i)(\\bhold\\w*|\\bheld\\b|memory|pamięci).*\\b3\\b|\\b3\\b.*(\\bhold\\w*|\\bheld\\b|memory|pamięci)"_s);
        const bool saidHeld = waitUntil([&] { return held.match(listeners.err()).hasMatch(); }, 10000);
        QVERIFY(QFile::remove(filler));
        // It tries again every few seconds.
        const bool storedLive = waitUntil([&] { return storedOf(dataDir(), later) == 3; }, 20000);
        QVERIFY2(listeners.stop(), listeners.both().constData());
        QVERIFY2(listeners.cleanRestart(), listeners.both().constData());

        QStringList problems;
        if (!saidHeld)
            problems << u"listen did not say that it holds the 3 printouts it could not write"_s;
        if (!storedLive)
            problems << u"the printouts held while the disk was full were not stored within 20 s of freeing it"_s;
        settle("full disk", account(dataDir(), QList<TPrintout>{first} + later), problems, listeners.err());
    }
};

// A full disk is a small tmpfs mounted as the data folder. Root mounts it; any other account runs the whole
// suite again in a user and mount namespace of its own, where it is root, and listen (its child) shares the mount.
int main(int argc, char** argv)
{
    if (::geteuid() != 0 && qgetenv("KASJER_FAULT_NAMESPACE").isEmpty()) {
        ::setenv("KASJER_FAULT_NAMESPACE", "1", 1);
        std::vector<char*> args{const_cast<char*>("unshare"), const_cast<char*>("--user"),
                                const_cast<char*>("--map-root-user"), const_cast<char*>("--mount"),
                                const_cast<char*>("--")};
        args.insert(args.end(), argv, argv + argc);
        args.push_back(nullptr);
        ::execvp("unshare", args.data());
        std::perror("unshare");
    }
    QCoreApplication app(argc, argv);
    TestFaultTable test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_faulttable.moc"
