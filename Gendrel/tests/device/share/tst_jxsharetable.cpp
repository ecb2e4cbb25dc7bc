#include <QtTest>

#include <QTemporaryDir>

#include "device/share/jxsharepackage.h"
#include "jxsharetable.h"

// The share table itself, run against a stand-in family that stores nothing and answers true for every file it is
// handed: a table such a family passed would pass a family that skips a file as well. The rows whose files are all
// refused before a family sees one are met by the package layer alone.
class TestJXShareTable : public QObject
{
    Q_OBJECT

private slots:
    void standInThatStoresNothingFailsEveryRowWithAFile_data() { JXShareTable::addRows(true); }

    void standInThatStoresNothingFailsEveryRowWithAFile()
    {
        QFETCH(QByteArray, package);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString zip = dir.filePath(QStringLiteral("table.zip"));
        QVERIFY(JXShareTable::writePackage(zip, package));
        int handed = 0;
        JXShareTable::Outcome outcome;
        outcome.unpackFolder = dir.filePath(QStringLiteral("unpack"));
        outcome.answer = JXSharePackage::import(zip, outcome.unpackFolder,
                                                [&](const QFileInfo&, JXSharePackage::Kind, QString&) {
                                                    ++handed;
                                                    return true;
                                                });
        const QString mismatch = JXShareTable::mismatch(outcome);
        QVERIFY2(mismatch.isEmpty() == (handed == 0), qPrintable(QStringLiteral("%1 files handed over; %2")
                                                                     .arg(handed)
                                                                     .arg(mismatch.isEmpty() ? "passed" : mismatch)));
    }
};

QTEST_GUILESS_MAIN(TestJXShareTable)
#include "tst_jxsharetable.moc"
