/*
 * Feeds the bytes of one connection piece by piece to a TJsonScan and checks its verdict after
 * each piece: blanks so far, an object or array still open, one complete, or something that is
 * neither. One scan serves all pieces of a row, so being inside a string, behind a backslash or at
 * some nesting depth has to survive from one feed() to the next. Each row pairs its pieces with an
 * equally long list of state names, which stateName() makes from the enum so that a mismatch
 * prints readable words.
 */
#include "integrations/sorterrequestscanner.h"

#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// The switch has no default, so a compiler can warn when a new state is left out. A value outside
// the enum gives "?", which no row expects.
QString stateName(TJsonScan::TState state)
{
    switch (state) {
    case TJsonScan::TState::Blank:
        return u"blank"_s;
    case TJsonScan::TState::Open:
        return u"open"_s;
    case TJsonScan::TState::Complete:
        return u"complete"_s;
    case TJsonScan::TState::NotJsonValue:
        return u"not json"_s;
    }
    return u"?"_s;
}

} // namespace

// Requests are written as plain string literals: moc loses its place in raw ones that hold a brace between quotes,
// and then finds no test class at all.
class TestJsonScan : public QObject
{
    Q_OBJECT

private slots:
    // The bytes of one connection as they arrive, piece by piece, and what one scan says after each piece.
    void feed_data()
    {
        QTest::addColumn<QByteArrayList>("pieces");
        QTest::addColumn<QStringList>("states");

        QTest::newRow("object whole") << QByteArrayList{"{\"cmd\":\"get\"}"} << QStringList{u"complete"_s};
        QTest::newRow("array whole") << QByteArrayList{"[{\"cmd\":\"get\"}]"} << QStringList{u"complete"_s};
        QTest::newRow("nested values") << QByteArrayList{"{\"a\":{\"b\":[1,{\"c\":[]}]},\"d\":2}"}
                                       << QStringList{u"complete"_s};
        QTest::newRow("empty object") << QByteArrayList{"{}"} << QStringList{u"complete"_s};

        QTest::newRow("object in two pieces")
            << QByteArrayList{"{\"cmd\":\"getstatus\",", " \"id\":\"P\"}"} << QStringList{u"open"_s, u"complete"_s};
        // After the first piece one brace is still open; the second opens and closes an array at
        // that depth; the lone brace then closes the outer object.
        QTest::newRow("inner object closed, outer still open") << QByteArrayList{"{\"a\":{\"b\":1}", ",\"c\":[2]", "}"}
                                                               << QStringList{u"open"_s, u"open"_s, u"complete"_s};

        // 30 bytes, so 30 pieces: 29 times open, then complete. The braces around x sit inside a
        // string and must not close anything.
        const QByteArray request = "{\"cmd\":\"getstatus\",\"id\":\"{x}\"}";
        QByteArrayList bytes;
        QStringList states;
        for (const char c : request) {
            bytes.append(QByteArray(1, c));
            states.append(u"open"_s);
        }
        // The loop has put down "open" for the last byte too, and that is the one that completes
        // the object.
        states.last() = u"complete"_s;
        QTest::newRow("byte by byte") << bytes << states;

        // The request that is taken is what has arrived: a second value in the same bytes goes with it.
        QTest::newRow("two objects in one piece")
            << QByteArrayList{"{\"cmd\":\"getstatus\",\"id\":\"X\"}{\"cmd\":\"get\"}"} << QStringList{u"complete"_s};
        QTest::newRow("the second object begun in the same piece")
            << QByteArrayList{"{\"cmd\":\"get\"}{\"cmd\":"} << QStringList{u"complete"_s};

        QTest::newRow("leading line breaks and tabs")
            << QByteArrayList{" \r\n\t", "{\"id\":\"Z\"}"} << QStringList{u"blank"_s, u"complete"_s};
        QTest::newRow("nothing but a line break") << QByteArrayList{"\r\n"} << QStringList{u"blank"_s};
        QTest::newRow("empty piece") << QByteArrayList{QByteArray()} << QStringList{u"blank"_s};
        QTest::newRow("empty piece while open")
            << QByteArrayList{"{", QByteArray(), "}"} << QStringList{u"open"_s, u"open"_s, u"complete"_s};

        QTest::newRow("closing brace inside a string")
            << QByteArrayList{"{\"id\":\"}\"", "}"} << QStringList{u"open"_s, u"complete"_s};
        QTest::newRow("opening brackets inside a string")
            << QByteArrayList{"{\"id\":\"{[{[\"}"} << QStringList{u"complete"_s};
        // The escaped quote leaves the string open, so the brace behind it is text. The next quote
        // ends the string, and the second piece closes the object.
        QTest::newRow("escaped quote inside a string")
            << QByteArrayList{"{\"id\":\"a\\\"}\"", "}"} << QStringList{u"open"_s, u"complete"_s};
        // The first backslash escapes the second, so the quote behind them does end the string.
        QTest::newRow("escaped backslash ends before the quote")
            << QByteArrayList{"{\"id\":\"a\\\\\"}"} << QStringList{u"complete"_s};
        // The backslash ends piece one, so the quote that begins piece two is escaped and its
        // brace is still text. The third piece ends the string and the object.
        QTest::newRow("escape at the end of a piece")
            << QByteArrayList{"{\"id\":\"a\\", "\"}", "\"}"} << QStringList{u"open"_s, u"open"_s, u"complete"_s};
        QTest::newRow("string split over pieces")
            << QByteArrayList{"{\"id\":\"}", "]{", "\"}"} << QStringList{u"open"_s, u"open"_s, u"complete"_s};
        // Both bytes of this letter are negative where char is signed; inside a string they are
        // ordinary content.
        QTest::newRow("bytes with the high bit set in a string")
            << QByteArrayList{"{\"id\":\"K\xC5\x82\"}"} << QStringList{u"complete"_s};

        // The first byte that is not blank decides: unless it opens an object or array, later
        // braces change nothing.
        QTest::newRow("plain text") << QByteArrayList{"hello sorter"} << QStringList{u"not json"_s};
        QTest::newRow("text after blanks") << QByteArrayList{"\r\n", "  x{"} << QStringList{u"blank"_s, u"not json"_s};
        QTest::newRow("a bare number") << QByteArrayList{"42"} << QStringList{u"not json"_s};
        QTest::newRow("a bare string") << QByteArrayList{"\"{}\""} << QStringList{u"not json"_s};
        QTest::newRow("closing brace first") << QByteArrayList{"}{"} << QStringList{u"not json"_s};
        // Control bytes are not among the blanks that may come before a value.
        QTest::newRow("control bytes") << QByteArrayList{"\x01\x02{}"} << QStringList{u"not json"_s};
        QTest::newRow("never closed") << QByteArrayList{"{\"cmd\":\"get\",\"pad\":[1,2", "   "}
                                      << QStringList{u"open"_s, u"open"_s};
    }

    void feed()
    {
        QFETCH(QByteArrayList, pieces);
        QFETCH(QStringList, states);
        // Checked first, so that a badly written row is not mistaken for a wrong scan.
        QCOMPARE(pieces.size(), states.size());

        // Made once per row and not once per piece, because carrying state over is what is tested.
        TJsonScan scan;
        QStringList seen;
        for (const QByteArray& piece : std::as_const(pieces))
            seen.append(stateName(scan.feed(piece)));
        QCOMPARE(seen, states);
    }
};

QTEST_GUILESS_MAIN(TestJsonScan)
#include "test_sorterrequestscanner.moc"
