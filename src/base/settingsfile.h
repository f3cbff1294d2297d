#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

// The program's settings: one INI file named after the program in the data folder, loaded whole at
// creation and answered from memory. Section and key names are compared without regard to letter case.
// A rewrite keeps the file's own comments, blank lines, order and text encoding (UTF-8, UTF-16 of either byte
// order, Windows-1250; a byte-order mark stays), goes through a temporary file and a rename, and leaves the
// file readable by its owner only (it may hold the bank password).
class TConfiguration
{
public:
    TConfiguration();
    explicit TConfiguration(const QString& filePath);
    ~TConfiguration() = default;

    QString FilePath() const { return FFilePath; }

    QString ReadSettings(const QString& section, const QString& option) const;
    bool SaveSettings(const QString& section, const QString& option, const QString& value);

    QString GetComPort() const;
    void SaveComPort(const QString& comPort);
    QString GetDeviceId() const;
    void SaveDeviceId(const QString& devId);
    void getDefBankParameters(QString& host, QString& username, QString& password, QString& moneyCounterid) const;

    bool RsPortAsTask() const;
    // Memory only: the file receives it with the next SaveSettings.
    void setRsPortAsTask(bool value);
    bool RsAutoConnect() const;
    bool SIDLoginEnabled() const;
    // [drawer] declaredSecondPerson=1: a count whose declared amount differs from the counted one is stored only
    // after a second person confirms it. Off unless set.
    bool DeclaredDifferenceNeedsSecondPerson() const;
    // Background mode needs a device, a port, automatic reception and the permission flag; each that is
    // missing is one reason, in the settings file's terms. Empty when background mode is available.
    QStringList BackgroundModeObstacles() const;
    // Logs why when background mode is not available.
    bool BackgroundModeEnabled() const;
    bool NoeServerActive() const;
    std::uint16_t NoeServerTcpPort() const;
    // Sorter server limits: connections at once (default 64), address to listen on (empty: every IPv4
    // interface), clients served (empty: all), traffic log growth per day in MB (default 50).
    int NoeServerMaxClients() const;
    // Why noeport or noemaxclients cannot be used as written (not a number, out of range); empty when both can.
    // An empty value stands for the default.
    QString NoeServerSettingsProblem() const;
    QString NoeServerBind() const;
    QString NoeServerAllow() const;
    int NoeServerLogCapMB() const;
    // [GENERAL] journalmaxmb: how large one day's journal may grow, in MiB (default 64).
    int JournalCapMB() const;
    // The file holds passwords: readable by its owner only. A hand-written file that others may read is made so
    // when this account may change it; otherwise the reason, for a person (empty: nothing to say). Only a file
    // with a password in it is complained about.
    QString ProtectFile() const;
    bool SoftNetActive() const;
    QString SoftNetPath() const;
    // Seconds between two files of the same name for a cash desk that leaves its files in place ("softnetpace",
    // 5 when missing or not a number; 0 writes over a file left in place at once).
    int SoftNetPace() const;
    bool SoftNetUserIdEnabled() const;
    QString SoftNetLastUserId() const;
    void setSoftNetLastUserId(const QString& value);
    bool DefBankIntegrationActive() const;

private:
    struct Line
    {
        QString text;    // the line as it stands in the file
        QString section; // section it belongs to (empty before the first header)
        QString key;     // empty unless a key=value line
        QString value;
    };

    // How the file's text is stored; a rewrite keeps it (a hand-made file may come from any editor).
    enum class TEncoding { Utf8, Utf16LE, Utf16BE, Windows1250 };

    void load();
    QString decode(QByteArray bytes);
    QByteArray encode(const QString& text) const;
    void writeFile() const;
    bool readFlag(const QString& section, const QString& option) const;
    qsizetype findKey(const QString& section, const QString& option) const;
    void setValue(const QString& section, const QString& option, const QString& value);

    QString FFilePath;
    QList<Line> FIni;
    TEncoding FEncoding = TEncoding::Utf8;
    bool FByteOrderMark = false;
};
