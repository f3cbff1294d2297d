#include "testsupport.h"

#include "base/codepage.h"
#include "base/datafolder.h"
#include "base/journal.h"
#include "integrations/deliverypeer.h"
#include "reception/reportpipeline.h"
#include "storage/dbconnection.h"
#include "storage/reportstore.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>

#include <optional>
#include <stdexcept>

#ifdef Q_OS_WIN
#include <QDeadlineTimer>
#include <QThread>

#include <cstring>
#include <string>

#include <windows.h>
#else
#include <QDeadlineTimer>
#include <QThread>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace testsupport {

bool openJournal(const QString& dir)
{
    if (dir.isEmpty())
        return false;
    TDataFolder::setOverride(dir);
    return TJournal::open(dir, QStringLiteral("kasjer"), QStringLiteral("kasjer"), QStringLiteral("1"));
}

bool openDebugJournal(const QString& dir)
{
    if (dir.isEmpty())
        return false;
    TDataFolder::setOverride(dir);
    QFile marker(TDataFolder::debugMarkerPath());
    if (!marker.open(QIODevice::WriteOnly))
        return false;
    marker.close();
    return openJournal(dir);
}

void closeJournal()
{
    TJournal::close();
    TDataFolder::clearOverride();
}

TUserDataHome::TUserDataHome() : FBase(std::make_unique<QTemporaryDir>()), FSavedHome(qgetenv("XDG_DATA_HOME"))
{
    const QString base = FBase->path();
    qputenv("XDG_DATA_HOME", QFile::encodeName(base));
#ifdef Q_OS_WIN
    QStandardPaths::setTestModeEnabled(true);
    FFallback =
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(QStringLiteral("kasjer"));
#else
    FFallback = QDir(base).filePath(QStringLiteral("kasjer"));
#endif
}

bool TUserDataHome::isValid() const
{
    return FBase->isValid();
}

QString TUserDataHome::folder() const
{
    return FBase->path();
}

TUserDataHome::~TUserDataHome()
{
#ifdef Q_OS_WIN
    QDir(FFallback).removeRecursively();
    QStandardPaths::setTestModeEnabled(false);
#endif
    if (FSavedHome.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", FSavedHome);
}

bool openFreshDatabase(std::unique_ptr<QTemporaryDir>& dir, std::unique_ptr<TDbConnection>& db)
{
    dir = std::make_unique<QTemporaryDir>();
    if (!dir->isValid())
        return false;
    db = std::make_unique<TDbConnection>();
    return db->startUp(dir->filePath(QStringLiteral("data.dbs")));
}

QString deliverClose(TDeliveryPeer& peer, qint32 closeId)
{
    TDelivery delivery;
    delivery.idReport = closeId;
    delivery.peer = peer.name();
    delivery.event = TDeliveryEvent::Close;
    std::optional<TDeliveryOutcome> outcome;
    peer.deliver(delivery, TCalculating(), [&outcome](const TDeliveryOutcome& o) { outcome = o; });
    if (!QTest::qWaitFor([&outcome] { return outcome.has_value(); }, 30000))
        return QStringLiteral("no answer within 30 s");
    return outcome->kind == TDeliveryOutcome::Delivered ? QString() : outcome->reason;
}

int scalar(const QSqlDatabase& database, const QString& sql)
{
    QSqlQuery q(database);
    if (!q.exec(sql) || !q.next())
        return -1;
    return q.value(0).toInt();
}

int storedUsers(TDbConnection& db)
{
    db.exec(QStringLiteral("SELECT COUNT(*) FROM users"));
    QSqlQuery& q = db.FDQuery1();
    const int count = q.next() ? q.value(0).toInt() : -1;
    q.finish();
    return count;
}

TStoreFixture::TStoreFixture() = default;

TStoreFixture::~TStoreFixture()
{
    closeStore();
}

bool TStoreFixture::openFolder(bool debug)
{
    dir = std::make_unique<QTemporaryDir>();
    return dir->isValid() && (debug ? openDebugJournal(dir->path()) : openJournal(dir->path()));
}

bool TStoreFixture::openStore(const QString& connection, std::function<int()> currentUser)
{
    db = std::make_unique<TDbConnection>(connection);
    if (!db->startUp(TDataFolder::databasePath()))
        return false;
    store = std::make_unique<TReportStore>(db->database(), std::move(currentUser));
    pipeline = std::make_unique<TReportPipeline>(db->database(), *store);
    return true;
}

void TStoreFixture::closeStore()
{
    pipeline.reset();
    store.reset();
    db.reset();
}

void TStoreFixture::closeFolder()
{
    closeJournal();
    dir.reset();
}

TCalculatingDenomItem denomLine(const QString& denom, const QString& fit, const QString& unfit, const QString& amount)
{
    TCalculatingDenomItem item;
    item.denom = denom;
    item.fit = fit;
    item.unfit = unfit;
    item.amount = amount;
    return item;
}

QDateTime dialogCountSeen()
{
    return QDateTime(QDate(2019, 5, 30), QTime(10, 15, 9, 417));
}

TCalculating dialogCount(qint32 id, qint32 direction)
{
    TCalculating c;
    c.id = id;
    c.direction = direction;
    c.title.title = QStringLiteral("RAPORT");
    c.header = {QStringLiteral("0001"), QStringLiteral("07"), QStringLiteral("10:15:02"), QStringLiteral("2019-05-30")};
    c.data.mode = QStringLiteral("MANUAL");
    c.data.currency = QStringLiteral("PLN");
    c.data.items = {denomLine(QStringLiteral("50"), QStringLiteral("10"), QStringLiteral("0"), QStringLiteral("500")),
                    denomLine(QStringLiteral("100"), QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("200"))};
    c.summary = {QStringLiteral("12"), QStringLiteral("1"), QStringLiteral("700")};
    c.time = QStringLiteral("2019-05-30T10:15:09.417Z");
    return c;
}

QString dataPath(const QString& relative)
{
    // KASJER_TEST_DATA has to be a string literal defined by the build, because QStringLiteral
    // takes it at compile time.
    return QDir(QStringLiteral(KASJER_TEST_DATA)).filePath(relative);
}

QByteArray readFixture(const QString& relative)
{
    QFile f(dataPath(relative));
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read fixture " + relative.toStdString());
    return f.readAll();
}

QString programPath(const QString& name)
{
#ifdef Q_OS_WIN
    const QString suffix = QStringLiteral(".exe");
#else
    const QString suffix;
#endif
    // Unlike the data folder, the program folder is read from the environment at run time. With
    // KASJER_BIN_DIR unset the path is relative to the current directory.
    return QDir(qEnvironmentVariable("KASJER_BIN_DIR")).filePath(name + suffix);
}

bool startProgram(QProcess& process)
{
    // The loop is left only through its returns. Attempts 1 and 2 may be followed by another, the
    // third is final.
    for (int attempt = 1;; ++attempt) {
        process.start();
        if (process.waitForStarted(30000))
            return true;
        // Only a failed start is repeated. A start that merely timed out has another error code
        // and may still come up, so a second one could run beside it. A program file that does not
        // exist is not tried again either.
        const bool again =
            process.error() == QProcess::FailedToStart && QFileInfo::exists(process.program()) && attempt < 3;
        qWarning("%s did not start (%s)%s", qPrintable(process.program()), qPrintable(process.errorString()),
                 again ? "; starting it again" : "");
        if (!again)
            return false;
    }
}

QString pdfToText(const QString& pdf, const QStringList& options)
{
#ifdef Q_OS_WIN
    // Under Wine pdftotext is a Linux program: it writes its text to a file, renamed once complete.
    const QString text = pdf + QStringLiteral(".txt");
    // On Windows itself there is no Linux path, so the result is empty without a start being
    // tried.
    const QString unixPdf = wineUnixPath(pdf);
    if (unixPdf.isEmpty())
        return QString();
    QString command = QStringLiteral("pdftotext");
    for (const QString& o : options)
        command += QLatin1Char(' ') + o;
    // Each start writes a part of its own ($$), so a start made again cannot mix with a slow first one.
    command += QStringLiteral(" '%1' \"%1.part$$\" && mv \"%1.part$$\" '%1.txt'").arg(unixPdf);
    // A text left by an earlier call for the same PDF would end the wait at once and be read as
    // the new result.
    QFile::remove(text);
    // Wine cannot wait for a Linux program and has been seen to lose a start on a busy machine: one that left
    // no text after a while is made again.
    for (int attempt = 0; attempt < 3 && !QFile::exists(text); ++attempt) {
        if (!startUnixProgram(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command}))
            return QString();
        // Each start gets 20 seconds, so three starts take about a minute at most, the same limit
        // as the Linux branch has. A late file from an earlier start is accepted as well, since
        // only its name is watched.
        QDeadlineTimer deadline(20000);
        while (!QFile::exists(text) && !deadline.hasExpired())
            QThread::msleep(20);
    }
    QFile file(text);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
#else
    QProcess p;
    // With "-" as the output file pdftotext writes to its standard output, which is read after it
    // ends.
    p.start(QStringLiteral("pdftotext"), options + QStringList{pdf, QStringLiteral("-")});
    // waitForFinished also returns false when the program could not be started, so a machine
    // without pdftotext gives an empty text too.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
#endif
}

QString decodeMachineText(const QByteArray& bytes)
{
    return decodeWindows1250(bytes);
}

QString printedLater(const QString& printout, int seconds)
{
    static const QRegularExpression clock(QStringLiteral(R"((\d{2}):(\d{2}):(\d{2}))"));
    const QRegularExpressionMatch m = clock.match(printout);
    if (!m.hasMatch())
        return printout;
    // QTime wraps at midnight: 23:59:50 moved on by 20 seconds becomes 00:00:10, and a date in the
    // printout stays as it was.
    const QTime at(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    QString later = printout;
    // Replaced by position, not by searching for the text, so the same time printed again further
    // down is left alone.
    later.replace(m.capturedStart(), m.capturedLength(), at.addSecs(seconds).toString(QStringLiteral("HH:mm:ss")));
    return later;
}

QByteArray printedLater(const QByteArray& printout, int seconds)
{
    // The time is plain ASCII: Latin-1 keeps every other byte as it is.
    return printedLater(QString::fromLatin1(printout), seconds).toLatin1();
}

TProgramCopy::TProgramCopy(const QString& name)
{
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/kasjer-program-XXXXXX"));
    if (!dir.isValid()) {
        FWhy = QStringLiteral("no temporary folder: ") + dir.errorString();
        return;
    }
    dir.setAutoRemove(false);
    FDir = dir.path();
    const QString source = programPath(name);
    const QString target = QDir(FDir).filePath(QFileInfo(source).fileName());
    const QFileDevice::Permissions everyone = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                              QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                              QFileDevice::ExeOther;
    if (!QFile::copy(source, target)) {
        FWhy = QStringLiteral("cannot copy %1 to %2").arg(source, target);
        return;
    }
    if (!QFile::setPermissions(FDir, everyone) || !QFile::setPermissions(target, everyone)) {
        FWhy = QStringLiteral("cannot open %1 to every account").arg(FDir);
        return;
    }
    FPath = target;
}

TProgramCopy::~TProgramCopy()
{
    if (!FDir.isEmpty())
        QDir(FDir).removeRecursively();
}

QString journalFileText(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened and an empty one both give an empty string.
    return f.open(QIODevice::ReadOnly) ? QStringDecoder(QStringDecoder::Utf16LE).decode(f.readAll()) : QString();
}

QStringList journalLines()
{
    return journalText().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

QStringList journalEntries()
{
    QStringList lines;
    const QStringList raw = journalLines();
    for (const QString& line : raw)
        lines.append(line.mid(line.indexOf(QLatin1Char(']')) + 1));
    return lines;
}

QString quietLineWakeups(const std::function<quint64()>& wakeups, int msecs)
{
    const quint64 before = wakeups();
    QElapsedTimer quiet;
    quiet.start();
    QTest::qWait(msecs);
    const quint64 woken = wakeups() - before;
    const qint64 elapsed = quiet.elapsed();
    const qint64 seconds = (elapsed + 999) / 1000;
    if (woken <= quint64(seconds) + 1)
        return {};
    return QStringLiteral("%1 wake-ups in %2 ms").arg(woken).arg(elapsed);
}

QString journalText()
{
    const QString name = TJournal::fileName();
    return name.isEmpty() ? QString() : journalFileText(name);
}

QString journalTextIn(const QString& dataDir)
{
    const QDir logDir(QDir(dataDir).filePath(QStringLiteral("log")));
    QString text;
    // A missing log folder lists no names, so the result is an empty text and not an error.
    const QStringList names = logDir.entryList({QStringLiteral("kasjer_*.mjf")}, QDir::Files, QDir::Name);
    for (const QString& name : names)
        text += journalFileText(logDir.filePath(name));
    return text;
}

QJsonValue parseJson(const QString& text)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw std::runtime_error("invalid JSON: " + error.errorString().toStdString());
    return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
}

QString jsonDifference(const QJsonValue& actual, const QJsonValue& expected, const QString& path)
{
    auto show = [](const QJsonValue& v) -> QString {
        if (v.isObject())
            return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
        if (v.isArray())
            return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
        if (v.isString())
            return QLatin1Char('"') + v.toString() + QLatin1Char('"');
        return v.toVariant().toString();
    };
    // Checked first so that toObject() and toArray() below cannot turn a value of another type
    // into an empty container. The number 1 and the string "1" differ here already.
    if (actual.type() != expected.type())
        return path + QStringLiteral(": got ") + show(actual) + QStringLiteral(", expected ") + show(expected);
    if (expected.isObject()) {
        const QJsonObject a = actual.toObject();
        const QJsonObject e = expected.toObject();
        // This pass finds members that are missing or different.
        for (auto it = e.begin(); it != e.end(); ++it) {
            if (!a.contains(it.key()))
                return path + QLatin1Char('.') + it.key() + QStringLiteral(": missing");
            const QString d = jsonDifference(a.value(it.key()), it.value(), path + QLatin1Char('.') + it.key());
            if (!d.isEmpty())
                return d;
        }
        // The second pass finds members that only the actual object has; without it an object with
        // extra members would count as equal.
        for (auto it = a.begin(); it != a.end(); ++it)
            if (!e.contains(it.key()))
                return path + QLatin1Char('.') + it.key() + QStringLiteral(": unexpected ") + show(it.value());
        return {};
    }
    if (expected.isArray()) {
        const QJsonArray a = actual.toArray();
        const QJsonArray e = expected.toArray();
        // Equal sizes are settled first, so the index below is valid in both arrays.
        if (a.size() != e.size())
            return path + QStringLiteral(": %1 elements, expected %2").arg(a.size()).arg(e.size());
        for (qsizetype i = 0; i < e.size(); ++i) {
            const QString d = jsonDifference(a.at(i), e.at(i), path + QStringLiteral("[%1]").arg(i));
            if (!d.isEmpty())
                return d;
        }
        return {};
    }
    // Only plain values get this far, as objects and arrays have returned above.
    if (actual != expected)
        return path + QStringLiteral(": got ") + show(actual) + QStringLiteral(", expected ") + show(expected);
    return {};
}

#ifdef Q_OS_WIN

// Under Wine every Windows file is a Linux file: its Linux path, empty on Windows itself.
QString wineUnixPath(const QString& path)
{
    // Only Wine's kernel32 exports this function, so failing to find it is how Windows itself is
    // recognised.
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    const FARPROC proc = kernel ? ::GetProcAddress(kernel, "wine_get_unix_file_name") : nullptr;
    if (!proc)
        return {};
    using TUnixName = char* (*)(const wchar_t*);
    TUnixName unixName = nullptr;
    // The pointer is copied byte by byte because compilers warn about a cast between unlike
    // function types.
    std::memcpy(&unixName, &proc, sizeof unixName);
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    char* name = unixName(native.c_str());
    if (!name)
        return {};
    // The name is copied before its buffer is released. Wine allocates that buffer on the process
    // heap, hence HeapFree and not free or delete.
    const QString result = QString::fromUtf8(name);
    ::HeapFree(::GetProcessHeap(), 0, name);
    return result;
}

// True means only that the process was created; whether the program did its work has to be seen
// from what it leaves behind.
bool startUnixProgram(const QString& program, const QStringList& arguments)
{
    QString line = program;
    for (const QString& a : arguments)
        line += QStringLiteral(" \"") + a + QLatin1Char('"');
    // CreateProcessW may write into its command line, so it is given a buffer that can be changed.
    std::wstring commandLine = line.toStdWString();
    // Wine usually maps drive Z: to the Linux root, so /bin/sh is started as Z:\bin\sh, while the
    // command line keeps the Linux name as its first word.
    const std::wstring path =
        QString(QStringLiteral("Z:") + QString(program).replace(QLatin1Char('/'), QLatin1Char('\\'))).toStdWString();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // The two handles filled in here belong to the caller. Closing them does not end the program.
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process))
        return false;
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return true;
}

namespace {
// Finds out by really opening for writing, since permissions and attributes do not show the Linux
// flag.
bool canWrite(const QString& path)
{
    if (QFileInfo(path).isDir()) {
        // A new name each time: a probe left behind by a flag set between its creation and its removal could
        // be opened again, immutable folder or not.
        static int probes = 0;
        QFile probe(QDir(path).filePath(QStringLiteral(".kasjer-probe-%1").arg(++probes)));
        if (!probe.open(QIODevice::WriteOnly))
            return false;
        probe.close();
        probe.remove();
        return true;
    }
    // ReadWrite leaves the contents alone, where WriteOnly would empty the file. It also creates a
    // file that is missing, so path must exist.
    QFile file(path);
    return file.open(QIODevice::ReadWrite);
}

// The Linux immutable flag, set by chattr as a Linux program: it stops root too (tests in containers run as
// root, and Wine then writes wherever root may). Wine starts a Linux program but cannot wait for it, so the
// flag is watched until writing fails (or works again).
bool setImmutable(const QString& path, bool on)
{
    const QString unixPath = wineUnixPath(path);
    if (unixPath.isEmpty())
        return false;
    // Started again every few seconds: on a busy machine Wine has been seen to lose a start.
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        if (!startUnixProgram(QStringLiteral("/usr/bin/chattr"),
                              {on ? QStringLiteral("+i") : QStringLiteral("-i"), unixPath}))
            return false;
        // A start gets 3 seconds to show its effect before the next one. Repeating chattr does no
        // harm, because it sets the flag to the same state.
        QDeadlineTimer attempt(3000);
        while (!attempt.hasExpired()) {
            // One test serves both directions: with on set, success is that writing fails; with on
            // cleared, that it works again.
            if (canWrite(path) != on)
                return true;
            QThread::msleep(20);
        }
    }
    return false;
}
} // namespace

// Windows goes on writing into a folder whose read-only attribute is set; only a file is stopped by it. Under
// Wine both are made unwritable the Linux way.
TUnwritable::TUnwritable(const QString& path) : FPath(path)
{
    // Kept apart from FActive because the destructor must know which of the two means to undo.
    FImmutable = setImmutable(path, true);
    FActive = FImmutable;
    if (FActive)
        return;
    // Nothing has been changed at this point, so the object stays inactive and the destructor has
    // nothing to restore.
    if (QFileInfo(path).isDir()) {
        FWhy = QStringLiteral("a folder's read-only attribute does not stop writing on Windows: ") + path;
        return;
    }
    FActive = QFile::setPermissions(path, QFileDevice::ReadOwner);
    if (!FActive)
        FWhy = QStringLiteral("cannot set the read-only attribute of ") + path;
}

TUnwritable::~TUnwritable()
{
    if (FImmutable)
        setImmutable(FPath, false);
    else if (FActive)
        QFile::setPermissions(FPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

#else

namespace {
// Sets or clears the immutable flag; false when the file system or the process's rights do not allow it.
bool setImmutable(const QString& path, bool on)
{
    // Opened read-only, as an immutable file refuses to be opened for writing even when the flag
    // is about to be cleared. O_NONBLOCK keeps the call from hanging on a pipe.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        // The flags are read, changed in one bit and written back, so the file's other attributes
        // survive.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}
} // namespace

TUnwritable::TUnwritable(const QString& path) : FPath(path)
{
    // Permissions stop a normal user but not root, so the user id decides which means is used.
    if (::geteuid() != 0) {
        // A folder keeps its execute bit, without which the files inside could not be reached;
        // only adding and removing entries is barred.
        const bool folder = QFileInfo(path).isDir();
        FActive = QFile::setPermissions(path, QFileDevice::ReadOwner |
                                                  (folder ? QFileDevice::ExeOwner : QFileDevice::Permissions()));
        if (!FActive)
            FWhy = QStringLiteral("cannot change the permissions of ") + path;
        return;
    }
    FImmutable = setImmutable(path, true);
    FActive = FImmutable;
    if (!FActive)
        FWhy = QStringLiteral("running as root on a file system without the immutable flag: ") + path;
}

TUnwritable::~TUnwritable()
{
    // When neither flag is set the constructor achieved nothing, and nothing is undone.
    if (FImmutable)
        setImmutable(FPath, false);
    else if (FActive)
        QFile::setPermissions(FPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

#endif

// The match is exact, case included: "Sarnix" gives 0.
quint8 deviceTypeOfFolder(const QString& folder)
{
    if (folder == QLatin1String("sarnix"))
        return 1;
    if (folder == QLatin1String("tornel"))
        return 2;
    if (folder == QLatin1String("pelta"))
        return 3;
    if (folder == QLatin1String("korvo"))
        return 4;
    return 0;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush();
}

bool partialInInbox(const QString& dataDir)
{
    QDirIterator it(QDir(dataDir).filePath(QStringLiteral("printouts")), {QStringLiteral("*.part")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (QFileInfo(it.next()).size() > 0)
            return true;
    }
    return false;
}

TCliResult runCli(const QStringList& arguments, const TCliOptions& options)
{
    QProcess process;
    process.setProgram(options.program.isEmpty() ? programPath(QStringLiteral("kasjer-cli")) : options.program);
    process.setArguments(arguments);
    if (!options.workingDirectory.isEmpty())
        process.setWorkingDirectory(options.workingDirectory);
    if (!options.leakCheck) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        process.setProcessEnvironment(env);
    }
    TCliResult result;
    if (!startProgram(process) || !process.waitForFinished(60000))
        return result;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out =
        QString::fromUtf8(process.readAllStandardOutput()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    result.err =
        QString::fromUtf8(process.readAllStandardError()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return result;
}

} // namespace testsupport

QString testsupport::runStatements(const QString& path, const QStringList& statements)
{
    // The inner block ends the lives of the database and query objects before removeDatabase,
    // which warns about a connection still in use.
    const QString name = QStringLiteral("raw statements");
    QString error;
    {
        QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        raw.setDatabaseName(path);
        if (raw.open()) {
            QSqlQuery q(raw);
            for (const QString& statement : statements) {
                // The first failure stops the run. Statements before it keep their effect unless
                // the caller's list opened a transaction.
                if (!q.exec(statement)) {
                    error = statement + QStringLiteral(": ") + q.lastError().text();
                    break;
                }
            }
            q.finish();
            raw.close();
        } else {
            error = raw.lastError().text();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return error;
}

bool testsupport::refuseInserts(const QString& dataDir, bool refuse)
{
    const QString statement = refuse ? QStringLiteral("CREATE TRIGGER refuse_reports BEFORE INSERT ON reports BEGIN "
                                                      "SELECT RAISE(ABORT, 'disk says no'); END")
                                     : QStringLiteral("DROP TRIGGER refuse_reports");
    return runStatements(QDir(dataDir).filePath(QStringLiteral("data.dbs")), {statement}).isEmpty();
}

QSslSocket* testsupport::tlsSocket(QObject* parent, qintptr descriptor, const QSslCertificate& certificate,
                                   const QSslKey& key, QSsl::SslProtocol protocol)
{
    auto* socket = new QSslSocket(parent);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return nullptr;
    }
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setLocalCertificate(certificate);
    ssl.setPrivateKey(key);
    ssl.setProtocol(protocol);
    ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket->setSslConfiguration(ssl);
    return socket;
}

testsupport::TServerThread::TServerThread(QTcpServer* server)
{
    server->moveToThread(&FThread);
    QObject::connect(&FThread, &QThread::finished, server, &QObject::deleteLater);
    FThread.start();
    QMetaObject::invokeMethod(
        server,
        [this, server] {
            FListening = server->listen(QHostAddress::LocalHost, 0);
            FPort = server->serverPort();
        },
        Qt::BlockingQueuedConnection);
}

testsupport::TServerThread::~TServerThread()
{
    FThread.quit();
    FThread.wait();
}

quint16 testsupport::freeTcpPort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

QString testsupport::damageLastPage(const QString& path)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("damage"));
        db.setDatabaseName(path);
        if (!db.open())
            return db.lastError().text();
        QSqlQuery q(db);
        // Rolled back to a plain journal: the file alone holds every page.
        const QStringList statements{
            QStringLiteral("PRAGMA journal_mode = DELETE"),
            QStringLiteral("CREATE TABLE filler (n INTEGER, t TEXT)"),
            QStringLiteral("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 400) "
                           "INSERT INTO filler SELECT n, printf('%0100d', n) FROM c"),
        };
        for (const QString& statement : statements) {
            if (!q.exec(statement))
                return statement + QStringLiteral(": ") + q.lastError().text();
        }
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("damage"));
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return file.errorString();
    const QByteArray header = file.read(18);
    const int pageSize = (quint8(header.at(16)) << 8) | quint8(header.at(17));
    if (pageSize < 512 || file.size() < 3 * pageSize)
        return QStringLiteral("unexpected page size %1 or file size %2").arg(pageSize).arg(file.size());
    file.seek(file.size() - pageSize);
    file.write(QByteArray(pageSize, '\x5a'));
    return QString();
}

#ifndef Q_OS_WIN
namespace testsupport {

TPtyPair::TPtyPair(TOptions options)
{
    termios tio{};
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    tio.c_cflag |= CLOCAL | CREAD;
    char name[256] = {};
    if (::openpty(&FMaster, &FSlave, name, options.raw ? &tio : nullptr, nullptr) != 0)
        return;
    FSlavePath = QString::fromLocal8Bit(name);
    if (options.nonBlocking)
        ::fcntl(FMaster, F_SETFL, ::fcntl(FMaster, F_GETFL) | O_NONBLOCK);
    // Kept from programs the test starts: a copy of the master there would keep the line up after hangUp().
    ::fcntl(FMaster, F_SETFD, FD_CLOEXEC);
    ::fcntl(FSlave, F_SETFD, FD_CLOEXEC);
}

bool TPtyPair::send(const QByteArray& bytes, const std::atomic<bool>* stop) const
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        if (stop && *stop)
            return false;
        const ssize_t n = ::write(FMaster, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd p{FMaster, POLLOUT, 0};
        ::poll(&p, 1, 20);
    }
    return true;
}

int TPtyPair::queued() const
{
    int count = 0;
    ::ioctl(FSlave, FIONREAD, &count);
    return count;
}

bool TPtyPair::waitDrained() const
{
    const QDeadlineTimer deadline(5000);
    while (queued() > 0) {
        if (deadline.hasExpired())
            return false;
        QThread::usleep(500);
    }
    return true;
}

QByteArray TPtyPair::readAvailable(int timeoutMs) const
{
    QByteArray got;
    pollfd p{FMaster, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return got;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(FMaster, buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, n);
    }
    return got;
}

void TPtyPair::closeMaster()
{
    if (FMaster != -1)
        ::close(FMaster);
    FMaster = -1;
}

void TPtyPair::hangUp()
{
    for (int* fd : {&FMaster, &FSlave}) {
        if (*fd != -1)
            ::close(*fd);
        *fd = -1;
    }
}

TListenerRun::TListenerRun(const QStringList& arguments) : FProcess(std::make_unique<QProcess>())
{
    FProcess->start(QDir(qEnvironmentVariable("KASJER_BIN_DIR")).filePath(QStringLiteral("kasjer-cli")),
                    QStringList{QStringLiteral("listen")} + arguments);
}

TListenerRun::~TListenerRun()
{
    if (FProcess->state() != QProcess::NotRunning) {
        FProcess->kill();
        FProcess->waitForFinished(10000);
    }
}

bool TListenerRun::running() const
{
    return FProcess->state() == QProcess::Running;
}

void TListenerRun::signal(int number) const
{
    ::kill(pid_t(FProcess->processId()), number);
}

bool TListenerRun::finish(int msecs)
{
    return FProcess->state() == QProcess::NotRunning || FProcess->waitForFinished(msecs);
}

bool TListenerRun::waitListening(const QString& text, int msecs)
{
    return QTest::qWaitFor([&] { return out().contains(text); }, msecs);
}

bool TListenerRun::stop(int msecs)
{
    signal(SIGTERM);
    return finish(msecs);
}

QString TListenerRun::out()
{
    FOut += QString::fromUtf8(FProcess->readAllStandardOutput());
    return FOut;
}

QString TListenerRun::err()
{
    FErr += QString::fromUtf8(FProcess->readAllStandardError());
    return FErr;
}

QList<int> TListenerRun::storedIds()
{
    static const QRegularExpression line(QStringLiteral("^stored id=(\\d+) mode=(\\S*) currency=(\\S*) amount=(\\S+)$"),
                                         QRegularExpression::MultilineOption);
    QList<int> ids;
    for (auto it = line.globalMatch(out()); it.hasNext();)
        ids << it.next().captured(1).toInt();
    return ids;
}

QStringList TListenerRun::storedLines()
{
    QStringList lines = out().split(u'\n');
    lines.removeIf([](const QString& l) { return !l.startsWith(QStringLiteral("stored ")); });
    return lines;
}

} // namespace testsupport
#endif
