/*
 * Checks the header that gathers language files into one image, and the static helpers that read
 * such a header back. Each file added gets its three-letter code, offset and size written into a
 * 229-byte header, followed by a stamp chosen by a rule, and the file's bytes are appended after
 * the header. The helpers find the last header magic on a 4-byte boundary in a flash area, and
 * they append the recognized codes from a header at a given offset.
 */
#include <QtTest>

#include "device/flash/jxlanguageimage.h"

namespace {

// A language file as packages carry it: four stamp bytes, the three-letter code, then the text.
QByteArray languageFile(const QByteArray& stamp, const QByteArray& code, int size)
{
    QByteArray file = stamp + code;
    // Pads with 'x' up to size, so size 100 gives 4 stamp bytes, 3 code bytes and 93 filler bytes;
    // every call here passes a size of at least 7.
    file.append(QByteArray(size - file.size(), 'x'));
    return file;
}

quint32 u32At(const QByteArray& bytes, int offset)
{
    // Header numbers are stored little-endian, so the stamp, offsets and sizes are read back that
    // way.
    return qFromLittleEndian<quint32>(reinterpret_cast<const uchar*>(bytes.constData() + offset));
}

} // namespace

class TestJXLanguageHeader : public QObject
{
    Q_OBJECT

private slots:
    void twoFilesLaidOutByteForByte();
    void stampRules();
    void shortAndSurplusFilesAreRefused();
    void lastAlignedMagicStartsTheHeader();
    void knownCodesOnly();
};

void TestJXLanguageHeader::twoFilesLaidOutByteForByte()
{
    JXLanguageHeader header(JXLanguageHeader::StampOfLastFile);
    const QByteArray ger = languageFile("\x01\x02\x03\x04", "ger", 100);
    const QByteArray eng = languageFile("\x05\x06\x07\x08", "eng", 50);
    QVERIFY(header.add(ger));
    QVERIFY(header.add(eng));

    // Layout traced for two files: magic at 0, stamp at 4, count at 8, codes from 9, offsets from
    // 69 and sizes from 149. That is 9 + 20×3 = 69, 69 + 20×4 = 149 and 149 + 20×4 = 229, room for
    // twenty entries.
    QByteArray expected(229, '\0');
    expected.replace(0, 4, QByteArray("\xC3\xB2\xA0\x77", 4));
    // Under StampOfLastFile the header carries the stamp of the second file, not the first.
    expected.replace(4, 4, QByteArray("\x05\x06\x07\x08", 4));
    expected[8] = 2;
    expected.replace(9, 6, "gereng");
    // Offsets count from the header's start: the first file directly follows the 229-byte header,
    // and the second follows 100 bytes later at 329.
    expected.replace(69, 8, QByteArray("\xE5\x00\x00\x00\x49\x01\x00\x00", 8)); // 229, 329
    expected.replace(149, 8, QByteArray("\x64\x00\x00\x00\x32\x00\x00\x00", 8)); // 100, 50
    QCOMPARE(header.header(), expected);
    QCOMPARE(header.data(), ger + eng);
    QCOMPARE(header.table().size(), 229 + 150);
    QCOMPARE(header.count(), 2);
}

void TestJXLanguageHeader::stampRules()
{
    const QByteArray zeroStamp = languageFile(QByteArray(4, '\0'), "eng", 10);
    const QByteArray first = languageFile("\x11\x22\x33\x44", "ger", 10);
    const QByteArray second = languageFile("\x55\x66\x77\x88", "fra", 10);

    JXLanguageHeader last(JXLanguageHeader::StampOfLastFile);
    for (const QByteArray& file : {zeroStamp, first, second})
        QVERIFY(last.add(file));
    // The zero stamp and the first stamp are both replaced; the last file's bytes 55 66 77 88 read
    // little-endian give 0x88776655.
    QCOMPARE(u32At(last.header(), 4), 0x88776655u);

    JXLanguageHeader firstNonZero(JXLanguageHeader::StampOfFirstNonZeroFile);
    for (const QByteArray& file : {zeroStamp, first, second})
        QVERIFY(firstNonZero.add(file));
    QCOMPARE(u32At(firstNonZero.header(), 4), 0x44332211u);

    JXLanguageHeader none(JXLanguageHeader::StampOfFirstNonZeroFile);
    QVERIFY(none.add(zeroStamp));
    // With no non-zero stamp to take, the field keeps its zero.
    QCOMPARE(u32At(none.header(), 4), 0u);
}

void TestJXLanguageHeader::shortAndSurplusFilesAreRefused()
{
    JXLanguageHeader header(JXLanguageHeader::StampOfLastFile);
    // Six bytes are one short of stamp plus code, so the file is refused and the count byte stays
    // zero.
    QVERIFY(!header.add(QByteArray("\x01\x02\x03\x04gr", 6)));
    QCOMPARE(header.count(), 0);
    QCOMPARE(header.header()[8], '\0');

    for (int i = 0; i < JXLanguageHeader::MAX_FILES; ++i)
        QVERIFY(header.add(languageFile("abcd", "eng", 7)));
    QVERIFY(header.isFull());
    const QByteArray full = header.table();
    // A refused add leaves the whole table byte for byte as it was.
    QVERIFY(!header.add(languageFile("abcd", "ger", 7)));
    QCOMPARE(header.table(), full);
    // Slot 19's offset is 229 + 19 × 7 = 362, since every earlier file is 7 bytes long.
    QCOMPARE(u32At(full, 69 + 4 * 19), quint32(229 + 19 * 7));
}

void TestJXLanguageHeader::lastAlignedMagicStartsTheHeader()
{
    QByteArray area(4096, '\0');
    QCOMPARE(JXLanguageHeader::lastHeaderOffset(area), 0);
    const QByteArray magic("\xC3\xB2\xA0\x77", 4);
    area.replace(1024, 4, magic);
    area.replace(2048, 4, magic);
    area.replace(3001, 4, magic); // not on a 4-byte boundary
    area.replace(3996, 4, QByteArray("\xC3\xB2\xA0\x00", 4)); // aligned, one byte short of the magic
    area.replace(4062, 3, QByteArray("\xC3\xC3\xC3", 3));     // first bytes off the boundary and on it at 4064
    // 2048 wins because 3001 is off the boundary, 3996 holds an incomplete magic and the bytes at
    // 4064 do not form one.
    QCOMPARE(JXLanguageHeader::lastHeaderOffset(area), 2048);
    QByteArray unaligned(2051, '\0');
    unaligned.replace(2047, 4, magic);
    // A magic spanning 2047 to 2050 starts off the boundary, so no header is found and the answer
    // is 0.
    QCOMPARE(JXLanguageHeader::lastHeaderOffset(unaligned), 0);
    area.replace(4092, 4, magic);
    // The last aligned slot, whose magic ends exactly at the area's end, is still scanned.
    QCOMPARE(JXLanguageHeader::lastHeaderOffset(area), 4092);
    QCOMPARE(JXLanguageHeader::lastHeaderOffset(QByteArray("\xC3\xB2\xA0", 3)), 0);
}

void TestJXLanguageHeader::knownCodesOnly()
{
    JXLanguageHeader header(JXLanguageHeader::StampOfLastFile);
    for (const char* code : {"ger", "xyz", "ENG"})
        QVERIFY(header.add(languageFile("abcd", code, 8)));
    // The header sits 16 bytes into a larger area, so the offset argument is what locates it.
    const QByteArray area = QByteArray(16, '\0') + header.table();

    QStringList codes{"chi"};
    QVERIFY(JXLanguageHeader::appendKnownCodes(area, 16, codes));
    // "xyz" is skipped, "ENG" is kept despite its case, and both found codes go after the existing
    // entry.
    QCOMPARE(codes, QStringList({"chi", "ger", "ENG"}));

    codes.clear();
    // 269 − 228 = 41 leaves 228 bytes, one short of a 229-byte header, so the call is refused.
    QVERIFY(!JXLanguageHeader::appendKnownCodes(area, area.size() - 228, codes));
    QVERIFY(!JXLanguageHeader::appendKnownCodes(area, -4, codes));
    // Refused calls append nothing.
    QVERIFY(codes.isEmpty());
}

QTEST_APPLESS_MAIN(TestJXLanguageHeader)
#include "tst_jxlanguageimage.moc"
