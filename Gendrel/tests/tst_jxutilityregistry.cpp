/*
 * Tests JXDeviceRegistry's signature and vendor lookups, and JXUtility's time conversions,
 * language-pack listing and SportTracks launch. Most slots come in pairs: a _data slot fills a
 * table and its partner fetches one row and calls the code under test. The lookup tests build rows
 * with rowsWithMatchTexts and compare pointers into that same vector, so a result must be the row
 * itself, not an equal copy. The time tests run each row under a JXTimeZoneGuard for a named zone
 * or, when the zone is empty, the machine zone. The language tests write real archives into a
 * temporary folder with writeZip.
 */
#include "jxutility.h"
#include "device/jxdeviceregistry.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

#include "jxlanguagemap.h"
#include "jxrealmount.h"
#include "jxtimezoneguard.h"

namespace {

// Sets only code and matchText on each row; the code is the index padded to three digits, so index
// 7 gives "R007".
QVector<stRegDevInfo> rowsWithMatchTexts(const QStringList& matchTexts)
{
    QVector<stRegDevInfo> rows;
    for (int i = 0; i < matchTexts.size(); ++i) {
        stRegDevInfo row;
        row.code = QStringLiteral("R%1").arg(i, 3, 10, QLatin1Char('0'));
        row.matchText = matchTexts.at(i);
        rows.append(row);
    }
    return rows;
}

// Central Europe: 2024-03-31 02:00 to 03:00 local time does not exist.
const QByteArray kGapZone = "Europe/Berlin";

// Stops at the first entry that fails to open and returns false, leaving a partial archive behind.
bool writeZip(const QString& zipPath, const QStringList& entryNames)
{
    QuaZip zip(zipPath);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (const QString& name : entryNames) {
        QuaZipFile entry(&zip);
        if (!entry.open(QIODevice::WriteOnly, QuaZipNewInfo(name)))
            return false;
        // A name ending in a slash becomes a folder entry, so no bytes are written to it.
        if (!name.endsWith(QLatin1Char('/')))
            entry.write("language data");
        entry.close();
    }
    zip.close();
    // The error code is read after close, so a failure while finishing the archive also counts as
    // a failure.
    return zip.getZipError() == 0;
}

} // namespace

class TestJXUtilityRegistry : public QObject
{
    Q_OBJECT

private slots:
    void getRegistryDevice_data()
    {
        QTest::addColumn<QStringList>("matchTexts");
        QTest::addColumn<QByteArray>("signature");
        QTest::addColumn<int>("expected"); // row index, -1 for none

        // The explicit length keeps the leading zero byte, which a plain C string would end at;
        // the eight zero bytes before the second word test that the search goes past embedded
        // zeros.
        const QByteArray signature =
            QByteArray("\x00\x80\x02", 3) + "VEXMOR  ZELTO30 IAP I1.02" + QByteArray(8, '\0') + "HEMLAR35";
        // Both words occur in the signature, and HEMLAR35 comes later in it, yet row 0 is
        // expected: the first matching row in list order wins, not the earliest position in the
        // signature.
        QTest::newRow("earlier of two matching rows") << QStringList{"HEMLAR35", "ZELTO30"} << signature << 0;
        QTest::newRow("word after zero bytes") << QStringList{"ZELTO20", "HEMLAR35"} << signature << 1;
        QTest::newRow("case matters") << QStringList{"zelto30"} << signature << -1;
        // The colon is not split here, and the signature has no colon, so the whole text is never
        // found.
        QTest::newRow("whole match text is sought") << QStringList{"VEXMOR:ZELTO30"} << signature << -1;
        // An empty match text is found in any signature; row 0 is absent, so row 1 is returned.
        QTest::newRow("empty match text matches any") << QStringList{"ZELTO99", ""} << signature << 1;
        QTest::newRow("no rows") << QStringList{} << signature << -1;
        QTest::newRow("empty signature") << QStringList{"ZELTO30"} << QByteArray() << -1;
    }

    void getRegistryDevice()
    {
        QFETCH(QStringList, matchTexts);
        QFETCH(QByteArray, signature);
        QFETCH(int, expected);
        QVector<stRegDevInfo> rows = rowsWithMatchTexts(matchTexts);
        const stRegDevInfo* found = JXDeviceRegistry::getRegistryDevice(signature, rows);
        // The comparison is of addresses, so the function must return a pointer into the caller's
        // vector.
        QCOMPARE(found, expected < 0 ? nullptr : &rows[expected]);
    }

    void getRegistryDevices_data()
    {
        QTest::addColumn<QString>("vendor");
        QTest::addColumn<QStringList>("matchTexts");
        QTest::addColumn<QList<int>>("expected");

        // Colon-separated words, each of which is sought, ignoring case, inside the vendor string.
        const QString rowText = QStringLiteral("VEXMOR:zelto:Zelto:TIRNA Device:TIRNA MS:TIRNA");
        // Neither row's "vexmor" is in this vendor, but row 1's trailing colon leaves an empty
        // word, which every vendor contains.
        QTest::newRow("maker listed twice, other vendor")
            << "Kingmax USB2.0" << QStringList{"VEXMOR:vexmor", "VEXMOR:vexmor:"} << QList<int>{1};
        QTest::newRow("case ignored, further words") << "VexMor Storage" << QStringList{rowText} << QList<int>{0};
        // "vexmor" is found inside "KMXVexmor" as a substring, ignoring case.
        QTest::newRow("vendor and manufacturer joined") << "KMXVexmor" << QStringList{rowText} << QList<int>{0};
        QTest::newRow("word is sought in the vendor, not the reverse")
            << "TIRNA" << QStringList{"TIRNA MS"} << QList<int>{};
        // The leading colon gives an empty first word, which matches even though "VEXMOR" is
        // absent.
        QTest::newRow("leading colon") << "Kingmax" << QStringList{":VEXMOR"} << QList<int>{0};
        QTest::newRow("double colon") << "Kingmax" << QStringList{"VEXMOR::TIRNA"} << QList<int>{0};
        // "VEXMOR" is not in an empty vendor, but the empty text of row 1 is.
        QTest::newRow("empty match text, empty vendor") << "" << QStringList{"VEXMOR", ""} << QList<int>{1};
        // Row 1 matches through both of its words but appears once; row 0's "Kingmax" is not in
        // the vendor.
        QTest::newRow("row order, each row once")
            << "tirna ms vexmor" << QStringList{"Kingmax", "TIRNA MS:VEXMOR", "vexmor"} << QList<int>{1, 2};
    }

    void getRegistryDevices()
    {
        QFETCH(QString, vendor);
        QFETCH(QStringList, matchTexts);
        QFETCH(QList<int>, expected);
        QVector<stRegDevInfo> rows = rowsWithMatchTexts(matchTexts);
        QVector<stRegDevInfo*> wanted;
        for (int index : expected)
            wanted.append(&rows[index]);
        // The expected vector holds pointers into rows, in row order.
        QCOMPARE(JXDeviceRegistry::getRegistryDevices(vendor, rows), wanted);
    }

    void tm_i2s_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<quint32>("time");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("text");

        // The expected text is the same under every zone, including one fourteen hours ahead of
        // UTC, so tm_i2s must format in UTC whatever the local zone is.
        for (const QByteArray& zone : {QByteArray(), kGapZone, QByteArray("Pacific/Kiritimati")}) {
            const char* name = zone.isEmpty() ? "machine zone" : zone.constData();
            QTest::addRow("%s: epoch", name) << zone << 0u << "yyyyMMddHHmmss"
                                             << "19700101000000";
            // The expected wall-clock time does not exist in Berlin, so the output can only come
            // from UTC.
            QTest::addRow("%s: in the local gap", name) << zone << 1711852200u << "yyyyMMddHHmmss"
                                                        << "20240331023000";
            QTest::addRow("%s: web file format", name) << zone << 1700000000u << "yyyy-MM-ddThh:mm:ssZ"
                                                       << "2023-11-14T22:13:20Z";
            // The largest quint32 value, formatted as 2106-02-07 06:28:15.
            QTest::addRow("%s: last second", name) << zone << 4294967295u << "yyyyMMddHHmmss"
                                                   << "21060207062815";
        }
    }

    void tm_i2s()
    {
        QFETCH(QByteArray, zone);
        QFETCH(quint32, time);
        QFETCH(QString, format);
        QFETCH(QString, text);
        // Held for the whole row, so the conversion runs under that zone.
        const JXTimeZoneGuard guard(zone);
        QCOMPARE(JXUtility::tm_i2s(time, format), text);
    }

    void tm_s2i_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("format");
        QTest::addColumn<quint32>("time");

        // Each row expects the same result in both zones, so parsing is done as UTC.
        for (const QByteArray& zone : {QByteArray(), kGapZone}) {
            const char* name = zone.isEmpty() ? "machine zone" : zone.constData();
            QTest::addRow("%s: epoch", name) << zone << "19700101000000"
                                             << "yyyyMMddHHmmss" << 0u;
            QTest::addRow("%s: dashes", name) << zone << "1970-01-01-00-00-00"
                                              << "yyyyMMddHHmmss" << 0u;
            // Empty text and an impossible month both give 0, the same value as the epoch.
            QTest::addRow("%s: empty", name) << zone << ""
                                             << "yyyyMMddHHmmss" << 0u;
            QTest::addRow("%s: month 13", name) << zone << "20241301000000"
                                                << "yyyyMMddHHmmss" << 0u;
            // 02:30 on that day is missing in Berlin, yet it parses as UTC to 1711852200.
            QTest::addRow("%s: in the local gap", name) << zone << "20240331023000"
                                                        << "yyyyMMddHHmmss" << 1711852200u;
            QTest::addRow("%s: web file format", name) << zone << "2023-11-14T22:13:20Z"
                                                       << "yyyy-MM-ddThh:mm:ssZ" << 1700000000u;
            // Times before 1970 or after the quint32 range both give 4294967295.
            QTest::addRow("%s: before 1970", name) << zone << "19691231235959"
                                                   << "yyyyMMddHHmmss" << 4294967295u;
            QTest::addRow("%s: after 2106", name) << zone << "21070101000000"
                                                  << "yyyyMMddHHmmss" << 4294967295u;
            // The format ends in an unpaired quote and the text still parses to 2024-01-01 00:00
            // UTC, which is 1704067200.
            QTest::addRow("%s: format ends in a quote", name) << zone << "20240101 h"
                                                              << "yyyyMMdd' h" << 1704067200u;
            QTest::addRow("%s: text names its zone", name) << zone << "20240101000000 UTC"
                                                           << "yyyyMMddHHmmss t" << 1704067200u;
        }
    }

    void tm_s2i()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, text);
        QFETCH(QString, format);
        QFETCH(quint32, time);
        const JXTimeZoneGuard guard(zone);
        // If the missing Berlin time parses as valid, the guard's zone is not in effect, so the
        // gap rows would prove nothing.
        if (zone == kGapZone && QDateTime::fromString(QStringLiteral("20240331023000"), "yyyyMMddHHmmss").isValid())
            QSKIP("the daylight-saving zone is not in effect here");
        QCOMPARE(JXUtility::tm_s2i(text, format), time);
    }

    void getSupportLanguage()
    {
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        const QString zipPath = temp.filePath(QStringLiteral("pack.zip"));
        // Entries mix letter case, a hidden file, a folder with an entry inside it, a file without
        // a code, and a code that the table lacks.
        QVERIFY(writeZip(zipPath, {"font_ENG_v1.bin", "menu_ger_.txt", "both_ger_eng_.bin", "readme.txt", "x_deu_y.txt",
                                   ".hidden_fra_.bin", "Folder_ita_/", "Folder_ita_/inner_spa_.bin"}));
        const QString scratch = temp.filePath(QStringLiteral("scratch/langs"));
        QVERIFY(QDir().mkpath(scratch));
        // A file left over in the scratch folder; the check after the call expects it to be gone,
        // so the folder is cleared first.
        QFile stale(scratch + QLatin1String("/old_dut_.bin"));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();

        // Names are appended after the existing "kept", not put in its place.
        QStringList names{QStringLiteral("kept")};
        QVERIFY(JXUtility::getSupportLanguage(zipPath, scratch, names));

        // Listing order (by name, case ignored), then codes in ascending order; "deu" is no code of the table.
        const JXLanguageMap table;
        const QString english = table.getLangName(QStringLiteral("eng"));
        const QString german = table.getLangName(QStringLiteral("ger"));
        const QString italian = table.getLangName(QStringLiteral("ita"));
        QVERIFY(!english.isEmpty() && !german.isEmpty() && !italian.isEmpty());
        QVERIFY(table.getLangName(QStringLiteral("deu")).isEmpty());
        // The listing order is both_ger_eng_, Folder_ita_/, font_ENG_v1, menu_ger_ and then
        // x_deu_y. That gives english and german, then italian, english and german. The hidden
        // file, the file inside the folder and deu add nothing.
        QCOMPARE(names, (QStringList{"kept", english, german, italian, english, german}));
        QVERIFY(!QFile::exists(stale.fileName()));
        // readme.txt carries no language code but is still extracted, so the whole archive is
        // unpacked.
        QVERIFY(QFile::exists(scratch + QLatin1String("/readme.txt")));
    }

    void getSupportLanguageFailures()
    {
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        const QString corrupt = temp.filePath(QStringLiteral("corrupt.zip"));
        QFile file(corrupt);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A zip local-header signature followed by filler, so opening gets past the first bytes
        // and then fails.
        file.write(QByteArray("PK\x03\x04", 4) + QByteArray(300, '\x7f'));
        file.close();

        QStringList names{QStringLiteral("kept")};
        // A corrupt archive and a missing one both fail with the same decompress message.
        for (const QString& zipPath : {corrupt, temp.filePath(QStringLiteral("missing.zip"))}) {
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("can not decompress file: ")));
            QVERIFY(!JXUtility::getSupportLanguage(zipPath, temp.filePath(QStringLiteral("scratch")), names));
        }
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("can not delete old directory: ")));
        // An empty scratch path fails at the delete step, before any decompressing.
        QVERIFY(!JXUtility::getSupportLanguage(corrupt, QString(), names));
        // None of the failures adds to names.
        QCOMPARE(names, QStringList{QStringLiteral("kept")});
    }

    // A scratch folder that is a mount point cannot be removed.
    void getSupportLanguageScratchNotDeleted()
    {
        if (!JXRealMount::isPossible())
            QSKIP("mounting needs root");
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        const QString zipPath = temp.filePath(QStringLiteral("pack.zip"));
        QVERIFY(writeZip(zipPath, {"font_eng_.bin"}));
        const QString scratch = temp.filePath(QStringLiteral("scratch"));
        QVERIFY(QDir().mkpath(scratch));
        JXRealMount mount;
        // Mounts a tmpfs on the scratch folder, so removing that folder fails.
        QVERIFY(mount.mountTmpfs(scratch, QStringLiteral("64k")));

        QStringList names;
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("can not delete old directory: ")));
        QVERIFY(!JXUtility::getSupportLanguage(zipPath, scratch, names));
        QVERIFY(names.isEmpty());
    }

    void launchSportTracks()
    {
        // The warning is expected, so in the test environment the path is empty and the launch
        // reports failure.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("SportTracks ap path empty")));
        QVERIFY(!JXUtility::launchSportTracks());
    }
};

// Runs the tests under a core application, with no GUI.
QTEST_GUILESS_MAIN(TestJXUtilityRegistry)
#include "tst_jxutilityregistry.moc"
