#include "testsupport.h"

#include "base/codepage.h"
#include "base/journal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTime>

#include <stdexcept>

#ifdef Q_OS_WIN
#include <QDeadlineTimer>
#include <QThread>

#include <cstring>
#include <string>

#include <windows.h>
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace testsupport {

QString dataPath(const QString& relative)
{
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
    return QDir(qEnvironmentVariable("KASJER_BIN_DIR")).filePath(name + suffix);
}

bool startProgram(QProcess& process)
{
    for (int attempt = 1;; ++attempt) {
        process.start();
        if (process.waitForStarted(30000))
            return true;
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
    const QString unixPdf = wineUnixPath(pdf);
    if (unixPdf.isEmpty())
        return QString();
    QString command = QStringLiteral("pdftotext");
    for (const QString& o : options)
        command += QLatin1Char(' ') + o;
    // Each start writes a part of its own ($$), so a start made again cannot mix with a slow first one.
    command += QStringLiteral(" '%1' \"%1.part$$\" && mv \"%1.part$$\" '%1.txt'").arg(unixPdf);
    QFile::remove(text);
    // Wine cannot wait for a Linux program and has been seen to lose a start on a busy machine: one that left
    // no text after a while is made again.
    for (int attempt = 0; attempt < 3 && !QFile::exists(text); ++attempt) {
        if (!startUnixProgram(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command}))
            return QString();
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
    p.start(QStringLiteral("pdftotext"), options + QStringList{pdf, QStringLiteral("-")});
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
    const QTime at(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    QString later = printout;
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
    return f.open(QIODevice::ReadOnly) ? QStringDecoder(QStringDecoder::Utf16LE).decode(f.readAll()) : QString();
}

QStringList journalEntries()
{
    QStringList lines;
    const QStringList raw = journalText().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    for (const QString& line : raw)
        lines.append(line.mid(line.indexOf(QLatin1Char(']')) + 1));
    return lines;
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
    if (actual.type() != expected.type())
        return path + QStringLiteral(": got ") + show(actual) + QStringLiteral(", expected ") + show(expected);
    if (expected.isObject()) {
        const QJsonObject a = actual.toObject();
        const QJsonObject e = expected.toObject();
        for (auto it = e.begin(); it != e.end(); ++it) {
            if (!a.contains(it.key()))
                return path + QLatin1Char('.') + it.key() + QStringLiteral(": missing");
            const QString d = jsonDifference(a.value(it.key()), it.value(), path + QLatin1Char('.') + it.key());
            if (!d.isEmpty())
                return d;
        }
        for (auto it = a.begin(); it != a.end(); ++it)
            if (!e.contains(it.key()))
                return path + QLatin1Char('.') + it.key() + QStringLiteral(": unexpected ") + show(it.value());
        return {};
    }
    if (expected.isArray()) {
        const QJsonArray a = actual.toArray();
        const QJsonArray e = expected.toArray();
        if (a.size() != e.size())
            return path + QStringLiteral(": %1 elements, expected %2").arg(a.size()).arg(e.size());
        for (qsizetype i = 0; i < e.size(); ++i) {
            const QString d = jsonDifference(a.at(i), e.at(i), path + QStringLiteral("[%1]").arg(i));
            if (!d.isEmpty())
                return d;
        }
        return {};
    }
    if (actual != expected)
        return path + QStringLiteral(": got ") + show(actual) + QStringLiteral(", expected ") + show(expected);
    return {};
}

#ifdef Q_OS_WIN

// Under Wine every Windows file is a Linux file: its Linux path, empty on Windows itself.
QString wineUnixPath(const QString& path)
{
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    const FARPROC proc = kernel ? ::GetProcAddress(kernel, "wine_get_unix_file_name") : nullptr;
    if (!proc)
        return {};
    using TUnixName = char* (*)(const wchar_t*);
    TUnixName unixName = nullptr;
    std::memcpy(&unixName, &proc, sizeof unixName);
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    char* name = unixName(native.c_str());
    if (!name)
        return {};
    const QString result = QString::fromUtf8(name);
    ::HeapFree(::GetProcessHeap(), 0, name);
    return result;
}

bool startUnixProgram(const QString& program, const QStringList& arguments)
{
    QString line = program;
    for (const QString& a : arguments)
        line += QStringLiteral(" \"") + a + QLatin1Char('"');
    std::wstring commandLine = line.toStdWString();
    const std::wstring path =
        QString(QStringLiteral("Z:") + QString(program).replace(QLatin1Char('/'), QLatin1Char('\\'))).toStdWString();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process))
        return false;
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return true;
}

namespace {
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
        QDeadlineTimer attempt(3000);
        while (!attempt.hasExpired()) {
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
    FImmutable = setImmutable(path, true);
    FActive = FImmutable;
    if (FActive)
        return;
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
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}
} // namespace

TUnwritable::TUnwritable(const QString& path) : FPath(path)
{
    if (::geteuid() != 0) {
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
    if (FImmutable)
        setImmutable(FPath, false);
    else if (FActive)
        QFile::setPermissions(FPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

#endif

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

} // namespace testsupport

QString testsupport::runStatements(const QString& path, const QStringList& statements)
{
    const QString name = QStringLiteral("raw statements");
    QString error;
    {
        QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        raw.setDatabaseName(path);
        if (raw.open()) {
            QSqlQuery q(raw);
            for (const QString& statement : statements) {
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
