/*
 * Checks how TSerializer turns a TCalculating into JSON text and back, with exact comparison for
 * writing and tolerant comparison for reading. Most tests are table driven: a data slot fills
 * rows, and the slot of the same name runs once per row. Reading tests name only the members they
 * expect to change, and overlay() completes them with the JSON of an untouched result before the
 * two sides are compared. The outcomes told apart are a null pointer, an untouched object, a
 * partly filled object and an EConvertError. Two constant texts, an empty and a stored result, are
 * shared by the tests and must match the writer's output character for character.
 */
#include "model/serializer.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>

#include <memory>

// Declared before the JSON literals: moc's lexer does not follow escapes inside raw strings.
class TestSerialization : public QObject
{
    Q_OBJECT

private slots:
    void writesUntouchedResultExactly();
    void storedResultReadsAndWritesBackUnchanged();
    // Qt Test pairs slots by name: the one ending in _data runs first and builds the table, then
    // the plain one runs for each row. Renaming one of a pair without the other breaks the link,
    // and QFETCH then finds no data.
    void writesTextEscapes_data();
    void writesTextEscapes();
    void roundTrip_data();
    void roundTrip();
    void noObject_data();
    void noObject();
    void nothingReadable_data();
    void nothingReadable();
    void tolerantReading_data();
    void tolerantReading();
    void integerConversionError_data();
    void integerConversionError();
    void parserJsonTakesDefaults();
    void damagedInputNeverBreaksTheReader();
};

namespace {

// Serves both as the exact text expected from the writer and as the base that overlay() patches,
// so a new member or a changed default in TCalculating has to be added here in writing order.
// Direction starts at -1 while id starts at 0.
const QString emptyResultJson = QStringLiteral(
    R"({"direction":-1,"id":0,"title":{"title":""},"header":{"machineId":"","user":"","time":"","date":""},)"
    R"("data":{"mode":"","currency":"","items":[]},"serialNo":[],"summary":{"fit":"","unfit":"","amount":""},)"
    R"("note":"","time":""})");

// The figures agree with each other: 50 x 12 = 600 and 20 x 1 = 20 give amount 620, and the fit
// counts 12 + 1 give 13. Backslashes inside the raw string belong to the JSON, so the note reaches
// the reader as escapes, not as real line breaks.
const QString storedResultJson = QStringLiteral(
    R"({"direction":0,"id":17,"title":{"title":"RAPORT"},"header":{"machineId":"0001","user":"01","time":"10:15:02",)"
    R"("date":"2019-05-30"},"data":{"mode":"MANUAL","currency":"PLN","items":[{"denom":"50","fit":"12","unfit":"0",)"
    R"("amount":"600"},{"denom":"20","fit":"1","unfit":"2","amount":"20"}]},"serialNo":[{"serialNo":"AB1234567",)"
    R"("denom":"50","currency":"PLN"}],"summary":{"fit":"13","unfit":"2","amount":"620"},)"
    R"("note":"kasa 2\r\n\"pilne\" \\ C:/x","time":"2019-05-30T10:15:09.417Z"})");

// Overlays the members a row names on the JSON of an untouched result; list elements are laid over
// an untouched element, so rows name only what they expect to be set.
QJsonObject overlay(QJsonObject base, const QJsonObject& patch)
{
    // An element in a list has no counterpart in the empty result, whose lists are empty, so its
    // untouched form is spelled out here. These keys must cover what the writer puts out for an
    // element, or the comparison reports a difference.
    static const QJsonObject itemDefaults{{QStringLiteral("denom"), QString()},
                                          {QStringLiteral("fit"), QString()},
                                          {QStringLiteral("unfit"), QString()},
                                          {QStringLiteral("amount"), QString()}};
    static const QJsonObject serialDefaults{{QStringLiteral("serialNo"), QString()},
                                            {QStringLiteral("denom"), QString()},
                                            {QStringLiteral("currency"), QString()}};
    // Goes through the patch only, so members it doesn't name keep their value from base. A patch
    // of {"header":{"user":"u"}} recurses into header, replaces user there and leaves machineId,
    // time and date as empty strings.
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        if (it->isObject()) {
            // toObject() gives an empty object when base lacks the key, so an unknown object in a
            // patch is still added and shows up as a difference.
            base.insert(it.key(), overlay(base.value(it.key()).toObject(), it->toObject()));
        } else if (it->isArray()) {
            // A list is rebuilt from the patch and replaces the one in base, so a row has to give
            // all the elements it expects, in order.
            QJsonArray elements;
            // Only the key tells the two element kinds apart: "items" takes the four-member form,
            // and an array under a different key is treated as a serial number list.
            const QJsonObject& defaults = it.key() == u"items" ? itemDefaults : serialDefaults;
            for (const QJsonValue& element : it->toArray())
                elements.append(overlay(defaults, element.toObject()));
            base.insert(it.key(), elements);
        } else {
            // Strings, numbers, booleans and null overwrite the base value as they are, without a
            // check that the type fits.
            base.insert(it.key(), *it);
        }
    }
    return base;
}

// Returns an empty text when actual equals an untouched result with the given members laid over
// it; otherwise the text describes the difference for the failure message. A row expecting nothing
// to be read passes "{}".
QString expectedReadDifference(const TCalculating& actual, const QString& expectedMembers)
{
    const QJsonObject expected =
        overlay(testsupport::parseJson(emptyResultJson).toObject(), testsupport::parseJson(expectedMembers).toObject());
    // The object is compared through its written JSON, so the reading tests also lean on the
    // writer. Parsing both sides makes member order irrelevant here; exact order is checked where
    // whole texts are compared.
    return testsupport::jsonDifference(testsupport::parseJson(TSerializer::ObjectToJSON(&actual)), expected);
}

// Every text member of a result set to one value, with lists of two elements each.
TCalculating everyTextSetTo(const QString& text)
{
    TCalculating c;
    // Neither number is a default (-1 and 0), so a reader that skipped them would be caught. The
    // id is the largest 32-bit signed value.
    c.direction = 1;
    c.id = 2147483647;
    c.title.title = text;
    c.header = TCalculatingHeader{text, text, text, text};
    c.data.mode = text;
    c.data.currency = text;
    TCalculatingDenomItem item;
    item.denom = text;
    item.fit = text;
    item.unfit = text;
    item.amount = text;
    // Two elements per list make the round trip cover the separator between elements as well as
    // the elements themselves.
    c.data.items = {item, item};
    c.serialNo = {TCalculatingSerialNo{text, text, text}, TCalculatingSerialNo{text, text, text}};
    c.summary = TCalculatingSummary{text, text, text};
    c.note = text;
    c.time = text;
    return c;
}

} // namespace

void TestSerialization::writesUntouchedResultExactly()
{
    const TCalculating untouched;
    QCOMPARE(TSerializer::ObjectToJSON(&untouched), emptyResultJson);
    // A null pointer is written as the word null, which noObject() shows being read back as no
    // object, so the two directions agree.
    QCOMPARE(TSerializer::ObjectToJSON(nullptr), QStringLiteral("null"));
}

void TestSerialization::storedResultReadsAndWritesBackUnchanged()
{
    const std::unique_ptr<TCalculating> c = TSerializer::JSONToObject(storedResultJson);
    // QVERIFY leaves the test function on failure, so the dereferences below it run only with an
    // object present. The size checks guard the indexing after them in the same way.
    QVERIFY(c);
    QCOMPARE(c->direction, 0);
    QCOMPARE(c->id, 17);
    QCOMPARE(c->header.date, QStringLiteral("2019-05-30"));
    QCOMPARE(c->data.items.size(), 2);
    QCOMPARE(c->data.items[1].denom, QStringLiteral("20"));
    QCOMPARE(c->data.items[1].unfit, QStringLiteral("2"));
    QCOMPARE(c->serialNo.size(), 1);
    QCOMPARE(c->serialNo[0].serialNo, QStringLiteral("AB1234567"));
    // Here the escapes have become real characters: a carriage return, a line feed, plain quotes
    // and a single backslash.
    QCOMPARE(c->note, QStringLiteral("kasa 2\r\n\"pilne\" \\ C:/x"));
    QCOMPARE(c->time, QStringLiteral("2019-05-30T10:15:09.417Z"));
    // Compares text, not parsed JSON, so spacing, member order and the choice of escapes must all
    // survive, including the slash in C:/x that stays unescaped.
    QCOMPARE(TSerializer::ObjectToJSON(c.get()), storedResultJson);
}

void TestSerialization::writesTextEscapes_data()
{
    QTest::addColumn<QString>("note");
    // Holds the complete JSON string with its own quotes, since it is pasted in directly after the
    // colon.
    QTest::addColumn<QString>("written");

    QTest::newRow("quote and backslash") << QStringLiteral("a\"b\\c") << QStringLiteral(R"("a\"b\\c")");
    QTest::newRow("CR LF") << QStringLiteral("a\r\nb") << QStringLiteral(R"("a\r\nb")");
    QTest::newRow("tab, backspace, form feed") << QStringLiteral("\t\b\f") << QStringLiteral(R"("\t\b\f")");
    QTest::newRow("other control characters in upper-case hex")
        << QStringLiteral("\x01\x1b\x1f") << QStringLiteral(R"("\u0001\u001B\u001F")");
    // The explicit length of 5 carries the NUL and the letters behind it into the QString; taken
    // as a terminated string, the input would already end at "ab" and the row would prove nothing.
    QTest::newRow("NUL ends the text") << QStringView(u"ab\0cd", 5).toString() << QStringLiteral(R"("ab")");
    // The expected text is an ordinary literal because a raw one would keep \x7f as four
    // characters instead of the single DEL character.
    QTest::newRow("slash and DEL as themselves") << QStringLiteral("C:/x\x7f") << QStringLiteral("\"C:/x\x7f\"");
    QTest::newRow("non-ASCII as itself") << QStringLiteral("Wpłata żółć €") << QStringLiteral("\"Wpłata żółć €\"");
    QTest::newRow("surrogate pair as itself")
        << QString::fromUtf16(u"\U0001F600") << QString::fromUtf16(u"\"\U0001F600\"");
    // U+D800 opens a surrogate pair that z can't complete, so it has no valid Unicode meaning
    // alone and U+FFFD is expected in its place. The length is given explicitly to take exactly
    // three code units.
    QTest::newRow("lone surrogate replaced")
        << QStringView(u"a\xD800z", 3).toString() << QString::fromUtf16(u"\"a\uFFFDz\"");
}

void TestSerialization::writesTextEscapes()
{
    QFETCH(QString, note);
    QFETCH(QString, written);
    TCalculating c;
    c.note = note;
    QString expected = emptyResultJson;
    // The pattern "note":"" occurs once in the empty result, so just that value is swapped.
    // Comparing the whole text afterwards also shows that the note leaves its neighbours alone.
    expected.replace(QStringLiteral(R"("note":"")"), QStringLiteral(R"("note":)") + written);
    QCOMPARE(TSerializer::ObjectToJSON(&c), expected);
}

void TestSerialization::roundTrip_data()
{
    QTest::addColumn<QString>("text");
    // Differs from the input where the trip loses something: the writer stops at a NUL, and the
    // reader trims blanks and control characters at both ends.
    QTest::addColumn<QString>("readBack");

    QTest::newRow("plain") << QStringLiteral("PLN") << QStringLiteral("PLN");
    QTest::newRow("inner blanks kept") << QStringLiteral("a  b") << QStringLiteral("a  b");
    QTest::newRow("escapes inside") << QStringLiteral("\"q\" \\ a\r\nb\tc\x01\x1f/d")
                                    << QStringLiteral("\"q\" \\ a\r\nb\tc\x01\x1f/d");
    // The loss happens on reading, as the writer keeps outer control characters as escapes. The
    // blank between a and b is inside the text and stays.
    QTest::newRow("outer blanks and control characters trimmed")
        << QStringLiteral(" \t\x01 a b \r\n") << QStringLiteral("a b");
    QTest::newRow("NUL cuts") << QStringView(u"ab\0cd", 5).toString() << QStringLiteral("ab");
    QTest::newRow("non-ASCII") << QString::fromUtf16(u"Zażółć gęślą \U0001F600")
                               << QString::fromUtf16(u"Zażółć gęślą \U0001F600");
    // Braces, brackets and quotes inside a string must not be counted as structure, or the reader
    // would end the value too early.
    QTest::newRow("looks like JSON") << QStringLiteral("{\"a\":[1,\"]\"]}") << QStringLiteral("{\"a\":[1,\"]\"]}");
}

void TestSerialization::roundTrip()
{
    QFETCH(QString, text);
    QFETCH(QString, readBack);
    const TCalculating original = everyTextSetTo(text);
    const std::unique_ptr<TCalculating> copy = TSerializer::JSONToObject(TSerializer::ObjectToJSON(&original));
    QVERIFY(copy);
    // Built by the same function as the original, so direction, id and the list lengths must come
    // back unchanged, and the texts must equal readBack.
    const TCalculating expected = everyTextSetTo(readBack);
    if (!(*copy == expected))
        QFAIL(qPrintable(TSerializer::ObjectToJSON(copy.get())));
}

void TestSerialization::noObject_data()
{
    QTest::addColumn<QString>("json");
    // Just the exact text {} and the word null in whatever letter case yield a null pointer.
    // Callers therefore have to check the result before using it.
    QTest::newRow("{}") << QStringLiteral("{}");
    QTest::newRow("null") << QStringLiteral("null");
    QTest::newRow("NULL") << QStringLiteral("NULL");
    QTest::newRow("nUlL") << QStringLiteral("nUlL");
}

void TestSerialization::noObject()
{
    QFETCH(QString, json);
    QVERIFY(!TSerializer::JSONToObject(json));
}

void TestSerialization::nothingReadable_data()
{
    QTest::addColumn<QString>("json");
    QTest::newRow("empty text") << QString();
    // One blank around {} or null is enough to leave the special case: the reader then returns an
    // object with its defaults instead of a null pointer.
    QTest::newRow("{} with a leading blank") << QStringLiteral(" {}");
    QTest::newRow("{} with a trailing line break") << QStringLiteral("{}\n");
    QTest::newRow("null with a blank") << QStringLiteral("null ");
    QTest::newRow("no brace") << QStringLiteral("direction:1");
    QTest::newRow("array without objects") << QStringLiteral("[1,2]");
    QTest::newRow("lone brace") << QStringLiteral("{");
    QTest::newRow("key without value") << QStringLiteral(R"({"note")");
    QTest::newRow("unquoted key") << QStringLiteral(R"({note:"a"})");
    // A key is unescaped before it is matched, so an invalid escape in it counts as damage and its
    // value isn't stored.
    QTest::newRow("bad escape in key") << QStringLiteral(R"({"no\qte":"a"})");
}

void TestSerialization::nothingReadable()
{
    QFETCH(QString, json);
    const std::unique_ptr<TCalculating> c = TSerializer::JSONToObject(json);
    QVERIFY(c);
    // Compares with a default-constructed object, so direction must still be -1 and not 0.
    QVERIFY(*c == TCalculating());
}

void TestSerialization::tolerantReading_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("expected"); // members that differ from an untouched result

    // Keys and literal values
    QTest::newRow("key Direction") << QStringLiteral(R"({"Direction":0})") << QStringLiteral(R"({"direction":0})");
    QTest::newRow("key DIRECTION") << QStringLiteral(R"({"DIRECTION":1})") << QStringLiteral(R"({"direction":1})");
    QTest::newRow("integer from a string")
        << QStringLiteral(R"({"direction":"1","ID":"+7"})") << QStringLiteral(R"({"direction":1,"id":7})");
    // Both ends of the 32-bit range are accepted, one as a bare number and one in quotes;
    // integerConversionError_data() holds the values one step beyond.
    QTest::newRow("integer limits") << QStringLiteral(R"({"direction":2147483647,"id":"-2147483648"})")
                                    << QStringLiteral(R"({"direction":2147483647,"id":-2147483648})");
    QTest::newRow("keys of sub-objects and base members")
        << QStringLiteral(R"({"DATA":{"MODE":"m","Items":[{"FIT":"1","Denom":"2"}]},"serialno":[{"SERIALNO":"s"}]})")
        << QStringLiteral(R"({"data":{"mode":"m","items":[{"fit":"1","denom":"2"}]},"serialNo":[{"serialNo":"s"}]})");
    QTest::newRow("key with an escape") << QStringLiteral(R"({"n\u006Fte":"a"})") << QStringLiteral(R"({"note":"a"})");
    QTest::newRow("unknown keys ignored")
        << QStringLiteral(R"({"extra":{"a":[1,"}",{"b":"]"}]},"more":true,"note":"n","x":null})")
        << QStringLiteral(R"({"note":"n"})");
    // Keys match without regard to case, so note and NOTE are the same member and the later value
    // overwrites the earlier one.
    QTest::newRow("last duplicate wins") << QStringLiteral(R"({"note":"a","NOTE":"b","direction":0,"direction":1})")
                                         << QStringLiteral(R"({"note":"b","direction":1})");
    // Null and "" are skipped rather than assigned, so "a" and 1 survive. For an integer member
    // this also means that "" raises no conversion error.
    QTest::newRow("null and empty leave the member")
        << QStringLiteral(R"({"note":"a","note":null,"note":"","direction":1,"direction":null,"direction":""})")
        << QStringLiteral(R"({"note":"a","direction":1})");
    // Unlike "", this text has content when the reader looks at it, so it is assigned, and
    // trimming then leaves the member empty.
    QTest::newRow("blanks-only text empties the member")
        << QStringLiteral(R"({"note":"a","note":" \t "})") << QStringLiteral(R"({"note":""})");
    // Trimming covers control characters as well as blanks, but only at the ends: the U+001F in
    // front of b is kept.
    QTest::newRow("text trimmed at both ends")
        << QStringLiteral(R"({"note":"\u0001 a \u001fb\r\n "})") << QStringLiteral(R"({"note":"a \u001fb"})");
    QTest::newRow("escapes unescaped") << QStringLiteral(R"({"note":"\"\\\/\b\f\n\r\tx\u00e9\ud83d\ude00"})")
                                       << QStringLiteral(R"({"note":"\"\\/\b\f\n\r\tx\u00e9\ud83d\ude00"})");
    // The source characters are copied without passing through a number, so 12.50 keeps its final
    // zero and -1e3 its exponent.
    QTest::newRow("numbers and booleans as written in text members")
        << QStringLiteral(R"({"note":12.50,"time":-1e3,"title":{"title":true}})")
        << QStringLiteral(R"({"note":"12.50","time":"-1e3","title":{"title":"true"}})");
    // The text runs from the opening bracket to its match, inner blanks included. The brace in "}"
    // sits inside a string and doesn't close the object.
    QTest::newRow("object and array as raw text in text members")
        << QStringLiteral(R"({"note":  { "a" : [1, "}"] } ,"time":[ ]})")
        << QStringLiteral(R"({"note":"{ \"a\" : [1, \"}\"] }","time":"[ ]"})");
    QTest::newRow("blanks between tokens")
        << QStringLiteral(" \r\n{ \"note\" :\t\"a\" ,\n\"id\" : 3 } ") << QStringLiteral(R"({"note":"a","id":3})");
    QTest::newRow("text before the first brace skipped")
        << QStringLiteral(R"(data: "x" {"note":"a"} trailing)") << QStringLiteral(R"({"note":"a"})");

    // Sub-objects and lists
    QTest::newRow("sub-object given a non-object left alone")
        << QStringLiteral(R"({"title":"T","header":[1],"data":null,"summary":5})") << QStringLiteral("{}");
    // The second header is read into the existing sub-object, so user from the first stays. A
    // reader that made a new header each time would lose it.
    QTest::newRow("sub-object read in place by duplicates")
        << QStringLiteral(R"({"header":{"user":"u"},"header":{"date":"d"}})")
        << QStringLiteral(R"({"header":{"user":"u","date":"d"}})");
    QTest::newRow("header currency ignored") << QStringLiteral(R"({"header":{"currency":"EUR","machineId":"7"}})")
                                             << QStringLiteral(R"({"header":{"machineId":"7"}})");
    QTest::newRow("items: []") << QStringLiteral(R"({"data":{"items":[]}})") << QStringLiteral("{}");
    QTest::newRow("items: [ ]") << QStringLiteral(R"({"data":{"items":[ ]}})") << QStringLiteral("{}");
    // Commas in a list separate nothing by themselves: without an object between them no element
    // is appended. Between pairs of an object, a doubled comma stops the reading instead.
    QTest::newRow("items: blanks and commas only")
        << QStringLiteral("{\"data\":{\"items\":[\r\n , ,\t]}}") << QStringLiteral("{}");
    QTest::newRow("items in order, blank before closing bracket")
        << QStringLiteral(R"({"data":{"items":[ {"denom":"10"} , {"denom":"20"} ]}})")
        << QStringLiteral(R"({"data":{"items":[{"denom":"10"},{"denom":"20"}]}})");
    QTest::newRow("empty element still appended")
        << QStringLiteral(R"({"serialNo":[{}]})") << QStringLiteral(R"({"serialNo":[{}]})");
    // Only objects directly in the list become elements. The one inside the quoted string and the
    // one in the nested array are passed over whole.
    QTest::newRow("non-object entries passed over")
        << QStringLiteral(R"({"serialNo":[1,"{\"serialNo\":\"no\"}",[{"serialNo":"no"}],true,{"serialNo":"yes"}]})")
        << QStringLiteral(R"({"serialNo":[{"serialNo":"yes"}]})");
    QTest::newRow("serialNo null or an object leaves the list")
        << QStringLiteral(R"({"serialNo":null,"data":{"items":{"denom":"5"}}})") << QStringLiteral("{}");

    // Structural damage: what was read before it stays, nothing after it is read
    QTest::newRow("pair followed by another pair without comma")
        << QStringLiteral(R"({"note":"a" "id":5})") << QStringLiteral(R"({"note":"a"})");
    QTest::newRow("pair followed by a semicolon")
        << QStringLiteral(R"({"id":5;"note":"a"})") << QStringLiteral(R"({"id":5})");
    // The number ends at x and 5 is stored first; the missing comma is noticed afterwards, so note
    // is not reached.
    QTest::newRow("number followed by letters")
        << QStringLiteral(R"({"id":5x,"note":"a"})") << QStringLiteral(R"({"id":5})");
    QTest::newRow("trailing comma forgiven") << QStringLiteral(R"({"title":{"title":"T",},"note":"a",})")
                                             << QStringLiteral(R"({"title":{"title":"T"},"note":"a"})");
    // One comma before a closing brace is forgiven, but a comma followed by another is damage, and
    // id stays at 0.
    QTest::newRow("empty pair") << QStringLiteral(R"({"note":"a",,"id":5})") << QStringLiteral(R"({"note":"a"})");
    QTest::newRow("missing value") << QStringLiteral(R"({"id":3,"note":,"time":"t"})") << QStringLiteral(R"({"id":3})");
    QTest::newRow("bare word value") << QStringLiteral(R"({"id":3,"note":abc,"time":"t"})")
                                     << QStringLiteral(R"({"id":3})");
    // A value is stored only once it has been read completely, so the partial abc is dropped and
    // time stays empty.
    QTest::newRow("unterminated string") << QStringLiteral(R"({"id":3,"time":"abc)") << QStringLiteral(R"({"id":3})");
    QTest::newRow("invalid escape") << QStringLiteral(R"({"id":3,"note":"a\x"})") << QStringLiteral(R"({"id":3})");
    QTest::newRow("short unicode escape")
        << QStringLiteral(R"({"id":3,"note":"\u12"})") << QStringLiteral(R"({"id":3})");
    QTest::newRow("unbalanced raw object")
        << QStringLiteral(R"({"id":3,"note":{"a":[}]},"time":"t"})") << QStringLiteral(R"({"id":3})");
    // Damage isn't confined to its level: the title already read is kept, but the outer object
    // doesn't go on to note.
    QTest::newRow("damage in a sub-object ends the reading")
        << QStringLiteral(R"({"title":{"title":"T" x},"note":"n"})") << QStringLiteral(R"({"title":{"title":"T"}})");
    // The second element keeps denom 10 but not fit, which follows without a comma. The third
    // element and mode come after the damage and are left out.
    QTest::newRow("damaged element kept as far as read")
        << QStringLiteral(R"({"data":{"items":[{"denom":"5"},{"denom":"10" "fit":"1"},{"denom":"20"}],"mode":"m"}})")
        << QStringLiteral(R"({"data":{"items":[{"denom":"5"},{"denom":"10"}]}})");
    QTest::newRow("unclosed array") << QStringLiteral(R"({"data":{"items":[{"denom":"5"})")
                                    << QStringLiteral(R"({"data":{"items":[{"denom":"5"}]}})");
    QTest::newRow("closing brace inside an array")
        << QStringLiteral(R"({"serialNo":[}],"note":"n"})") << QStringLiteral("{}");
}

void TestSerialization::tolerantReading()
{
    QFETCH(QString, json);
    QFETCH(QString, expected);
    const std::unique_ptr<TCalculating> c = TSerializer::JSONToObject(json);
    QVERIFY(c);
    const QString difference = expectedReadDifference(*c, expected);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

// Text that can't be converted to a 32-bit integer raises an exception, in contrast to structural
// damage, which ends the reading quietly. The message quotes the value as the reader took it,
// without the JSON quotes.
void TestSerialization::integerConversionError_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("message");

    QTest::newRow("fraction") << QStringLiteral(R"({"direction":1.5})")
                              << QStringLiteral("'1.5' is not a valid integer value");
    QTest::newRow("exponent") << QStringLiteral(R"({"id":1e3})")
                              << QStringLiteral("'1e3' is not a valid integer value");
    QTest::newRow("word in a string") << QStringLiteral(R"({"direction":"abc"})")
                                      << QStringLiteral("'abc' is not a valid integer value");
    // Integers get no trimming, unlike text members, so a single leading blank makes the value
    // invalid.
    QTest::newRow("blank in a string") << QStringLiteral(R"({"id":" 5"})")
                                       << QStringLiteral("' 5' is not a valid integer value");
    QTest::newRow("hexadecimal") << QStringLiteral(R"({"id":"0x10"})")
                                 << QStringLiteral("'0x10' is not a valid integer value");
    QTest::newRow("boolean") << QStringLiteral(R"({"id":true})")
                             << QStringLiteral("'true' is not a valid integer value");
    QTest::newRow("object") << QStringLiteral(R"({"id":{ }})") << QStringLiteral("'{ }' is not a valid integer value");
    // 2147483648 is 2 to the power of 31, one above the largest signed 32-bit value; it must be
    // rejected and not wrap round to a negative id.
    QTest::newRow("above 32 bits") << QStringLiteral(R"({"id":2147483648})")
                                   << QStringLiteral("'2147483648' is not a valid integer value");
    QTest::newRow("below 32 bits") << QStringLiteral(R"({"id":"-2147483649"})")
                                   << QStringLiteral("'-2147483649' is not a valid integer value");
    // Members already read don't soften the error: the exception replaces the result, so the
    // caller gets no partial object.
    QTest::newRow("after good pairs") << QStringLiteral(R"({"note":"n","title":{"title":"t"},"DIRECTION":"-"})")
                                      << QStringLiteral("'-' is not a valid integer value");
}

void TestSerialization::integerConversionError()
{
    QFETCH(QString, json);
    QFETCH(QString, message);
    try {
        const std::unique_ptr<TCalculating> c = TSerializer::JSONToObject(json);
        // Reached only when no exception came. ObjectToJSON accepts a null pointer, so the message
        // can be built for a missing object too.
        QFAIL(qPrintable(QStringLiteral("read without error: ") + TSerializer::ObjectToJSON(c.get())));
    } catch (const EConvertError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), message);
    }
}

void TestSerialization::parserJsonTakesDefaults()
{
    // As a parser leaves it: no direction, id or note, free key order, a currency inside the header.
    const QString parserJson = QStringLiteral(
        R"({"time":"2024-02-01T08:00:00.000Z","serialNo":[],"summary":{"fit":"3","unfit":"0","amount":"300"},)"
        R"("header":{"date":"01-02-2024","time":"07:59:58","machineId":"12","user":"3","currency":"PLN"},)"
        R"("title":{"title":"RAPORT"},"data":{"items":[{"denom":"100","fit":"3","unfit":"0","amount":"300"}],)"
        R"("currency":"PLN","mode":"MIX"}})");
    const std::unique_ptr<TCalculating> c = TSerializer::JSONToObject(parserJson);
    QVERIFY(c);
    // The expected members leave out the header currency, which the reader ignores, and serialNo,
    // whose empty list equals the default.
    const QString difference = expectedReadDifference(
        *c, QStringLiteral(
                R"({"time":"2024-02-01T08:00:00.000Z","summary":{"fit":"3","unfit":"0","amount":"300"},)"
                R"("header":{"date":"01-02-2024","time":"07:59:58","machineId":"12","user":"3"},)"
                R"("title":{"title":"RAPORT"},"data":{"items":[{"denom":"100","fit":"3","unfit":"0","amount":"300"}],)"
                R"("currency":"PLN","mode":"MIX"}})"));
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    QCOMPARE(c->direction, -1);
    QCOMPARE(c->id, 0);
    // The single item has amount 300 and the total is 3000000, so the sum is scaled by 10000. It
    // also shows that a result read from text can be calculated with.
    QCOMPARE(c->data.TotalAmmount(), qint64(3000000));
}

void TestSerialization::damagedInputNeverBreaksTheReader()
{
    // Every cut of a stored result must read (sanitizers watch the indexing), and lose items only
    // from the end.
    qsizetype lastItemCount = 0;
    // The upper bound is included, so the last pass reads the complete text and the first an empty
    // one. No prefix equals {} or null, which is why a null pointer is a failure here.
    for (qsizetype length = 0; length <= storedResultJson.size(); ++length) {
        const std::unique_ptr<TCalculating> c = TSerializer::JSONToObject(storedResultJson.left(length));
        QVERIFY2(c, qPrintable(QString::number(length)));
        // A longer prefix may add items but never drop one that a shorter prefix gave, so the
        // count can only stay or rise.
        QVERIFY2(c->data.items.size() >= lastItemCount, qPrintable(QString::number(length)));
        lastItemCount = c->data.items.size();
    }
    const std::unique_ptr<TCalculating> whole = TSerializer::JSONToObject(storedResultJson);
    QCOMPARE(lastItemCount, whole->data.items.size());

    // Random damage with the characters that matter to the reader: a result or a conversion error.
    const QString structural = QStringLiteral("{}[]\":,\\u0 -.1aen");
    // The fixed seed gives the same damage on each run, so a failing round can be repeated.
    QRandomGenerator random(20240201);
    for (int round = 0; round < 3000; ++round) {
        // Each round starts from the intact text, which keeps the damage to one to four edits
        // instead of piling it up over the rounds.
        QString damaged = storedResultJson;
        const int edits = 1 + random.bounded(4);
        // The emptiness test keeps the position draw below from being asked for a number under
        // zero.
        for (int e = 0; e < edits && !damaged.isEmpty(); ++e) {
            const int at = random.bounded(static_cast<int>(damaged.size()));
            const QChar replacement = structural[random.bounded(static_cast<int>(structural.size()))];
            // Half of the edits overwrite one character and keep the length; the others cut one to
            // eight characters, and QString::remove stops at the end of the text if fewer are
            // left.
            if (random.bounded(2) == 0)
                damaged[at] = replacement;
            else
                damaged.remove(at, 1 + random.bounded(8));
        }
        // A conversion error is a valid outcome, since damage can turn 17 into something that
        // isn't an integer, so it is caught and ignored. Other exceptions leave the test and fail
        // it.
        try {
            const std::unique_ptr<TCalculating> c = TSerializer::JSONToObject(damaged);
            // A null pointer is accepted only for the exact texts that stand for no object; the
            // damaged text is printed so that the case can be replayed.
            QVERIFY2(c || damaged == u"{}" || damaged.compare(u"null", Qt::CaseInsensitive) == 0, qPrintable(damaged));
        } catch (const EConvertError&) {
        }
    }
}

// Runs the tests without creating an application object. The moc output is included after it
// because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_APPLESS_MAIN(TestSerialization)
#include "test_serializer.moc"
