/*
 * Appends log lines to a dated UTF-16 file and limits how large it may grow. AddToLog() and
 * AddToLogFmt() check that the journal is open, build the text and pass it through writeEntry() to
 * writeLine(), which times Begin and End pairs, applies the limits and syncs warnings and errors
 * to disk. All state sits in one JournalState behind its lock; writeLine() and writeRaw() expect
 * that lock held, so code inside it must not call the public functions. Lines logged before
 * TJournal::open() or after close() are dropped.
 */
#include "base/journal.h"

#include "base/datafolder.h"
#include "base/oscalls.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSysInfo>
#include <QVector>

#include <limits>
#include <memory>
#include <stdexcept>

namespace {

// The single state of the process, shared by all threads; its fields are read and changed with
// lock held.
struct JournalState
{
    QMutex lock;
    std::unique_ptr<QFile> file;
    QString fileName;
    // A stack of start times, one for the whole process: an End line closes the latest Begin,
    // whichever thread wrote it.
    QVector<qint64> beginTicks;
    QElapsedTimer ticks;
    int diskSyncs = 0;
    // The size of today's file, and how far it may grow: a source of warnings gone wild (a client sending
    // garbage for hours) must not fill the disk the counts are stored on.
    qint64 size = 0;
    qint64 cap = TJournal::DefaultDailyCap;
    // Past three quarters of the cap only warnings and errors; past the cap only errors.
    bool overShare = false;
    // Both flags make their notice appear once per open(). They are set before the notice is
    // written.
    bool overCap = false;
    qint64 leftOut = 0;
};

JournalState& journal()
{
    static JournalState state;
    return state;
}

// Keeps an entry on one line, so that text from outside cannot start a line that looks like an
// entry of its own. Pairs go first: a CR LF becomes one space, not two.
QString foldLineBreaks(QString text)
{
    text.replace(QStringLiteral("\n\r"), QStringLiteral(" "));
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

// Rounds to the nearest second: 1499 ms gives 00:00:01 and 1500 ms gives 00:00:02. Hours are not
// wrapped at 24.
QString elapsedText(qint64 ms)
{
    const qint64 s = (ms + 500) / 1000;
    return QString::asprintf("%2.2lld:%2.2lld:%2.2lld", s / 3600, (s / 60) % 60, s % 60);
}

// Declared ahead because writeRaw() and writeLine() call each other.
void writeLine(JournalState& j, TLogLevel level, const QString& text);

// Whole units, rounded down: 1536 KiB reads as 1 MiB.
QString sizeText(qint64 bytes)
{
    return bytes >= 1024 * 1024 ? QStringLiteral("%1 MiB").arg(bytes / (1024 * 1024))
                                : QStringLiteral("%1 KiB").arg(bytes / 1024);
}

// One line past the cap (the notice that the cap is reached, the count of lines left out at close).
void writeRaw(JournalState& j, TLogLevel level, const QString& text)
{
    const qint64 cap = j.cap;
    // With the largest possible cap the size checks in writeLine() pass, so the notice goes out
    // and the two functions do not call each other again. The caller's lock keeps other threads
    // from seeing this value.
    j.cap = std::numeric_limits<qint64>::max();
    writeLine(j, level, text);
    j.cap = cap;
}

// Caller holds the journal lock.
void writeLine(JournalState& j, TLogLevel level, const QString& text)
{
    if (!j.file)
        return;
    QString message = text;
    // Begin and End are matched before the size checks, so a line left out below does not put the
    // stack out of step.
    if (level == TLogLevel::Begin) {
        j.beginTicks.push_back(j.ticks.elapsed());
    } else if (level == TLogLevel::End) {
        // An End without a Begin counts as started now and shows 00:00:00.
        const qint64 started = j.beginTicks.isEmpty() ? j.ticks.elapsed() : j.beginTicks.takeLast();
        const QString elapsed = QStringLiteral("Elapsed time: ") + elapsedText(j.ticks.elapsed() - started);
        message = message.isEmpty() ? elapsed : message + QStringLiteral(" - ") + elapsed;
    }
    const QString line = QStringLiteral("[%1][%2] %3\r\n")
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                  logLevelName(level), foldLineBreaks(message));
    // UTF-16 with the low byte first, whatever the byte order of the machine; no byte order mark
    // is written.
    QByteArray bytes;
    bytes.reserve(line.size() * 2);
    for (const QChar c : line) {
        const char16_t u = c.unicode();
        bytes.append(static_cast<char>(u & 0xFF));
        bytes.append(static_cast<char>(u >> 8));
    }
    // The last quarter is kept for warnings and errors: lines that anyone on the network can cause at will
    // (a connection, a request) are Information, and however many come they leave room for what the desk
    // itself has to say (a wrong password, an alert, a delivery that waits).
    const qint64 share = j.cap - j.cap / 4;
    // With a cap of 1000 bytes the share is 750: at size 740 a 20-byte Information line is left
    // out, while a Warning of that length is still written.
    if (level != TLogLevel::Warning && level != TLogLevel::Error && j.size + bytes.size() > share) {
        if (!j.overShare) {
            j.overShare = true;
            writeRaw(j, TLogLevel::Warning,
                     QStringLiteral("TJournal - today's journal reached %1 of its cap of %2: until tomorrow only "
                                    "warnings and errors are written")
                         .arg(sizeText(share), sizeText(j.cap)));
        }
        // close() reports this count.
        ++j.leftOut;
        return;
    }
    if (j.size + bytes.size() > j.cap) {
        if (!j.overCap) {
            j.overCap = true;
            writeRaw(j, TLogLevel::Warning,
                     QStringLiteral("TJournal - today's journal reached its cap of %1: until tomorrow only errors "
                                    "are written, up to %2 more")
                         .arg(sizeText(j.cap), sizeText(j.cap / 8)));
        }
        // Errors get an eighth on top: with a cap of 800 they are written up to 900 bytes, then
        // left out as well. A notice written just above already counts in j.size.
        if (level != TLogLevel::Error || j.size + bytes.size() > j.cap + j.cap / 8) {
            ++j.leftOut;
            return;
        }
    }
    j.file->write(bytes);
    j.size += bytes.size();
    // Hands QFile's own buffer to the system; without this the sync below would miss the line.
    j.file->flush();
    // A warning or an error is often the last thing said before a crash or a power cut: it must be on the
    // disk, not in the system's cache, when the call returns.
    if (level == TLogLevel::Warning || level == TLogLevel::Error) {
        // Counts just the syncs that succeeded.
        if (syncToDisk(j.file->handle()))
            ++j.diskSyncs;
    }
}

void writeEntry(TLogLevel level, const QString& text)
{
    JournalState& j = journal();
    QMutexLocker lock(&j.lock);
    writeLine(j, level, text);
}

// The answer can be out of date once the lock is released. That does no harm, as writeLine()
// checks the file again under the lock; this check merely spares the work of building a line.
bool journalOpen()
{
    JournalState& j = journal();
    QMutexLocker lock(&j.lock);
    return j.file != nullptr;
}

QString argToString(const QVariant& v)
{
    return v.toString();
}

} // namespace

// Each name is padded to seven characters, so that the message texts line up in one column.
QString logLevelName(TLogLevel level)
{
    switch (level) {
    case TLogLevel::Start:
        return QStringLiteral("Start  ");
    case TLogLevel::System:
        return QStringLiteral("System ");
    case TLogLevel::Begin:
        return QStringLiteral("Begin  ");
    case TLogLevel::End:
        return QStringLiteral("End    ");
    case TLogLevel::Information:
        return QStringLiteral("Info   ");
    case TLogLevel::Warning:
        return QStringLiteral("Warning");
    case TLogLevel::Error:
        return QStringLiteral("Error  ");
    case TLogLevel::Data:
        return QStringLiteral("Data   ");
    case TLogLevel::Action:
        return QStringLiteral("Action ");
    case TLogLevel::Debug:
        return QStringLiteral("DEBUG  ");
    }
    return QStringLiteral("       ");
}

// Looks for the file at each call, so creating or deleting the marker takes effect while the
// program runs.
bool IsDebugEnabled()
{
    return QFileInfo::exists(TDataFolder::debugMarkerPath());
}

void AddToLog(TLogLevel level, const QString& where, const QString& message)
{
    try {
        if (!journalOpen())
            return;
        if (level == TLogLevel::Debug && !IsDebugEnabled())
            return;
        writeEntry(level, message.isEmpty() ? where : where + QStringLiteral(" - ") + message);
    } catch (...) {
        // The log call never raises to its callers.
    }
}

// Understands %[-][width][.precision] followed by s, d, u, x or f in either case, and %% for a
// percent sign. "%-5s|%.3d" with "ab" and 7 gives "ab   |007". Throws std::runtime_error on a
// broken format, a missing argument or one that does not convert; surplus arguments are ignored.
QString formatLogMessage(const QString& format, const QVariantList& args)
{
    QString out;
    qsizetype argIndex = 0;
    const qsizetype n = format.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = format.at(i);
        if (c != QLatin1Char('%')) {
            out += c;
            continue;
        }
        if (++i >= n)
            throw std::runtime_error("format ends after %");
        if (format.at(i) == QLatin1Char('%')) {
            out += QLatin1Char('%');
            continue;
        }
        bool leftAlign = false;
        if (format.at(i) == QLatin1Char('-')) {
            leftAlign = true;
            ++i;
        }
        int width = 0;
        while (i < n && format.at(i).isDigit())
            width = width * 10 + format.at(i++).digitValue();
        // -1 stands for no precision given. A dot without digits means 0, which empties a string
        // and leaves %f without decimals.
        int precision = -1;
        if (i < n && format.at(i) == QLatin1Char('.')) {
            precision = 0;
            ++i;
            while (i < n && format.at(i).isDigit())
                precision = precision * 10 + format.at(i++).digitValue();
        }
        if (i >= n)
            throw std::runtime_error("format ends inside a conversion");
        if (argIndex >= args.size())
            throw std::runtime_error("too few arguments");
        const QVariant& arg = args.at(argIndex++);
        QString piece;
        bool ok = true;
        switch (format.at(i).toLower().unicode()) {
        case u's':
            piece = argToString(arg);
            // For a string the precision is the longest length kept.
            if (precision >= 0)
                piece.truncate(precision);
            break;
        case u'd': {
            // The sign is put on after the zeros, so -7 with precision 3 gives -007.
            const qlonglong v = arg.toLongLong(&ok);
            piece = QString::number(v < 0 ? -v : v);
            if (precision > piece.size())
                piece = QString(precision - piece.size(), QLatin1Char('0')) + piece;
            if (v < 0)
                piece.prepend(QLatin1Char('-'));
            break;
        }
        case u'u':
            piece = QString::number(arg.toULongLong(&ok));
            break;
        case u'x':
            piece = QString::number(arg.toULongLong(&ok), 16).toUpper();
            if (precision > piece.size())
                piece = QString(precision - piece.size(), QLatin1Char('0')) + piece;
            break;
        case u'f':
            // Two decimals unless the format says otherwise.
            piece = QString::number(arg.toDouble(&ok), 'f', precision < 0 ? 2 : precision);
            break;
        default:
            throw std::runtime_error("unknown conversion");
        }
        if (!ok)
            throw std::runtime_error("argument does not fit its conversion");
        // The width pads with spaces and never cuts a longer piece.
        if (piece.size() < width)
            piece = leftAlign ? piece.leftJustified(width) : piece.rightJustified(width);
        out += piece;
    }
    return out;
}

void AddToLogFmt(TLogLevel level, const QString& where, const QString& format, const QVariantList& args)
{
    try {
        if (!journalOpen())
            return;
        if (level == TLogLevel::Debug && !IsDebugEnabled())
            return;
        QString message;
        // A bad format must not lose the entry: the line is still written with its place and a
        // fixed text, and the outer handler swallows whatever else fails.
        try {
            message = formatLogMessage(format, args);
        } catch (...) {
            message = QStringLiteral("formatin error in AddToLog!!!");
        }
        writeEntry(level, where + QStringLiteral(" - ") + message);
    } catch (...) {
    }
}

bool TJournal::open(const QString& dataFolder, const QString& programName, const QString& programPath,
                    const QString& version)
{
    JournalState& j = journal();
    QMutexLocker lock(&j.lock);
    // The previous file is closed first, so a failed open() leaves the journal closed and later
    // log calls do nothing.
    j.file.reset();
    j.beginTicks.clear();
    const QString folder = QDir(dataFolder).filePath(QStringLiteral("log"));
    if (!makeFolder(folder))
        return false;
    // The date is taken once, here; lines go to this file until the next open().
    j.fileName =
        QDir(folder).filePath(programName + QLatin1Char('_') +
                              QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".mjf"));
    auto file = std::make_unique<QFile>(j.fileName);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    j.file = std::move(file);
    // Starts from what the file already holds, so a restart on the same day does not get a fresh
    // cap.
    j.size = j.file->size();
    j.overShare = false;
    j.overCap = false;
    j.leftOut = 0;
    j.ticks.start();
    if (j.file->size() > 0) {
        // An empty line in the file's UTF-16 form, setting this run apart from the one before.
        const char emptyLine[] = {'\r', 0, '\n', 0};
        j.file->write(emptyLine, sizeof emptyLine);
    }
    const QString user = osAccountName();
    // Goes straight to writeLine(), because AddToLog() would wait for the lock this thread already
    // holds.
    writeLine(j, TLogLevel::Start,
              QStringLiteral("Process \"%1\" version \"%2\" running on OS %3, \"%4\\%5\"")
                  .arg(programPath, version, QSysInfo::prettyProductName(), QSysInfo::machineHostName(), user));
    return true;
}

void TJournal::close()
{
    JournalState& j = journal();
    QMutexLocker lock(&j.lock);
    // An ordinary warning would itself be left out past the cap, so this one goes through
    // writeRaw(), and before the reset, since it needs the open file.
    if (j.file && j.leftOut > 0)
        writeRaw(
            j, TLogLevel::Warning,
            QStringLiteral("TJournal - %1 lines were left out today: the journal had reached its cap").arg(j.leftOut));
    j.file.reset();
    j.beginTicks.clear();
}

// Zero or less restores the default. The new cap holds from the next line on, but notices already
// given are not repeated.
void TJournal::setDailyCap(qint64 bytes)
{
    JournalState& j = journal();
    QMutexLocker lock(&j.lock);
    j.cap = bytes > 0 ? bytes : DefaultDailyCap;
}

// Counts over the life of the process; open() and close() do not reset it.
int TJournal::diskSyncs()
{
    JournalState& j = journal();
    QMutexLocker lock(&j.lock);
    return j.diskSyncs;
}

bool TJournal::isOpen()
{
    return journalOpen();
}

QString TJournal::fileName()
{
    JournalState& j = journal();
    QMutexLocker lock(&j.lock);
    return j.file ? j.fileName : QString();
}

namespace {
// Qt's debug and info messages are dropped; the rest, critical and fatal ones included, become
// warnings under their category, or "Qt" when there is none. The line for a fatal message is
// logged before the abort, which would otherwise cut it off.
void qtMessageToJournal(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    const QString where =
        context.category && *context.category ? QString::fromUtf8(context.category) : QStringLiteral("Qt");
    AddToLog(TLogLevel::Warning, where, msg);
    if (type == QtFatalMsg)
        abort();
}
} // namespace

// Replaces the handler in force, which is not called any more, so Qt's messages no longer reach
// the console through it.
void TJournal::routeQtMessages()
{
    qInstallMessageHandler(qtMessageToJournal);
}
