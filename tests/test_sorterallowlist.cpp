/*
 * Checks how a comma-separated allow list is parsed, which peers the parsed list lets in, and
 * which address the server knows a peer by. Each test method runs once per row of its _data twin,
 * so a new case is a new row and no new code. A parsing failure shows as an ENOEServerError whose
 * text names the offending entry; the matching rows parse a list and ask it about one peer. No
 * server is started and no socket opened here, so the rows do not depend on each other or on the
 * machine's network.
 */
#include "integrations/sorterallowlist.h"
#include "integrations/sorterserver.h"

#include <QHostAddress>
#include <QtTest>

using namespace Qt::StringLiterals;

class TestNoeAllowList : public QObject
{
    Q_OBJECT

private slots:
    void rejectsBadEntries_data()
    {
        // "list" is the text given to parse(), "named" the entry that the error has to quote,
        // without the blanks around it.
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("named");

        QTest::newRow("octet over 255") << u"10.0.0.300"_s << u"10.0.0.300"_s;
        QTest::newRow("host name") << u"localhost"_s << u"localhost"_s;
        QTest::newRow("IPv4 prefix over 32") << u"10.0.0.0/33"_s << u"10.0.0.0/33"_s;
        QTest::newRow("IPv6 prefix over 128") << u"::1/129"_s << u"::1/129"_s;
        QTest::newRow("negative prefix") << u"10.0.0.0/-1"_s << u"10.0.0.0/-1"_s;
        QTest::newRow("slash without a prefix") << u"10.0.0.1/"_s << u"10.0.0.1/"_s;
        QTest::newRow("IPv6 in brackets") << u"[::1]"_s << u"[::1]"_s;
        // Good entries do not save the list: the third one has prefix 40, over 32, so the whole
        // text is refused and that entry alone is named.
        QTest::newRow("bad entry after good ones") << u"127.0.0.1, 10.0.0.0/8 ,1.2.3.4/40"_s << u"1.2.3.4/40"_s;
        QTest::newRow("first of two bad entries, trimmed") << u" nowhere , 10.0.0.300"_s << u"nowhere"_s;
        QTest::newRow("semicolon is no separator") << u"127.0.0.1;10.0.0.1"_s << u"127.0.0.1;10.0.0.1"_s;
    }

    void rejectsBadEntries()
    {
        QFETCH(QString, list);
        QFETCH(QString, named);

        // Stays empty when parse() throws nothing, and then the comparison fails, because the
        // expected text has at least its fixed beginning.
        QString message;
        try {
            TNoeAllowList::parse(list);
        } catch (const ENOEServerError& e) {
            message = QString::fromUtf8(e.what());
        }
        QCOMPARE(message, u"invalid noeallow entry: "_s + named);
    }

    void allows_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("peer");
        QTest::addColumn<bool>("allowed");

        QTest::newRow("empty list, IPv4 peer") << QString() << u"192.0.2.7"_s << true;
        QTest::newRow("empty list, IPv6 peer") << QString() << u"2001:db8::7"_s << true;
        // Entries that are blank after trimming do not count, so this list is as good as empty and
        // lets the peer in.
        QTest::newRow("only separators and blanks") << u" , ,"_s << u"192.0.2.7"_s << true;

        QTest::newRow("the address itself") << u"127.0.0.1"_s << u"127.0.0.1"_s << true;
        QTest::newRow("a neighbour of the address") << u"127.0.0.1"_s << u"127.0.0.2"_s << false;
        QTest::newRow("second entry of a list") << u" 10.0.0.1 , 127.0.0.2 "_s << u"127.0.0.2"_s << true;
        QTest::newRow("first entry of a list") << u"10.0.0.1,127.0.0.2"_s << u"10.0.0.1"_s << true;
        QTest::newRow("in none of a list") << u"10.0.0.1,127.0.0.2"_s << u"10.0.0.2"_s << false;

        // /16 fixes the first two octets, 10.1. This row and the next three probe both ends of the
        // range and the address just outside each end.
        QTest::newRow("first of an IPv4 range") << u"10.1.0.0/16"_s << u"10.1.0.0"_s << true;
        QTest::newRow("last of an IPv4 range") << u"10.1.0.0/16"_s << u"10.1.255.255"_s << true;
        QTest::newRow("just above an IPv4 range") << u"10.1.0.0/16"_s << u"10.2.0.0"_s << false;
        QTest::newRow("just below an IPv4 range") << u"10.1.0.0/16"_s << u"10.0.255.255"_s << false;
        QTest::newRow("range written with host bits") << u"10.1.2.3/16"_s << u"10.1.200.1"_s << true;
        QTest::newRow("prefix 32 is one address") << u"10.1.2.3/32"_s << u"10.1.2.4"_s << false;
        QTest::newRow("prefix 0 is every IPv4 address") << u"0.0.0.0/0"_s << u"198.51.100.1"_s << true;
        QTest::newRow("prefix 0 of IPv4 is no IPv6 address") << u"0.0.0.0/0"_s << u"2001:db8::1"_s << false;

        QTest::newRow("IPv6 address") << u"::1"_s << u"::1"_s << true;
        QTest::newRow("another IPv6 address") << u"::1"_s << u"::2"_s << false;
        QTest::newRow("inside an IPv6 range") << u"2001:db8::/32"_s << u"2001:db8:ffff::1"_s << true;
        QTest::newRow("outside an IPv6 range") << u"2001:db8::/32"_s << u"2001:db9::1"_s << false;
        QTest::newRow("IPv6 written in capitals") << u"2001:DB8::/32"_s << u"2001:db8::5"_s << true;
        QTest::newRow("IPv6 loopback is not IPv4 loopback") << u"::1"_s << u"127.0.0.1"_s << false;
        QTest::newRow("IPv4 loopback is not IPv6 loopback") << u"127.0.0.1"_s << u"::1"_s << false;

        // What a listener on every interface, IPv4 and IPv6, sees of an IPv4 client.
        QTest::newRow("mapped IPv4 peer, its address") << u"127.0.0.1"_s << u"::ffff:127.0.0.1"_s << true;
        QTest::newRow("mapped IPv4 peer, inside a range") << u"10.1.0.0/16"_s << u"::ffff:10.1.2.3"_s << true;
        QTest::newRow("mapped IPv4 peer, outside a range") << u"10.1.0.0/16"_s << u"::ffff:10.2.0.1"_s << false;
        QTest::newRow("mapped IPv4 peer, IPv6 entry only") << u"::1"_s << u"::ffff:127.0.0.1"_s << false;
    }

    void allows()
    {
        QFETCH(QString, list);
        QFETCH(QString, peer);
        QFETCH(bool, allowed);

        const QHostAddress address(peer);
        // A mistyped peer would give a null address, and a row that expects false could then pass
        // for the wrong reason.
        QVERIFY(!address.isNull());
        QCOMPARE(TNoeAllowList::parse(list)->allows(address), allowed);
    }

    void clientAddress_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("knownAs");
        QTest::addColumn<int>("protocol");

        // Kept as int because the column is declared as int, and QFETCH has to ask for the type
        // the column was declared with.
        const int v4 = QAbstractSocket::IPv4Protocol;
        const int v6 = QAbstractSocket::IPv6Protocol;
        QTest::newRow("IPv4") << u"10.1.2.3"_s << u"10.1.2.3"_s << v4;
        QTest::newRow("IPv4-mapped") << u"::ffff:10.1.2.3"_s << u"10.1.2.3"_s << v4;
        QTest::newRow("IPv4-mapped loopback") << u"::ffff:127.0.0.1"_s << u"127.0.0.1"_s << v4;
        QTest::newRow("IPv6 loopback") << u"::1"_s << u"::1"_s << v6;
        QTest::newRow("IPv6") << u"2001:db8::1"_s << u"2001:db8::1"_s << v6;
        // Only ::ffff:0:0/96 carries an IPv4 address; the same 32 bits elsewhere do not.
        QTest::newRow("IPv6 ending in IPv4 digits") << u"64:ff9b::a01:203"_s << u"64:ff9b::a01:203"_s << v6;
    }

    void clientAddress()
    {
        QFETCH(QString, peer);
        QFETCH(QString, knownAs);
        QFETCH(int, protocol);

        const QHostAddress address = noeClientAddress(QHostAddress(peer));
        // Text and protocol are checked apart: the client has to end up as a real IPv4 address,
        // not just be printed like one.
        QCOMPARE(address.toString(), knownAs);
        QCOMPARE(int(address.protocol()), protocol);
    }
};

// A core application is enough, so no display is needed. The moc output is included below because
// the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestNoeAllowList)
#include "test_sorterallowlist.moc"
