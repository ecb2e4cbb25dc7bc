/*
 * Tests a layer that composes insert, select, update and delete statements from a model's columns,
 * values, filter and order, and runs them on SQLite files built in a scratch folder. Each composed
 * statement is checked against what SQLite actually ran, through a trace hook, or against Qt's own
 * QSqlQuery run of the same text on the same connection. Every test starts from init(), which
 * builds a fresh route.dat from the workout fixture and makes its folder the device home, and ends
 * with cleanup(), which lets the device's files go and deletes the folder. Further tests cover
 * re-running cached prepared statements, files that fail to read halfway, schema changes between
 * runs, and connection names used from several threads at once.
 */
#include <QtTest>

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

#include <sqlite3.h>

#include "ghtestsqlite.h"
#include "ridelog/ghtracelog.h"
#include "search/ghdevicedb.h"
#include "sql/ghsqlcrud.h"
#include "sql/ghworkoutmodel.h"
#include "sql/routedbm.h"
#include "sql/tracelogdbm.h"

namespace {

// Three workouts with ids 1 to 3, so the next insert gets id 4. Two share wid 7, and listOrder
// puts 'tempo' (1) before 'hills' (2). The third has wid 8.
const QByteArray kWorkoutFixture = "CREATE TABLE Workout (id INTEGER PRIMARY KEY, wid INTEGER NOT NULL, name TEXT, "
                                   "listOrder INTEGER, oneshot INTEGER);\n"
                                   "INSERT INTO Workout VALUES (1, 7, 'hills', 2, 0), (2, 7, 'tempo', 1, 0), "
                                   "(3, 8, 'easy', 3, 0);\n";
// An empty Route table, for tests that only need a second file the layer can open.
const QByteArray kRouteFixture = "CREATE TABLE Route (idRoute INTEGER PRIMARY KEY, Title TEXT);\n";

// Gives the raw SQLite connection under a Qt connection, or nullptr when the driver's handle is
// not a sqlite3*. The type name is checked first because constData is then read as a pointer to a
// stored sqlite3* and dereferenced.
sqlite3* handleOf(const QSqlDatabase& db)
{
    const QVariant handle = db.driver()->handle();
    return qstrcmp(handle.typeName(), "sqlite3*") == 0 ? *static_cast<sqlite3* const*>(handle.constData()) : nullptr;
}

// Every statement that SQLite runs on one connection, as written and with its bound values filled in.
class StatementTrace
{
public:
    // The callback is installed only when a handle was found. Otherwise isAttached() is false and
    // both lists stay empty, so tests check isAttached() before trusting an empty trace.
    explicit StatementTrace(const QSqlDatabase& db) : m_handle(handleOf(db))
    {
        if (m_handle)
            sqlite3_trace_v2(m_handle, SQLITE_TRACE_STMT, &StatementTrace::onStatement, this);
    }
    // Clears the hook so SQLite no longer calls back into this object once it is gone. The handle
    // is not owned and is never closed here.
    ~StatementTrace()
    {
        if (m_handle)
            sqlite3_trace_v2(m_handle, 0, nullptr, nullptr);
    }
    bool isAttached() const { return m_handle != nullptr; }

    // Each statement's SQL in the order it ran, with placeholders written as "?", so it compares
    // directly with the text the layer composed.
    QStringList texts;
    // The same statements with their bound values written in, for example "values (9,'sprints')".
    QStringList expanded;

private:
    // SQLite calls this at the start of each statement run. context is the object passed when the
    // hook was installed, statement is the sqlite3_stmt, and text is the SQL without its values.
    // It returns 0.
    static int onStatement(unsigned, void* context, void* statement, void* text)
    {
        StatementTrace* self = static_cast<StatementTrace*>(context);
        // Qt renames positional placeholders (":a", ":bb" ...) before SQLite sees them.
        static const QRegularExpression renamedPlaceholder(QStringLiteral(":[a-z]+\\b"));
        // The word boundary stops a match from reaching into a longer token. A text such as
        // "values (:a,:bb)" is recorded as "values (?,?)".
        self->texts
            << QString::fromUtf8(static_cast<const char*>(text)).replace(renamedPlaceholder, QStringLiteral("?"));
        // The expanded text is allocated by SQLite and must be released with sqlite3_free once it
        // has been copied into a QString.
        char* filled = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
        self->expanded << QString::fromUtf8(filled);
        sqlite3_free(filled);
        return 0;
    }
    // Borrowed from the Qt connection. It stays valid only while that connection stays open.
    sqlite3* m_handle;
};

// The workouts whose wid is the first value, with wid and name, in list order.
void selectByWid(GHWorkoutModel& model, QStringList& columns, QVector<QVariant>& values)
{
    // The model is given pointers to the caller's lists, not copies. So the lists must outlive the
    // model's use, and a later assignment such as values = {8} changes what the next select binds.
    model.setColumns(&columns);
    model.setValues(&values);
    model.setFilter(QStringLiteral("wid=?"));
    model.setOrderby(QStringLiteral("order by listOrder"));
}

// SQLite's default file system, made the default again under another name, whose reads fail once armed, as those
// of a device pulled mid-read do. Connections opened while it is in place use it.
class FailingReads
{
public:
    FailingReads()
    {
        // Copies the current default file system whole, keeping its other methods and state, and
        // renames the copy. Only xOpen is replaced. pNext is cleared before registering, and
        // registering with 1 makes the copy the new default.
        s_inner = sqlite3_vfs_find(nullptr);
        s_vfs = *s_inner;
        s_vfs.zName = "failing-reads";
        s_vfs.pNext = nullptr;
        s_vfs.xOpen = &FailingReads::open;
        s_failing = false;
        sqlite3_vfs_register(&s_vfs, 1);
    }
    ~FailingReads()
    {
        // Makes the inner file system the default again before removing the wrapper, so the
        // default never refers to the wrapper after this. Connections still open through the
        // wrapper must be closed before this runs.
        sqlite3_vfs_register(s_inner, 1);
        sqlite3_vfs_unregister(&s_vfs);
    }
    // Atomic because the flag is read inside SQLite's read calls, which run on whichever thread
    // steps the statement.
    void arm(bool failing) { s_failing = failing; }

private:
    // Opens through the inner file system. The result is returned unchanged when the open failed
    // or gave no methods. Otherwise the first opened file's method table is copied with only xRead
    // swapped. After that, every file whose table matches it is pointed at the copy, and a file
    // with other methods keeps its own.
    static int open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
    {
        const int result = s_inner->xOpen(vfs, name, file, flags, outFlags);
        if (result != SQLITE_OK || !file->pMethods)
            return result;
        // Every file of the unix file system has the same methods.
        if (!s_innerMethods) {
            s_innerMethods = file->pMethods;
            s_methods = *file->pMethods;
            s_methods.xRead = &FailingReads::read;
        }
        if (file->pMethods == s_innerMethods)
            file->pMethods = &s_methods;
        return result;
    }
    // When armed, fails every read with SQLITE_IOERR_READ without touching the file. When not
    // armed, reads through the inner method, so the data is unchanged.
    static int read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset)
    {
        return s_failing ? SQLITE_IOERR_READ : s_innerMethods->xRead(file, buffer, amount, offset);
    }
    // Static because SQLite calls open and read with no pointer back to this object. All instances
    // share this state.
    static inline sqlite3_vfs* s_inner = nullptr;
    static inline sqlite3_vfs s_vfs;
    // Set on the first successful open and never cleared, so the copied table is built once for
    // the whole process.
    static inline const sqlite3_io_methods* s_innerMethods = nullptr;
    static inline sqlite3_io_methods s_methods;
    static inline std::atomic<bool> s_failing{false};
};

// The rows of a select as Qt's driver gives them on a statement of its own.
QSqlQuery selectByQt(const QSqlDatabase& db, const QString& text, const QVector<QVariant>& values,
                     bool forwardOnly = true)
{
    // The reference run: a separate QSqlQuery on the same connection, with values bound by
    // position in order. When prepare fails, exec is skipped and the query comes back inactive,
    // carrying prepare's error.
    QSqlQuery query(db);
    query.setForwardOnly(forwardOnly);
    if (query.prepare(text)) {
        for (const QVariant& value : values)
            query.addBindValue(value);
        query.exec();
    }
    return query;
}

// Reads column 1 of every remaining row, so the query ends past its last row. In these selects
// column 1 is the workout name.
QStringList workoutNames(QSqlQuery& query)
{
    QStringList names;
    while (query.next())
        names << query.value(1).toString();
    return names;
}

} // namespace

// QtTest runs each private slot in turn, with init() before it and cleanup() after it. Slots
// ending in _data supply the rows of the slot with the same name.
class TestGHSql : public QObject
{
    Q_OBJECT

private:
    // A folder inside the scratch directory, used as a device's flash home. It exists only once
    // something is built under it.
    QString flashHome(const QString& name) const { return m_scratch->path() + QLatin1Char('/') + name; }
    // Where the workout and route tables sit under a home.
    QString routeDb(const QString& home) const { return home + QLatin1String("/data/route/route.dat"); }

    // Replaced in every init(). Destroying it deletes the folder and everything each test built
    // there.
    std::unique_ptr<QTemporaryDir> m_scratch;
    QString m_flash;

private slots:
    void initTestCase()
    {
        // The current data layout: set-up leaves route.dat to the device's script, which these homes lack.
        GHTraceLog::setSystemVersion(QStringLiteral("GH2.0.1.3"));
    }

    // The database is built before the home is set, so path lookups made from that home find
    // route.dat. The later tests expect model.dbName() to equal routeDb(m_flash).
    void init()
    {
        m_scratch.reset(new QTemporaryDir);
        QVERIFY(m_scratch->isValid());
        m_flash = flashHome(QStringLiteral("flash"));
        QVERIFY(GHTestSqlite::build(routeDb(m_flash), kWorkoutFixture));
        GHDeviceDB::setHomeDir(m_flash, QString(), QString());
    }

    // Lets the device's files go before the folder is removed. After this, path lookups give an
    // empty string, as ridePathFollowsTheHomes shows.
    void cleanup()
    {
        GHDeviceDB::closeStorageMapDb();
        m_scratch.reset();
    }

    // A two-column insert must run exactly the composed text, with 9 and 'sprints' bound, and
    // report id 4, the next after fixture ids 1 to 3. Then a third value is added for the same two
    // columns. The insert must be refused before anything runs: no statement is traced and the row
    // count stays at 4.
    void insertRunsTheComposedStatement()
    {
        GHWorkoutModel model;
        QStringList columns{"wid", "name"};
        QVector<QVariant> values{9, QStringLiteral("sprints")};
        model.setColumns(&columns);
        model.setValues(&values);
        QVERIFY(!model.m_lastInsertId.isValid());

        // The trace is put on the connection named "ghddb" for this file. The traced insert shows
        // that the model writes through that connection.
        StatementTrace trace(GHSqlCRUD::opendb(routeDb(m_flash), QStringLiteral("ghddb")));
        QVERIFY(trace.isAttached());
        QVERIFY(GHSqlCRUD::insert(&model));
        QCOMPARE(trace.texts, QStringList{"insert into Workout (wid,name) values (?,?)"});
        QCOMPARE(trace.expanded, QStringList{"insert into Workout (wid,name) values (9,'sprints')"});
        QCOMPARE(model.m_lastInsertId.toLongLong(), 4LL);

        // One value too many: nothing reaches the database.
        values << 1;
        // Only texts is cleared, because only texts is checked for the refused insert.
        trace.texts.clear();
        QVERIFY(!GHSqlCRUD::insert(&model));
        QVERIFY(trace.texts.isEmpty());
        QCOMPARE(GHTestSqlite::query(routeDb(m_flash), "select count(*) from Workout;"), QStringLiteral("4"));
    }

    // The filter with value 7 returns wid 7's rows sorted by listOrder: tempo (1) before hills
    // (2). A model with neither filter nor order gives the text ending at the table name, and all
    // three fixture rows.
    void selectComposesFilterAndOrder()
    {
        GHWorkoutModel model;
        QStringList columns{"wid", "name"};
        QVector<QVariant> values{7};
        selectByWid(model, columns, values);
        QSqlQuery query = GHSqlCRUD::select(&model);
        QCOMPARE(query.lastQuery(), QStringLiteral("select wid,name from Workout where wid=? order by listOrder"));
        QCOMPARE(workoutNames(query), (QStringList{"tempo", "hills"}));

        // Neither filter nor order: the bare select.
        GHWorkoutModel all;
        all.setColumns(&columns);
        QSqlQuery everything = GHSqlCRUD::select(&all);
        QCOMPARE(everything.lastQuery(), QStringLiteral("select wid,name from Workout"));
        QCOMPARE(workoutNames(everything).size(), 3);
    }

    // Values bind column values first and then filter values: {"intervals", 2} runs as
    // name='intervals' where id=2. The delete with {1} is the second traced statement and removes
    // row 1, leaving rows 2 and 3. Without a filter, both update and delete must fail and leave
    // the count at 2.
    void updateAndRemoveBindColumnsBeforeFilter()
    {
        GHWorkoutModel model;
        QStringList columns{"name"};
        QVector<QVariant> values{QStringLiteral("intervals"), 2};
        model.setColumns(&columns);
        model.setValues(&values);
        model.setFilter(QStringLiteral("id=?"));

        StatementTrace trace(GHSqlCRUD::opendb(routeDb(m_flash), QStringLiteral("ghddb")));
        QVERIFY(GHSqlCRUD::update(&model));
        QCOMPARE(trace.texts, QStringList{"update Workout set name=? where id=?"});
        QCOMPARE(trace.expanded, QStringList{"update Workout set name='intervals' where id=2"});

        GHWorkoutModel removal;
        QVector<QVariant> key{1};
        removal.setValues(&key);
        removal.setFilter(QStringLiteral("id=?"));
        QVERIFY(GHSqlCRUD::remove(&removal));
        QCOMPARE(trace.texts.value(1), QStringLiteral("delete from Workout where id=?"));
        QCOMPARE(GHTestSqlite::query(routeDb(m_flash), "select id, name from Workout order by id;"),
                 QStringLiteral("2|intervals\n3|easy"));

        // Without a filter both statements are malformed and change nothing.
        GHWorkoutModel unfiltered;
        unfiltered.setColumns(&columns);
        unfiltered.setValues(&values);
        QVERIFY(!GHSqlCRUD::update(&unfiltered));
        QVERIFY(!GHSqlCRUD::remove(&unfiltered));
        QCOMPARE(GHTestSqlite::query(routeDb(m_flash), "select count(*) from Workout;"), QStringLiteral("2"));
    }

    // Every write goes through insert or update, which refuse a text the database would give back as another; a text
    // it keeps reads back as written.
    void textsReadBackAsWritten_data()
    {
        // Each row gives a text and whether insert and update must accept it. Noncharacters, an
        // unpaired surrogate and a leading or lone U+FEFF are refused. A plain word, an inner
        // U+FEFF and a character outside the basic plane, written as a valid surrogate pair, are
        // accepted.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("kept");
        QTest::newRow("plain") << QStringLiteral("sprints") << true;
        // SQLite takes a leading U+FEFF of UTF-16 text for a byte-order mark and drops it; elsewhere it stays.
        QTest::newRow("leading U+FEFF") << QString(QChar(0xFEFF)) + QStringLiteral("sprints") << false;
        QTest::newRow("inner U+FEFF") << QStringLiteral("spr") + QChar(0xFEFF) + QStringLiteral("ints") << true;
        QTest::newRow("U+FEFF alone") << QString(QChar(0xFEFF)) << false;
        QTest::newRow("U+FFFE") << QStringLiteral("a") + QChar(0xFFFE) << false;
        QTest::newRow("U+FFFF") << QStringLiteral("a") + QChar(0xFFFF) << false;
        QTest::newRow("unpaired surrogate") << QStringLiteral("a") + QChar(0xD800) << false;
        QTest::newRow("pair") << QString::fromUcs4(U"\U0001F6B2") << true;
    }

    // Inserts under wid 30 and reads wid 30 back. An accepted text must read back unchanged, and a
    // refused one must leave no row. The same text then goes to an update of row 1. For "plain",
    // the update is accepted and the name check gives 0. For a leading U+FEFF, the update is
    // refused and row 1 keeps 'hills', giving 1.
    void textsReadBackAsWritten()
    {
        QFETCH(QString, text);
        QFETCH(bool, kept);
        GHWorkoutModel model;
        QStringList columns{"wid", "name"};
        QVector<QVariant> values{30, text};
        model.setColumns(&columns);
        model.setValues(&values);
        const bool inserted = GHSqlCRUD::insert(&model);
        QStringList byWid{"wid", "name"};
        QVector<QVariant> key{30};
        GHWorkoutModel read;
        selectByWid(read, byWid, key);
        QSqlQuery query = GHSqlCRUD::select(&read);
        // What was written reads back as written, or nothing was written.
        QCOMPARE(workoutNames(query), inserted ? QStringList{text} : QStringList());
        QCOMPARE(inserted, kept);

        // An update of a stored row: refused, the row keeps its name.
        QStringList name{"name"};
        QVector<QVariant> change{text, 1};
        GHWorkoutModel update;
        update.setColumns(&name);
        update.setValues(&change);
        update.setFilter(QStringLiteral("id=?"));
        QCOMPARE(GHSqlCRUD::update(&update), kept);
        // Gives 1 while row 1 is still named 'hills'. It gives 0 only when the update was accepted
        // and the text differs.
        QCOMPARE(GHTestSqlite::query(routeDb(m_flash), "select name = 'hills' from Workout where id=1;"),
                 kept && text != QLatin1String("hills") ? QStringLiteral("0") : QStringLiteral("1"));
        // The check other writes of a text use.
        QCOMPARE(GHSqlCRUD::keptByDatabase(text), kept);
    }

    // QVariant bools must be stored as SQLite integers 1 and 0. Both rows are checked for storage
    // class and value.
    void boolBindsAsInteger()
    {
        GHWorkoutModel model;
        QStringList columns{"wid", "oneshot"};
        QVector<QVariant> values{20, true};
        model.setColumns(&columns);
        model.setValues(&values);
        QVERIFY(GHSqlCRUD::insert(&model));
        values = {21, false};
        QVERIFY(GHSqlCRUD::insert(&model));
        QCOMPARE(GHTestSqlite::query(routeDb(m_flash),
                                     "select typeof(oneshot), oneshot from Workout where wid>=20 order by wid;"),
                 QStringLiteral("integer|1\ninteger|0"));
    }

    // A write run again on its prepared statement binds each kind of value as Qt's driver does on the first run,
    // which is what stored data hold; a column without a type keeps what was bound as it was bound.
    void preparedWritesBindAsTheFirstRun()
    {
        // Title has no declared type, so each row keeps the storage class of the value bound,
        // which exposes any difference in binding.
        const QString file = m_scratch->path() + QLatin1String("/kinds.dat");
        QVERIFY(GHTestSqlite::build(file, "CREATE TABLE Route (idRoute INTEGER PRIMARY KEY, Title);\n"));
        // Null and empty strings, a non-ASCII text, integers in and out of 32-bit range, bools, a
        // double, date and time values with milliseconds and offsets, a byte array with a zero
        // byte inside, an empty byte array, a null typed integer and a string list.
        const QVector<QVariant> kinds{QVariant(),
                                      QString(),
                                      QStringLiteral(""),
                                      QStringLiteral("r\u00e9sum\u00e9"),
                                      7,
                                      true,
                                      false,
                                      4000000000u,
                                      Q_INT64_C(-9000000000),
                                      2.5,
                                      QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58, 7), Qt::UTC),
                                      QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58), Qt::OffsetFromUTC, 3600),
                                      QTime(1, 2, 3, 4),
                                      QDate(2020, 1, 2),
                                      QByteArray("\0x", 2),
                                      QByteArray(),
                                      QVariant(QVariant::LongLong),
                                      QStringList{"a", "b"}};
        QStringList columns{"Title"};
        QVector<QVariant> values{QStringLiteral("first run, prepared by Qt")};
        RouteDbm model(file);
        model.setColumns(&columns);
        model.setValues(&values);
        // This first insert prepares the layer's statement. Each insert in the loop below then
        // re-runs it.
        QVERIFY(GHSqlCRUD::insert(&model));
        QSqlDatabase db = GHSqlCRUD::opendb(file, model.connName());
        // For each kind, Qt's own insert is followed by the layer's, so their rows alternate. The
        // layer's id is Qt's plus one, with the same variant type.
        for (const QVariant& kind : kinds) {
            QSqlQuery byQt(db);
            QVERIFY(byQt.prepare(QStringLiteral("insert into Route (Title) values (?)")));
            byQt.addBindValue(kind);
            QVERIFY2(byQt.exec(), qPrintable(byQt.lastError().text()));
            const QVariant idByQt = byQt.lastInsertId();
            values = {kind};
            QVERIFY(GHSqlCRUD::insert(&model));
            QCOMPARE(model.m_lastInsertId.userType(), idByQt.userType());
            QCOMPARE(model.m_lastInsertId.toLongLong(), idByQt.toLongLong() + 1);
        }
        // idRoute > 1 skips the first-run row. Each line holds a storage class and a quoted value.
        const QStringList rows = GHTestSqlite::query(file, "select typeof(Title) || ' ' || quote(Title) from Route "
                                                           "where idRoute > 1 order by idRoute;")
                                     .split(QLatin1Char('\n'));
        // Rows come in pairs, Qt's then the layer's, and each pair must match exactly.
        QCOMPARE(rows.size(), 2 * kinds.size());
        for (int i = 0; i < kinds.size(); ++i)
            QCOMPARE(rows.at(2 * i + 1), rows.at(2 * i));
    }

    // A select run again on its prepared statement reads each kind of stored value, and describes its columns, as
    // Qt's driver does on a run of its own: stored data are read through these values. The first run finds no row,
    // so the description kept from it holds no row's types.
    //
    // Texts as a device may hold them: in a database of UTF-16 either way round, with surrogates that pair with
    // nothing, and bytes that are no UTF-8 in a database of UTF-8 (blobs cast to text are taken in the database's
    // encoding as they are).
    void preparedSelectsReadAsQtReads_data()
    {
        // Each row gives a fixture and the columns to select. The first fixture mixes declared
        // types, a row of all NULLs, and values whose kinds disagree with their columns'
        // declarations.
        QTest::addColumn<QByteArray>("fixture");
        QTest::addColumn<QStringList>("columns");
        const QByteArray kinds =
            "CREATE TABLE Route (idRoute INTEGER PRIMARY KEY, Title TEXT, n INT, r REAL, num NUMERIC, b BLOB, "
            "flag BOOLEAN, name VARCHAR(20), at DATETIME);\n"
            "INSERT INTO Route VALUES (1, 'r' || char(233) || 'sum' || char(233), 7, 2.5, 10, x'0078', 1, '', "
            "'2024-02-29T23:59:58.007');\n"
            "INSERT INTO Route VALUES (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);\n"
            "INSERT INTO Route VALUES (3, 42, 'seven', 9000000000, 1.5, 'text', 'true', x'', 3);\n"
            "INSERT INTO Route VALUES (4, char(128690), -9000000000, -0.0, '12abc', zeroblob(3), 0, "
            "'Z' || char(252) || 'rich', 0.1);\n";
        // The columns the text-only fixtures select.
        const QStringList texts{"idRoute", "Title", "name"};
        // Builds a fixture in the given UTF-16 byte order. high and low are hex byte strings cast
        // to text: alone after a letter, before a letter, between letters, doubled, and in reverse
        // order.
        const auto utf16 = [](const QByteArray& encoding, const char* high, const char* low) {
            return "PRAGMA encoding = '" + encoding +
                   "';\nCREATE TABLE Route (idRoute INTEGER PRIMARY KEY, Title TEXT, name VARCHAR(20));\n"
                   "INSERT INTO Route VALUES (1, 'r' || char(233) || 'sum' || char(233), char(128690));\n"
                   "INSERT INTO Route VALUES (2, 'a' || CAST(x'" + QByteArray(high) + "' AS TEXT), 'end');\n"
                   "INSERT INTO Route VALUES (3, CAST(x'" + QByteArray(low) + "' AS TEXT) || 'b', 'a' || CAST(x'" +
                   QByteArray(high) + "' AS TEXT) || 'b');\n"
                   "INSERT INTO Route VALUES (4, CAST(x'" + QByteArray(high) + QByteArray(high) +
                   "' AS TEXT), CAST(x'" + QByteArray(low) + QByteArray(high) + "' AS TEXT));\n";
        };
        QTest::newRow("declared types") << kinds
                                        << QStringList{"idRoute", "Title", "n", "r", "num", "b", "flag", "name", "at"};
        // A computed column has no declared type, so its description must come from the value
        // alone.
        QTest::newRow("an expression") << kinds << QStringList{"idRoute", "length(Title)", "n"};
        QTest::newRow("UTF-16LE texts, unpaired surrogates among them") << utf16("UTF-16le", "3DD8", "B2DE") << texts;
        QTest::newRow("UTF-16BE texts, unpaired surrogates among them") << utf16("UTF-16be", "D83D", "DEB2") << texts;
        // Rows whose bytes are cast to text without being checked as UTF-8.
        QTest::newRow("texts that are no UTF-8")
            << QByteArray("CREATE TABLE Route (idRoute INTEGER PRIMARY KEY, Title TEXT, name VARCHAR(20));\n"
                          "INSERT INTO Route VALUES (1, CAST(x'80' AS TEXT), CAST(x'636166C3A9A9' AS TEXT));\n"
                          "INSERT INTO Route VALUES (2, CAST(x'C0AF' AS TEXT), CAST(x'EDA0BD' AS TEXT));\n"
                          "INSERT INTO Route VALUES (3, CAST(x'F4908080' AS TEXT), CAST(x'61C3' AS TEXT));\n"
                          "INSERT INTO Route VALUES (4, CAST(x'FF41FE' AS TEXT), CAST(x'EFBFBE' AS TEXT));\n")
            << texts;
        // A text is read whole, by its length: zero characters inside it do not end it.
        QTest::newRow("texts of UTF-16 bytes in a UTF-8 database")
            << QByteArray("CREATE TABLE Route (idRoute INTEGER PRIMARY KEY, Title TEXT, name VARCHAR(20));\n"
                          "INSERT INTO Route VALUES (1, CAST(x'410042004300' AS TEXT), CAST(x'3DD8B2DE' AS TEXT));\n"
                          "INSERT INTO Route VALUES (2, CAST(x'00' AS TEXT), 'a' || char(0) || 'b');\n"
                          "INSERT INTO Route VALUES (3, CAST(x'FFFE4100' AS TEXT), CAST(x'0041' AS TEXT));\n"
                          "INSERT INTO Route VALUES (4, CAST(x'' AS TEXT), CAST(x'6100' AS TEXT) || 'b');\n")
            << texts;
        // The reverse case: raw bytes cast to text in a database that stores UTF-16.
        QTest::newRow("texts of UTF-8 bytes in a UTF-16LE database")
            << QByteArray("PRAGMA encoding = 'UTF-16le';\n"
                          "CREATE TABLE Route (idRoute INTEGER PRIMARY KEY, Title TEXT, name VARCHAR(20));\n"
                          "INSERT INTO Route VALUES (1, CAST(x'636166C3A9' AS TEXT), CAST(x'F09F9AB2' AS TEXT));\n"
                          "INSERT INTO Route VALUES (2, CAST(x'00004100' AS TEXT), CAST(x'41' AS TEXT));\n"
                          "INSERT INTO Route VALUES (3, CAST(x'FEFF4100' AS TEXT), CAST(x'3DD8' AS TEXT) || 'b');\n"
                          "INSERT INTO Route VALUES (4, CAST(x'' AS TEXT), 'a' || char(0) || 'b');\n")
            << texts;
    }
    // One cached statement is run five times with different ranges, and each run is compared with
    // a fresh Qt run of the same text. Record, field type ids, position, each value's type, value
    // and null flag must all match, row by row.
    void preparedSelectsReadAsQtReads()
    {
        QFETCH(QByteArray, fixture);
        QFETCH(QStringList, columns);
        const QString file = m_scratch->path() + QLatin1String("/kinds.dat");
        QVERIFY(GHTestSqlite::build(file, fixture));
        QVector<QVariant> values;
        RouteDbm model(file);
        model.setColumns(&columns);
        model.setValues(&values);
        model.setFilter(QStringLiteral("idRoute>=? and idRoute<=?"));
        model.setOrderby(QStringLiteral("order by idRoute"));
        QSqlDatabase db = GHSqlCRUD::opendb(file, model.connName());
        const QString text = QStringLiteral("select %1 from Route where idRoute>=? and idRoute<=? order by idRoute")
                                 .arg(columns.join(QLatin1Char(',')));

        struct Run
        {
            int from;
            int to;
        };
        // The ranges run in order: empty, all four rows, rows 2 and 3, row 4 alone, and empty
        // again. So the statement is re-run after runs that did and did not find rows.
        for (const Run& run : {Run{10, 20}, Run{1, 4}, Run{2, 3}, Run{4, 4}, Run{10, 20}}) {
            // A label for failure messages, for example "2..3".
            const QByteArray where = QByteArray::number(run.from) + ".." + QByteArray::number(run.to);
            values = {run.from, run.to};
            // The second argument matches the forward-only flag set on the Qt query below.
            QSqlQuery layer = GHSqlCRUD::select(&model, true);
            QSqlQuery byQt(db);
            byQt.setForwardOnly(true);
            QVERIFY(byQt.prepare(text));
            byQt.addBindValue(run.from);
            byQt.addBindValue(run.to);
            QVERIFY2(byQt.exec(), qPrintable(byQt.lastError().text()));
            QVERIFY2(layer.isActive() && layer.isSelect(), where.constData());
            QVERIFY2(layer.record() == byQt.record(), where.constData());
            // Equality leaves out the type SQLite gave each column.
            for (int column = 0; column < columns.size(); ++column)
                QCOMPARE(layer.record().field(column).typeID(), byQt.record().field(column).typeID());
            // Before the first next(), both must report the same position before the first row.
            QCOMPARE(layer.at(), byQt.at());
            int rows = 0;
            // The break comes before ++rows, so rows counts only the rows found.
            for (bool more = true; more; ++rows) {
                more = byQt.next();
                QCOMPARE(layer.next(), more);
                QCOMPARE(layer.at(), byQt.at());
                if (!more)
                    break;
                QVERIFY2(layer.record() == byQt.record(), where.constData());
                for (int column = 0; column < columns.size(); ++column) {
                    const QByteArray at =
                        where + " row " + QByteArray::number(rows) + " " + columns.at(column).toUtf8();
                    QVERIFY2(layer.value(column).userType() == byQt.value(column).userType(), at.constData());
                    QVERIFY2(layer.value(column) == byQt.value(column), at.constData());
                    QVERIFY2(layer.isNull(column) == byQt.isNull(column), at.constData());
                }
            }
            // For 2..3, this is 3 - 2 + 1 = 2. Ranges from 10 upward find no row.
            QCOMPARE(rows, run.from > 4 ? 0 : run.to - run.from + 1);
            // A call past the end stays false.
            QVERIFY(!layer.next());
        }
    }

    // A path under folders that do not exist. Every operation must fail, and none may create the
    // folders.
    void databaseThatCannotOpen()
    {
        RouteDbm model(m_scratch->path() + QLatin1String("/missing/folder/route.dat"));
        QStringList columns{"idRoute"};
        QVector<QVariant> values{1};
        model.setColumns(&columns);
        model.setValues(&values);
        model.setFilter(QStringLiteral("idRoute=?"));
        // Must be registered before the call that logs the warning. The pattern matches the path
        // at the end of the message.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^cannot open the database .*/missing/folder/route.dat"));
        QSqlQuery query = GHSqlCRUD::select(&model);
        QVERIFY(!query.isActive());
        // An empty lastQuery shows that no text was ever prepared on this query.
        QVERIFY(query.lastQuery().isEmpty());
        QVERIFY(!GHSqlCRUD::insert(&model));
        QVERIFY(!GHSqlCRUD::update(&model));
        QVERIFY(!GHSqlCRUD::remove(&model));
        QVERIFY(!QFileInfo::exists(m_scratch->path() + QLatin1String("/missing")));
    }

    // Two models on the same file share one connection. Selecting on another file moves that
    // connection, and moving back opens it again.
    void connectionFollowsTheModelsFile()
    {
        const QString first = m_scratch->path() + QLatin1String("/first.dat");
        const QString second = m_scratch->path() + QLatin1String("/second.dat");
        QVERIFY(GHTestSqlite::build(first, kRouteFixture));
        QVERIFY(GHTestSqlite::build(second, kRouteFixture));
        QStringList columns{"idRoute"};
        RouteDbm onFirst(first);
        RouteDbm alsoOnFirst(first);
        RouteDbm onSecond(second);
        onFirst.setColumns(&columns);
        alsoOnFirst.setColumns(&columns);
        onSecond.setColumns(&columns);

        // A temporary table exists only inside one open connection, so it marks that connection.
        QVERIFY(GHSqlCRUD::select(&onFirst).isActive());
        // A temporary table lives exactly as long as the open connection.
        QVERIFY(QSqlQuery(QSqlDatabase::database("ghddb")).exec("create temp table marker (x)"));
        QVERIFY(GHSqlCRUD::select(&alsoOnFirst).isActive());
        // The marker is still there after the second model's select, so that select did not reopen
        // the connection.
        QVERIFY(QSqlQuery(QSqlDatabase::database("ghddb")).exec("select * from marker"));

        QVERIFY(GHSqlCRUD::select(&onSecond).isActive());
        // Now the same name is pointed at the second file. The first file has no descriptor open
        // and the second has one.
        QCOMPARE(QSqlDatabase::database("ghddb").databaseName(), second);
        QCOMPARE(GHTestSqlite::openDescriptors(first), 0);
        QCOMPARE(GHTestSqlite::openDescriptors(second), 1);
        QVERIFY(GHSqlCRUD::select(&onFirst).isActive());
        // The marker is gone, showing the connection to the first file was opened again.
        QVERIFY(!QSqlQuery(QSqlDatabase::database("ghddb")).exec("select * from marker"));
    }

    // Inserts, updates and deletes keep their prepared statements; none may run on the wrong file or with values
    // of an earlier call.
    void preparedStatementsStayFaithful()
    {
        // Inserts alternate between two files, and one insert follows a close and reopen made
        // outside the layer. They must land as three rows on the first file and one on the second.
        const QString first = m_scratch->path() + QLatin1String("/first.dat");
        const QString second = m_scratch->path() + QLatin1String("/second.dat");
        QVERIFY(GHTestSqlite::build(first, kRouteFixture));
        QVERIFY(GHTestSqlite::build(second, kRouteFixture));
        QStringList columns{"Title"};
        QVector<QVariant> values{QStringLiteral("a")};
        RouteDbm onFirst(first);
        RouteDbm onSecond(second);
        for (RouteDbm* model : {&onFirst, &onSecond}) {
            model->setColumns(&columns);
            model->setValues(&values);
        }
        QVERIFY(GHSqlCRUD::insert(&onFirst));
        QVERIFY(GHSqlCRUD::insert(&onSecond));
        QVERIFY(GHSqlCRUD::insert(&onFirst));
        // Closed and opened again behind the statement layer's back.
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("ghddb"));
        db.close();
        QVERIFY(db.open());
        QVERIFY(GHSqlCRUD::insert(&onFirst));
        QCOMPARE(GHTestSqlite::query(first, "select count(*) from Route;"), QStringLiteral("3"));
        QCOMPARE(GHTestSqlite::query(second, "select count(*) from Route;"), QStringLiteral("1"));

        // One value short: the id of the previous run must not stand in for it.
        onFirst.setFilter(QStringLiteral("idRoute=?"));
        // Column value and then filter value: the title 'renamed' goes to row 2.
        values = {QStringLiteral("renamed"), 2};
        QVERIFY(GHSqlCRUD::update(&onFirst));
        // Two values are needed, one for the column and one for the filter. With one, the update
        // must fail rather than reuse the 2 bound before.
        values = {QStringLiteral("again")};
        QVERIFY(!GHSqlCRUD::update(&onFirst));
        QCOMPARE(GHTestSqlite::query(first, "select group_concat(Title) from Route;"), QStringLiteral("a,renamed,a"));
    }

    // Selects keep their prepared statements too: each run binds its own values, a select run again while a caller
    // still reads the first one's rows leaves those rows alone, and a statement whose caller stopped reading holds
    // no lock that keeps another program from writing.
    void preparedSelectsStayFaithful()
    {
        GHWorkoutModel model;
        QStringList columns{"wid", "name"};
        QVector<QVariant> values{7};
        selectByWid(model, columns, values);
        // Inserts one row with the given wid into the same file. The result is whether that write
        // succeeded.
        const auto writeFromOutside = [this](int wid) {
            return GHTestSqlite::run(routeDb(m_flash),
                                     QStringLiteral("insert into Workout (wid) values (%1);").arg(wid).toUtf8());
        };

        // Runs the whole sequence once forward-only and once scrollable, so three outside writes
        // per pass make six rows with wid 40 or more.
        for (const bool forwardOnly : {true, false}) {
            values = {7};
            {
                // The inner braces destroy both queries before the outside write below.
                QSqlQuery first = GHSqlCRUD::select(&model, forwardOnly);
                QVERIFY(first.next());
                QCOMPARE(first.value(1).toString(), QStringLiteral("tempo"));
                QCOMPARE(first.record().fieldName(1), QStringLiteral("name"));

                values = {8};
                // A second run while first still has rows left. first must keep its own rows and
                // values.
                QSqlQuery nested = GHSqlCRUD::select(&model, forwardOnly);
                QCOMPARE(workoutNames(nested), QStringList{"easy"});
                QVERIFY(first.next());
                QCOMPARE(first.value(1).toString(), QStringLiteral("hills"));
            }
            QVERIFY(writeFromOutside(40));

            // Read in part, then finished by the caller, then dropped.
            values = {7};
            // Read one row, then finish. After finish(), next() is false and the outside write
            // must succeed.
            QSqlQuery partly = GHSqlCRUD::select(&model, forwardOnly);
            QVERIFY(partly.next());
            partly.finish();
            QVERIFY(!partly.next());
            QVERIFY(writeFromOutside(41));
            // A temporary query read for one row and then dropped at the end of the statement.
            QVERIFY(GHSqlCRUD::select(&model, forwardOnly).next());
            QVERIFY(writeFromOutside(42));
            QSqlQuery again = GHSqlCRUD::select(&model, forwardOnly);
            // The rows written from outside have wid 40 to 42, so the wid 7 result is still tempo,
            // then hills.
            QCOMPARE(workoutNames(again), (QStringList{"tempo", "hills"}));
        }
        QCOMPARE(GHTestSqlite::query(routeDb(m_flash), "select count(*) from Workout where wid>=40;"),
                 QStringLiteral("6"));
    }

    // A caller moves through the rows of a select run again on its statement as through Qt's own run of it, in any
    // order of moves, odd ones included: the last row found twice, a seek past the end or back, a finish, the query
    // run again by exec(), other text run or prepared on it.
    void preparedSelectsMoveAsQtMoves()
    {
        // Three rows, so a seek can land on the first, middle or last row, past the end, or before
        // the start.
        const QString file = m_scratch->path() + QLatin1String("/moves.dat");
        QVERIFY(GHTestSqlite::build(file, "CREATE TABLE Route (idRoute INTEGER PRIMARY KEY, Title TEXT);\n"
                                          "INSERT INTO Route VALUES (1, 'a'), (2, 'b'), (3, 'c');\n"));
        QStringList columns{"idRoute", "Title"};
        QVector<QVariant> values{1};
        RouteDbm model(file);
        model.setColumns(&columns);
        model.setValues(&values);
        model.setFilter(QStringLiteral("idRoute>=?"));
        model.setOrderby(QStringLiteral("order by idRoute"));
        QSqlDatabase db = GHSqlCRUD::opendb(file, model.connName());
        const QString text = QStringLiteral("select idRoute,Title from Route where idRoute>=? order by idRoute");
        // Warms the cached statement in both modes, so every select in the loop is a re-run.
        QVERIFY(GHSqlCRUD::select(&model, true).next());
        QVERIFY(GHSqlCRUD::select(&model, false).next());
        // Performs one named step and reports its result, position, current title, active flag,
        // error text and column count as a single string. Any difference in any of these fails the
        // comparison.
        const auto move = [](QSqlQuery& query, const QString& step) {
            bool done = true;
            if (step == QLatin1String("next"))
                done = query.next();
            else if (step == QLatin1String("last"))
                done = query.last();
            else if (step == QLatin1String("first"))
                done = query.first();
            else if (step == QLatin1String("previous"))
                done = query.previous();
            else if (step == QLatin1String("finish"))
                query.finish();
            else if (step == QLatin1String("exec"))
                done = query.exec();
            else if (step == QLatin1String("exec other"))
                done = query.exec(QStringLiteral("select idRoute,Title from Route where idRoute<>2"));
            else if (step == QLatin1String("prepare other"))
                done = query.prepare(QStringLiteral("select idRoute,Title from Route where idRoute<3"));
            else if (step.startsWith(QLatin1Char('r')))
                done = query.seek(step.mid(1).toInt(), true);
            else
                done = query.seek(step.toInt());
            const QSqlError error = query.lastError();
            return QStringLiteral("%1 %2 at %3 %4 %5 %6 %7")
                .arg(step)
                .arg(done)
                .arg(query.at())
                .arg(query.isValid() ? query.value(1).toString() : QString())
                .arg(query.isActive())
                .arg(error.isValid() ? error.text() : QString())
                .arg(query.record().count());
        };
        // Fourteen steps, so each mode and start runs 14 × 14 × 14 = 2744 sequences.
        const QStringList steps{"next",          "last", "first", "previous", "finish", "exec", "exec other",
                                "prepare other", "0",    "2",     "5",        "-1",     "r2",   "r-1"};
        // Rows 1 to 3, the last row alone, none; stepped straight on SQLite's statement, or read through Qt's.
        for (const bool forwardOnly : {true, false}) {
            // Starting at 1 finds three rows, at 3 the last row alone, and at 4 none.
            for (const int from : {1, 3, 4}) {
                for (const QString& one : steps) {
                    for (const QString& two : steps) {
                        for (const QString& three : steps) {
                            // values is set before each select, because the layer reads it when
                            // the select is run.
                            values = {from};
                            QSqlQuery layer = GHSqlCRUD::select(&model, forwardOnly);
                            QSqlQuery byQt = selectByQt(db, text, values, forwardOnly);
                            QStringList byLayer;
                            QStringList expected;
                            for (const QString& step : {one, two, three}) {
                                byLayer << move(layer, step);
                                expected << move(byQt, step);
                            }
                            QCOMPARE(byLayer.join(" / "), expected.join(" / "));
                        }
                    }
                }
            }
        }
    }

    // The connection of a select run again on its statement closes while the caller still reads its rows: Qt
    // finalizes the statement, and the caller's query goes on as Qt's own run would, down to its end.
    void preparedSelectReadWhileItsConnectionCloses_data()
    {
        // The connection is closed either directly by its owner or by the layer pointing the same
        // name at another file.
        QTest::addColumn<bool>("byTheLayer");
        QTest::newRow("closed by its owner") << false;
        QTest::newRow("pointed at another file by the layer") << true;
    }
    // The first select warms the cache. The second, kept on the heap so it can be destroyed at a
    // chosen point, re-runs it. After one row each, the connection closes. The next three moves
    // must give Qt's results, positions and error texts.
    void preparedSelectReadWhileItsConnectionCloses()
    {
        QFETCH(bool, byTheLayer);
        const QString file = m_scratch->path() + QLatin1String("/closing.dat");
        const QString other = m_scratch->path() + QLatin1String("/other.dat");
        QVERIFY(GHTestSqlite::build(file, "CREATE TABLE Route (idRoute INTEGER PRIMARY KEY, Title TEXT);\n"
                                          "INSERT INTO Route VALUES (1, 'a'), (2, 'b'), (3, 'c');\n"));
        QVERIFY(GHTestSqlite::build(other, kRouteFixture));
        QStringList columns{"idRoute", "Title"};
        QVector<QVariant> values{1};
        RouteDbm model(file);
        RouteDbm onOther(other);
        for (RouteDbm* each : {&model, &onOther}) {
            each->setColumns(&columns);
            each->setValues(&values);
            each->setFilter(QStringLiteral("idRoute>=?"));
        }
        QSqlDatabase db = GHSqlCRUD::opendb(file, model.connName());
        // Warms the cached statement, so the select below is a re-run.
        QVERIFY(GHSqlCRUD::select(&model, true).next());
        auto layer = std::make_unique<QSqlQuery>(GHSqlCRUD::select(&model, true));
        QSqlQuery byQt = selectByQt(db, QStringLiteral("select idRoute,Title from Route where idRoute>=?"), values);
        QVERIFY(layer->next());
        QVERIFY(byQt.next());
        if (byTheLayer)
            QVERIFY(GHSqlCRUD::select(&onOther, true).isActive());
        else
            db.close();
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(layer->next(), byQt.next());
            QCOMPARE(layer->at(), byQt.at());
            QCOMPARE(layer->lastError().text(), byQt.lastError().text());
        }
        layer->finish();
        // Destroyed before the connection is reopened, so nothing of the old run is left when the
        // next select runs.
        layer.reset();
        // The cached statement is not run again on the closed connection.
        values = {2};
        db = GHSqlCRUD::opendb(file, model.connName());
        // After the owner closed it, the returned handle may still be closed, so it is opened
        // here.
        if (!db.isOpen())
            QVERIFY(db.open());
        QSqlQuery again = GHSqlCRUD::select(&model, true);
        QVERIFY(again.next());
        // Reads 'b', the first row at or after 2, so the new run bound the new value on an open
        // connection.
        QCOMPARE(again.value(1).toString(), QStringLiteral("b"));
    }

    // A read fails halfway through the rows of a select run again on its statement, as on a device pulled out: the
    // caller gets the error Qt's run gives, with the code SQLite returned.
    void preparedSelectReadFailsHalfway()
    {
        // Pages of 1024 bytes and titles of about 900 bytes spread the 500 rows over many pages,
        // so reading on keeps going back to the file.
        const QString file = m_scratch->path() + QLatin1String("/pulled.dat");
        QVERIFY(GHTestSqlite::build(file, "PRAGMA page_size=1024; CREATE TABLE Route (idRoute INTEGER PRIMARY KEY, "
                                          "Title TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                                          "WHERE i < 500) INSERT INTO Route SELECT i, printf('%0900d', i) FROM n;"));
        // Created before opendb, so the connection opens through the wrapper. It is destroyed at
        // the end of the test, after the connection is pointed at no file.
        FailingReads reads;
        QStringList columns{"idRoute", "Title"};
        QVector<QVariant> values{0};
        RouteDbm model(file);
        model.setColumns(&columns);
        model.setValues(&values);
        model.setFilter(QStringLiteral("idRoute>?"));
        QSqlDatabase db = GHSqlCRUD::opendb(file, model.connName());
        QVERIFY(GHSqlCRUD::select(&model, true).next());
        // Reads one row unarmed, then arms and counts rows until next() fails, then disarms. It
        // returns whether the first row was found, whether the read stopped short of 500, and the
        // error's text, native code and type.
        const auto readOn = [&reads](QSqlQuery&& query) {
            const bool first = query.next();
            reads.arm(true);
            int rows = 1;
            while (query.next())
                ++rows;
            reads.arm(false);
            const QSqlError error = query.lastError();
            return QStringList{QString::number(first), QString::number(rows < 500), error.text(),
                               error.nativeErrorCode(), QString::number(error.type())};
        };
        const QStringList byQt =
            readOn(selectByQt(db, QStringLiteral("select idRoute,Title from Route where idRoute>?"), values));
        // Qt's own run must find its first row and stop before the end, so the failure really
        // happened mid-read.
        QCOMPARE(byQt.mid(0, 2), (QStringList{"1", "1"}));
        // The layer's re-run must give the same error, down to SQLite's code.
        QCOMPARE(readOn(GHSqlCRUD::select(&model, true)), byQt);
        // Read whole once the device is back.
        QSqlQuery again = GHSqlCRUD::select(&model, true);
        int rows = 0;
        while (again.next())
            ++rows;
        QCOMPARE(rows, 500);
        // Closed while the failing file system is still in place.
        GHSqlCRUD::opendb(QString(), model.connName());
    }

    // The schema changes between two runs of a select: the second reads and describes its columns as Qt's run of it
    // does, not as the first run found them.
    void preparedSelectsFollowTheSchema_data()
    {
        // Each row gives SQL that changes Route between the first select and the runs compared
        // after it.
        QTest::addColumn<QByteArray>("change");
        QTest::newRow("a column added") << QByteArray("ALTER TABLE Route ADD COLUMN extra INTEGER;");
        QTest::newRow("made again with other types")
            << QByteArray("DROP TABLE Route; CREATE TABLE Route (idRoute TEXT, Title BLOB);"
                          "INSERT INTO Route VALUES ('1', x'00ff'), ('2', 2.5);");
        QTest::newRow("made again without a type")
            << QByteArray("DROP TABLE Route; CREATE TABLE Route (idRoute INTEGER, Title);"
                          "INSERT INTO Route VALUES (1, 7), (2, 'b');");
    }
    void preparedSelectsFollowTheSchema()
    {
        QFETCH(QByteArray, change);
        const QString file = m_scratch->path() + QLatin1String("/schema.dat");
        QVERIFY(GHTestSqlite::build(file, "CREATE TABLE Route (idRoute INTEGER PRIMARY KEY, Title TEXT);\n"
                                          "INSERT INTO Route VALUES (1, 'a'), (2, 'b');\n"));
        QStringList columns{"idRoute", "Title"};
        // A text bound against idRoute, so the comparison depends on each version of the column's
        // type.
        QVector<QVariant> values{QStringLiteral("0")};
        RouteDbm model(file);
        model.setColumns(&columns);
        model.setValues(&values);
        model.setFilter(QStringLiteral("idRoute>?"));
        model.setOrderby(QStringLiteral("order by idRoute"));
        QSqlDatabase db = GHSqlCRUD::opendb(file, model.connName());
        // Caches the statement under the old schema before the change.
        QVERIFY(GHSqlCRUD::select(&model, true).next());
        QVERIFY(GHTestSqlite::run(file, change));
        // Two runs, so the run that sees the change and the run after it both match Qt's.
        for (int run = 0; run < 2; ++run) {
            QSqlQuery layer = GHSqlCRUD::select(&model, true);
            QSqlQuery byQt = selectByQt(
                db, QStringLiteral("select idRoute,Title from Route where idRoute>? order by idRoute"), values);
            QVERIFY2(byQt.isActive(), qPrintable(byQt.lastError().text()));
            for (bool more = true; more;) {
                more = byQt.next();
                QCOMPARE(layer.next(), more);
                QVERIFY(layer.record() == byQt.record());
                for (int column = 0; column < columns.size(); ++column) {
                    QCOMPARE(layer.record().field(column).type(), byQt.record().field(column).type());
                    QCOMPARE(layer.record().field(column).typeID(), byQt.record().field(column).typeID());
                    QCOMPARE(layer.value(column), byQt.value(column));
                }
            }
        }
    }

    // The path a TraceLogDbm finds is kept while the home is unchanged. Letting the device's files
    // go clears it, and setting a new home finds the new file.
    void ridePathFollowsTheHomes()
    {
        TraceLogDbm model;
        QCOMPARE(model.dbName(), routeDb(m_flash));
        // Once found, the path stays while the home stays, even when the file goes away; letting the device's files
        // go looks it up anew.
        QVERIFY(QFile::remove(routeDb(m_flash)));
        QCOMPARE(model.dbName(), routeDb(m_flash));
        GHDeviceDB::closeStorageMapDb();
        QCOMPARE(model.dbName(), QString());

        const QString other = flashHome(QStringLiteral("second-device"));
        QVERIFY(GHTestSqlite::build(routeDb(other), kWorkoutFixture));
        GHDeviceDB::setHomeDir(other, QString(), QString());
        QCOMPARE(model.dbName(), routeDb(other));
    }

    // Changing only the flash home moves the path. A removed file does not clear a path already
    // found.
    void workoutPathFollowsANewFlashHome()
    {
        GHWorkoutModel model;
        QCOMPARE(model.dbName(), routeDb(m_flash));
        const QString other = flashHome(QStringLiteral("second-device"));
        QVERIFY(GHTestSqlite::build(routeDb(other), kWorkoutFixture));
        GHDeviceDB::setHomeDir(other, QString(), QString());
        QCOMPARE(model.dbName(), routeDb(other));

        // Once found, the path stays while the home stays, even when the file goes away.
        QVERIFY(QFile::remove(routeDb(other)));
        QCOMPARE(model.dbName(), routeDb(other));
    }

    // A connection name used on the main thread, then by a worker, then on the main thread again,
    // must work each time. It must leave only one descriptor open on the file and log no warnings.
    void connectionMovesBetweenThreads()
    {
        GHTestSqlite::WarningCapture warnings;
        // wid<30 leaves out the rows inserted below, so every call must give the fixture's three
        // names, ordered by id.
        const auto allNames = [] {
            GHWorkoutModel model;
            QStringList columns{"wid", "name"};
            model.setColumns(&columns);
            model.setFilter(QStringLiteral("wid<30"));
            model.setOrderby(QStringLiteral("order by id"));
            QSqlQuery query = GHSqlCRUD::select(&model);
            return workoutNames(query);
        };
        const QStringList expected{"hills", "tempo", "easy"};
        QCOMPARE(allNames(), expected);

        const auto insertWorkout = [] {
            GHWorkoutModel model;
            QStringList columns{"wid"};
            QVector<QVariant> values{30};
            model.setColumns(&columns);
            model.setValues(&values);
            return GHSqlCRUD::insert(&model);
        };
        QVERIFY(insertWorkout());

        QStringList fromWorker;
        bool insertedByWorker = false;
        // Results are written by reference and read only after wait(), which orders them after the
        // worker's writes.
        std::unique_ptr<QThread> worker(QThread::create([&] {
            insertedByWorker = insertWorkout();
            fromWorker = allNames();
        }));
        worker->start();
        QVERIFY(worker->wait(30000));
        QVERIFY(insertedByWorker);
        QCOMPARE(fromWorker, expected);
        QVERIFY(insertWorkout());
        // Three rows with wid 30: main thread, worker, main thread.
        QCOMPARE(GHTestSqlite::query(routeDb(m_flash), "select count(*) from Workout where wid=30;"),
                 QStringLiteral("3"));

        // Back on the main thread while the worker object still exists, then after it is gone.
        QCOMPARE(allNames(), expected);
        // One descriptor means the worker's use left no second open file behind.
        QCOMPARE(GHTestSqlite::openDescriptors(routeDb(m_flash)), 1);
        std::unique_ptr<QThread> second(QThread::create([&] { fromWorker = allNames(); }));
        second->start();
        QVERIFY(second->wait(30000));
        second.reset();
        fromWorker.clear();
        QCOMPARE(allNames(), expected);
        QCOMPARE(GHTestSqlite::openDescriptors(routeDb(m_flash)), 1);
        QCOMPARE(warnings.warnings(), QStringList());
    }

    // A worker that leaves prepared statements behind and ends: the main thread takes the same connection name right
    // after wait(), while the worker's statements would otherwise still be freed on its way out.
    void workerStatementsEndWithTheWorker()
    {
        GHTestSqlite::WarningCapture warnings;
        GHWorkoutModel model;
        QStringList columns{"wid"};
        QVector<QVariant> values{30};
        model.setColumns(&columns);
        model.setValues(&values);
        const int rounds = 150;
        for (int round = 0; round < rounds; ++round) {
            int selected = 0;
            std::unique_ptr<QThread> worker(QThread::create([&selected] {
                GHWorkoutModel own;
                QStringList ownColumns{"wid", "name"};
                own.setColumns(&ownColumns);
                for (int i = 0; i < 30; ++i) {
                    own.setFilter(QStringLiteral("wid<%1").arg(i));
                    QSqlQuery query = GHSqlCRUD::select(&own);
                    // Even wid<0, which finds no row, gives an active query, so all 30 count.
                    if (query.isActive())
                        ++selected;
                }
            }));
            worker->start();
            QVERIFY(worker->wait(60000));
            QCOMPARE(selected, 30);
            QVERIFY(GHSqlCRUD::insert(&model));
        }
        // One insert per round, and all must succeed.
        QCOMPARE(GHTestSqlite::query(routeDb(m_flash), "select count(*) from Workout where wid=30;"),
                 QString::number(rounds));
        QCOMPARE(GHTestSqlite::openDescriptors(routeDb(m_flash)), 1);
        QCOMPARE(warnings.warnings(), QStringList());
    }

    // Several threads open, use and end with the same connection names while the main thread writes through them.
    void threadsShareConnectionNames()
    {
        // Four workers per round, alternating between two connection names. Each runs five counts
        // and then points its connection at no file, while the main thread inserts and reopens one
        // of those names.
        GHTestSqlite::WarningCapture warnings;
        const QString names[] = {QStringLiteral("ghddb"), QStringLiteral("ghpoi")};
        GHWorkoutModel model;
        QStringList columns{"wid"};
        QVector<QVariant> values{50};
        model.setColumns(&columns);
        model.setValues(&values);
        const int rounds = 20;
        const int threadCount = 4;
        int inserted = 0;
        for (int round = 0; round < rounds; ++round) {
            QAtomicInt read(0);
            std::vector<std::unique_ptr<QThread>> workers;
            for (int t = 0; t < threadCount; ++t) {
                const QString name = names[t % 2];
                // name is copied into each worker, and read is shared and only checked after every
                // wait().
                workers.emplace_back(QThread::create([this, name, &read] {
                    for (int i = 0; i < 5; ++i) {
                        QSqlDatabase db = GHSqlCRUD::opendb(routeDb(m_flash), name);
                        QSqlQuery query(db);
                        if (query.exec(QStringLiteral("select count(*) from Workout where wid<%1").arg(i + 8)) &&
                            query.next())
                            read.fetchAndAddRelaxed(1);
                    }
                    // Ends pointed at no file, as a client action that lets a device go does.
                    GHSqlCRUD::opendb(QString(), name);
                }));
                workers.back()->start();
            }
            for (int i = 0; i < 3; ++i) {
                if (GHSqlCRUD::insert(&model))
                    ++inserted;
                // "ghpoi" is pointed back at the route file after the workers may have pointed it
                // at none.
                QVERIFY(GHSqlCRUD::opendb(routeDb(m_flash), names[1]).isOpen());
            }
            for (const auto& worker : workers)
                QVERIFY(worker->wait(60000));
            // 4 workers × 5 reads = 20 per round, so none may fail while the others open or close
            // the same name.
            QCOMPARE(read.loadRelaxed(), threadCount * 5);
        }
        // Three inserts per round over 20 rounds, 60 in all.
        QCOMPARE(inserted, rounds * 3);
        QCOMPARE(GHTestSqlite::query(routeDb(m_flash), "select count(*) from Workout where wid=50;"),
                 QString::number(inserted));
        // The main thread's two connections; the workers' are gone with them.
        QCOMPARE(GHTestSqlite::openDescriptors(routeDb(m_flash)), 2);
        QCOMPARE(warnings.warnings(), QStringList());
    }

    // A device action's worker reads the homes, names and version that the main thread sets when another device
    // comes: every read gives one whole value that was set.
    void settingsReadWhileAnotherThreadSetsThem()
    {
        // The reader checks that every value starts with one of the prefixes set() writes. An
        // empty or torn value counts as bad.
        const QString folder = m_scratch->path();
        const auto set = [folder](int i) {
            // The values cycle through seven variants, so consecutive sets write different
            // strings.
            const QString number = QString::number(i % 7);
            // Without a flash home the call sets the homes only.
            GHDeviceDB::setHomeDir(QString(), folder + number, folder + QLatin1String("/out") + number);
            GHTraceLog::setHomeDir(folder + QLatin1Char('/') + number);
            GHTraceLog::setModelName(QLatin1String("Zelto") + number);
            GHTraceLog::setSystemVersion(QLatin1String("GH2.0.1.") + number);
            GHTraceLog::setUserProfile(folder + QLatin1String("/profile") + number);
        };
        set(0);
        QAtomicInt bad;
        std::unique_ptr<QThread> reader(QThread::create([&bad, folder] {
            for (int i = 0; i < 20000; ++i) {
                const QStringList values{GHDeviceDB::getStorageHome(), GHDeviceDB::getOutputHome(),
                                         GHTraceLog::getHomeDir(),     GHTraceLog::getModelName(),
                                         GHTraceLog::getSystemVersion(), GHTraceLog::getUserProfile()};
                for (const QString& value : values) {
                    if (!value.startsWith(QLatin1String("GH2.")) && !value.startsWith(folder) &&
                        !value.startsWith(QLatin1String("Zelto")))
                        bad.fetchAndAddRelaxed(1);
                }
            }
        }));
        reader->start();
        // Keeps setting until the reader's 20000 rounds are done. i starts at 1 because 0 is
        // already set.
        for (int i = 1; !reader->isFinished(); ++i)
            set(i);
        QVERIFY(reader->wait(60000));
        QCOMPARE(bad.loadRelaxed(), 0);
        // Restores the values other tests rely on. The version is the one initTestCase sets.
        GHTraceLog::setSystemVersion(QStringLiteral("GH2.0.1.3"));
        GHTraceLog::setHomeDir(QString());
        GHTraceLog::setModelName(QStringLiteral("Zelto50"));
        GHTraceLog::setUserProfile(QStringLiteral("UserProfile.xml"));
    }
};

// Builds a main() on a QCoreApplication, with no GUI, that runs every test slot of TestGHSql.
QTEST_GUILESS_MAIN(TestGHSql)
#include "tst_ghsql.moc"
