#include "reception/reportpipeline.h"

#include "base/clock.h"
#include "base/codepage.h"
#include "base/datafolder.h"
#include "base/journal.h"
#include "devices/devicecontroller.h"
#include "model/serializer.h"
#include "reception/printoutinbox.h"
#include "serial/serialreader.h"
#include "storage/dbconnection.h"
#include "storage/deliverystore.h"
#include "storage/reportreader.h"
#include "storage/reportstore.h"
#include "storage/statements.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {
// The messages thrown in this unit are built with toStdString, which gives UTF-8, so reading them
// back as UTF-8 keeps Polish letters and file paths intact.
QString what(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

// Lets one unreadable number in a denomination line become -1 instead of failing the whole answer
// of hndNoeOnGetResult.
int intOrMinusOne(const QString& text)
{
    try {
        return textToInt32(text);
    } catch (const std::exception&) {
        return -1;
    }
}
} // namespace

TReportPipeline::TReportPipeline(const QSqlDatabase& database, TReportStore& store) : FQuery(database), FStore(store)
{
}

// The inbox holds lookups that capture this object, so they are taken out before it goes. The
// inbox must therefore still exist here, unless setInbox(nullptr) was called earlier.
TReportPipeline::~TReportPipeline()
{
    setInbox(nullptr);
}

void TReportPipeline::setInbox(TPrintoutInbox* inbox)
{
    if (FInbox) {
        FInbox->setStoredLookup(nullptr);
        FInbox->setReportTimeLookup(nullptr);
    }
    FInbox = inbox;
    if (FInbox) {
        FInbox->setStoredLookup([this](const QString& name) {
            // A statement of its own: the shared one may be walking a result when the inbox is listed.
            QSqlQuery query(databaseOfQuery(FQuery));
            return TReportStore::reportOfPrintout(query, name);
        });
        FInbox->setReportTimeLookup([this](qint32 reportId) { return reportStoredAt(reportId); });
    }
}

QDateTime TReportPipeline::reportStoredAt(qint32 reportId) const
{
    QSqlQuery query(databaseOfQuery(FQuery));
    execSql(query, TDaoSqlite::getReportDate(), {{QStringLiteral("id"), reportId}});
    const QDateTime at =
        query.next() ? QDateTime::fromString(query.value(0).toString(), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                     : QDateTime();
    query.finish();
    return at;
}

bool TReportPipeline::carriesDateAndTime(const TCalculating& report)
{
    return !report.header.date.trimmed().isEmpty() && !report.header.time.trimmed().isEmpty();
}

TReportPipeline::TReprint TReportPipeline::reprintOfDigest(const QString& digest, const TCalculating& parsed)
{
    TReprint found;
    if (!carriesDateAndTime(parsed) || !holdsCount(parsed))
        return found;
    // A statement of its own: the shared one may be walking a result.
    QSqlQuery lookup(databaseOfQuery(FQuery));
    found.reportId = TReportStore::reportOfDigest(lookup, digest);
    if (found.reportId > 0) {
        try {
            found.storedAt = reportStoredAt(found.reportId);
        } catch (const std::exception&) {
            // Only the date of the warning is missing.
        }
    }
    return found;
}

TReportPipeline::TReprint TReportPipeline::reprintOf(const QString& text)
{
    TDevController* controller = FController ? FController() : nullptr;
    if (!controller)
        return {};
    std::unique_ptr<TCalculating> parsed;
    try {
        parsed = TSerializer::JSONToObject(controller->LoadData(text));
    } catch (const std::exception&) {
        // No count in it, so no reprint of one either: the road says what is wrong with it.
        return {};
    }
    if (!parsed)
        return {};
    return reprintOfDigest(TPrintoutInbox::digestOf(encodeWindows1250(text), controller->RsEOT()), *parsed);
}

// The returned action captures this pipeline and must not be called after it is destroyed; the
// same goes for backgroundAction. Both have the signature processPrintout calls through
// FMethodAfterCalculating.
TCalculatingActionMode TReportPipeline::editAction()
{
    return [this](const QString& json, bool readOnly) { return EditAndSaveReport(json, readOnly); };
}

TCalculatingActionMode TReportPipeline::backgroundAction()
{
    return [this](const QString& json, bool readOnly) { return EditAndSaveReportInBackground(json, readOnly); };
}

// Makes a printout readable on one journal line: each UTF-16 unit outside 32 to 126 becomes its
// decimal code in brackets. "A", carriage return, line feed gives "A[13][10]", and a letter with
// code 261 gives "[261]".
QString TReportPipeline::escSpecialChars(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 32 || u > 126)
            out += QLatin1Char('[') + QString::number(u) + QLatin1Char(']');
        else
            out += c;
    }
    return out;
}

// Writes the bytes to the inbox before any parsing, so a crash in the parser or the dialog leaves
// a pending file behind. An empty inboxFile tells the later steps that no file exists, and takeUp
// then keeps the text in memory if it does not become a count.
void TReportPipeline::setRawReportData(const QString& text, const QString& source)
{
    QString inboxFile;
    if (FInbox) {
        try {
            // The machine's bytes: decoding them was one byte to one character and back again.
            inboxFile = FInbox->receive(encodeWindows1250(text), source);
        } catch (const std::exception& e) {
            // Still parsed and stored; when it cannot be stored either, it is held in memory.
            AddToLog(TLogLevel::Error, QStringLiteral("TfrrMain.setRawReportData"),
                     QStringLiteral("printout not kept in the inbox: ") + what(e));
        }
    }
    takeUpPrintout(text, inboxFile, source);
}

// Letting go of the hold starts nothing by itself. It only marks a scan as due, which the next
// takeUpPrintout or takeUpPending carries out; setting the same value twice changes nothing.
void TReportPipeline::setHoldPrintouts(bool hold)
{
    // Printouts kept pending while holding are older than anything the line brings from now on.
    if (FHold && !hold)
        FScanDue = true;
    FHold = hold;
}

void TReportPipeline::takeUpPrintout(const QString& text, const QString& inboxFile, const QString& source,
                                     bool fromLine, bool again)
{
    // The edit dialog (or a message about a failed store) is modal but the main thread keeps serving the
    // serial line: a printout that comes in meanwhile waits its turn instead of being lost.
    if (FConfirming || FInPrintout) {
        FPending.enqueue({text, inboxFile, source, fromLine, again});
        AddToLogFmt(TLogLevel::Information, QStringLiteral("TfrrMain.setRawReportData"),
                    QStringLiteral("report queued until the open report is closed, waiting: %d"),
                    {int(FPending.size())});
        return;
    }
    // Oldest first: what waits in the inbox from before goes ahead of the new printout.
    if (FInbox && !FHold && (FScanDue || (FRetryDue && FRetryPending))) {
        FPending.enqueue({text, inboxFile, source, fromLine, again});
        takeUpPending();
        return;
    }
    takeUp(text, inboxFile, source, fromLine, again);
    drainQueue();
}

QString TReportPipeline::otherModelReason(const QString& model, const QString& chosen)
{
    const auto shortName = [](QString name) { return name.remove(QStringLiteral("Norvex ")).trimmed(); };
    return QStringLiteral("wydruk wygląda na wydruk urządzenia %1, a wybrane jest %2")
        .arg(shortName(model), shortName(chosen));
}

void TReportPipeline::makeModels()
{
    if (!FOtherModels.empty())
        return;
    for (const quint8 type : {TDeviceType::Sarnix, TDeviceType::Tornel, TDeviceType::Pelta, TDeviceType::Korvo})
        FOtherModels.push_back(TDevController::CreateByType(type, QString(), false));
}

QString TReportPipeline::otherModelOf(const QString& text)
{
    TDevController* controller = FController ? FController() : nullptr;
    if (!controller)
        return QString();
    makeModels();
    const QByteArray bytes = encodeWindows1250(text);
    // A layout that reads a count in it says more than an end marker, which two models share.
    for (const bool byLayout : {true, false}) {
        for (const std::unique_ptr<TDevController>& other : FOtherModels) {
            if (other->DeviceName() == controller->DeviceName())
                continue;
            if (!byLayout) {
                if (bytes.endsWith(other->RsEOT()))
                    return other->DeviceName();
                continue;
            }
            try {
                const std::unique_ptr<TCalculating> parsed = TSerializer::JSONToObject(other->LoadData(text));
                if (parsed && (holdsCount(*parsed) || isEmptyCount(*parsed)))
                    return other->DeviceName();
            } catch (const std::exception&) {
                // Not that model's printout.
            }
        }
    }
    return QString();
}

void TReportPipeline::takeUpUnfinished(const QString& text, const QString& inboxFile, const QString& why)
{
    const QString where = QStringLiteral("TfrrMain.setRawReportData");
    TDevController* controller = FController ? FController() : nullptr;
    QString reason = IncompleteReason;
    // Too long for the line: the reader kept it whole and says so; its text is in the file alone.
    if (why.startsWith(QString::fromUtf8(TRS232::TooLongReason)))
        reason = why;
    else if (const QString other = otherModelOf(text); !other.isEmpty() && controller) {
        reason = otherModelReason(other, controller->DeviceName());
        if (FInbox && !inboxFile.isEmpty())
            FInbox->markFailed(inboxFile, reason);
    }
    AddToLog(TLogLevel::Warning, where,
             QStringLiteral("printout without its end marker (%1): %2, kept as failed: %3")
                 .arg(why, reason, inboxFile.isEmpty() ? QStringLiteral("not kept on disk") : inboxFile));
    if (!inboxFile.isEmpty())
        FTaken.insert(inboxFile);
    else
        holdInMemory({text, QString::fromLatin1(TPrintoutInbox::LineSource), reason});
    // Told as the last outcome while it is said; a printout being confirmed meanwhile keeps its own.
    const TOutcome outcome = std::exchange(FLastOutcome, TOutcome::Incomplete);
    const QString lastReason = std::exchange(FLastReason, reason);
    const int lastId = std::exchange(FLastStoredId, 0);
    if (FOnNotStored) {
        try {
            FOnNotStored(reason, inboxFile);
        } catch (const std::exception& e) {
            AddToLog(TLogLevel::Error, where, what(e));
        }
    }
    FLastOutcome = outcome;
    FLastReason = lastReason;
    FLastStoredId = lastId;
}

bool TReportPipeline::isOtherModelReason(const QString& reason)
{
    static const QString prefix = otherModelReason(QStringLiteral("%1"), QString()).section(QStringLiteral("%1"), 0, 0);
    return reason.startsWith(prefix);
}

bool TReportPipeline::reopenPrintout(const QString& inboxFile)
{
    if (FConfirming || FInPrintout)
        return false;
    const QString text = decodeWindows1250(TPrintoutInbox::readPrintout(inboxFile));
    AddToLog(TLogLevel::Information, QStringLiteral("TfrrMain.setRawReportData"),
             QStringLiteral("printout opened again by the operator ") + inboxFile);
    // Taken to an end earlier in this run (cancelled, failed): the operator's word takes it up again.
    FTaken.remove(inboxFile);
    if (FInbox)
        FInbox->reopened(inboxFile);
    FSaid.remove(inboxFile);
    const QString source = FInbox ? FInbox->find(inboxFile).source : QString();
    takeUp(text, inboxFile, source.isEmpty() ? QStringLiteral("serial") : source);
    drainQueue();
    return true;
}

bool TReportPipeline::reopenPrintoutAs(const QString& inboxFile, const QString& model)
{
    if (FConfirming || FInPrintout)
        return false;
    makeModels();
    TDevController* asModel = nullptr;
    for (const std::unique_ptr<TDevController>& other : FOtherModels) {
        if (other->DeviceName().endsWith(QLatin1Char(' ') + model, Qt::CaseInsensitive) ||
            other->DeviceName().compare(model, Qt::CaseInsensitive) == 0)
            asModel = other.get();
    }
    if (!asModel)
        throw std::runtime_error(QStringLiteral("no device model %1").arg(model).toStdString());
    const QString text = decodeWindows1250(TPrintoutInbox::readPrintout(inboxFile));
    AddToLog(TLogLevel::Information, QStringLiteral("TfrrMain.setRawReportData"),
             QStringLiteral("printout taken up by the operator as a printout of %1: %2")
                 .arg(asModel->DeviceName(), inboxFile));
    FTaken.remove(inboxFile);
    FSaid.remove(inboxFile);
    processPrintout(text, inboxFile, false, false, asModel);
    drainQueue();
    return true;
}

QString TReportPipeline::otherModelIn(const QString& reason)
{
    if (!isOtherModelReason(reason))
        return QString();
    return reason.section(QLatin1Char(','), 0, 0).section(QLatin1Char(' '), -1);
}

void TReportPipeline::takeUp(const QString& text, const QString& inboxFile, const QString& source, bool fromLine,
                             bool again)
{
    if (FHold && inboxFile.isEmpty()) {
        holdForSignIn(text, source);
        return;
    }
    processPrintout(text, inboxFile, fromLine, again);
    if (!inboxFile.isEmpty())
        return;
    switch (FLastOutcome) {
    case TOutcome::NotStored:
    case TOutcome::None:
        holdInMemory({text, source, QString()});
        break;
    case TOutcome::Refused:
    case TOutcome::Incomplete:
    case TOutcome::Reprint:
    case TOutcome::Empty:
        // No count, but the bytes are kept like any other printout's.
        holdInMemory({text, source, FLastReason});
        break;
    case TOutcome::Stored:
        // Stored, rightly, but its evidence is in memory only: kept until the inbox takes it.
        holdInMemory({text, source, QString(), FLastStoredId});
        break;
    default:
        break;
    }
}

void TReportPipeline::holdForSignIn(const QString& text, const QString& source)
{
    // Nobody is signed in and the inbox could not keep it: it waits in memory as it would wait in the inbox,
    // until the disk takes it and then the next sign-in. The person is told why in words of their own.
    const QString where = QStringLiteral("TfrrMain.setRawReportData");
    if (IsDebugEnabled())
        AddToLog(TLogLevel::Data, where, escSpecialChars(text));
    if (FDebugWindow)
        FDebugWindow(text);
    FLastOutcome = TOutcome::NotStored;
    FLastReason = NobodySignedInReason;
    FLastStoredId = 0;
    AddToLog(TLogLevel::Warning, where,
             QStringLiteral("nobody is signed in and the printout cannot be written: held until the next sign-in"));
    if (FOnNotStored) {
        try {
            FOnNotStored(FLastReason, QString());
        } catch (const std::exception& e) {
            AddToLog(TLogLevel::Error, where, what(e));
        }
    }
    holdInMemory({text, source, QString()});
}

int TReportPipeline::storedAwaitingPrintout() const
{
    return int(std::count_if(FHeld.cbegin(), FHeld.cend(), [](const THeld& h) { return h.storedAs > 0; }));
}

void TReportPipeline::keepAsStored(const QString& file, qint32 reportId, const QString& where)
{
    // The link the count's transaction could not write, since no file was there: written now, before the line.
    QSqlQuery query(databaseOfQuery(FQuery));
    try {
        TReportStore::linkPrintout(query, TPrintoutInbox::nameOf(file), reportId);
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, where,
                 QStringLiteral("the printout of report %1 is written to %2 but cannot be linked to it: %3")
                     .arg(reportId)
                     .arg(file, what(e)));
    }
    FInbox->markStored(file, reportId);
    FTaken.insert(file);
    AddToLog(TLogLevel::Information, where,
             QStringLiteral("the raw printout of report %1 is kept at last: %2").arg(reportId).arg(file));
}

// Appends at the end, so retryWaiting and saveHeld, which take from the front, work through the
// held printouts oldest first.
void TReportPipeline::holdInMemory(const THeld& held)
{
    FHeld.append(held);
    AddToLogFmt(TLogLevel::Warning, QStringLiteral("TfrrMain.setRawReportData"),
                QStringLiteral("printout held in memory until it can be written, held: %d"), {int(FHeld.size())});
    heldChanged();
}

// Exceptions of the listener stop here: it is called in the middle of loops over FHeld, and a
// failing display must not keep the remaining printouts from being written.
void TReportPipeline::heldChanged()
{
    if (!FOnHeldChanged)
        return;
    try {
        FOnHeldChanged(int(FHeld.size()));
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, QStringLiteral("TfrrMain.setRawReportData"), what(e));
    }
}

void TReportPipeline::drainQueue()
{
    while (!FPending.isEmpty() && !FConfirming && !FInPrintout) {
        const TQueued next = FPending.dequeue();
        takeUp(next.text, next.inboxFile, next.source, next.fromLine, next.again);
    }
}

void TReportPipeline::retryWaiting()
{
    if (FConfirming || FInPrintout)
        return;
    const QString where = QStringLiteral("TfrrMain.retryWaiting");
    // Held printouts first onto the disk; each one written is then an inbox printout like any other.
    while (!FHeld.isEmpty() && FInbox) {
        const THeld held = FHeld.first();
        QString file;
        try {
            file = FInbox->receive(encodeWindows1250(held.text), held.source);
        } catch (const std::exception& e) {
            AddToLog(TLogLevel::Debug, where, QStringLiteral("held printouts still cannot be written: ") + what(e));
            break;
        }
        FHeld.removeFirst();
        AddToLog(TLogLevel::Information, where, QStringLiteral("printout held in memory written to ") + file);
        if (held.storedAs > 0)
            keepAsStored(file, held.storedAs, where);
        heldChanged();
        if (held.storedAs > 0)
            continue;
        if (!held.failure.isEmpty()) {
            FInbox->markFailed(file, held.failure);
            continue;
        }
        if (FHold)
            continue; // pending in the inbox until the next sign-in
        processPrintout(held.text, file);
        if (FConfirming || FInPrintout)
            return;
    }
    if (FRetryDue && FRetryPending && !FHold)
        takeUpPending();
}

QStringList TReportPipeline::saveHeld()
{
    QStringList places;
    const QString where = QStringLiteral("TfrrMain.saveHeld");
    while (!FHeld.isEmpty()) {
        const THeld held = FHeld.takeFirst();
        const QByteArray bytes = encodeWindows1250(held.text);
        QString place;
        if (FInbox) {
            try {
                place = FInbox->receive(bytes, held.source);
                if (held.storedAs > 0)
                    keepAsStored(place, held.storedAs, where);
                else if (!held.failure.isEmpty())
                    FInbox->markFailed(place, held.failure);
            } catch (const std::exception&) {
                place.clear();
            }
        }
        if (place.isEmpty()) {
            // The data folder's disk is the one that is full: the per-user folder is often on another. What the
            // printout was goes into its name (a stored count's) or a reason file beside it, for the next start.
            const QString dir = heldFolder();
            const QString stem =
                QDir(dir).filePath(TClock::now().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")) +
                                   QStringLiteral("-%1").arg(places.size() + 1, 3, 10, QLatin1Char('0')) +
                                   (held.storedAs > 0 ? QStringLiteral("-stored-%1").arg(held.storedAs) : QString()));
            QFile file(stem + QStringLiteral(".txt"));
            const QByteArray reason = held.failure.toUtf8();
            QFile reasonFile(stem + QStringLiteral(".reason"));
            if (makeFolder(dir) && file.open(QIODevice::WriteOnly | QIODevice::NewOnly) &&
                file.write(bytes) == bytes.size() && file.flush() &&
                (reason.isEmpty() || (reasonFile.open(QIODevice::WriteOnly) &&
                                      reasonFile.write(reason) == reason.size() && reasonFile.flush())))
                place = file.fileName();
            else
                file.remove();
        }
        if (place.isEmpty()) {
            // The last place left: the whole printout in the journal, from where it can be typed back.
            AddToLog(TLogLevel::Data, where, escSpecialChars(held.text));
            place = QStringLiteral("journal");
        }
        AddToLog(TLogLevel::Warning, where, QStringLiteral("printout held in memory at exit saved to ") + place);
        places << place;
    }
    if (!places.isEmpty())
        heldChanged();
    return places;
}

QString TReportPipeline::heldFolder()
{
    QString userDir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (userDir.isEmpty())
        userDir = QDir::homePath() + QStringLiteral("/.local/share");
    // One folder per data folder: the next start of this data folder takes back its own printouts only.
    const QByteArray key = QFileInfo(TDataFolder::path()).absoluteFilePath().toUtf8();
    const QString tag = QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16));
    return QDir(userDir).filePath(QStringLiteral("kasjer/held-printouts/") + tag);
}

int TReportPipeline::takeBackHeld()
{
    const QString where = QStringLiteral("TfrrMain.takeBackHeld");
    if (!FInbox)
        return 0;
    const QDir dir(heldFolder());
    int taken = 0;
    // Oldest first: their names begin with the moment they were saved.
    for (const QString& name : dir.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name)) {
        const QString path = dir.filePath(name);
        const QString reasonPath = path.chopped(4) + QStringLiteral(".reason");
        QString file;
        try {
            const QByteArray bytes = TPrintoutInbox::readPrintout(path);
            QString reason;
            if (QFileInfo::exists(reasonPath))
                reason = QString::fromUtf8(TPrintoutInbox::readPrintout(reasonPath));
            file = FInbox->receive(bytes, QString::fromLatin1(TPrintoutInbox::LineSource));
            static const QRegularExpression storedAs(QStringLiteral("-stored-(\\d+)\\.txt$"));
            if (const QRegularExpressionMatch m = storedAs.match(name); m.hasMatch())
                keepAsStored(file, m.captured(1).toInt(), where);
            else if (!reason.isEmpty())
                FInbox->markFailed(file, reason);
        } catch (const std::exception& e) {
            AddToLog(TLogLevel::Error, where,
                     QStringLiteral("printout held at the last stop not taken back: ") + what(e));
            continue;
        }
        QFile::remove(path);
        QFile::remove(reasonPath);
        AddToLog(TLogLevel::Warning, where,
                 QStringLiteral("printout held in memory at the last stop taken back into the inbox: %1 -> %2")
                     .arg(path, file));
        ++taken;
    }
    return taken;
}

void TReportPipeline::attachReader(TRS232& reader, int reconnectMsecs)
{
    if (FInbox)
        reader.setPrintoutSink(FInbox->lineSink());
    // Posted to an object of this pipeline rather than to the reader: what was read before the reader is
    // replaced or closed still arrives here.
    if (!FReaderContext)
        FReaderContext = std::make_unique<QObject>();
    reader.setOnTaskNewPrintout(
        [this](const QString& text, const QString& inboxFile) {
            takeUpPrintout(text, inboxFile, QString::fromLatin1(TPrintoutInbox::LineSource), true);
        },
        FReaderContext.get());
    reader.setOnTaskUnfinishedPrintout([this](const QString& text, const QString& inboxFile, const QString& why) {
        takeUpUnfinished(text, inboxFile, why);
    });
    reader.setReconnectInterval(reconnectMsecs);
}

int TReportPipeline::pendingInInbox() const
{
    return FInbox ? int(FInbox->list(true).size()) : 0;
}

int TReportPipeline::takeUpPending()
{
    if (!FInbox || FHold || FConfirming || FInPrintout)
        return 0;
    const QString where = QStringLiteral("TfrrMain.takeUpPending");
    FScanDue = false;
    FRetryDue = false;
    int done = 0;
    const QList<TInboxPrintout> waiting = FInbox->list(true);
    for (const TInboxPrintout& p : waiting) {
        if (FHold)
            break;
        // Already waiting in this run's queue, or taken to an end by another program since the list was read.
        const bool queued =
            std::any_of(FPending.cbegin(), FPending.cend(), [&p](const TQueued& q) { return q.inboxFile == p.path; });
        if (queued || FInbox->find(p.path).state != TPrintoutState::Pending)
            continue;
        QByteArray bytes;
        try {
            bytes = TPrintoutInbox::readPrintout(p.path);
        } catch (const std::exception& e) {
            // A failed read is no blank printout: it stays pending, and is said once.
            const QString reason = what(e);
            AddToLog(TLogLevel::Error, where, reason);
            FRetryDue = true;
            if (FSaid.value(p.path) != reason) {
                FSaid.insert(p.path, reason);
                if (FOnNotStored) {
                    try {
                        FOnNotStored(reason, p.path);
                    } catch (const std::exception& told) {
                        AddToLog(TLogLevel::Error, where, what(told));
                    }
                }
            }
            continue;
        }
        AddToLog(TLogLevel::Information, where, QStringLiteral("taking up pending printout ") + p.path);
        // A printout of the line, or one whose road the state file no longer tells.
        const bool fromLine = p.source.isEmpty() || p.source == QLatin1String(TPrintoutInbox::LineSource);
        processPrintout(decodeWindows1250(bytes), p.path, fromLine);
        ++done;
        // The cause is still there: the rest waits for the next try.
        if (FLastOutcome == TOutcome::NotStored) {
            FRetryDue = true;
            break;
        }
    }
    drainQueue();
    return done;
}

// A count needs at least one filled header field and at least one denomination line. A header with
// no lines, or lines with all four header fields empty, does not qualify.
bool TReportPipeline::holdsCount(const TCalculating& report)
{
    const TCalculatingHeader& h = report.header;
    const bool header = !(h.machineId.isEmpty() && h.user.isEmpty() && h.time.isEmpty() && h.date.isEmpty());
    return header && !report.data.items.isEmpty();
}

// The end marker is cut off only when it is the very last thing in the text; what remains must be
// spaces or control characters. Empty text, or the marker alone, also counts as blank.
bool TReportPipeline::isBlankPrintout(const QString& text, const QString& endMarker)
{
    QStringView rest(text);
    if (!endMarker.isEmpty() && rest.endsWith(endMarker))
        rest.chop(endMarker.size());
    return std::all_of(rest.begin(), rest.end(), [](QChar c) { return c.isSpace() || c.unicode() < 32; });
}

const QString TReportPipeline::IncompleteReason = QStringLiteral("niekompletny wydruk");
const QString TReportPipeline::EmptyReason = QStringLiteral("pusty raport: urządzenie nie policzyło żadnej sztuki");
const QString TReportPipeline::NobodySignedInReason =
    QStringLiteral("nikt nie jest zalogowany – wydruk zostanie przetworzony po zalogowaniu");

bool TReportPipeline::isEmptyCount(const TCalculating& report)
{
    const TCalculatingHeader& h = report.header;
    if (h.date.trimmed().isEmpty() || h.time.trimmed().isEmpty() || !report.data.items.isEmpty())
        return false;
    const TCalculatingSummary& sum = report.summary;
    const auto zero = [](const QString& figure) {
        const QString t = figure.trimmed();
        return !t.isEmpty() && std::all_of(t.cbegin(), t.cend(), [](QChar c) { return c == u'0'; });
    };
    return zero(sum.fit) && zero(sum.amount) && (sum.unfit.trimmed().isEmpty() || zero(sum.unfit));
}

void TReportPipeline::processPrintout(const QString& text, const QString& inboxFile, bool fromLine, bool again,
                                      TDevController* asModel)
{
    FLastOutcome = TOutcome::None;
    FLastReason.clear();
    FLastStoredId = 0;
    if (!takeIn(inboxFile))
        return;
    FPrintoutText = text;
    bool parsed = false;
    try {
        const TJudged judged = judge(text, inboxFile, fromLine, again, parsed, asModel);
        if (FLastOutcome == TOutcome::None)
            store(judged, inboxFile, again);
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, QStringLiteral("TfrrMain.setRawReportData"), what(e));
        if (FLastOutcome == TOutcome::None) {
            // A parser that throws will throw again: no use trying it later.
            FLastOutcome = parsed || !FController || !FController() ? TOutcome::NotStored : TOutcome::Refused;
            FLastReason = what(e);
        }
    }
    tell(inboxFile);
}

bool TReportPipeline::takeIn(const QString& inboxFile)
{
    if (!inboxFile.isEmpty()) {
        if (FTaken.contains(inboxFile)) {
            AddToLog(TLogLevel::Debug, QStringLiteral("TfrrMain.setRawReportData"),
                     QStringLiteral("printout already taken up ") + inboxFile);
            return false;
        }
        FTaken.insert(inboxFile);
    }
    FInPrintout = true;
    return true;
}

TReportPipeline::TJudged TReportPipeline::judge(const QString& text, const QString& inboxFile, bool fromLine,
                                                bool again, bool& parsed, TDevController* asModel)
{
    const QString where = QStringLiteral("TfrrMain.setRawReportData");
    const bool inInbox = FInbox && !inboxFile.isEmpty();
    TJudged judged;
    if (IsDebugEnabled())
        AddToLog(TLogLevel::Data, where, escSpecialChars(text));
    if (FDebugWindow)
        FDebugWindow(text);
    TDevController* controller = asModel ? asModel : FController ? FController() : nullptr;
    const QString endMarker = controller ? decodeWindows1250(controller->RsEOT()) : QString();
    qint32 earlier = 0;
    if (inInbox) {
        QSqlQuery lookup(databaseOfQuery(FQuery));
        earlier = TReportStore::reportOfPrintout(lookup, TPrintoutInbox::nameOf(inboxFile));
    }
    if (earlier > 0) {
        // Another program (an import, a listener's recovery) stored it since it was listed.
        FLastOutcome = TOutcome::AlreadyStored;
        FLastStoredId = earlier;
        FLastReason = alreadyStoredReason(earlier);
        AddToLog(TLogLevel::Warning, where, FLastReason + QStringLiteral(": ") + inboxFile);
        return judged;
    }
    if (isBlankPrintout(text, endMarker)) {
        // Paper fed on with nothing printed: no count, no dialog.
        FLastOutcome = TOutcome::Ignored;
        AddToLog(TLogLevel::Debug, where, QStringLiteral("blank printout ignored ") + inboxFile);
        return judged;
    }
    if (FHold && !inboxFile.isEmpty()) {
        FLastOutcome = TOutcome::Held;
        AddToLog(TLogLevel::Information, where,
                 QStringLiteral("nobody is signed in: printout kept pending until the next sign-in ") + inboxFile);
        return judged;
    }
    if (!controller)
        throw std::runtime_error("device controller is unassigned");
    judged.json = controller->LoadData(text);
    parsed = true;
    if (FDebugWindow)
        FDebugWindow(judged.json);
    const std::unique_ptr<TCalculating> parsedReport = TSerializer::JSONToObject(judged.json);
    const QString kept = inboxFile.isEmpty() ? QStringLiteral("not kept on disk") : inboxFile;
    const bool ended = !fromLine || endMarker.isEmpty() || text.endsWith(endMarker);
    const QString otherModel = ended ? QString() : otherModelOf(text);
    if (parsedReport && isEmptyCount(*parsedReport) && ended) {
        // The machine counted nothing: nothing to store, and nothing to print again.
        FLastOutcome = TOutcome::Empty;
        FLastReason = EmptyReason;
        AddToLog(TLogLevel::Information, where,
                 QStringLiteral("the printout is a count of nothing, not stored: ") + kept);
        return judged;
    }
    if (!otherModel.isEmpty()) {
        FLastOutcome = TOutcome::Incomplete;
        FLastReason = otherModelReason(otherModel, controller->DeviceName());
        AddToLog(TLogLevel::Warning, where, FLastReason + QStringLiteral(", not stored: ") + kept);
        return judged;
    }
    if (!ended || (parsedReport && !holdsCount(*parsedReport))) {
        // The tail of a printout whose head was lost, a head whose end never came, or another model's printout:
        // a count of nothing that would carry stray serial numbers. Kept as it is, and the machine can print it
        // again.
        FLastOutcome = TOutcome::Incomplete;
        FLastReason = IncompleteReason;
        AddToLog(TLogLevel::Warning, where,
                 (ended ? QStringLiteral("the printout holds no count (no header or no denomination lines), not "
                                         "stored: ")
                        : QStringLiteral("the printout from the line does not end with the end marker, not stored: ")) +
                     kept);
        return judged;
    }
    if (!FMethodAfterCalculating)
        throw std::runtime_error("FMethodAfterCalculating reference is unassigned");
    // Computed once: the reprint look here and the store's own look and record use the same digest.
    judged.digest = TPrintoutInbox::digestOf(encodeWindows1250(text), encodeWindows1250(endMarker));
    // Asked on every road: the machine's key that prints the last count again must not make it two. Asked here
    // for the dialog's warning; the store asks again inside its transaction.
    judged.dated = parsedReport && carriesDateAndTime(*parsedReport);
    judged.reprint = parsedReport && !again ? reprintOfDigest(judged.digest, *parsedReport) : TReprint();
    if (judged.reprint.reportId > 0 && inInbox) {
        // The count found may be this very file's, stored by another program since the look above (asked after
        // the digest, so it cannot be missed): the store then says already stored.
        QSqlQuery lookup(databaseOfQuery(FQuery));
        if (TReportStore::reportOfPrintout(lookup, TPrintoutInbox::nameOf(inboxFile)) > 0)
            judged.reprint = {};
    }
    return judged;
}

void TReportPipeline::store(const TJudged& judged, const QString& inboxFile, bool again)
{
    const bool inInbox = FInbox && !inboxFile.isEmpty();
    FReprintShown = false;
    FLastStored.reset();
    const TCalculatingActionMode method = FMethodAfterCalculating;
    bool stored = false;
    {
        // The printout in hand while the step in force confirms and stores it: the database records the
        // printout with the count in the same transaction (the inbox's own line then needs no flush of its
        // own), and refuses a second count of it there.
        FInHand =
            TInHand{{inInbox ? TPrintoutInbox::nameOf(inboxFile) : QString(), judged.digest, again || !judged.dated},
                    judged.reprint};
        const auto putDown = qScopeGuard([this] { FInHand.reset(); });
        stored = method(judged.json, false) && FLastStored;
    }
    if (stored) {
        const std::unique_ptr<TCalculating> count = std::move(FLastStored);
        FLastOutcome = TOutcome::Stored;
        FLastStoredId = count->id;
        // Recorded before it is handed on: whatever follows, the count is stored.
        recordOutcome(inboxFile, inInbox);
        handOff(*count);
    } else if (FLastOutcome == TOutcome::None || FLastOutcome == TOutcome::Stored) {
        FLastOutcome = TOutcome::NotStored;
        FLastReason = QStringLiteral("the count was not stored");
    }
}

void TReportPipeline::tell(const QString& inboxFile)
{
    const QString where = QStringLiteral("TfrrMain.setRawReportData");
    FLastStored.reset();
    if (FLastOutcome != TOutcome::Stored)
        recordOutcome(inboxFile);
    // Still pending: it may be taken up again later in this run.
    if (FLastOutcome == TOutcome::Held || FLastOutcome == TOutcome::NotStored || FLastOutcome == TOutcome::None)
        FTaken.remove(inboxFile);
    if (FLastOutcome == TOutcome::NotStored && !inboxFile.isEmpty())
        FRetryDue = true;
    FInPrintout = false;
    FPrintoutText.clear();
    // A reprint the operator has just turned down in the dialog needs no second word.
    bool say = FLastOutcome == TOutcome::NotStored || FLastOutcome == TOutcome::Refused ||
               FLastOutcome == TOutcome::Incomplete || FLastOutcome == TOutcome::Empty ||
               FLastOutcome == TOutcome::AlreadyStored || (FLastOutcome == TOutcome::Reprint && !FReprintShown);
    FReprintShown = false;
    if (!inboxFile.isEmpty()) {
        if (FLastOutcome == TOutcome::NotStored) {
            // Taken up again and failing for the same reason: said already.
            if (FSaid.value(inboxFile) == FLastReason)
                say = false;
            else
                FSaid.insert(inboxFile, FLastReason);
        } else {
            FSaid.remove(inboxFile);
        }
    }
    if (say && FOnNotStored) {
        try {
            FOnNotStored(FLastReason, inboxFile);
        } catch (const std::exception& e) {
            AddToLog(TLogLevel::Error, where, what(e));
        }
    }
}

QString TReportPipeline::alreadyStoredReason(qint32 reportId)
{
    return QStringLiteral("already stored as id=%1").arg(reportId);
}

bool TReportPipeline::takeStoreResult(const TStoreResult& result, const QString& where)
{
    switch (result.what) {
    case TStoreResult::TWhat::Stored:
        return true;
    case TStoreResult::TWhat::AlreadyStored:
        FLastOutcome = TOutcome::AlreadyStored;
        FLastReason = alreadyStoredReason(result.earlierId);
        break;
    case TStoreResult::TWhat::Reprint:
        // Stored by another program since it was judged, or seen only inside the store's transaction.
        FLastOutcome = TOutcome::Reprint;
        FLastReason = TPrintoutInbox::reprintReason(result.earlierId);
        break;
    }
    FLastStoredId = result.earlierId;
    FLastStored.reset();
    AddToLog(TLogLevel::Warning, where, FLastReason + QStringLiteral(", not stored"));
    return false;
}

void TReportPipeline::recordOutcome(const QString& inboxFile, bool recordedWithCount)
{
    if (!FInbox || inboxFile.isEmpty())
        return;
    switch (FLastOutcome) {
    case TOutcome::Stored:
        FInbox->markStored(inboxFile, FLastStoredId, recordedWithCount);
        break;
    case TOutcome::AlreadyStored:
        FInbox->markStored(inboxFile, FLastStoredId);
        break;
    case TOutcome::Reprint:
        FInbox->markReprint(inboxFile, FLastStoredId);
        break;
    case TOutcome::Cancelled:
        FInbox->markCancelled(inboxFile, FOperatorName ? FOperatorName() : QString());
        break;
    case TOutcome::Ignored:
        FInbox->markIgnored(inboxFile);
        break;
    case TOutcome::Empty:
        FInbox->markIgnored(inboxFile, FLastReason);
        break;
    case TOutcome::Refused:
    case TOutcome::Incomplete:
        FInbox->markFailed(inboxFile, FLastReason);
        break;
    case TOutcome::NotStored:
        FInbox->markPending(inboxFile, FLastReason);
        break;
    case TOutcome::None:
    case TOutcome::Held:
        break;
    }
}

// Lets exceptions through, unlike arrived: processPrintout calls it with the outcome already
// recorded and logs what it throws.
void TReportPipeline::handOff(const TCalculating& stored)
{
    if (FOnStored)
        FOnStored(stored);
}

void TReportPipeline::arrived(const TCalculating& report, bool background)
{
    if (!FOnArrival)
        return;
    try {
        // A model whose layout leaves the summary empty still prints a totals line: the check reads it, the
        // count stays as parsed.
        TDevController* controller = FInPrintout && FController ? FController() : nullptr;
        if (controller && !FPrintoutText.isEmpty()) {
            TCalculating checked = report;
            controller->AddPrintedTotals(FPrintoutText, checked);
            FOnArrival(report, checked, background);
        } else {
            FOnArrival(report, report, background);
        }
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, QStringLiteral("TfrrMain.setRawReportData"), what(e));
    }
}

// Never returns null, so callers can use the report at once; JSON that gives no object becomes an
// exception, which both actions turn into Refused.
std::unique_ptr<TCalculating> TReportPipeline::reportFromJson(const QString& json) const
{
    std::unique_ptr<TCalculating> report = TSerializer::JSONToObject(json);
    if (!report)
        throw std::runtime_error(QStringLiteral("Can not create report object from json %1").arg(json).toStdString());
    return report;
}

const TReportPipeline::TReprint& TReportPipeline::reprint() const
{
    static const TReprint none;
    return FInHand ? FInHand->reprint : none;
}

bool TReportPipeline::EditAndSaveReport(const QString& json, bool readOnly)
{
    const QString where = QStringLiteral("TfrrMain.EditAndSaveReport");
    bool result = false;
    // The earlier report a reprint's dialog opens comes back here while the reprint's own call still runs.
    const bool outer = !FConfirming;
    FConfirming = true;
    bool built = false;
    try {
        std::unique_ptr<TCalculating> report = reportFromJson(json);
        built = true;
        AddToLog(TLogLevel::Debug, where, json);
        if (report->id == 0)
            arrived(*report, false);
        QStringList changes;
        // Only a new count is the printout in hand; a stored one reopened meanwhile is not.
        const std::optional<TInHand> inHand = report->id == 0 ? FInHand : std::nullopt;
        const TReprint reprint = inHand ? inHand->reprint : TReprint();
        const int modal = FConfirm ? FConfirm(*report, readOnly, changes) : 2;
        if (reprint.reportId > 0)
            FReprintShown = true;
        if (modal == 1) {
            TStoreRequest request = inHand ? inHand->request : TStoreRequest();
            // Confirmed after the reprint warning: a new count of the same printout, on purpose.
            if (reprint.reportId > 0)
                request.again = true;
            if (takeStoreResult(FStore.storeReport(report.get(), &changes, request), where)) {
                AddToLog(TLogLevel::Debug, where, QStringLiteral("commit ok"));
                result = true;
                FLastOutcome = TOutcome::Stored;
                FLastStored = std::move(report);
                if (FRefreshGrid)
                    FRefreshGrid();
                if (reprint.reportId > 0)
                    AddToLog(
                        TLogLevel::Information, where,
                        QStringLiteral("reprint of report %1 stored as a new count, id: %2 (the operator confirmed it)")
                            .arg(reprint.reportId)
                            .arg(FLastStored->id));
            }
        } else {
            FLastStored.reset();
            AddToLog(TLogLevel::Warning, where, QStringLiteral("report edit form was canceled by user"));
            if (reprint.reportId > 0) {
                FLastOutcome = TOutcome::Reprint;
                FLastStoredId = reprint.reportId;
                FLastReason = TPrintoutInbox::reprintReason(reprint.reportId);
                AddToLog(TLogLevel::Information, where,
                         QStringLiteral("reprint of report %1 not stored").arg(reprint.reportId));
            } else {
                FLastOutcome = TOutcome::Cancelled;
            }
        }
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, where, what(e));
        result = false;
        FLastStored.reset();
        FLastOutcome = built ? TOutcome::NotStored : TOutcome::Refused;
        FLastReason = what(e);
    }
    if (!outer)
        return result;
    FConfirming = false;
    // A report reopened from the grid is confirmed outside the printout road: what came in meanwhile is
    // taken up now, oldest first.
    if (!FInPrintout)
        drainQueue();
    return result;
}

bool TReportPipeline::EditAndSaveReportInBackground(const QString& json, bool /*readOnly*/)
{
    const QString where = QStringLiteral("TfrrMain.EditAndSaveReportInBackground");
    bool built = false;
    try {
        std::unique_ptr<TCalculating> report = reportFromJson(json);
        built = true;
        AddToLog(TLogLevel::Debug, where, json);
        const std::optional<TInHand> inHand = report->id == 0 ? FInHand : std::nullopt;
        if (inHand && inHand->reprint.reportId > 0) {
            // Nobody is there to decide: it waits in the inbox, and kasjer-cli import --again stores it.
            FLastStored.reset();
            FLastOutcome = TOutcome::Reprint;
            FLastStoredId = inHand->reprint.reportId;
            FLastReason = TPrintoutInbox::reprintReason(inHand->reprint.reportId);
            AddToLog(TLogLevel::Information, where,
                     QStringLiteral("the printout repeats report %1 (the machine printed it again), not stored")
                         .arg(inHand->reprint.reportId));
            return false;
        }
        arrived(*report, true);
        if (!takeStoreResult(FStore.storeReport(report.get(), nullptr, inHand ? inHand->request : TStoreRequest()),
                             where))
            return false;
        AddToLog(TLogLevel::Debug, where, QStringLiteral("commit ok"));
        FLastOutcome = TOutcome::Stored;
        FLastStored = std::move(report);
        return true;
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, where, what(e));
        FLastStored.reset();
        FLastOutcome = built ? TOutcome::NotStored : TOutcome::Refused;
        FLastReason = what(e);
        return false;
    }
}

// Maps the port's caption to the device's name. No controller or no port gives an empty map, while
// null is returned only after an exception, so callers must check for both.
std::unique_ptr<QMap<QString, QString>> TReportPipeline::hndNoeOnGetDevice()
{
    try {
        auto devices = std::make_unique<QMap<QString, QString>>();
        TDevController* controller = FController ? FController() : nullptr;
        if (controller && controller->Rs232())
            devices->insert(controller->Rs232()->PortCaption(), controller->DeviceName());
        return devices;
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, QStringLiteral("TfrrMain.hndNoeOnGetDevice"), what(e));
        return nullptr;
    }
}

// Status is 0 for an active port, 1 for an inactive one and 3 when there is no controller or port;
// the message is left empty in all three cases.
void TReportPipeline::hndNoeOnGetStatus(const QString& /*idDevice*/, quint8& status, QString& statusMsg)
{
    try {
        statusMsg.clear();
        TDevController* controller = FController ? FController() : nullptr;
        if (!controller || !controller->Rs232())
            status = 3;
        else
            status = controller->Rs232()->Active() ? 0 : 1;
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, QStringLiteral("TfrrMain.hndNoeOnGetStatus"), what(e));
    }
}

// Answers with the denomination lines of the last added report as JSON. With no such report, or
// after an error, the answer is still valid JSON with the same id, an empty result array and count
// 0.
void TReportPipeline::hndNoeOnGetResult(const QString& idDevice, QString& jsonReports, quint8& count)
{
    const QString where = QStringLiteral("TfrrMain.hndNoeOnGetResult");
    QJsonObject answer{{QStringLiteral("id"), idDevice}, {QStringLiteral("result"), QJsonArray()}};
    count = 0;
    try {
        const qint32 lastId = FStore.lastAddedReportId();
        if (lastId > 0) {
            TDBAdapter adapter(FQuery);
            if (const std::unique_ptr<TCalculating> report = adapter.ReportAsObject(lastId)) {
                AddToLogFmt(TLogLevel::Debug, where, QStringLiteral("got complete report from db, id=%d"), {lastId});
                QJsonArray lines;
                for (const TCalculatingDenomItem& item : report->data.items) {
                    lines.append(QJsonObject{{QStringLiteral("curr"), report->data.currency},
                                             {QStringLiteral("denom"), intOrMinusOne(item.denom)},
                                             {QStringLiteral("fit"), intOrMinusOne(item.fit)},
                                             {QStringLiteral("unfit"), intOrMinusOne(item.unfit)}});
                }
                answer.insert(QStringLiteral("result"), lines);
                // The count is a single byte, so it stops at 255 while the array keeps every line.
                // For 300 lines it says 255; a plain cast would give 300 - 256 = 44.
                count = static_cast<quint8>(std::min<qsizetype>(lines.size(), 255));
            }
        }
        jsonReports = QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
        AddToLog(TLogLevel::Debug, where, jsonReports);
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, where, what(e));
        jsonReports = QString::fromUtf8(
            QJsonDocument(QJsonObject{{QStringLiteral("id"), idDevice}, {QStringLiteral("result"), QJsonArray()}})
                .toJson(QJsonDocument::Compact));
        count = 0;
    }
}

// Sets the id to 0, which hndNoeOnGetResult takes as no report, so it answers with an empty result
// until another id is set.
void TReportPipeline::hndNoeOnClearResult()
{
    FStore.setLastAddedReportId(0);
}
