// Random and mutated printouts and JSON texts: every input gives a result or the documented exception,
// never a crash or a hang (the suite runs under AddressSanitizer and UBSan).
#include "base/clock.h"
#include "base/codepage.h"
#include "devices/devicecontroller.h"
#include "model/serializer.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QtTest>

#include <vector>

#include "testsupport.h"

class TestFuzz : public QObject
{
    Q_OBJECT

    QList<QByteArray> seeds;

    static QByteArray mutate(QByteArray input, QRandomGenerator& rng)
    {
        static const QList<QByteArray> tokens = {"\r\n",
                                                 "\n",
                                                 "\r",
                                                 "=",
                                                 "\0",
                                                 "[LF]",
                                                 "[CR]",
                                                 "V1.00",
                                                 "[255]",
                                                 "[0]",
                                                 "NOMINAL",
                                                 "Nominal",
                                                 "Suma",
                                                 "Waluta:",
                                                 "Tryb liczenia:",
                                                 "Sodexo",
                                                 "Nr urzadzenia:",
                                                 "------ ",
                                                 "------------------------------",
                                                 "{",
                                                 "}",
                                                 "[",
                                                 "]",
                                                 "\"",
                                                 ":",
                                                 ","};
        const int steps = 1 + int(rng.bounded(8));
        for (int s = 0; s < steps; ++s) {
            const qsizetype pos = input.isEmpty() ? 0 : qsizetype(rng.bounded(quint32(input.size())));
            switch (rng.bounded(5)) {
            case 0: // flip a byte
                if (!input.isEmpty())
                    input[pos] = char(rng.bounded(256));
                break;
            case 1: // insert a token the parsers look for
                input.insert(pos, tokens.at(qsizetype(rng.bounded(quint32(tokens.size())))));
                break;
            case 2: // delete a run
                input.remove(pos, qsizetype(rng.bounded(32)));
                break;
            case 3: // duplicate a run
                input.insert(pos, input.mid(pos, qsizetype(rng.bounded(64))));
                break;
            default: // truncate
                input.truncate(pos);
                break;
            }
        }
        return input;
    }

    static QByteArray randomBytes(QRandomGenerator& rng)
    {
        QByteArray b(qsizetype(rng.bounded(512)), Qt::Uninitialized);
        for (char& c : b)
            c = char(rng.bounded(256));
        return b;
    }

private slots:
    void initTestCase()
    {
        TClock::setNowProvider([] { return QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6)); });
        QDirIterator it(testsupport::dataPath(QStringLiteral("printouts")), {QStringLiteral("*.txt")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            QVERIFY(f.open(QIODevice::ReadOnly));
            seeds << f.readAll();
        }
        QVERIFY2(seeds.size() >= 4, "printout fixtures are missing");
    }

    void cleanupTestCase() { TClock::reset(); }

    void printoutsNeverCrashTheParsers()
    {
        QRandomGenerator rng(20261216);
        std::vector<std::unique_ptr<TDevController>> controllers;
        for (quint8 type = 1; type <= 4; ++type)
            controllers.push_back(TDevController::CreateByType(type, QStringLiteral("COM1"), false));
        for (int i = 0; i < 3000; ++i) {
            const QByteArray input =
                (i % 4 == 0) ? randomBytes(rng) : mutate(seeds.at(qsizetype(rng.bounded(quint32(seeds.size())))), rng);
            const QString text = decodeWindows1250(input);
            for (const auto& c : controllers) {
                const QString json = c->LoadData(text);
                QJsonParseError error{};
                const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
                QVERIFY2(error.error == QJsonParseError::NoError && doc.isObject(), qPrintable(json));
                QCOMPARE(doc.object().value(QStringLiteral("time")).toString(),
                         QStringLiteral("2026-01-02T03:04:05.006Z"));
                // What a parser gives must be readable as a counting result.
                std::unique_ptr<TCalculating> result = TSerializer::JSONToObject(json);
                QVERIFY(result != nullptr);
            }
        }
    }

    void jsonTextsGiveAResultOrTheConversionError()
    {
        QRandomGenerator rng(42);
        QList<QByteArray> jsonSeeds;
        auto sarnix = TDevController::CreateByType(1, QStringLiteral("COM1"), false);
        for (const QByteArray& s : std::as_const(seeds)) {
            const auto r = TSerializer::JSONToObject(sarnix->LoadData(decodeWindows1250(s)));
            jsonSeeds << TSerializer::ObjectToJSON(r.get()).toUtf8();
        }
        jsonSeeds << QByteArray("{\"direction\":-1,\"id\":0,\"note\":\"a\\\"b\\\\c\\u0001\","
                                "\"data\":{\"items\":[{\"denom\":\"10\"}]}}");
        int converted = 0;
        int failed = 0;
        for (int i = 0; i < 4000; ++i) {
            const QByteArray input = (i % 5 == 0)
                                         ? randomBytes(rng)
                                         : mutate(jsonSeeds.at(qsizetype(rng.bounded(quint32(jsonSeeds.size())))), rng);
            try {
                const std::unique_ptr<TCalculating> r = TSerializer::JSONToObject(QString::fromUtf8(input));
                if (r) {
                    // Whatever was read writes out again; after one write and read the form is stable.
                    const auto once = TSerializer::JSONToObject(TSerializer::ObjectToJSON(r.get()));
                    QVERIFY(once != nullptr);
                    const QString stable = TSerializer::ObjectToJSON(once.get());
                    const auto twice = TSerializer::JSONToObject(stable);
                    QVERIFY(twice != nullptr);
                    QCOMPARE(TSerializer::ObjectToJSON(twice.get()), stable);
                }
                ++converted;
            } catch (const std::runtime_error&) {
                ++failed;
            }
        }
        QVERIFY(converted > 0);
    }
};

QTEST_GUILESS_MAIN(TestFuzz)
#include "test_fuzz.moc"
