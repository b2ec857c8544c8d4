/*
 * Checks how ProcessingViewModel reads and repairs the stride the user typed as text.
 * strideValue() must yield a number only for an even integer from 2 to 512, and validateStride()
 * must replace the text with one that strideValue() accepts. Qt Test feeds each row of a "_data"
 * slot to the slot of the same name, and every check starts from a fresh model, so no text carries
 * over between rows.
 */
#include "model/ProcessingViewModel.h"

#include <QSignalSpy>
#include <QTest>

using Quorvel::ProcessingViewModel;

class TestStride : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void strideValue_data()
    {
        QTest::addColumn<QString>("text");
        // Zero is free to mark absence because the smallest accepted stride is 2.
        QTest::addColumn<qint64>("expected"); // 0 means absent

        QTest::newRow("384") << "384" << qint64(384);
        QTest::newRow("lower bound") << "2" << qint64(2);
        QTest::newRow("upper bound") << "512" << qint64(512);
        // 385 lies inside the range, so only its oddness can reject it; 514 below is even, so only
        // the range can.
        QTest::newRow("odd") << "385" << qint64(0);
        QTest::newRow("one") << "1" << qint64(0);
        QTest::newRow("zero") << "0" << qint64(0);
        QTest::newRow("negative") << "-8" << qint64(0);
        QTest::newRow("above range") << "514" << qint64(0);
        QTest::newRow("leading zero") << "08" << qint64(8);
        QTest::newRow("plus sign") << "+8" << qint64(8);
        QTest::newRow("leading space") << " 384" << qint64(0);
        QTest::newRow("trailing space") << "384 " << qint64(0);
        QTest::newRow("decimal point") << "38.4" << qint64(0);
        QTest::newRow("empty") << "" << qint64(0);
        QTest::newRow("sign only") << "+" << qint64(0);
        QTest::newRow("two signs") << "+-8" << qint64(0);
        QTest::newRow("grouping") << "1,024" << qint64(0);
        // Both rows would read as 384 if digits of other scripts counted.
        QTest::newRow("arabic-indic digits") << QString::fromUtf8("٣٨٤") << qint64(0);
        QTest::newRow("full-width digits") << QString::fromUtf8("３８４") << qint64(0);
        QTest::newRow("int64 max") << "9223372036854775807" << qint64(0);
        // One more than int64 max: it must come out absent, not wrapped to some other number.
        QTest::newRow("too large") << "9223372036854775808" << qint64(0);
        QTest::newRow("huge even") << "99999999999999999999999998" << qint64(0);
        QTest::newRow("int64 min") << "-9223372036854775808" << qint64(0);
        // The length of the text is no limit, only its value: leading zeros make it longer than
        // int64 max's 19 digits.
        QTest::newRow("many leading zeros") << "0000000000000000000000000384" << qint64(384);
    }

    void strideValue()
    {
        QFETCH(QString, text);
        QFETCH(qint64, expected);
        ProcessingViewModel model;
        model.setStrideText(text);
        const std::optional<qint64> value = model.strideValue();
        // Absence needs its own branch: comparing with an optional holding 0 would demand a value
        // that is present.
        if (expected == 0)
            QVERIFY2(!value, qPrintable(QString::number(value.value_or(0))));
        else
            QCOMPARE(value, std::optional<qint64>(expected));
    }

    void validateStride_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("repaired");

        // Odd numbers go down to the even one below, 385 to 384. For 1 that would give 0, so the
        // lower bound lifts it to 2.
        QTest::newRow("odd") << "385" << "384";
        QTest::newRow("odd near top") << "511" << "510";
        QTest::newRow("three") << "3" << "2";
        QTest::newRow("one") << "1" << "2";
        QTest::newRow("zero") << "0" << "2";
        QTest::newRow("negative") << "-8" << "2";
        QTest::newRow("just above") << "513" << "512";
        QTest::newRow("far above") << "999" << "512";
        QTest::newRow("leading zero") << "08" << "8";
        QTest::newRow("plus sign") << "+8" << "8";
        // Text that is no integer has no nearest stride and becomes 384. A leading space counts as
        // such, so " 16" does not become 16.
        QTest::newRow("empty") << "" << "384";
        QTest::newRow("letters") << "abc" << "384";
        QTest::newRow("decimal point") << "38.4" << "384";
        QTest::newRow("leading space") << " 16" << "384";
        // int64 max still reads as a number and is clamped to 512; one more no longer fits and is
        // treated like letters, giving 384.
        QTest::newRow("int64 max") << "9223372036854775807" << "512";
        QTest::newRow("int64 min") << "-9223372036854775808" << "2";
        QTest::newRow("too large") << "9223372036854775808" << "384";
        QTest::newRow("too small") << "-9223372036854775809" << "384";
        QTest::newRow("valid stays") << "256" << "256";
    }

    void validateStride()
    {
        QFETCH(QString, text);
        ProcessingViewModel model;
        model.setStrideText(text);
        // Created after setStrideText(), so that only signals from validateStride() are counted.
        QSignalSpy spy(&model, &ProcessingViewModel::objectWillChange);
        model.validateStride();
        QTEST(model.strideText(), "repaired");
        QCOMPARE(spy.count(), 1); // assigned even when unchanged
        QVERIFY(model.strideValue());
    }

    void validateStrideTouchesNothingElse()
    {
        ProcessingViewModel model;
        // An odd value, so the repair really changes the text while the status and the output must
        // stay empty.
        model.setStrideText(QStringLiteral("7"));
        model.validateStride();
        QVERIFY(model.statusMessage().isEmpty());
        QVERIFY(model.renderedOutput().isEmpty());
        QCOMPARE(model.strideText(), QStringLiteral("6"));
    }
};

QTEST_GUILESS_MAIN(TestStride)
#include "tst_stride.moc"
