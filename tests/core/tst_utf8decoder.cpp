/*
 * Checks that Utf8StreamDecoder turns bytes arriving in arbitrary blocks into the same text as
 * decoding them in one go. decode() holds back an unfinished character until later bytes settle
 * it, and finish() ends the stream; decodeAll() serves as the reference for whole input. Malformed
 * bytes must become U+FFFD without costing the valid text around them.
 */
#include "runner/Utf8StreamDecoder.h"

#include <QRandomGenerator>
#include <QTest>

using Quorvel::Utf8StreamDecoder;

class TestUtf8Decoder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void wholeStream_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");

        const QString fffd(QChar(0xFFFD));
        QTest::newRow("ascii") << QByteArray("abc\r\n") << QStringLiteral("abc\r\n");
        QTest::newRow("two to four bytes") << QByteArray("\xCE\xA9 \xE2\x82\xAC \xF0\x9F\x8C\x9F")
                                          << QString::fromUtf8("Ω € 🌟");
        QTest::newRow("stray continuation") << QByteArray("a\x80z") << QStringLiteral("a") + fffd + QStringLiteral("z");
        // None of these four bytes can start a sequence, so each gives its own U+FFFD.
        QTest::newRow("invalid lead bytes") << QByteArray("\xC0\xC1\xF5\xFF") << fffd + fffd + fffd + fffd;
        // E2 82 is a valid beginning of a three-byte character, so the two bytes share one U+FFFD,
        // and the "z" that breaks it off is kept.
        QTest::newRow("truncated sequence before ascii") << QByteArray("\xE2\x82z") << fffd + QStringLiteral("z");
        // After E0 the next byte must be A0 to BF. 80 is not, so E0 fails alone and both 80 bytes
        // are strays: three U+FFFD. The next two rows break the same kind of limit, after ED and
        // F4.
        QTest::newRow("overlong three-byte") << QByteArray("\xE0\x80\x80") << fffd + fffd + fffd;
        QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << fffd + fffd + fffd;
        QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << fffd + fffd + fffd + fffd;
        QTest::newRow("cut at the end") << QByteArray("ok\xF0\x9F\x8C") << QStringLiteral("ok") + fffd;
    }

    void wholeStream()
    {
        QFETCH(QByteArray, bytes);
        QTEST(Utf8StreamDecoder::decodeAll(bytes), "text");
    }

    void characterSplitAcrossBlocks()
    {
        Utf8StreamDecoder decoder;
        // E2 82 may still become a character, so nothing is shown for it until AC arrives in the
        // next block.
        QCOMPARE(decoder.decode("price \xE2\x82"), QStringLiteral("price "));
        QCOMPARE(decoder.decode("\xAC 5"), QString::fromUtf8("€ 5"));
        QCOMPARE(decoder.decode("\xF0"), QString());
        QCOMPARE(decoder.decode("\x9F"), QString());
        QCOMPARE(decoder.decode("\x8C\x9F!"), QString::fromUtf8("🌟!"));
        // Every character was completed, so no U+FFFD may be left over for the end.
        QCOMPARE(decoder.finish(), QString());
    }

    void strayByteKeepsTheRestOfTheBlock()
    {
        Utf8StreamDecoder decoder;
        QCOMPARE(decoder.decode("good \xFF text\n"), QStringLiteral("good ") + QChar(0xFFFD) + QStringLiteral(" text\n"));
    }

    void anySplitDecodesLikeTheWhole()
    {
        // The fixed seed repeats the same streams on each run, so a failure can be reproduced.
        QRandomGenerator random(42);
        // Whole characters mixed with strays and cut sequences. Neighbours can also join up: C2
        // followed by 80 is a valid character.
        const QByteArray pieces[] = {"a", "\n", "\r", "\xCE\xA9", "\xE2\x82\xAC", "\xF0\x9F\x8C\x9F", "\x80",
                                     "\xFF", "\xE2", "\xF0\x9F", "\xED\xA0", "\xC2"};
        for (int round = 0; round < 500; ++round) {
            QByteArray bytes;
            for (int i = random.bounded(40); i > 0; --i)
                bytes += pieces[random.bounded(int(std::size(pieces)))];
            Utf8StreamDecoder decoder;
            QString chunked;
            for (qsizetype at = 0; at < bytes.size();) {
                // From 1 to all remaining bytes: never 0, which would loop forever, and never past
                // the end.
                const qsizetype n = 1 + random.bounded(int(bytes.size() - at));
                chunked += decoder.decode(QByteArrayView(bytes).sliced(at, n));
                at += n;
            }
            chunked += decoder.finish();
            QCOMPARE(chunked, Utf8StreamDecoder::decodeAll(bytes));
            // Valid text comes out exactly as the standard decoder reads it.
            if (QString::fromUtf8(bytes).toUtf8() == bytes)
                QCOMPARE(chunked, QString::fromUtf8(bytes));
        }
    }
};

QTEST_GUILESS_MAIN(TestUtf8Decoder)
#include "tst_utf8decoder.moc"
