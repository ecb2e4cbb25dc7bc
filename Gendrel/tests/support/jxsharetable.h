#ifndef JXSHARETABLE_H
#define JXSHARETABLE_H

#include <QtTest>

#include "jxtestpackage.h"

// One table of shared packages that every family's share import is run against. A row whose package holds anything
// a device does not store must answer false; a family that answers true with a file left out fails its row, as a
// stand-in family that stores nothing and answers true fails every row that has a file to store.
namespace JXShareTable {

const QByteArray kRoute = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<gpx xmlns=\"http://www.vexmor.example/PMZ/2/2\" creator=\"vexmor\" version=\"2.2.0.3\">\n"
                          "<metadata><name>Lake</name><extensions><sharetype>2</sharetype></extensions></metadata>\n"
                          "<rte><rtept lat=\"30\" lon=\"120\"><type>12</type></rtept>"
                          "<rtept lat=\"30.01\" lon=\"120\"><type>20</type></rtept></rte>"
                          "<trk><trkseg><trkpt lat=\"30\" lon=\"120\"><ele>100</ele>"
                          "<time>2024-05-01T08:30:00Z</time></trkpt>"
                          "<trkpt lat=\"30.015625\" lon=\"120.03125\"><ele>101</ele>"
                          "<time>2024-05-01T08:30:01Z</time></trkpt></trkseg></trk></gpx>\n";

inline QByteArray workout(const QByteArray& id)
{
    return "<wrk id=\"" + id +
           "\" daily=\"0\"><name>Walk</name><itv id=\"1\"><name>Walk</name>"
           "<target type=\"1\" low=\"3\" high=\"4\"/><duration type=\"1\" value=\"600\"/></itv></wrk>";
}

inline QByteArray course(const QByteArray& workouts)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<trncrs xmlns=\"http://www.vexmor.example/WRK/1/3\" creator=\"vexmor\" version=\"1.0\">"
           "<metadata><name>Hills</name></metadata>" +
           workouts + "</trncrs>\n";
}

// Columns: the zip's bytes, the answer a family that takes shares must give, what it then holds (routes and workout
// ids, sorted), and the files it must keep in its unpack folder, not stored (".pmz" named ".gpx"). A family that
// stores nothing (takesShares false) answers false for every package that holds a file, and keeps every file of a
// package that unpacks. A family that stores a course workout by workout as it is read (storesBeforeACut) keeps the
// workouts a cut file holds whole before its cut; one that reads the course whole first stores none of a cut file.
inline void addRows(bool takesShares, bool storesBeforeACut = false)
{
    QTest::addColumn<QByteArray>("package");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<int>("routes");
    QTest::addColumn<QStringList>("workouts");
    QTest::addColumn<QStringList>("kept");
    const auto row = [&](const char* name, const JXTestPackage::Entries& entries, bool whole, int routes,
                         const QStringList& workouts, const QStringList& notStored, bool unpacks = true) {
        const QByteArray bytes = JXTestPackage::zipBytes(entries);
        QStringList kept = notStored;
        if (!takesShares && unpacks) {
            kept.clear();
            QStringList names;
            for (const auto& entry : entries)
                names << entry.first;
            for (QString name : qAsConst(names)) {
                const QString gpxName = QString(name).replace(QLatin1String(".pmz"), QLatin1String(".gpx"));
                kept << (names.contains(gpxName) ? name : gpxName);
            }
        }
        // A family that stores nothing holds nothing.
        QTest::newRow(name) << bytes << (whole && (takesShares || entries.isEmpty())) << (takesShares ? routes : 0)
                            << (takesShares ? workouts : QStringList()) << kept;
    };
    const QByteArray twoWorkouts = course(workout("43") + workout("44"));
    row("a good package", {{"lake.pmz", kRoute}, {"hills.wrk", course(workout("43"))}}, true, 1, {"43"}, {});
    row("a GPX cut inside its root", {{"lake.gpx", kRoute.left(kRoute.indexOf("</trk>"))}}, false, 0, {}, {"lake.gpx"});
    row("a declaration the reader refuses",
        {{"lake.gpx", QByteArray(kRoute).replace("encoding=\"UTF-8\"", "encoding=\"Shift_JIS\"")}}, false, 0, {},
        {"lake.gpx"});
    row("a course cut inside its first workout", {{"hills.wrk", twoWorkouts.left(twoWorkouts.indexOf("<target"))}},
        false, 0, {}, {"hills.wrk"});
    row("a course cut inside its second workout",
        {{"hills.wrk", twoWorkouts.left(twoWorkouts.lastIndexOf("<target"))}}, false, 0,
        storesBeforeACut ? QStringList{"43"} : QStringList(), {"hills.wrk"});
    row("ids above 31 bits", {{"hills.wrk", course(workout("3000000000") + workout("3000000001"))}}, true, 0,
        {"3000000000", "3000000001"}, {});
    row("an id beyond 32 bits", {{"hills.wrk", course(workout("4294967296"))}}, false, 0, {}, {"hills.wrk"});
    row("a file in a folder", {{"routes/Lake.gpx", kRoute}}, false, 0, {}, {"routes/Lake.gpx"});
    row("neither GPX nor a course", {{"lake.pmz", kRoute}, {"notes.txt", "a note"}}, false, 1, {}, {"notes.txt"});
    // Named ".gpx", the first would take the place of the second.
    row("a \".pmz\" and a \".gpx\" file of one name",
        {{"lake.pmz", kRoute}, {"lake.gpx", QByteArray(kRoute).replace("<name>Lake</name>", "<name>Bay</name>")}},
        false, 1, {}, {"lake.pmz"});
    // One of them would be written over the other: the package is refused before anything is unpacked.
    row("a name given twice",
        {{"lake.gpx", kRoute}, {"lake.gpx", QByteArray(kRoute).replace("<name>Lake</name>", "<name>Bay</name>")}},
        false, 0, {}, {}, false);
    row("an empty GPX", {{"lake.pmz", kRoute}, {"empty.gpx", ""}}, false, 1, {}, {"empty.gpx"});
    // Hidden files are files like any other: the route is stored, the file that does not read is named.
    row("hidden files", {{".lake.pmz", kRoute}, {".notes.gpx", "not XML"}}, false, 1, {}, {".notes.gpx"});
    row("a file with no extension", {{"lake.pmz", kRoute}, {"lake", kRoute}}, false, 1, {}, {"lake"});
    row("an empty package", {}, true, 0, {}, {});
}

// What a family's import of a package did.
struct Outcome
{
    bool answer = false;
    QString unpackFolder;
    int routes = 0;       // held afterwards
    QStringList workouts; // ids held afterwards, sorted
};

// How the outcome differs from what the current row asks; empty when it does not.
inline QString mismatch(const Outcome& outcome)
{
    QFETCH(bool, stored);
    QFETCH(int, routes);
    QFETCH(QStringList, workouts);
    QFETCH(QStringList, kept);
    QStringList faults;
    if (outcome.answer != stored)
        faults << QStringLiteral("answered %1").arg(outcome.answer ? "true" : "false");
    if (outcome.routes != routes)
        faults << QStringLiteral("holds %1 routes, not %2").arg(outcome.routes).arg(routes);
    if (outcome.workouts != workouts)
        faults << QStringLiteral("holds the workouts (%1), not (%2)")
                      .arg(outcome.workouts.join(QLatin1Char(',')), workouts.join(QLatin1Char(',')));
    for (const QString& name : qAsConst(kept)) {
        if (!QFileInfo::exists(outcome.unpackFolder + QLatin1Char('/') + name))
            faults << QStringLiteral("did not keep %1").arg(name);
    }
    return faults.join(QLatin1String("; "));
}

// Writes a row's package where the family's import reads it.
inline bool writePackage(const QString& zip, const QByteArray& package)
{
    QFile file(zip);
    return !package.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(package) == package.size();
}

} // namespace JXShareTable

#endif
