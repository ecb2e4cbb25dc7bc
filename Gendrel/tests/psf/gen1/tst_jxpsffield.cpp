/*
 * Checks JXPSFField's static conversions between PSF raw values and the numbers and texts the
 * exports use, and its test for erased values. It also checks the decoding of plain and
 * LZ-compressed monochrome pictures into QImage, the rendering of text into bit rows with both
 * convertToBitfont overloads, and how JXPSFMultiLangString reads its fields from a raw record.
 * Conversion results are computed in conversions_data and compared as strings in conversions, so
 * each row names the call next to its expected text.
 */
#include <QtTest>

#include <cstring>
#include <vector>

#include "compress/lz.h"
#include "psf/gen1/jxpsffield.h"
#include "psf/gen1/jxpsfmultilangstring.h"
#include "jxapplicationsetup.h"

class TestJXPSFField : public QObject
{
    Q_OBJECT

private slots:
    void conversions_data();
    void conversions();
    void valueValidity();
    void compressedPicture();
    void compressedPictureDamaged();
    void plainPicture();
    void wrappedBitfont();
    void fittedBitfont();
    void multiLangString();
};

void TestJXPSFField::conversions_data()
{
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("expected");

    // Altitude is stored as (metres + 1000) times 4: 0 gives 4000, -1000 gives 0, and 12.3 gives
    // 4049.2, truncated to 4049.
    QTest::newRow("altToPSF(0)") << QString::number(JXPSFField::altToPSF(0)) << "4000";
    QTest::newRow("altToPSF(-1000)") << QString::number(JXPSFField::altToPSF(-1000)) << "0";
    QTest::newRow("altToPSF(12.3) truncates") << QString::number(JXPSFField::altToPSF(12.3)) << "4049";
    // A delta is kept in tenths, cut toward zero: -15.5 becomes -15.
    QTest::newRow("altDeltaToPSF(-1.55)") << QString::number(JXPSFField::altDeltaToPSF(-1.55)) << "-15";
    // With an encoded base, 4000 means 0 m and a delta of 15 adds 1 m. With a plain base of 100, a
    // delta of -15 takes 1 m off, giving 99.00.
    QTest::newRow("altFromPSF encoded base") << JXPSFField::altFromPSF(15, 4000, true) << "1.00";
    QTest::newRow("altFromPSF plain base") << JXPSFField::altFromPSF(-15, 100, false) << "99.00";
    // Coordinates are millionths of a degree. The erased value -1 reads as 0.000000, and negative
    // values keep their sign even below one degree.
    QTest::newRow("coordinateToPSF") << QString::number(JXPSFField::coordinateToPSF(-25.5)) << "-25500000";
    QTest::newRow("coordinateFromPSF erased") << JXPSFField::coordinateFromPSF(-1) << "0.000000";
    QTest::newRow("coordinateFromPSF") << JXPSFField::coordinateFromPSF(25035000) << "25.035000";
    QTest::newRow("coordinateFromPSF negative") << JXPSFField::coordinateFromPSF(-500000) << "-0.500000";
    // Speed 80 and 36.00 convert into each other in both directions.
    QTest::newRow("speedFromPSF") << JXPSFField::speedFromPSF(80) << "36.00";
    QTest::newRow("speedToPSF") << QString::number(JXPSFField::speedToPSF(36.0)) << "80";
    QTest::newRow("timeToPSF") << QString::number(JXPSFField::timeToPSF("2020-01-02T03:04:05Z")) << "1577934245";
    // Unparsable, empty and pre-1970 times all give 4294967295, the 32-bit value with every bit
    // set.
    QTest::newRow("timeToPSF not a time") << QString::number(JXPSFField::timeToPSF("yesterday")) << "4294967295";
    QTest::newRow("timeToPSF empty") << QString::number(JXPSFField::timeToPSF(QString())) << "4294967295";
    QTest::newRow("timeToPSF before 1970")
        << QString::number(JXPSFField::timeToPSF("1969-12-31T23:59:59Z")) << "4294967295";
    // Times are seconds since 1970 in UTC: 1577934245 is 2020-01-02T03:04:05Z, and 0 is the epoch
    // itself.
    QTest::newRow("timeFromPSF") << JXPSFField::timeFromPSF(1577934245) << "2020-01-02T03:04:05Z";
    QTest::newRow("timeFromPSF 0") << JXPSFField::timeFromPSF(0) << "1970-01-01T00:00:00Z";
    // Temperatures are tenths cut toward zero to whole degrees and printed with one decimal: 235
    // gives 23.0, and -5 gives 0.0.
    QTest::newRow("temperature truncates") << JXPSFField::temperatureFromPSF(235) << "23.0";
    QTest::newRow("temperature negative") << JXPSFField::temperatureFromPSF(-235) << "-23.0";
    QTest::newRow("temperature -5") << JXPSFField::temperatureFromPSF(-5) << "0.0";
    // The raw value is doubled.
    QTest::newRow("brm") << JXPSFField::brmFromPSF(21) << "42";
    QTest::newRow("interval cool-down") << QString::number(JXPSFField::intervalTypeToPSF("cool-down")) << "4";
    // Interval type names match regardless of case, and unknown names give 0. Codes past 7 read as
    // Other.
    QTest::newRow("interval WARMUP") << QString::number(JXPSFField::intervalTypeToPSF("WARMUP")) << "1";
    QTest::newRow("interval Other") << QString::number(JXPSFField::intervalTypeToPSF("Other")) << "0";
    QTest::newRow("interval unknown") << QString::number(JXPSFField::intervalTypeToPSF("Nap")) << "0";
    QTest::newRow("interval 0") << JXPSFField::intervalTypeFromPSF(0) << "Other";
    QTest::newRow("interval 7") << JXPSFField::intervalTypeFromPSF(7) << "Walk";
    QTest::newRow("interval 8") << JXPSFField::intervalTypeFromPSF(8) << "Other";
}

void TestJXPSFField::conversions()
{
    QFETCH(QString, actual);
    QFETCH(QString, expected);
    QCOMPARE(actual, expected);
}

void TestJXPSFField::valueValidity()
{
    // A value is valid once any byte within the given length differs from 0xFF. set differs only
    // in its third byte, so a length of 2 sees only 0xFF and fails, as do lengths 0 and -1.
    unsigned char erased[] = {0xFF, 0xFF, 0xFF, 0xFF};
    unsigned char set[] = {0xFF, 0xFF, 0xFE, 0xFF};
    QVERIFY(!JXPSFField::isValueVaid(erased, 4));
    QVERIFY(JXPSFField::isValueVaid(set, 4));
    QVERIFY(!JXPSFField::isValueVaid(set, 2));
    QVERIFY(!JXPSFField::isValueVaid(set, 0));
    QVERIFY(!JXPSFField::isValueVaid(set, -1));
}

// A 48-pixel-wide, 16-row picture whose expanded size (96 bytes) is more than twice the short record.
void TestJXPSFField::compressedPicture()
{
    // Six bytes per row make 48 pixels; the first 8 rows repeat 0xF0, and the last 8 vary by
    // column.
    const int rowBytes = 6;
    std::vector<unsigned char> rows(16 * rowBytes);
    for (int row = 0; row < 16; ++row) {
        for (int column = 0; column < rowBytes; ++column)
            rows[size_t(row * rowBytes + column)] = row < 8 ? 0xF0 : uchar(0x81 + column);
    }
    std::vector<unsigned char> stream(LZ_CompressBound(unsigned(rows.size())));
    const int streamSize = LZ_Compress(rows.data(), stream.data(), unsigned(rows.size()));
    // The stream length must fit in the 7 bits left beside the 0x80 compression flag of the size
    // byte.
    QVERIFY(streamSize > 0 && streamSize < 127);

    QByteArray record;
    // Record layout: a size byte with 0x80 set plus the stream length, a width byte in pixels,
    // then the stream. The height is not stored; it comes from the expanded size, 96 bytes over 6
    // per row giving 16.
    record.append(char(0x80 | streamSize));
    record.append(char(48));
    record.append(reinterpret_cast<const char*>(stream.data()), streamSize);
    QVERIFY(2 * record.size() < int(rows.size()));

    const QImage image = JXPSFField::BitmapStringFromPSF(record.data(), record.size(), 0, 0);
    QCOMPARE(image.size(), QSize(48, 16));
    for (int row = 0; row < 16; ++row) {
        for (int x = 0; x < 48; ++x) {
            const unsigned char byte = rows[size_t(row * rowBytes + x / 8)];
            // Pixels run from the most significant bit, and a set bit is black.
            const bool ink = (byte >> (7 - x % 8)) & 1;
            QCOMPARE(image.pixelColor(x, row) == Qt::black, ink);
        }
    }

    // With a width byte of 0xFD, the same record gives a null image.
    record[1] = char(-3);
    QVERIFY(JXPSFField::BitmapStringFromPSF(record.data(), record.size(), 0, 0).isNull());
}

// A size byte that claims more than the record holds reads only the record; a stream that reaches before its
// output gives no picture.
void TestJXPSFField::compressedPictureDamaged()
{
    // Size byte 0xFF claims 127 stream bytes but none follow; the result is a blank white 8 by 16
    // picture.
    QByteArray claimsMore = QByteArray::fromHex("FF08");
    const QImage blank = JXPSFField::BitmapStringFromPSF(claimsMore.data(), claimsMore.size(), 0, 0);
    QCOMPARE(blank.size(), QSize(8, 16));
    QCOMPARE(blank.pixelColor(0, 0), QColor(Qt::white));

    QByteArray backwards = QByteArray::fromHex("84080101050101");
    QVERIFY(JXPSFField::BitmapStringFromPSF(backwards.data(), backwards.size(), 0, 0).isNull());
}

void TestJXPSFField::plainPicture()
{
    // Uncompressed bits: 0x41 is 01000001 for row 0 and 0x3C is 00111100 for row 1, and the rows
    // past the data stay white.
    QByteArray bytes = QByteArray::fromHex("413C");
    const QImage image = JXPSFField::BitmapStringFromPSF(bytes.data(), bytes.size(), 8, 4);
    QCOMPARE(image.size(), QSize(8, 4));
    const char* expected[] = {".#.....#", "..####..", "........", "........"};
    for (int row = 0; row < 4; ++row) {
        QString line;
        for (int x = 0; x < 8; ++x)
            line += image.pixelColor(x, row) == Qt::black ? '#' : '.';
        QCOMPARE(line, QString::fromLatin1(expected[row]));
    }
    // A zero width, or a size of 60000 by 60000, gives a null image.
    QVERIFY(JXPSFField::BitmapStringFromPSF(bytes.data(), bytes.size(), 0, 4).isNull());
    QVERIFY(JXPSFField::BitmapStringFromPSF(bytes.data(), bytes.size(), 60000, 60000).isNull());
}

void TestJXPSFField::wrappedBitfont()
{
    QByteArray bits;
    QSize size;
    // This overload picks the height itself at a fixed width of 128 pixels, 16 bytes per row.
    QVERIFY(JXPSFField::convertToBitfont("Morning ride", QString(), 0, bits, size));
    QCOMPARE(size.width(), 128);
    QVERIFY(size.height() > 0 && size.height() <= 16);
    QCOMPARE(bits.size(), 16 * size.height());
    // Inverted: the blank background reads as set bits.
    QVERIFY(bits.count(char(0xFF)) > bits.size() / 2);

    // 400 letters broken into 9-letter words wrap onto more lines than 16 rows hold.
    QVERIFY(JXPSFField::convertToBitfont(QString(400, 'w').replace(QRegularExpression("(w{9})"), "\\1 "), QString(), 0,
                                         bits, size));
    QCOMPARE(size.width(), 128);
    QVERIFY(size.height() > 16);

    // Even a text this long stays at most 2000 rows high.
    QVERIFY(JXPSFField::convertToBitfont(QString(5000, 'x').replace(QRegularExpression("(x{3})"), "\\1 "), QString(), 0,
                                         bits, size));
    QCOMPARE(size.width(), 128);
    QVERIFY(size.height() <= 2000);
    QCOMPARE(bits.size(), 16 * size.height());
}

void TestJXPSFField::fittedBitfont()
{
    // 0xAA marks the bytes the call must leave untouched.
    std::vector<unsigned char> out(200, 0xAA);
    int width = 64;
    int height = 16;
    // This overload keeps the given 64 by 16 box and writes at most the 100 bytes allowed, short
    // of the 128 bytes a full box needs.
    QVERIFY(
        JXPSFField::convertToBitfont("A name far too long for the box", QString(), 0, width, height, out.data(), 100));
    QCOMPARE(width, 64);
    QCOMPARE(height, 16);
    // 16 rows of 8 bytes, cut to the 100 bytes allowed.
    QVERIFY(std::count(out.begin() + 100, out.end(), 0xAA) == 100);
    // Not inverted: ink is set bits on a clear background.
    const auto blank = std::count(out.begin(), out.begin() + 100, 0);
    QVERIFY(blank > 20 && blank < 100);
}

void TestJXPSFField::multiLangString()
{
    // Bytes in order: 03, then 07 as byte1, and the length 0005 little-endian. Next come the 4
    // bytes "eng" with its terminating zero, picture width 0040 and height 0010, then the 5 data
    // bytes.
    const QByteArray record = QByteArray::fromHex("0307050065 6E 67 00 4000 1000 48656C6C6F");
    JXPSFMultiLangString name(record.constData(), record.size(), nullptr);
    QVERIFY(name.getFirstFlag());
    QVERIFY(name.getSecondFlag());
    QCOMPARE(name.getByte1(), uchar(7));
    QCOMPARE(name.getLength(), ushort(5));
    QCOMPARE(name.getLangCode(), QByteArray("eng"));
    QCOMPARE(name.getPicWidth(), ushort(64));
    QCOMPARE(name.getPicHeight(), ushort(16));
    QCOMPARE(name.getData(), QByteArray("Hello"));
    // The 12 header bytes plus the 5 data bytes.
    QCOMPARE(name.getSizeInRawData(), 17u);
    QVERIFY(name.commit().isEmpty());

    // Data cut off by the end of the bytes keeps what is there.
    JXPSFMultiLangString cut(record.constData(), 14, nullptr);
    QCOMPARE(cut.getData(), QByteArray("He"));
}

JX_OFFSCREEN_TEST_MAIN(TestJXPSFField)
#include "tst_jxpsffield.moc"
