/*
 * Builds the page's settings by laying the [web] section over the central ones, and judges them in
 * a separate step. Reading reports nothing itself: a number that boundedNumber() cannot use
 * becomes 0, and Problem() later turns that 0 into a message. A caller therefore asks Problem()
 * before it uses the result.
 */
#include "web/websettings.h"

#include "base/settingsfile.h"

using namespace Qt::StringLiterals;

namespace {

const QString kSection = u"web"_s;

// Empty text means the key was left out and gives the fallback. Callers keep low at 1 or more, so
// that 0 can only mean unusable: for a range of 1 to 3600, "3600" is kept while "3601" and "15s"
// both give 0.
int boundedNumber(const QString& text, int fallback, int low, int high)
{
    if (text.isEmpty())
        return fallback;
    bool ok = false;
    const int value = text.toInt(&ok);
    // An unusable value is reported by Problem(), not replaced silently.
    return ok && value >= low && value <= high ? value : 0;
}

} // namespace

TWebSettings TWebSettings::FromConfiguration(const TConfiguration& configuration)
{
    TWebSettings settings;
    // Trimmed, so a value of blanks alone counts as left out.
    auto read = [&](const QString& key) { return configuration.ReadSettings(kSection, key).trimmed(); };
    settings.central = TCentralSettings::FromConfiguration(configuration);
    // The reader's role signs in on the page; the desk's own account is never used for it.
    settings.central.user.clear();
    settings.central.password.clear();
    settings.central.station = u"web"_s;
    if (const QString host = read(u"host"_s); !host.isEmpty())
        settings.central.host = host;
    // A missing key leaves the port taken from the central settings; the upper bound of 65535
    // keeps the cast exact.
    if (const QString port = read(u"port"_s); !port.isEmpty())
        settings.central.port = static_cast<quint16>(boundedNumber(port, 5432, 1, 65535));
    if (const QString database = read(u"database"_s); !database.isEmpty())
        settings.central.database = database;
    if (const QString mode = read(u"sslmode"_s); !mode.isEmpty())
        settings.central.sslmode = mode;
    settings.certificateFile = read(u"certificate"_s);
    settings.keyFile = read(u"key"_s);
    if (const QString listen = read(u"listen"_s); !listen.isEmpty() && !settings.SetListen(listen).isEmpty())
        settings.port = 0;
    // The struct's own defaults serve as fallbacks here, so they are stated in one place.
    settings.idleTimeout = boundedNumber(read(u"idletimeout"_s), settings.idleTimeout, 1, 3600);
    settings.maxClients = boundedNumber(read(u"maxclients"_s), settings.maxClients, 1, 10000);
    settings.maxClientsPerAddress =
        boundedNumber(read(u"maxclientsperaddress"_s), settings.maxClientsPerAddress, 1, 10000);
    settings.sessionMinutes = boundedNumber(read(u"sessionminutes"_s), settings.sessionMinutes, 1, 24 * 60);
    return settings;
}

// Address and port are assigned only after both have parsed, so a refused text leaves the earlier
// values untouched.
QString TWebSettings::SetListen(const QString& text)
{
    // The last colon separates the port, because an IPv6 address has colons of its own:
    // "[::1]:8443" splits into "[::1]" and "8443". A text such as ":8443", with no address, is
    // refused.
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0)
        return u"\"%1\" is not ADDRESS:PORT"_s.arg(text);
    QString host = text.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    QHostAddress parsed;
    // The one name accepted, and it means the IPv4 loopback; other host names are not looked up.
    if (host == u"localhost"_s)
        parsed = QHostAddress::LocalHost;
    else if (!parsed.setAddress(host))
        return u"\"%1\" is not an IP address"_s.arg(host);
    bool ok = false;
    const uint value = text.mid(colon + 1).toUInt(&ok);
    if (!ok || value > 65535)
        return u"\"%1\" is not a port number (0 to 65535)"_s.arg(text.mid(colon + 1));
    address = parsed;
    port = static_cast<quint16>(value);
    return QString();
}

// Returns the first problem found, so a file with several mistakes shows them one at a time.
QString TWebSettings::Problem() const
{
    if (certificateFile.isEmpty())
        return u"[web] certificate is not set (the page is served over HTTPS only)"_s;
    if (keyFile.isEmpty())
        return u"[web] key is not set"_s;
    if (central.host.isEmpty())
        return u"[web] host (or [central] host) is not set"_s;
    if (central.port == 0)
        return u"[web] port must be a number from 1 to 65535"_s;
    if (central.database.isEmpty())
        return u"[web] database (or [central] database) is not set"_s;
    // Compared with case, so "Require" is refused.
    static const QStringList modes{u"disable"_s, u"allow"_s,     u"prefer"_s,
                                   u"require"_s, u"verify-ca"_s, u"verify-full"_s};
    if (!modes.contains(central.sslmode))
        return u"[web] sslmode \"%1\" is none of %2"_s.arg(central.sslmode, modes.join(u", "_s));
    if (idleTimeout == 0)
        return u"[web] idletimeout must be a number of seconds from 1 to 3600"_s;
    if (maxClients == 0 || maxClientsPerAddress == 0)
        return u"[web] maxclients and maxclientsperaddress must be numbers from 1 to 10000"_s;
    if (sessionMinutes == 0)
        return u"[web] sessionminutes must be a number of minutes from 1 to 1440"_s;
    return QString();
}
