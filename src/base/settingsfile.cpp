/*
 * Reads an INI settings file into an ordered list of lines and answers typed questions from it,
 * with defaults where an entry is missing or unusable. load decodes the bytes, notes their
 * encoding in FEncoding and FByteOrderMark, and fills FIni, which also keeps blank lines, comments
 * and lines it cannot parse. The getters look entries up in FIni through findKey and do not read
 * the file again. SaveSettings changes one entry with setValue, then has writeFile encode and
 * write the whole list, so the text of the other lines survives a save.
 */
#include "base/settingsfile.h"

#include <limits>

#include "base/codepage.h"
#include "base/datafolder.h"
#include "base/journal.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <stdexcept>

namespace {
const QString kGeneral = QStringLiteral("GENERAL");
const QString kIntegration = QStringLiteral("integration");
const QString kSoftNetOptions = QStringLiteral("sofnetOptions");
const QString kDefBankOptions = QStringLiteral("defBankOptions");
const QString kWhere = QStringLiteral("TConfiguration");

// Expects text already trimmed. Only a whole line can be a comment: in "port=COM1 ;x" the value is
// "COM1 ;x".
bool isComment(const QString& trimmed)
{
    return trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('#'));
}

QString boolText(bool b)
{
    return b ? QStringLiteral("True") : QStringLiteral("False");
}
} // namespace

TConfiguration::TConfiguration() : TConfiguration(TDataFolder::iniPath())
{
}

TConfiguration::TConfiguration(const QString& filePath) : FFilePath(filePath)
{
    load();
}

// A missing file is normal and passes silently, while one that cannot be opened is journalled.
// Both leave FIni empty, so the getters answer with their defaults.
void TConfiguration::load()
{
    FIni.clear();
    QFile file(FFilePath);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        AddToLog(
            TLogLevel::Warning, kWhere + QStringLiteral(".Create"),
            QStringLiteral("cannot read settings file %1: %2; defaults are used").arg(FFilePath, file.errorString()));
        return;
    }
    QString text = decode(file.readAll());
    // Pairs must go first: replacing single carriage returns before them would turn each CRLF into
    // two line ends and add a blank line after every line.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = text.split(QLatin1Char('\n'));
    // Text ending in a line break splits into one empty piece too many: "a=1\n" gives "a=1" and
    // "". Since writeFile ends every line with a break, keeping that piece would add a blank line
    // to the file on each load and save.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();

    QString section;
    int lineNo = 0;
    for (const QString& raw : std::as_const(lines)) {
        ++lineNo;
        // Each line keeps its raw text for writing back and the section it stands in. The key
        // stays empty unless the line is an entry, and findKey relies on that to pass over
        // headers, comments and blanks.
        Line line{raw, section, {}, {}};
        const QString trimmed = raw.trimmed();
        if (trimmed.isEmpty() || isComment(trimmed)) {
            // kept as it is
        } else if (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']'))) {
            section = trimmed.mid(1, trimmed.size() - 2).trimmed();
            // A header belongs to the section it opens, so setValue can find a section that has no
            // entries yet.
            line.section = section;
        } else if (const qsizetype eq = raw.indexOf(QLatin1Char('=')); eq > 0 && !raw.left(eq).trimmed().isEmpty()) {
            // The split is at the first equals sign, so a value may hold more of them: "a=b=c"
            // gives key "a" and value "b=c".
            line.key = raw.left(eq).trimmed();
            line.value = raw.mid(eq + 1).trimmed();
            // This must run before the line is appended, or the entry would find itself. The
            // duplicate still goes into the list and back to the file, but findKey stops at the
            // earlier one.
            if (findKey(section, line.key) >= 0)
                AddToLog(TLogLevel::Warning, kWhere + QStringLiteral(".Create"),
                         QStringLiteral("line %1: key %2 of section [%3] stands twice; the first one counts")
                             .arg(lineNo)
                             .arg(line.key, section));
        } else {
            AddToLog(TLogLevel::Warning, kWhere + QStringLiteral(".Create"),
                     QStringLiteral("line %1 of the settings file is not understood and is ignored").arg(lineNo));
        }
        FIni.append(line);
    }
}

namespace {
// UTF-16 without a byte-order mark: an INI file is nearly all ASCII, so one byte of each pair is zero.
// Returns 1 for little endian, 2 for big endian, 0 when the text is not UTF-16.
int unmarkedUtf16(const QByteArray& bytes)
{
    // UTF-16 text has an even number of bytes, and fewer than four are too few to judge by.
    if (bytes.size() < 4 || bytes.size() % 2 != 0)
        return 0;
    qsizetype zeroEven = 0;
    qsizetype zeroOdd = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes.at(i) == '\0')
            ++(i % 2 == 0 ? zeroEven : zeroOdd);
    }
    const qsizetype pairs = bytes.size() / 2;
    // Zeros must fill more than half of the pairs on one side and be absent on the other. "[A]\n"
    // in little endian has 4 pairs with 4 zeros at odd offsets and none at even ones, so 8 > 4
    // gives 1.
    if (zeroOdd * 2 > pairs && zeroEven == 0)
        return 1;
    if (zeroEven * 2 > pairs && zeroOdd == 0)
        return 2;
    return 0;
}
} // namespace

// Tries the byte-order marks first, then the zero-byte pattern, then UTF-8, and reads as
// Windows-1250 only when the UTF-8 decoder reports an error. The choice is kept in FEncoding and
// FByteOrderMark so that encode can write the file back the same way. A mark is cut off here and
// does not become part of the first line.
QString TConfiguration::decode(QByteArray bytes)
{
    FByteOrderMark = true;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        FEncoding = TEncoding::Utf8;
        bytes.remove(0, 3);
    } else if (bytes.startsWith("\xFF\xFE")) {
        FEncoding = TEncoding::Utf16LE;
        bytes.remove(0, 2);
    } else if (bytes.startsWith("\xFE\xFF")) {
        FEncoding = TEncoding::Utf16BE;
        bytes.remove(0, 2);
    } else {
        FByteOrderMark = false;
        // This has to come before the UTF-8 attempt: ASCII text stored as UTF-16 without a mark is
        // also valid UTF-8, only with a zero character beside each letter, so the decoder would
        // report no error.
        const int utf16 = unmarkedUtf16(bytes);
        FEncoding = utf16 == 1 ? TEncoding::Utf16LE : utf16 == 2 ? TEncoding::Utf16BE : TEncoding::Utf8;
    }
    if (FEncoding != TEncoding::Utf8) {
        QStringDecoder utf16(FEncoding == TEncoding::Utf16LE ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
        QString text = utf16.decode(bytes);
        if (utf16.hasError())
            AddToLog(TLogLevel::Warning, kWhere + QStringLiteral(".Create"),
                     QStringLiteral("settings file %1 holds bytes that are not UTF-16").arg(FFilePath));
        return text;
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(bytes);
    if (utf8.hasError()) {
        // A file written by hand on a Windows station is in the ANSI code page.
        FEncoding = TEncoding::Windows1250;
        text = decodeWindows1250(bytes);
        AddToLog(TLogLevel::Warning, kWhere + QStringLiteral(".Create"),
                 QStringLiteral("settings file %1 is not UTF-8; read as Windows-1250").arg(FFilePath));
    }
    return text;
}

// Counterpart of decode: uses the encoding found at load and puts the mark back if there was one.
QByteArray TConfiguration::encode(const QString& text) const
{
    switch (FEncoding) {
    case TEncoding::Utf16LE:
    case TEncoding::Utf16BE: {
        const bool little = FEncoding == TEncoding::Utf16LE;
        QByteArray out = FByteOrderMark ? QByteArray(little ? "\xFF\xFE" : "\xFE\xFF") : QByteArray();
        QStringEncoder encoder(little ? QStringEncoder::Utf16LE : QStringEncoder::Utf16BE);
        out += encoder.encode(text);
        return out;
    }
    case TEncoding::Windows1250: {
        const QByteArray ansi = encodeWindows1250(text);
        // Decoding the result again shows whether every character survived. FEncoding is left as
        // it is, so a later save makes the same test anew and returns to Windows-1250 once the
        // text fits.
        if (decodeWindows1250(ansi) == text)
            return ansi;
        // A value the code page cannot hold would turn into "?": the file is written as UTF-8 instead, with
        // the mark that tells every editor so.
        AddToLog(
            TLogLevel::Warning, kWhere + QStringLiteral(".SaveSettings"),
            QStringLiteral("settings file %1 now holds text beyond Windows-1250; written as UTF-8").arg(FFilePath));
        return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    }
    case TEncoding::Utf8:
        break;
    }
    return (FByteOrderMark ? QByteArray("\xEF\xBB\xBF") : QByteArray()) + text.toUtf8();
}

// Compares section and key without regard to case and returns the index of the first match, or -1.
// So "general" and "GENERAL" name the same section, and entries above the first header are found
// under an empty section name.
qsizetype TConfiguration::findKey(const QString& section, const QString& option) const
{
    for (qsizetype i = 0; i < FIni.size(); ++i) {
        const Line& l = FIni.at(i);
        if (!l.key.isEmpty() && l.section.compare(section, Qt::CaseInsensitive) == 0 &&
            l.key.compare(option, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// A missing entry and one with an empty value both come back as an empty string; callers cannot
// tell them apart.
QString TConfiguration::ReadSettings(const QString& section, const QString& option) const
{
    const qsizetype i = findKey(section, option);
    return i < 0 ? QString() : FIni.at(i).value;
}

// Only a value that parses to the number 1 is true. "True", "yes", "2" and a missing entry are all
// false.
bool TConfiguration::readFlag(const QString& section, const QString& option) const
{
    bool ok = false;
    const int v = ReadSettings(section, option).toInt(&ok);
    return ok && v == 1;
}

// Changes only the list in memory; writeFile has to follow for the change to reach the disk. An
// existing entry keeps its place and the spelling of its key, but spaces around the equals sign
// are lost because its text is built anew.
void TConfiguration::setValue(const QString& section, const QString& option, const QString& value)
{
    const qsizetype i = findKey(section, option);
    if (i >= 0) {
        Line& l = FIni[i];
        l.value = value;
        l.text = l.key + QLatin1Char('=') + value;
        return;
    }
    // Append after the last line of the section, or open the section at the end.
    qsizetype insertAt = -1;
    QString sectionName = section;
    for (qsizetype j = 0; j < FIni.size(); ++j) {
        if (FIni.at(j).section.compare(section, Qt::CaseInsensitive) == 0) {
            sectionName = FIni.at(j).section;
            // Blank lines do not move the insert position, so a new entry lands before the gap
            // that separates sections. With "[GENERAL]", "port=COM1", "" and "[drawer]", an entry
            // added to GENERAL goes in at index 2. If the section appears twice, the later one
            // receives it.
            if (!FIni.at(j).text.trimmed().isEmpty())
                insertAt = j + 1;
        }
    }
    if (insertAt < 0) {
        // Sets the new section apart with one blank line, unless the list is empty or already ends
        // in one.
        if (!FIni.isEmpty() && !FIni.last().text.trimmed().isEmpty())
            FIni.append(Line{QString(), FIni.last().section, {}, {}});
        FIni.append(Line{QLatin1Char('[') + section + QLatin1Char(']'), section, {}, {}});
        insertAt = FIni.size();
    }
    FIni.insert(insertAt, Line{option + QLatin1Char('=') + value, sectionName, option, value});
}

// Writes through QSaveFile, which fills a temporary file and puts it in place of the old one only
// at commit, so a failure midway leaves the previous settings intact. Every failure is thrown with
// the file's error text, and SaveSettings catches it. All lines end in CRLF, whatever the file
// used before.
void TConfiguration::writeFile() const
{
    QSaveFile file(FFilePath);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error(file.errorString().toStdString());
    // Set before any content is written, so that passwords do not pass through a file other
    // accounts can read.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QString text;
    for (const Line& l : FIni) {
        text += l.text;
        text += QStringLiteral("\r\n");
    }
    const QByteArray out = encode(text);
    if (file.write(out) != out.size())
        throw std::runtime_error(file.errorString().toStdString());
    if (!file.commit())
        throw std::runtime_error(file.errorString().toStdString());
    QFile::setPermissions(FFilePath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// Does not throw on a failed write: it journals the error and returns false. The new value is
// already in FIni by then, so getters return it although the file still holds the old one, and the
// next successful save writes it too.
bool TConfiguration::SaveSettings(const QString& section, const QString& option, const QString& value)
{
    try {
        setValue(section, option, value);
        writeFile();
        return true;
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, kWhere + QStringLiteral(".SaveSettings"),
                 QString::fromUtf8(e.what()) + QStringLiteral(" for option: ") + option);
        return false;
    }
}

QString TConfiguration::GetComPort() const
{
    return ReadSettings(kGeneral, QStringLiteral("port"));
}

// The result of SaveSettings is dropped here, so a failed save shows only in the journal.
void TConfiguration::SaveComPort(const QString& comPort)
{
    SaveSettings(kGeneral, QStringLiteral("port"), comPort);
}

QString TConfiguration::GetDeviceId() const
{
    return ReadSettings(kGeneral, QStringLiteral("device"));
}

void TConfiguration::SaveDeviceId(const QString& devId)
{
    SaveSettings(kGeneral, QStringLiteral("device"), devId);
}

// Overwrites all four arguments; an entry that is missing leaves its argument empty. The key
// "password" is the one ProtectFile looks for.
void TConfiguration::getDefBankParameters(QString& host, QString& username, QString& password,
                                          QString& moneyCounterid) const
{
    host = ReadSettings(kDefBankOptions, QStringLiteral("host"));
    username = ReadSettings(kDefBankOptions, QStringLiteral("user"));
    password = ReadSettings(kDefBankOptions, QStringLiteral("password"));
    moneyCounterid = ReadSettings(kDefBankOptions, QStringLiteral("moneyCounterId"));
}

bool TConfiguration::RsPortAsTask() const
{
    return readFlag(kGeneral, QStringLiteral("task"));
}

// Unlike the Save methods, this calls only setValue: the change counts at once for RsPortAsTask
// but reaches the file with the next successful SaveSettings.
void TConfiguration::setRsPortAsTask(bool value)
{
    setValue(kGeneral, QStringLiteral("task"), value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TConfiguration::RsAutoConnect() const
{
    return readFlag(kGeneral, QStringLiteral("autoconnect"));
}

bool TConfiguration::SIDLoginEnabled() const
{
    return readFlag(kGeneral, QStringLiteral("enableSID"));
}

bool TConfiguration::DeclaredDifferenceNeedsSecondPerson() const
{
    return readFlag(QStringLiteral("drawer"), QStringLiteral("declaredSecondPerson"));
}

// Checks every condition instead of stopping at the first, so the user gets all reasons at once.
// An empty list means background mode may run, which is what BackgroundModeEnabled tests. Task
// must be 1 and autoconnect must not be.
QStringList TConfiguration::BackgroundModeObstacles() const
{
    QStringList reasons;
    if (GetDeviceId().isEmpty())
        reasons << QStringLiteral("the settings name no device ([GENERAL] device)");
    if (GetComPort().isEmpty())
        reasons << QStringLiteral("no serial port is set ([GENERAL] port)");
    if (!RsPortAsTask())
        reasons << QStringLiteral("automatic reception is off ([GENERAL] task is not 1)");
    if (RsAutoConnect())
        reasons << QStringLiteral("on-demand reception is set ([GENERAL] autoconnect is 1)");
    if (!readFlag(QStringLiteral("general"), QStringLiteral("enableBackgroundMode")))
        reasons << QStringLiteral("background mode is not allowed ([general] enableBackgroundMode is not 1)");
    return reasons;
}

// Each call that answers false writes a Warning line with the five values that decided it, so
// calling this in a loop fills the journal.
bool TConfiguration::BackgroundModeEnabled() const
{
    const bool enabled = BackgroundModeObstacles().isEmpty();
    if (!enabled)
        AddToLogFmt(TLogLevel::Warning, kWhere + QStringLiteral(".getBackgroundMode"),
                    QStringLiteral("background mode unavailable, reason: devId=%s, comPort=%s, rsAutoConnect=%s, "
                                   "rsPortTask=%s, backgroundMode=%s"),
                    {GetDeviceId(), GetComPort(), boolText(RsAutoConnect()), boolText(RsPortAsTask()),
                     boolText(readFlag(QStringLiteral("general"), QStringLiteral("enableBackgroundMode")))});
    return enabled;
}

bool TConfiguration::NoeServerActive() const
{
    return readFlag(kIntegration, QStringLiteral("noeactive"));
}

std::uint16_t TConfiguration::NoeServerTcpPort() const
{
    bool ok = false;
    const int v = ReadSettings(kIntegration, QStringLiteral("noeport")).toInt(&ok);
    // A missing or non-numeric entry gives 32332, while an explicit 0 is passed on as 0.
    return static_cast<std::uint16_t>(ok ? v : 32332);
}

int TConfiguration::NoeServerMaxClients() const
{
    bool ok = false;
    const int v = ReadSettings(kIntegration, QStringLiteral("noemaxclients")).trimmed().toInt(&ok);
    // Zero, negative and unreadable values all fall back to 64 without a message;
    // NoeServerSettingsProblem is what reports such an entry.
    return ok && v > 0 ? v : 64;
}

QString TConfiguration::NoeServerSettingsProblem() const
{
    QStringList problems;
    const QString port = ReadSettings(kIntegration, QStringLiteral("noeport")).trimmed();
    bool ok = true;
    // Read as 64 bits so that a number too large for int is still judged by its range: 70000
    // parses and is then reported as above 65535. An empty entry counts as 0 and passes, because
    // NoeServerTcpPort has a default for it.
    const qint64 portValue = port.isEmpty() ? 0 : port.toLongLong(&ok);
    if (!ok || portValue < 0 || portValue > 65535)
        problems.append(QStringLiteral("noeport=%1 is not a port number from 0 to 65535").arg(port));
    const QString clients = ReadSettings(kIntegration, QStringLiteral("noemaxclients")).trimmed();
    const qint64 clientsValue = clients.isEmpty() ? 1 : clients.toLongLong(&ok);
    if (!ok || clientsValue < 1 || clientsValue > std::numeric_limits<int>::max())
        problems.append(QStringLiteral("noemaxclients=%1 is not a whole number of at least 1").arg(clients));
    return problems.join(QStringLiteral("; "));
}

QString TConfiguration::NoeServerBind() const
{
    return ReadSettings(kIntegration, QStringLiteral("noebind")).trimmed();
}

QString TConfiguration::NoeServerAllow() const
{
    return ReadSettings(kIntegration, QStringLiteral("noeallow")).trimmed();
}

// The cap is in megabytes; anything but a positive whole number gives 50.
int TConfiguration::NoeServerLogCapMB() const
{
    bool ok = false;
    const int v = ReadSettings(kIntegration, QStringLiteral("noelogmaxmb")).trimmed().toInt(&ok);
    return ok && v > 0 ? v : 50;
}

// Returns a text only when there is something the user must do: the file is open to others, its
// mode cannot be changed, and it holds a password. Otherwise the result is empty. It looks for
// passwords in FIni, so load must have run first.
QString TConfiguration::ProtectFile() const
{
#ifdef Q_OS_WIN
    // Access on Windows follows the folder's lists, which a file mode cannot express.
    return QString();
#else
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    const QFileInfo info(FFilePath);
    // Any single right of the group or others is enough to go on; a file of mode 600 ends here
    // untouched.
    if (!info.exists() || !(info.permissions() & others))
        return QString();
    if (QFile::setPermissions(FFilePath, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        AddToLog(TLogLevel::Information, kWhere + QStringLiteral(".Create"),
                 QStringLiteral("settings file %1 made readable by its owner only").arg(FFilePath));
        return QString();
    }
    bool holdsPassword = false;
    // Matches the key "password" in every section, ignoring case; an entry with an empty value
    // does not count.
    for (const Line& line : FIni)
        if (line.key.compare(QStringLiteral("password"), Qt::CaseInsensitive) == 0 && !line.value.trimmed().isEmpty())
            holdsPassword = true;
    if (!holdsPassword)
        return QString();
    const QString problem = QStringLiteral("the settings file %1 holds passwords and other accounts may read it; this "
                                           "account cannot change that: make it readable by its owner only "
                                           "(chmod 600)")
                                .arg(FFilePath);
    AddToLog(TLogLevel::Warning, kWhere + QStringLiteral(".Create"), problem);
    return problem;
#endif
}

int TConfiguration::JournalCapMB() const
{
    bool ok = false;
    const int v = ReadSettings(kGeneral, QStringLiteral("journalmaxmb")).trimmed().toInt(&ok);
    // The fallback is taken from the journal's own default, 64 * 1024 * 1024 bytes, which gives
    // 64, so the two cannot drift apart.
    return ok && v > 0 ? v : int(TJournal::DefaultDailyCap / (1024 * 1024));
}

bool TConfiguration::SoftNetActive() const
{
    return readFlag(kIntegration, QStringLiteral("softnetactive"));
}

QString TConfiguration::SoftNetPath() const
{
    return ReadSettings(kIntegration, QStringLiteral("softnetpath"));
}

// Zero is a valid setting here, unlike in the size and client limits. A negative, missing or
// unreadable value gives 5, and 100000 is cut to 86400.
int TConfiguration::SoftNetPace() const
{
    bool ok = false;
    const int v = ReadSettings(kIntegration, QStringLiteral("softnetpace")).trimmed().toInt(&ok);
    // A day at most, so that it still fits in milliseconds.
    return ok && v >= 0 ? std::min(v, 24 * 3600) : 5;
}

bool TConfiguration::SoftNetUserIdEnabled() const
{
    return readFlag(kSoftNetOptions, QStringLiteral("enableUserId"));
}

QString TConfiguration::SoftNetLastUserId() const
{
    return ReadSettings(kSoftNetOptions, QStringLiteral("lastUserId"));
}

// Rewrites the whole settings file on each call, even when the value has not changed.
void TConfiguration::setSoftNetLastUserId(const QString& value)
{
    SaveSettings(kSoftNetOptions, QStringLiteral("lastUserId"), value);
}

// getDefBankParameters does not look at this flag, so callers have to ask for it themselves.
bool TConfiguration::DefBankIntegrationActive() const
{
    return readFlag(kDefBankOptions, QStringLiteral("active"));
}
