#include "reception/printoutinbox.h"

#include "base/clock.h"
#include "base/datafolder.h"
#include "base/journal.h"
#include "base/oscalls.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QMutexLocker>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

const QString TimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");

// Data and size on the disk before we go on; the directory entry of a new file is made durable with its
// folder (below), once per folder.
bool syncFile(QFile& file)
{
    return file.flush() && syncToDisk(file.handle());
}

// Appends bytes as one write at the end of the file, also while another program appends to it: O_APPEND on
// Unix; on Windows a handle opened for appending only (QFile seeks to the end and then writes, so two writers
// would overwrite each other's lines).
bool appendToFile(const QString& path, const QByteArray& bytes, bool sync, QString& error)
{
#ifdef Q_OS_WIN
    // Append only (no right to write elsewhere in the file), and under a lock of the whole file for the one
    // write: other writers, in this program or another, wait instead of landing on the same end.
    const HANDLE handle = ::CreateFileW(
        reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()), FILE_APPEND_DATA | GENERIC_READ,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = qt_error_string(int(::GetLastError()));
        return false;
    }
    OVERLAPPED whole{};
    if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        error = qt_error_string(int(::GetLastError()));
        ::CloseHandle(handle);
        return false;
    }
    DWORD written = 0;
    bool ok = ::WriteFile(handle, bytes.constData(), DWORD(bytes.size()), &written, nullptr) &&
              written == DWORD(bytes.size());
    if (ok && sync)
        ok = ::FlushFileBuffers(handle);
    if (!ok)
        error = qt_error_string(int(::GetLastError()));
    ::UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &whole);
    ::CloseHandle(handle);
    return ok;
#else
    QFile log(path);
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append) || log.write(bytes) != bytes.size() ||
        !(sync ? syncFile(log) : log.flush())) {
        error = log.errorString();
        return false;
    }
    return true;
#endif
}

void syncFolder(const QString& dir)
{
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd != -1) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(dir);
#endif
}

QString field(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        if (c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            c = QLatin1Char(' ');
    }
    return out;
}

bool isDayFolder(const QString& name)
{
    return QDate::fromString(name, QStringLiteral("yyyy-MM-dd")).isValid();
}

// A rename that never replaces a file (a plain rename would overwrite a printout another program has just
// made under that name): false with taken set when the name is in use.
bool renameNoReplace(const QString& from, const QString& to, bool& taken, QString& error)
{
    taken = false;
#ifdef Q_OS_WIN
    if (::MoveFileExW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(from).utf16()),
                      reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(to).utf16()), MOVEFILE_WRITE_THROUGH))
        return true;
    const DWORD code = ::GetLastError();
    taken = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS;
    error = qt_error_string(int(code));
    return false;
#else
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        taken = errno == EEXIST;
        error = qt_error_string(errno);
        return false;
    }
#endif
    // A file system without that flag: a second name, which a taken one refuses, and then the first goes.
    if (::link(source.constData(), target.constData()) == 0) {
        ::unlink(source.constData());
        return true;
    }
    taken = errno == EEXIST;
    error = qt_error_string(errno);
    if (taken || errno != EPERM)
        return false;
    // Not even hard links: a look first and a plain rename.
    if (QFileInfo::exists(to)) {
        taken = true;
        return false;
    }
    if (::rename(source.constData(), target.constData()) == 0)
        return true;
    error = qt_error_string(errno);
    return false;
#endif
}

} // namespace

TPrintoutInbox::TPrintoutInbox(const QString& dataFolder)
    : FRoot(QDir(dataFolder).filePath(QStringLiteral("printouts")))
{
}

QString TPrintoutInbox::stateName(TPrintoutState state)
{
    switch (state) {
    case TPrintoutState::Pending:
        return QStringLiteral("pending");
    case TPrintoutState::Stored:
        return QStringLiteral("stored");
    case TPrintoutState::Cancelled:
        return QStringLiteral("cancelled");
    case TPrintoutState::Failed:
        return QStringLiteral("failed");
    case TPrintoutState::Ignored:
        return QStringLiteral("ignored");
    case TPrintoutState::Reprint:
        return QStringLiteral("reprint");
    }
    return QString();
}

QString TPrintoutInbox::createFile(QFile& file, const QString& suffix, const QDateTime& now, QIODevice::OpenMode extra)
{
    const QString day = QDir(FRoot).filePath(now.date().toString(QStringLiteral("yyyy-MM-dd")));
    QMutexLocker lock(&FLock);
    if (!QFileInfo::exists(day)) {
        // Another program (or inbox) may make the folder at the same moment: what counts is that it is there.
        if (!makeFolder(day))
            throw std::runtime_error(QStringLiteral("cannot create the folder %1").arg(day).toStdString());
        syncFolder(day);
        syncFolder(FRoot);
        syncFolder(QFileInfo(FRoot).absolutePath());
    }
    const QString stem = now.time().toString(QStringLiteral("HHmmss-zzz"));
    const QString other =
        suffix == QLatin1String(PartialSuffix) ? QStringLiteral(".txt") : QString::fromLatin1(PartialSuffix);
    for (int n = 1; n <= 999; ++n) {
        const QString base = QDir(day).filePath(QStringLiteral("%1-%2").arg(stem).arg(n, 3, 10, QLatin1Char('0')));
        file.setFileName(base + suffix);
        // NewOnly: a second program writing in the same millisecond takes the next number.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly | extra)) {
            // The name with the other suffix is someone else's: a printout, or a partial file that is to become
            // one of this name. Each side makes its file first and looks for the other's after, so at least one
            // of two that meet steps back.
            if (!QFileInfo::exists(base + other))
                return file.fileName();
            file.close();
            QFile::remove(base + suffix);
            continue;
        }
        if (!file.exists())
            break;
    }
    throw std::runtime_error(
        QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString()).toStdString());
}

QByteArray TPrintoutInbox::readPrintout(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()).toStdString());
    const qint64 size = file.size();
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError || bytes.size() != size)
        throw std::runtime_error(QStringLiteral("cannot read %1: %2")
                                     .arg(path, file.error() != QFileDevice::NoError
                                                    ? file.errorString()
                                                    : QStringLiteral("%1 of %2 bytes read").arg(bytes.size()).arg(size))
                                     .toStdString());
    return bytes;
}

QString TPrintoutInbox::receive(const QByteArray& bytes, const QString& source)
{
    const qint64 sequence = nextSequence();
    QFile file;
    const QString path = createFile(file, QStringLiteral(".txt"), TClock::now());
    if (file.write(bytes) != bytes.size() || !syncFile(file)) {
        const QString reason = file.errorString();
        file.close();
        QFile::remove(path);
        throw std::runtime_error(QStringLiteral("cannot write %1: %2").arg(path, reason).toStdString());
    }
    file.close();
    // Not flushed on its own: lost in a crash, the printout still counts as pending (only its source would be
    // unknown), and the outcome line that follows is flushed with it.
    append(path, QStringLiteral("received"), {field(source), QString::number(sequence)}, false);
    return path;
}

qint64 TPrintoutInbox::nextSequence()
{
    // Under a lock of its own: two programs receiving at once take two numbers.
    if (!makeFolder(FRoot))
        return 0;
    QLockFile lock(QDir(FRoot).filePath(QLatin1String(SequenceFileName) + QStringLiteral(".lock")));
    lock.setStaleLockTime(5000);
    if (!lock.tryLock(5000))
        return 0;
    QFile file(QDir(FRoot).filePath(QLatin1String(SequenceFileName)));
    qint64 last = 0;
    if (file.open(QIODevice::ReadOnly)) {
        last = file.readAll().trimmed().toLongLong();
        file.close();
    }
    const QByteArray next = QByteArray::number(last + 1);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(next) != next.size() || !file.flush())
        return 0;
    return last + 1;
}

QString TPrintoutInbox::completePartial(const QString& partPath)
{
    const QFileInfo part(partPath);
    const QDir day = part.absoluteDir();
    // "HHmmss-zzz-NNN": its own name, or when a printout has that already, a free number of the same moment.
    const QString own = part.completeBaseName();
    QMutexLocker lock(&FLock);
    QString error;
    for (int n = 0; n <= 999; ++n) {
        const QString name = n == 0 ? own : QStringLiteral("%1-%2").arg(own.left(10)).arg(n, 3, 10, QLatin1Char('0'));
        if (n > 0 && (name == own || QFileInfo::exists(day.filePath(name + QLatin1String(PartialSuffix)))))
            continue;
        const QString target = day.filePath(name + QStringLiteral(".txt"));
        bool taken = false;
        if (renameNoReplace(part.absoluteFilePath(), target, taken, error)) {
            syncFolder(day.absolutePath());
            return target;
        }
        if (!taken)
            break;
    }
    throw std::runtime_error(QStringLiteral("cannot rename %1: %2").arg(partPath, error).toStdString());
}

// Written as the bytes come (no buffer of its own, so a killed program leaves them with the system), synced
// when the reader asks: at the end marker and soon after the first unsynced byte.
class TPrintoutInbox::TLineSink : public TPrintoutSink
{
public:
    explicit TLineSink(TPrintoutInbox& inbox) : FInbox(inbox) {}
    ~TLineSink() override
    {
        if (FFile.isOpen()) {
            syncFile(FFile);
            FFile.close();
        }
    }
    TLineSink(const TLineSink&) = delete;
    TLineSink& operator=(const TLineSink&) = delete;

    void append(const QByteArray& bytes) override
    {
        if (!FFile.isOpen()) {
            FSequence = FInbox.nextSequence();
            FInbox.createFile(FFile, QString::fromLatin1(PartialSuffix), TClock::now(), QIODevice::Unbuffered);
        }
        if (FFile.write(bytes) != bytes.size())
            fail(QStringLiteral("cannot write %1: %2").arg(FFile.fileName(), FFile.errorString()));
    }

    void sync() override
    {
        if (!FFile.isOpen())
            return;
        if (!syncFile(FFile))
            fail(QStringLiteral("cannot write %1: %2").arg(FFile.fileName(), FFile.errorString()));
        // A folder removed under an open file takes the name with it: what is written after would be lost with
        // the descriptor.
        if (!QFileInfo::exists(FFile.fileName()))
            fail(QStringLiteral("%1 was removed while it was written").arg(FFile.fileName()));
    }

    QString finish(const QString& failure) override { return finishAt(-1, failure); }

    QString finishAt(qint64 length, const QString& failure) override
    {
        if (!FFile.isOpen())
            return QString();
        if (length >= 0 && length < FFile.size() && !FFile.resize(length))
            fail(QStringLiteral("cannot write %1: %2").arg(FFile.fileName(), FFile.errorString()));
        if (!syncFile(FFile))
            fail(QStringLiteral("cannot write %1: %2").arg(FFile.fileName(), FFile.errorString()));
        const QString part = FFile.fileName();
        FFile.close();
        // What became of it is written before it becomes a printout of the inbox: killed in between, it is a
        // partial file still, or a printout that is failed already, never a pending head.
        const QString own = TPrintoutInbox::printoutOfPartial(part);
        FInbox.recordEnd(own, failure, FSequence);
        QString path;
        try {
            path = FInbox.completePartial(part);
        } catch (...) {
            QFile::remove(part);
            throw;
        }
        if (path != own)
            FInbox.recordEnd(path, failure, FSequence);
        return path;
    }

private:
    [[noreturn]] void fail(const QString& message)
    {
        const QString path = FFile.fileName();
        FFile.close();
        QFile::remove(path);
        throw std::runtime_error(message.toStdString());
    }

    TPrintoutInbox& FInbox;
    QFile FFile;
    qint64 FSequence = 0;
};

std::unique_ptr<TPrintoutSink> TPrintoutInbox::lineSink()
{
    return std::make_unique<TLineSink>(*this);
}

int TPrintoutInbox::recoverPartials()
{
    const QString where = QStringLiteral("TPrintoutInbox.recoverPartials");
    int kept = 0;
    const QDir root(FRoot);
    const QStringList days = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& dayName : days) {
        if (!isDayFolder(dayName))
            continue;
        const QDir day(root.filePath(dayName));
        const QStringList parts =
            day.entryList({QLatin1Char('*') + QLatin1String(PartialSuffix)}, QDir::Files, QDir::Name);
        for (const QString& name : parts) {
            const QFileInfo part(day.filePath(name));
            // Opened for a printout that never sent a byte: nothing to keep.
            if (part.size() == 0) {
                QFile::remove(part.absoluteFilePath());
                continue;
            }
            // Its last byte came when it was last written.
            const QDateTime lastByte = part.lastModified();
            // Failed before the rename: a kill in between leaves a partial file or a failed printout.
            const QString own = printoutOfPartial(part.absoluteFilePath());
            QString path;
            const qint64 sequence = nextSequence();
            try {
                recordEnd(own, QString::fromUtf8(IncompleteReason), sequence, lastByte);
                path = completePartial(part.absoluteFilePath());
                if (path != own)
                    recordEnd(path, QString::fromUtf8(IncompleteReason), sequence, lastByte);
            } catch (const std::exception& e) {
                AddToLog(TLogLevel::Error, where,
                         QStringLiteral("incomplete printout not kept: ") + QString::fromUtf8(e.what()));
                continue;
            }
            AddToLog(TLogLevel::Warning, where,
                     QStringLiteral("%1 bytes of a printout that did not end before the program stopped are kept as "
                                    "a failed printout: %2")
                         .arg(QString::number(part.size()), path));
            ++kept;
        }
    }
    return kept;
}

QString TPrintoutInbox::printoutOfPartial(const QString& partPath)
{
    const QFileInfo part(partPath);
    return part.absoluteDir().filePath(part.completeBaseName() + QStringLiteral(".txt"));
}

void TPrintoutInbox::recordEnd(const QString& path, const QString& failure, qint64 sequence, const QDateTime& at)
{
    append(path, QStringLiteral("received"), {QString::fromLatin1(LineSource), QString::number(sequence)}, false, at);
    if (!failure.isEmpty() && !append(path, QStringLiteral("failed"), {failure}, true, at))
        throw std::runtime_error(
            QStringLiteral("cannot record %1 as failed, it stays a partial file").arg(path).toStdString());
}

bool TPrintoutInbox::append(const QString& path, const QString& event, const QStringList& fields, bool sync,
                            const QDateTime& at) const
{
    const QFileInfo info(path);
    QString line = (at.isValid() ? at : TClock::now()).toString(TimeFormat) + QLatin1Char('\t') + info.fileName() +
                   QLatin1Char('\t') + event;
    for (const QString& f : fields)
        line += QLatin1Char('\t') + field(f);
    line += QLatin1Char('\n');
    const QByteArray bytes = line.toUtf8();

    QMutexLocker lock(&FLock);
    const QString logPath = QDir(info.absolutePath()).filePath(QString::fromLatin1(StateFileName));
    const bool existed = QFile::exists(logPath);
    QString error;
    if (!appendToFile(logPath, bytes, sync, error)) {
        AddToLog(TLogLevel::Error, QStringLiteral("TPrintoutInbox.append"),
                 QStringLiteral("cannot record \"%1\" for %2: %3").arg(event, path, error));
        return false;
    }
    if (!existed)
        syncFolder(info.absolutePath());
    return true;
}

bool TPrintoutInbox::markStored(const QString& path, int reportId, bool recordedElsewhere)
{
    return append(path, QStringLiteral("stored"), {QString::number(reportId)}, !recordedElsewhere);
}

void TPrintoutInbox::setReportTimeLookup(std::function<QDateTime(qint32)> lookup)
{
    QMutexLocker lock(&FCheckLock);
    FReportTimeLookup = std::move(lookup);
    FConfirmed.clear();
}

void TPrintoutInbox::setStoredLookup(std::function<qint32(const QString&)> lookup)
{
    FStoredLookup = std::move(lookup);
    QMutexLocker lock(&FCheckLock);
    FConfirmed.clear();
}

QString TPrintoutInbox::nameOf(const QString& path)
{
    const QFileInfo info(path);
    return info.absoluteDir().dirName() + QLatin1Char('/') + info.fileName();
}

void TPrintoutInbox::reportOnce(const TInboxPrintout& printout, const QString& text) const
{
    {
        QMutexLocker lock(&FCheckLock);
        if (FReported.contains(printout.name))
            return;
        FReported.insert(printout.name);
    }
    AddToLog(TLogLevel::Error, QStringLiteral("TPrintoutInbox.resolve"), printout.path + QStringLiteral(": ") + text);
}

void TPrintoutInbox::checkStored(TInboxPrintout& p) const
{
    {
        QMutexLocker lock(&FCheckLock);
        const auto known = FConfirmed.constFind(p.name);
        if (known != FConfirmed.constEnd() && known.value() == p.reportId)
            return;
    }
    qint32 id = 0;
    try {
        id = FStoredLookup(p.name);
    } catch (const std::exception& e) {
        // Stored is not taken up again whatever the answer: the state file's number stands until the
        // database can be asked.
        reportOnce(p, QStringLiteral("cannot check against the database that it is stored as report %1: %2")
                          .arg(p.reportId)
                          .arg(QString::fromUtf8(e.what())));
        return;
    }
    if (id == p.reportId) {
        QMutexLocker lock(&FCheckLock);
        FConfirmed.insert(p.name, id);
        return;
    }
    if (id > 0) {
        // The link is written in the count's own transaction: in this database, that count is the printout's.
        reportOnce(p, QStringLiteral("the state file says stored as report %1, the database links it to report %2")
                          .arg(p.reportId)
                          .arg(id));
        p.reportId = id;
        return;
    }
    if (FReportTimeLookup && p.at.isValid()) {
        // Stored before the database kept links: the state file's report is the one stored at that moment.
        QDateTime storedAt;
        try {
            storedAt = FReportTimeLookup(p.reportId);
        } catch (const std::exception&) {
            storedAt = QDateTime();
        }
        if (storedAt.isValid() && qAbs(storedAt.secsTo(p.at)) <= 120) {
            QMutexLocker lock(&FCheckLock);
            FConfirmed.insert(p.name, p.reportId);
            return;
        }
    }
    // Never taken up by itself: its count may be in the database under another record, or it was stored
    // before the database kept links.
    p.state = TPrintoutState::Failed;
    p.reason = QStringLiteral("stored as report %1, which the database no longer links to this printout (restored "
                              "from an older copy?); check the reports and, if its count is missing, store it again "
                              "with kasjer-cli import")
                   .arg(p.reportId);
    p.reportId = 0;
    reportOnce(p, p.reason);
}

void TPrintoutInbox::resolve(QList<TInboxPrintout>& printouts) const
{
    if (!FStoredLookup)
        return;
    for (TInboxPrintout& p : printouts) {
        if (p.state == TPrintoutState::Stored) {
            checkStored(p);
            continue;
        }
        if (p.state != TPrintoutState::Pending)
            continue;
        qint32 id = 0;
        try {
            id = FStoredLookup(p.name);
        } catch (const std::exception& e) {
            // Taken up again it might be stored twice: it waits, shown as failed with the reason, until the
            // database answers.
            p.state = TPrintoutState::Failed;
            p.reason =
                QStringLiteral("cannot tell from the database whether it was stored: ") + QString::fromUtf8(e.what());
            AddToLog(TLogLevel::Error, QStringLiteral("TPrintoutInbox.resolve"),
                     p.path + QStringLiteral(": ") + p.reason);
            continue;
        }
        if (id <= 0)
            continue;
        p.state = TPrintoutState::Stored;
        p.reportId = id;
        p.reason.clear();
        // The line the crash took: written now, so other readers of the folder see it too.
        append(p.path, QStringLiteral("stored"), {QString::number(id)});
    }
}

QString TPrintoutInbox::cancelMarkOf(const QString& path)
{
    const QFileInfo info(path);
    return info.absoluteDir().filePath(info.completeBaseName() + QLatin1String(CancelSuffix));
}

bool TPrintoutInbox::markCancelled(const QString& path, const QString& by)
{
    // A file of its own besides the line: a state file cut short or overwritten must not make a count the
    // operator turned down pending again.
    QFile mark(cancelMarkOf(path));
    const QByteArray who = by.toUtf8();
    const bool marked =
        mark.open(QIODevice::WriteOnly | QIODevice::Truncate) && mark.write(who) == who.size() && syncFile(mark);
    if (!marked)
        AddToLog(TLogLevel::Error, QStringLiteral("TPrintoutInbox.append"),
                 QStringLiteral("cannot mark %1 as cancelled: %2").arg(path, mark.errorString()));
    mark.close();
    return append(path, QStringLiteral("cancelled"), {by}) && marked;
}

void TPrintoutInbox::reopened(const QString& path)
{
    QFile::remove(cancelMarkOf(path));
}

bool TPrintoutInbox::markFailed(const QString& path, const QString& reason)
{
    return append(path, QStringLiteral("failed"), {reason});
}

bool TPrintoutInbox::markPending(const QString& path, const QString& reason)
{
    return append(path, QStringLiteral("pending"), {reason});
}

bool TPrintoutInbox::markIgnored(const QString& path, const QString& reason)
{
    return append(path, QStringLiteral("ignored"), reason.isEmpty() ? QStringList() : QStringList{reason});
}

QString TPrintoutInbox::reprintReason(int reportId)
{
    return QStringLiteral("reprint of report %1").arg(reportId);
}

bool TPrintoutInbox::markReprint(const QString& path, int reportId)
{
    return append(path, QStringLiteral("reprint"), {QString::number(reportId)});
}

bool TPrintoutInbox::holds(const QString& path) const
{
    const QString dir = QFileInfo(path).absoluteDir().absolutePath();
    return QFileInfo(dir).absolutePath() == QDir(FRoot).absolutePath() && isDayFolder(QFileInfo(dir).fileName());
}

namespace {

// One day folder: its printout files and what its state file says of them.
QList<TInboxPrintout> readDay(const QString& dayPath)
{
    const QDir day(dayPath);
    QHash<QString, TInboxPrintout> byName;
    QStringList order;
    const QStringList files = day.entryList({QStringLiteral("*.txt")}, QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : files) {
        TInboxPrintout p;
        p.path = day.filePath(name);
        p.name = day.dirName() + QLatin1Char('/') + name;
        // Until the state file says otherwise: received at the time its name carries.
        p.received = QDateTime(QDate::fromString(day.dirName(), QStringLiteral("yyyy-MM-dd")),
                               QTime::fromString(name.left(10), QStringLiteral("HHmmss-zzz")));
        byName.insert(name, p);
        order << name;
    }

    QFile log(day.filePath(QString::fromLatin1(TPrintoutInbox::StateFileName)));
    QByteArray logBytes;
    QString unreadable;
    if (log.open(QIODevice::ReadOnly)) {
        const qint64 size = log.size();
        logBytes = log.readAll();
        if (log.error() != QFileDevice::NoError || logBytes.size() < size)
            unreadable = log.errorString();
    } else if (log.exists()) {
        unreadable = log.errorString();
    }
    if (!unreadable.isEmpty()) {
        // Read as pending, a printout stored or cancelled would be taken up again: none is, until the state
        // file can be read.
        AddToLog(TLogLevel::Error, QStringLiteral("TPrintoutInbox.list"),
                 QStringLiteral("cannot read %1: %2").arg(log.fileName(), unreadable));
        QList<TInboxPrintout> result;
        for (const QString& name : std::as_const(order)) {
            TInboxPrintout p = byName.value(name);
            p.state = TPrintoutState::Failed;
            p.reason = QStringLiteral("cannot read the state file %1: %2").arg(log.fileName(), unreadable);
            result << p;
        }
        return result;
    }
    {
        const QList<QByteArray> lines = logBytes.split('\n');
        for (const QByteArray& raw : lines) {
            const QStringList f = QString::fromUtf8(raw).split(QLatin1Char('\t'));
            if (f.size() < 3)
                continue;
            const auto it = byName.find(f.at(1));
            if (it == byName.end())
                continue;
            TInboxPrintout& p = it.value();
            const QDateTime at = QDateTime::fromString(f.at(0), TimeFormat);
            const QString event = f.at(2);
            const QString arg = f.size() > 3 ? f.at(3) : QString();
            if (event == QLatin1String("received")) {
                p.received = at;
                p.source = arg;
                p.sequence = f.size() > 4 ? f.at(4).toLongLong() : 0;
                continue;
            }
            p.at = at;
            if (event == QLatin1String("stored")) {
                p.state = TPrintoutState::Stored;
                p.reportId = arg.toInt();
                p.reason.clear();
            } else if (event == QLatin1String("cancelled")) {
                p.state = TPrintoutState::Cancelled;
                p.by = arg;
                p.reason.clear();
            } else if (event == QLatin1String("failed")) {
                p.state = TPrintoutState::Failed;
                p.reason = arg;
            } else if (event == QLatin1String("pending")) {
                p.state = TPrintoutState::Pending;
                p.reason = arg;
            } else if (event == QLatin1String("ignored")) {
                p.state = TPrintoutState::Ignored;
                p.reason = arg;
            } else if (event == QLatin1String("reprint")) {
                p.state = TPrintoutState::Reprint;
                p.reportId = arg.toInt();
                p.reason = TPrintoutInbox::reprintReason(p.reportId);
            }
        }
    }
    QList<TInboxPrintout> result;
    result.reserve(order.size());
    for (const QString& name : std::as_const(order)) {
        TInboxPrintout p = byName.value(name);
        // Cancelled whatever the state file has kept of it.
        if (p.state == TPrintoutState::Pending) {
            QFile mark(TPrintoutInbox::cancelMarkOf(p.path));
            if (mark.open(QIODevice::ReadOnly)) {
                p.state = TPrintoutState::Cancelled;
                p.by = QString::fromUtf8(mark.readAll());
                p.reason.clear();
            }
        }
        result << p;
    }
    return result;
}

} // namespace

TInboxPrintout TPrintoutInbox::find(const QString& path) const
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QList<TInboxPrintout> day = readDay(QFileInfo(absolute).absolutePath());
    resolve(day);
    for (const TInboxPrintout& p : day) {
        if (p.path == absolute)
            return p;
    }
    TInboxPrintout none;
    none.path = absolute;
    return none;
}

QList<TInboxPrintout> TPrintoutInbox::list(bool pendingOnly) const
{
    QList<TInboxPrintout> all;
    const QDir root(FRoot);
    const QStringList days = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& day : days) {
        if (!isDayFolder(day))
            continue;
        QList<TInboxPrintout> printouts = readDay(root.filePath(day));
        resolve(printouts);
        for (const TInboxPrintout& p : std::as_const(printouts)) {
            if (!pendingOnly || p.state == TPrintoutState::Pending)
                all << p;
        }
    }
    // In the order they came: the inbox's own count, which no clock set back or midnight can turn. A printout
    // without one (received before the count was kept, or its state line lost in a crash) goes by its time
    // among them.
    const auto byTime = [](const TInboxPrintout& a, const TInboxPrintout& b) {
        return a.received.isValid() && b.received.isValid() && a.received != b.received ? a.received < b.received
                                                                                        : a.name < b.name;
    };
    QList<TInboxPrintout> counted;
    QList<TInboxPrintout> uncounted;
    for (const TInboxPrintout& p : std::as_const(all))
        (p.sequence > 0 ? counted : uncounted) << p;
    std::stable_sort(counted.begin(), counted.end(), [&byTime](const TInboxPrintout& a, const TInboxPrintout& b) {
        return a.sequence != b.sequence ? a.sequence < b.sequence : byTime(a, b);
    });
    std::stable_sort(uncounted.begin(), uncounted.end(), byTime);
    all.clear();
    auto c = counted.cbegin();
    auto u = uncounted.cbegin();
    while (c != counted.cend() || u != uncounted.cend()) {
        if (u == uncounted.cend() || (c != counted.cend() && !byTime(*u, *c)))
            all << *c++;
        else
            all << *u++;
    }
    return all;
}

QString TPrintoutInbox::fileOfReport(int reportId) const
{
    if (reportId <= 0)
        return QString();
    // Newest day first: the report dialog asks for recent counts, and a year of day folders need not be read.
    const QDir root(FRoot);
    const QStringList days = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::Reversed);
    for (const QString& day : days) {
        if (!isDayFolder(day))
            continue;
        // Only the printouts that may turn out to be the report's are checked against the database.
        QList<TInboxPrintout> printouts;
        for (const TInboxPrintout& p : readDay(root.filePath(day))) {
            if (p.state == TPrintoutState::Pending || (p.state == TPrintoutState::Stored && p.reportId == reportId))
                printouts << p;
        }
        resolve(printouts);
        // A report stored again from a later printout (import --again) points at the newest.
        for (auto it = printouts.crbegin(); it != printouts.crend(); ++it) {
            if (it->state == TPrintoutState::Stored && it->reportId == reportId)
                return it->path;
        }
    }
    return QString();
}

QString TPrintoutInbox::digestOf(const QByteArray& bytes, const QByteArray& endMarker)
{
    QByteArray text = bytes;
    text.replace("\r\n", "\n");
    text.replace('\r', '\n');
    QByteArray marker = endMarker;
    marker.replace("\r\n", "\n");
    marker.replace('\r', '\n');
    const auto trimEnd = [&text] {
        while (!text.isEmpty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t' ||
                                   text.back() == '\f' || text.back() == '\0'))
            text.chop(1);
    };
    trimEnd();
    marker = marker.trimmed();
    if (!marker.isEmpty() && text.endsWith(marker)) {
        text.chop(marker.size());
        trimEnd();
    }
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}
