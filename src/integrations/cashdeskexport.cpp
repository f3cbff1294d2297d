/*
 * Writes a banknote count as a small text file into a folder the cash desk reads. WriteReport
 * leads: it turns away what cannot be exported, has the data line and the file name built, and
 * passes the encoded bytes to writeAtomically. The helpers signal a bad value by throwing, and
 * WriteReport turns that into a logged result. The folder is fixed at construction, while the
 * cashier id is checked again each time a file name is made.
 */
#include "integrations/cashdeskexport.h"

#include "base/codepage.h"
#include "base/journal.h"
#include "base/oscalls.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryFile>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace {

const QString cWhere = QStringLiteral("TSoftNetController.SaveReport");

// Settings edited by hand often carry stray blanks, tabs or a line break at either end.
QString trimControl(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Everything up to code 32 goes, control characters included, but only at the ends: "  7\t"
    // gives begin 2, end 3 and so "7". Text of blanks alone ends with begin equal to end and comes
    // back empty.
    while (begin < end && text.at(begin).unicode() <= 32)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 32)
        --end;
    return text.mid(begin, end - begin);
}

bool endsWithSeparator(const QString& path)
{
    if (path.endsWith(QDir::separator()))
        return true;
#ifdef Q_OS_WIN
    return path.endsWith(QLatin1Char('/'));
#else
    return false;
#endif
}

// Touches a-z alone. Full Unicode upper-casing would turn a dotless "ı" into a plain "I", which
// IsCurrencyCode would then accept.
QString asciiUpper(const QString& text)
{
    QString result = text;
    for (QChar& c : result)
        if (c.unicode() >= u'a' && c.unicode() <= u'z')
            c = QChar(char16_t(c.unicode() - u'a' + u'A'));
    return result;
}

} // namespace

TSoftNetController::TSoftNetController(const QString& AFilePath)
{
    FFilePath = trimControl(AFilePath);
    // The target and the temporary name are both made by appending to FFilePath, so it has to end
    // with a separator.
    if (!endsWithSeparator(FFilePath))
        FFilePath += QDir::separator();
}

// The id becomes part of a file name, so a bad one throws here before a path is built from it; a
// blank one falls back to "000".
QString TSoftNetController::GetCashierName() const
{
    const QString name = trimControl(FCashierName);
    if (name.isEmpty())
        return QStringLiteral("000");
    if (!IsCashierId(name))
        throw std::runtime_error(QStringLiteral("cashier id \"%1\" is not letters, digits, - or _, no file written")
                                     .arg(name)
                                     .toStdString());
    return name;
}

// Accepts 1 to 32 ASCII characters. Dots and path separators are refused, so an id can neither
// leave the folder nor shift the file's extension.
bool TSoftNetController::IsCashierId(const QString& id)
{
    if (id.isEmpty() || id.size() > 32)
        return false;
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || u == u'-' ||
              u == u'_'))
            return false;
    }
    return true;
}

// A configured id wins over the user's number, and an invalid one throws instead of falling back
// to that number.
QString TSoftNetController::DefaultCashierName(const QString& lastUserId, qint32 userId)
{
    const QString configured = trimControl(lastUserId);
    if (!configured.isEmpty()) {
        if (!IsCashierId(configured))
            throw std::runtime_error(QStringLiteral("invalid cash-desk settings: [sofnetOptions] lastUserId=%1 is no "
                                                    "cashier id (at most 32 letters, digits, - or _)")
                                         .arg(configured)
                                         .toStdString());
        return configured;
    }
    // "%3d" of -1 would name the cashier "0-1".
    if (userId < 0)
        return QStringLiteral("000");
    // Pads to at least three digits without cutting longer numbers: 7 becomes "007", 1234 stays
    // "1234".
    return QString::number(userId).rightJustified(3, QLatin1Char(' ')).replace(QLatin1Char(' '), QLatin1Char('0'));
}

QString TSoftNetController::FormatAmount(qint64 n)
{
    return QString::number(n) + QStringLiteral(".00");
}

// With a total of 400 and fit counts of 3 for 100 and 2 for 50, the line is "400.00 100x3;50x2".
// The total comes from the report, not from the listed items, so leaving out lines without fit
// notes does not change it.
QString TSoftNetController::MakeDataLine(const TCalculating& report)
{
    QStringList elements;
    for (const TCalculatingDenomItem& item : report.data.items)
        if (textToInt32(item.fit) > 0)
            elements.append(item.denom + QLatin1Char('x') + item.fit);
    // Integer division truncates toward zero, which is what the cash desk expects of the total.
    const qint64 whole = report.data.TotalAmmount() / TCalculatingData::AmountScale;
    return FormatAmount(whole) + QLatin1Char(' ') + elements.join(QLatin1Char(';'));
}

// Cashier "007" and currency "pln" give "NOM007.PLN". The name holds no time or number, so the
// next count of the same cashier and currency replaces this file.
QString TSoftNetController::MakeFileName(const TCalculating& report) const
{
    return QStringLiteral("NOM") + GetCashierName() + QLatin1Char('.') + asciiUpper(report.data.currency);
}

// Lower case passes, as MakeFileName raises it in the same way: "pln" is accepted, "PL" and "PL1"
// are not.
bool TSoftNetController::IsCurrencyCode(const QString& currency)
{
    const QString code = asciiUpper(currency);
    if (code.size() != 3)
        return false;
    for (const QChar c : code)
        if (c.unicode() < u'A' || c.unicode() > u'Z')
            return false;
    return true;
}

// False covers a refusal and a failed write alike; WriteReport tells them apart.
bool TSoftNetController::SaveReport(const TCalculating* report)
{
    return WriteReport(report).kind == TWriteResult::Written;
}

namespace {

// A type of its own lets WriteReport tell a failed write from a count it refuses. Its handler must
// stay ahead of the one for std::exception, its base.
struct EWriteFailed : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

std::string failure(const QString& what, const QString& path, const QString& why)
{
    return QString(what + QLatin1Char(' ') + path + QStringLiteral(": ") + why).toStdString();
}

// The cash desk may read the folder at any moment: it must see the old file or the new one, never a part, and
// never a half-written file under a name it takes for a count. The content goes to a temporary name that does
// not start with "NOM", reaches the disk, and is then renamed over the target in one step.
void writeAtomically(const QString& folder, const QString& target, const QByteArray& bytes)
{
    QString written;
    {
        // Created in the target's own folder, because a rename cannot replace a file across file
        // systems.
        QTemporaryFile file(folder + QStringLiteral("kasjer-XXXXXX.tmp"));
        if (!file.open())
            throw EWriteFailed(failure(QStringLiteral("cannot create file"), target, file.errorString()));
        // On Unix a temporary file is open to its owner only; the renamed file must also be
        // readable from another account.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                            QFileDevice::ReadOther);
        // flush empties Qt's buffer into the system and has to come before syncToDisk, which can
        // only sync what the system already holds.
        if (file.write(bytes) != bytes.size() || !file.flush())
            throw EWriteFailed(failure(QStringLiteral("cannot write file"), target, file.errorString()));
        if (!syncToDisk(file.handle()))
            throw EWriteFailed(failure(QStringLiteral("cannot write file"), target, qt_error_string()));
        // Until here a throw lets the destructor delete the temporary file. From here on, removing
        // it is up to the rename's error branch.
        file.setAutoRemove(false);
        written = file.fileName();
        // A temporary file keeps its handle open until it is destroyed, and Windows renames no open file.
    }
    // Taking an error_code keeps rename from throwing, so the temporary file can be removed first.
    // Unlike QFile::rename, this one replaces an existing target.
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(written.toStdU16String()),
                            std::filesystem::path(target.toStdU16String()), error);
    if (error) {
        QFile::remove(written);
        throw EWriteFailed(
            failure(QStringLiteral("cannot write file"), target, QString::fromLocal8Bit(error.message())));
    }
}

} // namespace

TSoftNetController::TWriteResult TSoftNetController::WriteReport(const TCalculating* report)
{
    try {
        if (!report)
            throw std::runtime_error("report object is not assigned");
        // Vouchers are not cash: the cash desk would book them as notes, and the bank does not get them either.
        if (report->data.IsVoucherCount()) {
            const QString message = QStringLiteral("voucher count is not written for the cash desk");
            AddToLog(TLogLevel::Information, cWhere, message);
            return {TWriteResult::Refused, message};
        }
        if (!IsCurrencyCode(report->data.currency))
            throw std::runtime_error(QStringLiteral("currency \"%1\" is not three letters A-Z, no file written")
                                         .arg(report->data.currency)
                                         .toStdString());
        // The line and the file name are built before the disk is touched, so a count refused by
        // either leaves an earlier file as it was.
        const QString dataLine = MakeDataLine(*report);
        AddToLogFmt(TLogLevel::Debug, cWhere, QStringLiteral("data line: %s"), QVariantList{dataLine});

        const QString path = FFilePath + MakeFileName(*report);
        const QString content = QStringLiteral("CASH\r\n") + dataLine + QStringLiteral("\r\n");
        writeAtomically(FFilePath, path, encodeWindows1250(content));
        AddToLog(TLogLevel::Information, cWhere, QStringLiteral("saved file to ") + path);
        return {TWriteResult::Written, {}};
    } catch (const EWriteFailed& e) {
        const QString message = QString::fromUtf8(e.what());
        AddToLog(TLogLevel::Error, cWhere, message);
        return {TWriteResult::WriteFailed, message};
    } catch (const std::exception& e) {
        const QString message = QString::fromUtf8(e.what());
        AddToLog(TLogLevel::Error, cWhere, message);
        return {TWriteResult::Refused, message};
    } catch (...) {
        AddToLog(TLogLevel::Error, cWhere, QStringLiteral("unknown error"));
        return {TWriteResult::Refused, QStringLiteral("unknown error")};
    }
}
