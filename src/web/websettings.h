#pragma once

#include "integrations/centralconnection.h"

#include <QHostAddress>
#include <QString>

class TConfiguration;

// The [web] settings of the branch page: where it listens, its certificate and key, and where the central
// record is (host, port, database, sslmode, as in [central]; taken from [central] where [web] leaves them out).
// The page signs in with the reader's own database role, so no user name or password is kept here.
struct TWebSettings
{
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 8443;
    QString certificateFile;
    QString keyFile;
    // The central record without a user: each signed-in reader connects as their own role.
    TCentralSettings central;
    // Seconds a connection may go without an answer from the page before it is closed (a request that never
    // ends, or a connection that sends nothing).
    int idleTimeout = 15;
    // Connections at once, and the share of them one address may hold.
    int maxClients = 128;
    int maxClientsPerAddress = 32;
    // Minutes a session lives without a request.
    int sessionMinutes = 30;

    static TWebSettings FromConfiguration(const TConfiguration& configuration);
    // "--listen ADDRESS:PORT" over the settings' own; empty when usable, otherwise why not.
    QString SetListen(const QString& text);
    // Empty when the page can start; otherwise what is wrong, in the settings file's terms.
    QString Problem() const;
};
