/*
 * Converts a counting result to JSON text and back without building a document tree. One table per
 * class lists its keys and members, and both directions walk that table, so a member added there
 * is written and read alike. The writer appends to a single string. The reader moves one position
 * through the text and fills the object as it goes, matching keys without regard to ASCII case.
 * Damaged structure ends reading with the members gathered so far, whereas a bad number in an
 * integer member throws.
 */
#include "model/serializer.h"

#include <QVarLengthArray>

#include <type_traits>

namespace {

// The member tables shared by writer and reader: key and member in writing order.
template <class T> struct Members;

// O is deduced as const for the writer and as non-const for the reader, so one table serves both.
// The order of the calls is the order of the keys in the output.
template <> struct Members<TCalculatingTitle>
{
    template <class O, class F> static void visit(O& o, F&& f) { f(u"title", o.title); }
};

template <> struct Members<TCalculatingHeader>
{
    template <class O, class F> static void visit(O& o, F&& f)
    {
        f(u"machineId", o.machineId);
        f(u"user", o.user);
        f(u"time", o.time);
        f(u"date", o.date);
    }
};

template <> struct Members<TCalculatingSummary>
{
    template <class O, class F> static void visit(O& o, F&& f)
    {
        f(u"fit", o.fit);
        f(u"unfit", o.unfit);
        f(u"amount", o.amount);
    }
};

template <> struct Members<TCalculatingDenomItem>
{
    // Own member first, then the inherited ones.
    template <class O, class F> static void visit(O& o, F&& f)
    {
        f(u"denom", o.denom);
        // Passed on as an lvalue, because the same visitor is still in use by the caller. The
        // inherited keys land in the same JSON object, right after "denom", and not in a nested
        // one.
        Members<TCalculatingSummary>::visit(o, f);
    }
};

template <> struct Members<TCalculatingSerialNo>
{
    template <class O, class F> static void visit(O& o, F&& f)
    {
        f(u"serialNo", o.serialNo);
        f(u"denom", o.denom);
        f(u"currency", o.currency);
    }
};

template <> struct Members<TCalculatingData>
{
    template <class O, class F> static void visit(O& o, F&& f)
    {
        f(u"mode", o.mode);
        f(u"currency", o.currency);
        f(u"items", o.items);
    }
};

// A new member needs a line here, and its type must be qint32, QString, a class with its own table
// or a QList of such a class.
template <> struct Members<TCalculating>
{
    template <class O, class F> static void visit(O& o, F&& f)
    {
        f(u"direction", o.direction);
        f(u"id", o.id);
        f(u"title", o.title);
        f(u"header", o.header);
        f(u"data", o.data);
        f(u"serialNo", o.serialNo);
        f(u"summary", o.summary);
        f(u"note", o.note);
        f(u"time", o.time);
    }
};

template <class T> struct IsList : std::false_type
{
};
// Picks out QList members at compile time, so that the writer and the reader can branch to their
// array code.
template <class E> struct IsList<QList<E>> : std::true_type
{
};

constexpr char16_t hexDigits[] = u"0123456789ABCDEF";

// Appends to a string owned by the caller, which has to outlive the writer.
class ObjectWriter
{
public:
    explicit ObjectWriter(QString& out) : FOut(out) {}

    template <class T> void writeObject(const T& object)
    {
        FOut += u'{';
        bool first = true;
        // The comma goes before each member except the first, so no trailing one has to be
        // removed. Keys are written unescaped, so a table key must not contain a quote or a
        // backslash.
        Members<T>::visit(object, [this, &first](QStringView key, const auto& member) {
            if (!first)
                FOut += u',';
            first = false;
            FOut += u'"';
            FOut += key;
            FOut += u"\":";
            writeValue(member);
        });
        FOut += u'}';
    }

private:
    template <class M> void writeValue(const M& member)
    {
        // The types must match exactly. A qint64 member would fall through to the last branch and
        // fail to compile, as it has no member table.
        if constexpr (std::is_same_v<M, qint32>) {
            FOut += QString::number(member);
        } else if constexpr (std::is_same_v<M, QString>) {
            writeText(member);
        } else if constexpr (IsList<M>::value) {
            FOut += u'[';
            for (qsizetype i = 0; i < member.size(); ++i) {
                if (i > 0)
                    FOut += u',';
                // List elements are written as objects, so a list of plain texts would not compile
                // here.
                writeObject(member.at(i));
            }
            FOut += u']';
        } else {
            writeObject(member);
        }
    }

    void writeText(const QString& text)
    {
        FOut += u'"';
        const char16_t* s = QStringView(text).utf16();
        const qsizetype n = text.size();
        for (qsizetype i = 0; i < n; ++i) {
            // Most text needs no escaping: copy such runs whole.
            const qsizetype runStart = i;
            // Stops at the characters the switch below treats specially: controls, quote,
            // backslash and surrogates.
            while (i < n && s[i] >= 0x20 && s[i] != u'"' && s[i] != u'\\' && !QChar::isSurrogate(s[i]))
                ++i;
            if (i > runStart)
                FOut += QStringView(s + runStart, i - runStart);
            // The text may end with a plain run, and then there is no character left to handle.
            if (i == n)
                break;
            const char16_t c = s[i];
            switch (c) {
            case 0:
                // The stored form has always ended a text at NUL; everything after it is dropped.
                i = n;
                // Leaves the switch only. The loop's own increment then makes i equal to n + 1,
                // which ends the loop, and the closing quote is still written.
                break;
            case u'"':
                FOut += u"\\\"";
                break;
            case u'\\':
                FOut += u"\\\\";
                break;
            case u'\b':
                FOut += u"\\b";
                break;
            case u'\t':
                FOut += u"\\t";
                break;
            case u'\n':
                FOut += u"\\n";
                break;
            case u'\f':
                FOut += u"\\f";
                break;
            case u'\r':
                FOut += u"\\r";
                break;
            default:
                if (c < 0x20) {
                    FOut += u"\\u00";
                    FOut += QChar(hexDigits[c >> 4]);
                    FOut += QChar(hexDigits[c & 0xF]);
                } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s[i + 1])) {
                    FOut += QChar(c);
                    // Steps over the low half as well; otherwise the next round would take it for
                    // an unpaired surrogate and replace it.
                    FOut += QChar(s[++i]);
                } else if (QChar::isSurrogate(c)) {
                    // The text passes through UTF-8, which cannot carry an unpaired surrogate.
                    FOut += QChar(QChar::ReplacementCharacter);
                } else {
                    FOut += QChar(c);
                }
            }
        }
        FOut += u'"';
    }

    QString& FOut;
};

// Wider than the blanks of the JSON standard: every control character up to the space counts, NUL
// included.
bool isBlank(char16_t c)
{
    return c <= 32;
}

bool isAsciiLetter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// A loose set, not a grammar: a text such as "1-2" passes as one number and is left for the
// integer conversion to reject.
bool isNumberChar(char16_t c)
{
    return (c >= u'0' && c <= u'9') || c == u'-' || c == u'+' || c == u'.' || c == u'e' || c == u'E';
}

// An exponent letter may stand inside a number but not begin one; a leading "+" or "." is accepted
// although standard JSON has neither.
bool startsNumber(char16_t c)
{
    return (c >= u'0' && c <= u'9') || c == u'-' || c == u'+' || c == u'.';
}

char16_t asciiLower(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
}

// Only ASCII letters fold: a Unicode-aware comparison would let e.g. the Kelvin sign match "k".
bool sameIgnoringAsciiCase(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (asciiLower(a[i].unicode()) != asciiLower(b[i].unicode()))
            return false;
    return true;
}

// Strips the same characters that isBlank accepts, so a no-break space stays. The result is a
// copy, which lets the member outlive the view and the buffer behind it.
QString trimmedText(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin].unicode()))
        ++begin;
    while (end > begin && isBlank(text[end - 1].unicode()))
        --end;
    return text.sliced(begin, end - begin).toString();
}

// Gives -1 for anything but a hexadecimal digit, which makes the caller reject the escape.
int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Reads objects member by member straight from the text. Every read function takes the position of
// the value's first character, advances it past what it consumed and returns false on structural
// damage; damage ends the whole reading silently, keeping what was applied before it.
// Nesting is followed recursively only through known sub-objects, whose depth is fixed, so no input
// can drive the recursion deep.
class ObjectReader
{
public:
    // Keeps just a pointer and a length, so the text must stay alive and unchanged while the
    // reader is used.
    explicit ObjectReader(QStringView text) : FText(text.utf16()), FSize(text.size()) {}

    // pos is at "{".
    template <class T> bool readObject(qsizetype& pos, T& target)
    {
        ++pos;
        skipBlanks(pos);
        if (pos < FSize && FText[pos] == u'}') {
            ++pos;
            return true;
        }
        // Local to this call, so neither a value read into FValueBuffer nor a nested object can
        // overwrite the key.
        QString keyBuffer;
        QStringView key;
        for (;;) {
            skipBlanks(pos);
            if (pos >= FSize || FText[pos] != u'"' || !readString(pos, key, keyBuffer))
                return false;
            skipBlanks(pos);
            if (pos >= FSize || FText[pos] != u':')
                return false;
            ++pos;
            skipBlanks(pos);
            if (pos >= FSize)
                return false;

            bool matched = false;
            bool intact = true;
            // The visit cannot be left early, so matched shuts out the remaining members once one
            // has taken the value. If a key occurs twice in the text, the later scalar replaces
            // the earlier one, while list elements are appended to those already there.
            Members<T>::visit(target, [&](QStringView name, auto& member) {
                if (!matched && sameIgnoringAsciiCase(key, name)) {
                    matched = true;
                    intact = readValue(pos, member);
                }
            });
            // Unknown keys are stepped over whole, so extra members in the text do no harm to the
            // known ones.
            if (!matched)
                intact = skipValue(pos);
            if (!intact)
                return false;

            skipBlanks(pos);
            if (pos >= FSize)
                return false;
            if (FText[pos] == u'}') {
                ++pos;
                return true;
            }
            if (FText[pos] != u',')
                return false;
            ++pos;
            // A trailing comma before the closing brace is forgiven.
            skipBlanks(pos);
            // The text {"note":"x",} therefore reads like the same object without the comma.
            if (pos < FSize && FText[pos] == u'}') {
                ++pos;
                return true;
            }
        }
    }

private:
    void skipBlanks(qsizetype& pos) const
    {
        while (pos < FSize && isBlank(FText[pos]))
            ++pos;
    }

    template <class M> bool readValue(qsizetype& pos, M& member)
    {
        // The caller has checked that pos is inside the text.
        const char16_t first = FText[pos];
        if constexpr (std::is_same_v<M, QString>) {
            QStringView value;
            if (!readScalarOrRaw(pos, value))
                return false;
            // Null and "" keep the present value, but a text of blanks is not empty here and sets
            // the member to an empty text after trimming.
            if (!value.isEmpty())
                member = trimmedText(value);
            return true;
        } else if constexpr (std::is_same_v<M, qint32>) {
            QStringView value;
            if (!readScalarOrRaw(pos, value))
                return false;
            // The text is not trimmed, so " 5" in quotes, 1.0 or true throws EConvertError. That
            // exception leaves JSONToObject as well, and the partly filled object is lost, unlike
            // with structural damage.
            if (!value.isEmpty())
                member = textToInt32(value.toString());
            return true;
        } else if constexpr (IsList<M>::value) {
            // A value of the wrong kind is not damage: it is skipped, the list stays as it was and
            // reading goes on.
            if (first != u'[')
                return skipValue(pos);
            return readArray(pos, member);
        } else {
            if (first != u'{')
                return skipValue(pos);
            return readObject(pos, member);
        }
    }

    // The value's text: a string unescaped, a number or true/false as written, an object or array
    // as its raw JSON text; null gives the empty text, which leaves a member as it was.
    // The view stays valid until the next string with escapes is read.
    bool readScalarOrRaw(qsizetype& pos, QStringView& value)
    {
        const char16_t first = FText[pos];
        if (first == u'"')
            return readString(pos, value, FValueBuffer);
        if (first == u'{' || first == u'[') {
            const qsizetype begin = pos;
            if (!skipComposite(pos))
                return false;
            // Both brackets are included, so an object given for a text member is stored as its
            // JSON source.
            value = QStringView(FText + begin, pos - begin);
            return true;
        }
        QStringView literal;
        if (!readLiteral(pos, literal))
            return false;
        // Applies to the bare word; "null" in quotes is ordinary text and is stored.
        value = sameIgnoringAsciiCase(literal, u"null") ? QStringView() : literal;
        return true;
    }

    // Elements are the objects of the array; anything else between the brackets is passed over,
    // strings and nested arrays whole, so that a "{" inside them is not taken for an element.
    template <class E> bool readArray(qsizetype& pos, QList<E>& list)
    {
        ++pos;
        while (pos < FSize) {
            const char16_t c = FText[pos];
            if (c == u']') {
                ++pos;
                return true;
            }
            if (c == u'{') {
                E element;
                const bool intact = readObject(pos, element);
                // Appended before the check, so an element cut off by damage is kept with the
                // members it had received.
                list.append(std::move(element));
                if (!intact)
                    return false;
            } else if (c == u'"') {
                if (!skipString(pos))
                    return false;
            } else if (c == u'[') {
                if (!skipComposite(pos))
                    return false;
            } else if (c == u'}') {
                // A closing brace here means that the array's own bracket is missing, so reading
                // stops instead of running on into the enclosing object.
                return false;
            } else {
                // Commas, blanks, numbers and words are passed over one character at a time.
                // Separators are not checked, so two objects without a comma between them are
                // still two elements.
                ++pos;
            }
        }
        return false;
    }

    bool skipValue(qsizetype& pos)
    {
        const char16_t first = FText[pos];
        if (first == u'"')
            return skipString(pos);
        if (first == u'{' || first == u'[')
            return skipComposite(pos);
        QStringView literal;
        return readLiteral(pos, literal);
    }

    // pos is at "{" or "["; moves past the matching bracket. Checks only bracket pairing and strings.
    bool skipComposite(qsizetype& pos)
    {
        // The brackets still expected, innermost last. An explicit stack replaces recursion, so
        // deep nesting in a skipped value costs heap memory and not call stack.
        QVarLengthArray<char16_t, 32> closers;
        while (pos < FSize) {
            const char16_t c = FText[pos];
            if (c == u'"') {
                if (!skipString(pos))
                    return false;
                // The position is already past the closing quote, so the increment at the loop's
                // end must not run. Brackets inside the string have not been counted.
                continue;
            }
            if (c == u'{') {
                closers.append(u'}');
            } else if (c == u'[') {
                closers.append(u']');
            } else if (c == u'}' || c == u']') {
                // In [1} the stack expects "]", so the brace is reported as damage.
                if (closers.isEmpty() || closers.last() != c)
                    return false;
                closers.removeLast();
                // An empty stack means that the bracket at the starting position has been closed.
                if (closers.isEmpty()) {
                    ++pos;
                    return true;
                }
            }
            ++pos;
        }
        return false;
    }

    // A number (kept as written, checked later by whoever needs a number), true, false or null.
    bool readLiteral(qsizetype& pos, QStringView& literal)
    {
        const qsizetype begin = pos;
        if (startsNumber(FText[pos])) {
            while (pos < FSize && isNumberChar(FText[pos]))
                ++pos;
        } else {
            while (pos < FSize && isAsciiLetter(FText[pos]))
                ++pos;
        }
        literal = QStringView(FText + begin, pos - begin);
        // Happens at a character that starts neither a number nor a word, such as a comma where a
        // value belongs.
        if (literal.isEmpty())
            return false;
        if (startsNumber(literal.front().unicode()))
            return true;
        // Any other bare word counts as structural damage and ends the reading.
        return sameIgnoringAsciiCase(literal, u"true") || sameIgnoringAsciiCase(literal, u"false") ||
               sameIgnoringAsciiCase(literal, u"null");
    }

    bool skipString(qsizetype& pos)
    {
        QStringView ignored;
        // Uses FValueBuffer as scratch space, so an earlier value that is viewed there is lost
        // once a skipped string has escapes.
        return readString(pos, ignored, FValueBuffer);
    }

    // pos is at the opening quote. A string without escapes is viewed in place; otherwise it is
    // unescaped into buffer and viewed there.
    bool readString(qsizetype& pos, QStringView& value, QString& buffer)
    {
        ++pos;
        qsizetype runStart = pos;
        // Looks for the first quote or backslash. If the quote comes first, nothing is copied and
        // the buffer stays untouched.
        while (pos < FSize && FText[pos] != u'"' && FText[pos] != u'\\')
            ++pos;
        if (pos >= FSize)
            return false;
        if (FText[pos] == u'"') {
            value = QStringView(FText + runStart, pos - runStart);
            ++pos;
            return true;
        }
        // The position is at the first backslash and runStart still at the beginning, so the first
        // round of the loop copies the text before it.
        buffer.clear();
        while (pos < FSize) {
            const char16_t c = FText[pos];
            // Copies the plain run since the last escape in one piece, before either the end or
            // the next escape is handled.
            if (c == u'"' || c == u'\\')
                buffer.append(QStringView(FText + runStart, pos - runStart));
            if (c == u'"') {
                ++pos;
                value = buffer;
                return true;
            }
            // Raw line breaks and other control characters are accepted inside a string.
            if (c != u'\\') {
                ++pos;
                continue;
            }
            if (pos + 1 >= FSize)
                return false;
            char16_t unescaped = 0;
            qsizetype length = 2;
            switch (FText[pos + 1]) {
            case u'"':
                unescaped = u'"';
                break;
            case u'\\':
                unescaped = u'\\';
                break;
            case u'/':
                unescaped = u'/';
                break;
            case u'b':
                unescaped = u'\b';
                break;
            case u'f':
                unescaped = u'\f';
                break;
            case u'n':
                unescaped = u'\n';
                break;
            case u'r':
                unescaped = u'\r';
                break;
            case u't':
                unescaped = u'\t';
                break;
            case u'u': {
                // The backslash, the "u" and four digits make six characters, all of which must
                // lie inside the text.
                if (pos + 6 > FSize)
                    return false;
                int code = 0;
                for (qsizetype k = pos + 2; k < pos + 6; ++k) {
                    const int digit = hexValue(FText[k]);
                    if (digit < 0)
                        return false;
                    // The digits 0142 build up as 0, 1, 20 and 322, which is the code of "ł".
                    code = code * 16 + digit;
                }
                // Holds one UTF-16 unit. A character outside the basic plane comes as two escapes,
                // whose halves are appended one after the other and form the pair again.
                unescaped = static_cast<char16_t>(code);
                length = 6;
                break;
            }
            // An unknown escape such as \x is damage and is not copied literally.
            default:
                return false;
            }
            buffer.append(QChar(unescaped));
            pos += length;
            // The next plain run begins after the escape, so its source characters are not copied
            // too.
            runStart = pos;
        }
        return false;
    }

    const char16_t* FText;
    qsizetype FSize;
    // Reused for each value with escapes to save allocations; a view into it holds until the next
    // such string is read or skipped.
    QString FValueBuffer;
};

} // namespace

QString TSerializer::ObjectToJSON(const TCalculating* AObject)
{
    // JSONToObject turns this text back into a null pointer.
    if (!AObject)
        return QStringLiteral("null");
    QString out;
    // Rough size of the result, so that the text is not regrown while writing.
    out.reserve(512 + 96 * (AObject->data.items.size() + AObject->serialNo.size()) + AObject->note.size());
    ObjectWriter(out).writeObject(*AObject);
    return out;
}

std::unique_ptr<TCalculating> TSerializer::JSONToObject(const QString& AJson)
{
    // Exact spellings only: "{ }" or a text without any brace gives an object with default values
    // instead of null.
    if (AJson == u"{}" || sameIgnoringAsciiCase(AJson, u"null"))
        return nullptr;
    auto result = std::make_unique<TCalculating>();
    qsizetype pos = AJson.indexOf(u'{');
    // The return value is ignored on purpose of keeping what was read before any damage. Text
    // before the first brace and after the matching one is not looked at.
    if (pos >= 0)
        ObjectReader(AJson).readObject(pos, *result);
    return result;
}
