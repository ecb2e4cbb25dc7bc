#include "sql/ghsqlcrud.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>
#include <QSqlResult>
#include <QThread>
#include <QThreadStorage>
#include <QVarLengthArray>

#include <atomic>
#include <memory>

#include "devicefiles/ghdevicefolders.h"
#include "sql/ghdbmodel.h"
#include "sql/ghsqlitehandle.h"

#include <sqlite3.h>

namespace {

// Prepared statements, by connection and statement text. Running one again skips SQLite's parse of the text, which
// costs more than the rest of a small statement. opendb empties a connection's entries whenever it re-points or
// replaces it; an entry is used only on the same driver, with as many values as it last ran with (leftover values of
// a longer run would stand in for missing ones) and, for a select, as forward-only as before; one that fails is
// prepared anew once, so a stale entry never changes a result.
struct PreparedStatement
{
    QSqlQuery query;
    int valueCount;
    bool forwardOnly = true;
    // Set while a caller holds the rows of a select: the statement is not run again meanwhile.
    std::shared_ptr<bool> inUse = std::make_shared<bool>(false);
    // A select's columns as Qt described them at its first run; empty where a column has no declared type, whose
    // description Qt takes from the data of each run.
    QSqlRecord columns = {};
    // How often SQLite had compiled the select anew when its columns were described: a change of the schema
    // recompiles it at its next step, and may change what Qt would describe.
    int recompiled = 0;
};
// Texts may hold row ids (a filter written out, say), so the entries of a connection are bounded.
const int kMaxPreparedPerConnection = 32;

QAtomicInteger<quint64> s_nextThreadSerial{0};

// What one thread holds of SQLite: its own Qt connection for each name it asks for and their statements. Qt hands a
// connection only to the thread that made it, and SQLite's statements die with their connection, so nothing here is
// ever touched by another thread. QThreadStorage deletes it on the thread itself as the thread finishes, before
// QThread::wait() returns; a thread_local would live until the system thread exits, which can be after another
// thread has taken the file over.
class ThreadConnections
{
public:
    ThreadConnections()
    {
        const QCoreApplication* app = QCoreApplication::instance();
        m_isAppThread = app && app->thread() == QThread::currentThread();
        m_suffix = QStringLiteral("@thread-%1").arg(s_nextThreadSerial.fetchAndAddRelaxed(1));
    }

    ~ThreadConnections()
    {
        // Statements first: they belong to the connections removed below.
        prepared.clear();
        // The application's thread keeps its connections to the end, as callers may still hold handles on them.
        if (m_isAppThread)
            return;
        for (const QString& name : qAsConst(m_made))
            QSqlDatabase::removeDatabase(name);
    }

    // The name Qt knows this thread's connection by: the caller's own on the application's thread, which code there
    // may look up directly, and on any other thread one that is this thread's alone.
    QString qtName(const QString& name)
    {
        QString own = m_isAppThread ? name : name + m_suffix;
        if (!m_isAppThread && !m_made.contains(own))
            m_made.append(own);
        return own;
    }

    QHash<QString, QHash<QString, PreparedStatement>> prepared;

    // The path each connection was last pointed at, with the folder releases before its name was made.
    struct Named
    {
        QString path;
        quint64 releases = 0;
        QString name;
    };
    QHash<QString, Named> named;

private:
    bool m_isAppThread = false;
    QString m_suffix;
    QStringList m_made;
};

QThreadStorage<ThreadConnections*> s_threadConnections;

ThreadConnections& thisThread()
{
    if (!s_threadConnections.hasLocalData())
        s_threadConnections.setLocalData(new ThreadConnections);
    return *s_threadConnections.localData();
}

QSqlDatabase connectionOfThisThread(const QString& name)
{
    const QString own = thisThread().qtName(name);
    if (QSqlDatabase::contains(own)) {
        QSqlDatabase db = QSqlDatabase::database(own, false);
        if (db.isValid())
            return db;
        // A connection of a driver that is gone: made anew.
        QSqlDatabase::removeDatabase(own);
        thisThread().prepared.remove(name);
    }
    return QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), own);
}

QString columnList(const GHDbModel* model)
{
    const QStringList* columns = model->getColumns();
    return columns ? columns->join(QLatin1Char(',')) : QString();
}

void bindValues(QSqlQuery& query, const GHDbModel* model)
{
    const int count = model->getBindValueCount();
    for (int i = 0; i < count; ++i)
        query.addBindValue(model->getBindValue(i));
}

[[nodiscard]] bool bindAndExec(QSqlQuery& query, const GHDbModel* model)
{
    bindValues(query, model);
    return query.exec();
}

// A write whose text would read back as another is not run: the caller would report a value stored that is not.
[[nodiscard]] bool textsKept(const GHDbModel* model, const QString& text)
{
    QVector<QVariant> values;
    const int count = model->getBindValueCount();
    for (int i = 0; i < count; ++i)
        values.append(model->getBindValue(i));
    return GHSqlCRUD::keptByDatabase(values, text);
}

// SQLite's statement behind a query Qt prepared; null once Qt finalized it, as it does when the connection closes.
sqlite3_stmt* statementOf(const QSqlQuery& query)
{
    const QSqlResult* result = query.result();
    const QVariant handle = result ? result->handle() : QVariant();
    // The type's name is looked up under a lock: its number, once Qt's driver has named it, is compared instead.
    static std::atomic<int> statementType{QMetaType::UnknownType};
    if (!handle.isValid())
        return nullptr;
    if (handle.userType() != statementType.load(std::memory_order_relaxed)) {
        if (qstrcmp(handle.typeName(), "sqlite3_stmt*") != 0)
            return nullptr;
        statementType.store(handle.userType(), std::memory_order_relaxed);
    }
    return *static_cast<sqlite3_stmt* const*>(handle.constData());
}

// Binds one value as Qt's SQLite driver binds it, which is what stored data hold: NULL for a null value, booleans
// and numbers as integers, a time with its milliseconds and a date and time in ISO form as text, anything else as
// its text.
int bindOnStatement(sqlite3_stmt* statement, int index, const QVariant& value)
{
    const auto bindText = [&](const QString& text) {
        return sqlite3_bind_text16(statement, index, text.utf16(), int(text.size() * sizeof(QChar)), SQLITE_TRANSIENT);
    };
    if (value.isNull())
        return sqlite3_bind_null(statement, index);
    switch (value.userType()) {
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return sqlite3_bind_blob(statement, index, bytes.constData(), bytes.size(), SQLITE_TRANSIENT);
    }
    case QMetaType::Int:
    case QMetaType::Bool: return sqlite3_bind_int(statement, index, value.toInt());
    case QMetaType::Double: return sqlite3_bind_double(statement, index, value.toDouble());
    case QMetaType::UInt:
    case QMetaType::LongLong: return sqlite3_bind_int64(statement, index, value.toLongLong());
    case QMetaType::QDateTime: return bindText(value.toDateTime().toString(Qt::ISODateWithMs));
    case QMetaType::QTime: return bindText(value.toTime().toString(QStringLiteral("hh:mm:ss.zzz")));
    case QMetaType::QString: {
        const QString* text = static_cast<const QString*>(value.constData());
        return sqlite3_bind_text16(statement, index, text->utf16(), int(text->size() * sizeof(QChar)), SQLITE_STATIC);
    }
    default: return bindText(value.toString());
    }
}

// Runs a write prepared earlier straight on SQLite's statement: Qt's run of a query makes a record and fetches a
// row each time, more work than the write itself. False, with nothing written, when a value cannot be bound or the
// step fails; the statement is reset and unbound either way.
[[nodiscard]] bool runPreparedWrite(sqlite3_stmt* statement, sqlite3* connection, const GHDbModel* model,
                                    QVariant* lastInsertId)
{
    const int count = model->getBindValueCount();
    if (sqlite3_bind_parameter_count(statement) != count)
        return false;
    // Texts are bound where they lie, so the values stay alive until the step is done.
    QVarLengthArray<QVariant, 16> values;
    for (int i = 0; i < count; ++i)
        values.append(model->getBindValue(i));
    sqlite3_reset(statement);
    bool done = true;
    for (int i = 0; i < count && done; ++i)
        done = bindOnStatement(statement, i + 1, values[i]) == SQLITE_OK;
    if (done) {
        const int result = sqlite3_step(statement);
        done = result == SQLITE_DONE || result == SQLITE_ROW;
    }
    if (done && lastInsertId) {
        // As Qt gives it: none for a row id of 0.
        const sqlite3_int64 rowId = sqlite3_last_insert_rowid(connection);
        *lastInsertId = rowId != 0 ? QVariant(qint64(rowId)) : QVariant();
    }
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return done;
}

// Runs a statement that returns no rows; lastInsertId, when given, receives the new row id.
[[nodiscard]] bool execStatement(const QSqlDatabase& db, const QString& connection, const QString& text,
                                 const GHDbModel* model, QVariant* lastInsertId)
{
    // A closed connection fails all the same; asking it would only add Qt's warning.
    if (!db.isOpen())
        return false;
    QHash<QString, PreparedStatement>& prepared = thisThread().prepared[connection];
    const int valueCount = model->getBindValueCount();
    const auto cached = prepared.find(text);
    if (cached != prepared.end()) {
        const QSqlQuery& query = cached->query;
        sqlite3* connection = ghSqliteHandle(db.driver());
        sqlite3_stmt* statement = statementOf(query);
        // A statement of a connection closed and opened again behind this layer's back is not run.
        if (query.driver() == db.driver() && cached->valueCount == valueCount && statement && connection &&
            sqlite3_db_handle(statement) == connection &&
            runPreparedWrite(statement, connection, model, lastInsertId))
            return true;
        prepared.erase(cached);
    }
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(text) || !bindAndExec(query, model))
        return false;
    if (lastInsertId)
        *lastInsertId = query.lastInsertId();
    query.finish();
    if (prepared.size() >= kMaxPreparedPerConnection)
        prepared.clear();
    prepared.insert(text, PreparedStatement{query, valueCount});
    return true;
}

// A column of the row a statement stands on, as Qt's SQLite driver reads it: a null as a null text, an integer as
// 64 bits, a real by the precision the query asks for, a blob as bytes and anything else as text.
QVariant columnValue(sqlite3_stmt* statement, int column, int type, QSql::NumericalPrecisionPolicy precision)
{
    switch (type) {
    case SQLITE_BLOB: {
        const void* bytes = sqlite3_column_blob(statement, column);
        return QByteArray(static_cast<const char*>(bytes), sqlite3_column_bytes(statement, column));
    }
    case SQLITE_INTEGER: return qint64(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
        switch (precision) {
        case QSql::LowPrecisionInt32: return sqlite3_column_int(statement, column);
        case QSql::LowPrecisionInt64: return qint64(sqlite3_column_int64(statement, column));
        default: return sqlite3_column_double(statement, column);
        }
    case SQLITE_NULL: return QVariant(QVariant::String);
    default: {
        const void* text = sqlite3_column_text16(statement, column);
        return QString(static_cast<const QChar*>(text), sqlite3_column_bytes16(statement, column) / int(sizeof(QChar)));
    }
    }
}

// The rows of a cached select, handed to the caller as a query of its own. A forward-only select whose columns all
// have a declared type is stepped straight on SQLite's statement, its rows read as Qt's driver reads them: Qt's run
// of a query binds through its own values and makes its record anew each time, more work than a small select. Any
// other select reads through the cached query. When the caller finishes or drops its query, the statement is reset,
// so it holds no read lock (which would block writers) while it waits for its next run. A caller that runs other
// text on its query gets a statement of its own for it.
class CachedSelectResult : public QSqlResult
{
public:
    CachedSelectResult(const QSqlQuery& statement, std::shared_ptr<bool> inUse)
        : QSqlResult(statement.driver()), m_statement(statement), m_inUse(std::move(inUse))
    {
        *m_inUse = true;
        setForwardOnly(statement.isForwardOnly());
        setQuery(statement.lastQuery());
        mirror();
    }
    ~CachedSelectResult() override { release(); }

    // Binds the model's values and steps to the first row, as Qt runs a select; false, with the statement reset and
    // nothing bound, when a value cannot be bound, the step fails or the schema changed since the columns were
    // described, for the caller to prepare the text anew.
    bool runStepped(sqlite3_stmt* statement, const QSqlRecord& columns, int recompiled, const GHDbModel* model)
    {
        const int count = model->getBindValueCount();
        if (sqlite3_bind_parameter_count(statement) != count || sqlite3_column_count(statement) != columns.count())
            return false;
        m_stepped = statement;
        m_columns = columns;
        // Texts are bound where they lie, so the values stay until the statement is let go.
        m_bound.clear();
        for (int i = 0; i < count; ++i)
            m_bound.append(model->getBindValue(i));
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        bool bound = true;
        for (int i = 0; i < count && bound; ++i)
            bound = bindOnStatement(statement, i + 1, m_bound[i]) == SQLITE_OK;
        m_row = QVector<QVariant>(columns.count());
        m_firstRowPending = false;
        m_atEnd = false;
        setAt(QSql::BeforeFirstRow);
        setLastError(QSqlError());
        // As Qt's run: the first row is read at once and handed out by the first fetch.
        m_firstRowFound = bound && stepInto(true);
        m_firstRowPending = true;
        if (!bound || lastError().isValid() ||
            sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_REPREPARE, 0) != recompiled) {
            leaveStepping();
            return false;
        }
        // Qt describes each column by the type of the first row's value, none when there is no row.
        m_firstTypes = m_rowTypes;
        if (!m_firstRowFound)
            m_firstTypes.fill(-1, columns.count());
        setActive(true);
        setSelect(true);
        return true;
    }

protected:
    // Stepped, the moves are those of Qt's cached result over its SQLite result, forward only, quirks included: a
    // seek past the end after the end was found steps the statement again, which SQLite runs from its start.
    QVariant data(int i) override
    {
        if (!m_stepped)
            return m_statement.value(i);
        return i >= 0 && i < m_row.size() && at() >= 0 ? m_row.at(i) : QVariant();
    }
    bool isNull(int i) override
    {
        if (!m_stepped)
            return m_statement.isNull(i);
        return i < 0 || i >= m_row.size() || m_row.at(i).isNull();
    }
    bool fetch(int i) override
    {
        if (!m_stepped)
            return moved(readThrough().seek(i));
        if (!isActive() || i < 0)
            return false;
        if (at() == i)
            return true;
        if (at() > i || at() == QSql::AfterLastRow)
            return false;
        while (at() < i - 1) {
            if (!stepInto(false))
                return false;
            setAt(at() + 1);
        }
        if (!stepInto(true))
            return false;
        setAt(at() + 1);
        return true;
    }
    bool fetchFirst() override
    {
        if (!m_stepped)
            return moved(readThrough().first());
        return at() == QSql::BeforeFirstRow && fetchNext();
    }
    bool fetchLast() override
    {
        if (!m_stepped)
            return moved(readThrough().last());
        if (m_atEnd)
            return false;
        // The last row's values stay once the step past it finds the end.
        int last = at();
        while (fetchNext())
            ++last;
        if (at() != QSql::AfterLastRow)
            return fetch(last);
        setAt(last);
        return true;
    }
    bool fetchNext() override
    {
        if (!m_stepped)
            return moved(readThrough().next());
        if (m_atEnd)
            return false;
        if (!stepInto(true)) {
            m_atEnd = true;
            return false;
        }
        setAt(at() + 1);
        return true;
    }
    bool fetchPrevious() override { return m_stepped ? fetch(at() - 1) : moved(readThrough().previous()); }
    int size() override { return m_stepped ? -1 : m_statement.size(); }
    int numRowsAffected() override
    {
        if (!m_stepped)
            return m_statement.numRowsAffected();
        sqlite3_stmt* statement = liveStatement();
        return statement ? sqlite3_changes(sqlite3_db_handle(statement)) : -1;
    }
    QSqlRecord record() const override
    {
        if (!m_stepped)
            return m_statement.record();
        if (!isActive())
            return QSqlRecord();
        QSqlRecord record = m_columns;
        for (int i = 0; i < record.count(); ++i) {
            QSqlField field = record.field(i);
            field.setSqlType(m_firstTypes.value(i, -1));
            record.replace(i, field);
        }
        return record;
    }
    QVariant lastInsertId() const override
    {
        if (!m_stepped)
            return m_statement.lastInsertId();
        sqlite3_stmt* statement = isActive() ? liveStatement() : nullptr;
        const sqlite3_int64 rowId = statement ? sqlite3_last_insert_rowid(sqlite3_db_handle(statement)) : 0;
        return rowId != 0 ? QVariant(qint64(rowId)) : QVariant();
    }
    QVariant handle() const override { return m_statement.result() ? m_statement.result()->handle() : QVariant(); }
    void detachFromResultSet() override
    {
        if (!m_stepped)
            m_statement.finish();
        else if (sqlite3_stmt* statement = liveStatement())
            sqlite3_reset(statement);
    }

    bool reset(const QString& text) override
    {
        ownStatement();
        const bool done = m_statement.exec(text);
        mirror();
        return done;
    }
    bool prepare(const QString& text) override
    {
        ownStatement();
        const bool done = m_statement.prepare(text);
        setLastError(m_statement.lastError());
        return done;
    }
    bool exec() override
    {
        // Run again as it was run: with this run's values, which the statement holds as Qt's would.
        for (int i = 0; m_stepped && i < m_bound.size(); ++i)
            m_statement.bindValue(i, m_bound.at(i));
        leaveStepping();
        const QVector<QVariant>& values = boundValues();
        for (int i = 0; i < values.size(); ++i)
            m_statement.bindValue(i, values.at(i));
        const bool done = m_statement.exec();
        mirror();
        return done;
    }

private:
    // SQLite's statement while Qt has not finalized it, which it does when its connection closes, even under a caller
    // still reading.
    sqlite3_stmt* liveStatement() const
    {
        return m_stepped && statementOf(m_statement) == m_stepped ? m_stepped : nullptr;
    }

    // Steps to the next row, reading it whole when asked, as Qt's driver does: at the end, or when the step fails,
    // the statement is reset, which lets its read lock go, and the result stands past its end.
    bool stepInto(bool read)
    {
        if (!m_firstRowPending)
            return stepRow(read);
        m_firstRowPending = false;
        return m_firstRowFound;
    }
    bool stepRow(bool read)
    {
        sqlite3_stmt* statement = liveStatement();
        if (!statement) {
            setLastError(QSqlError(QCoreApplication::translate("QSQLiteResult", "Unable to fetch row"),
                                   QCoreApplication::translate("QSQLiteResult", "No query"),
                                   QSqlError::ConnectionError));
            setAt(QSql::AfterLastRow);
            return false;
        }
        int result = sqlite3_step(statement);
        if (result == SQLITE_ROW) {
            if (read) {
                // The types first: reading a value may convert it, after which SQLite's type is not defined.
                m_rowTypes.resize(m_row.size());
                for (int i = 0; i < m_row.size(); ++i)
                    m_rowTypes[i] = sqlite3_column_type(statement, i);
                for (int i = 0; i < m_row.size(); ++i)
                    m_row[i] = columnValue(statement, i, m_rowTypes[i], numericalPrecisionPolicy());
            }
            return true;
        }
        // Qt takes the code of a generic error from the reset, and reports the code SQLite returned, not its
        // extended one, which Qt's connections do not ask for.
        if (result == SQLITE_ERROR || result == SQLITE_CONSTRAINT)
            result = sqlite3_reset(statement);
        if (result != SQLITE_DONE) {
            sqlite3* connection = sqlite3_db_handle(statement);
            setLastError(QSqlError(QCoreApplication::translate("QSQLiteResult", "Unable to fetch row"),
                                   QString(reinterpret_cast<const QChar*>(sqlite3_errmsg16(connection))),
                                   QSqlError::ConnectionError, QString::number(result)));
        }
        sqlite3_reset(statement);
        setAt(QSql::AfterLastRow);
        return false;
    }

    // Lets go of the statement as stepped, before the values bound in place go.
    void leaveStepping()
    {
        if (!m_stepped)
            return;
        if (sqlite3_stmt* statement = liveStatement()) {
            sqlite3_reset(statement);
            sqlite3_clear_bindings(statement);
        }
        m_stepped = nullptr;
        m_bound.clear();
        m_row.clear();
        m_firstRowPending = false;
    }

    // The query read through, standing where the caller's stands: a seek before the first row moves the caller's
    // query alone.
    QSqlQuery& readThrough()
    {
        if (at() == QSql::BeforeFirstRow && m_statement.at() != QSql::BeforeFirstRow)
            static_cast<void>(m_statement.seek(-1)); // stands before the first row, and answers false for it
        return m_statement;
    }

    bool moved(bool done)
    {
        if (done)
            setAt(m_statement.at());
        else
            // The end of the rows, or a step that failed (a busy database, say).
            setLastError(m_statement.lastError());
        return done;
    }

    void mirror()
    {
        setActive(m_statement.isActive());
        setSelect(m_statement.isSelect());
        setAt(m_statement.at());
        setLastError(m_statement.lastError());
    }

    void release()
    {
        if (!m_inUse)
            return;
        leaveStepping();
        m_statement.finish();
        *m_inUse = false;
        m_inUse.reset();
    }

    void ownStatement()
    {
        release();
        m_statement = QSqlQuery(driver()->createResult());
        m_statement.setForwardOnly(isForwardOnly());
    }

    QSqlQuery m_statement;
    std::shared_ptr<bool> m_inUse;
    // Set while the rows are stepped straight on SQLite's statement.
    sqlite3_stmt* m_stepped = nullptr;
    QSqlRecord m_columns;
    QVector<int> m_firstTypes;
    QVector<int> m_rowTypes;
    QVarLengthArray<QVariant, 16> m_bound;
    // The row the result stands on, as Qt's cache holds it.
    QVector<QVariant> m_row;
    // The first row, read as the select ran, not yet handed out; whether there was one.
    bool m_firstRowPending = false;
    bool m_firstRowFound = false;
    // A fetch found the end; as in Qt's cache, a seek does not set it.
    bool m_atEnd = false;
};

// Qt's description of a forward-only select's columns, kept to describe its later runs: only when every column has
// a declared type, as Qt describes one without by the data of each run.
void keepColumns(PreparedStatement& entry)
{
    sqlite3_stmt* statement = entry.query.isForwardOnly() ? statementOf(entry.query) : nullptr;
    const int count = statement ? sqlite3_column_count(statement) : 0;
    for (int i = 0; i < count; ++i) {
        if (!sqlite3_column_decltype(statement, i))
            return;
    }
    if (count > 0) {
        entry.columns = entry.query.record();
        entry.recompiled = sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_REPREPARE, 0);
    }
}

// Runs a select, again on its prepared statement when this thread has it and no caller still reads its rows.
QSqlQuery execSelect(const QSqlDatabase& db, const QString& connection, const QString& text, const GHDbModel* model,
                     bool forwardOnly)
{
    QHash<QString, PreparedStatement>& prepared = thisThread().prepared[connection];
    const int valueCount = model->getBindValueCount();
    const auto cached = prepared.find(text);
    bool cache = true;
    if (cached != prepared.end()) {
        if (*cached->inUse) {
            // Nested selects of one text: the inner one runs on a statement of its own, as before any cache.
            cache = false;
        } else {
            QSqlQuery& query = cached->query;
            if (query.driver() == db.driver() && cached->valueCount == valueCount &&
                cached->forwardOnly == forwardOnly) {
                sqlite3_stmt* statement = cached->columns.isEmpty() ? nullptr : statementOf(query);
                if (statement && sqlite3_db_handle(statement) == ghSqliteHandle(db.driver())) {
                    auto result = std::make_unique<CachedSelectResult>(query, cached->inUse);
                    if (result->runStepped(statement, cached->columns, cached->recompiled, model))
                        return QSqlQuery(result.release());
                } else if (cached->columns.isEmpty() && bindAndExec(query, model)) {
                    return QSqlQuery(new CachedSelectResult(query, cached->inUse));
                }
            }
            query.finish();
            prepared.erase(cached);
        }
    }
    QSqlQuery query(db);
    query.setForwardOnly(forwardOnly);
    if (!query.prepare(text) || !bindAndExec(query, model) || !cache)
        return query;
    if (prepared.size() >= kMaxPreparedPerConnection)
        prepared.clear();
    PreparedStatement& entry = *prepared.insert(text, PreparedStatement{query, valueCount, forwardOnly});
    keepColumns(entry);
    return QSqlQuery(new CachedSelectResult(entry.query, entry.inUse));
}

} // namespace

QSqlDatabase GHSqlCRUD::opendb(const QString& path, const QString& connection)
{
    QSqlDatabase db = connectionOfThisThread(connection);
    ThreadConnections& thread = thisThread();
    // A device's database is named inside its folder as held for this operation; a folder taken afresh is a new name.
    // While no folder was let go the name would come out the same: the connection open under it is used without
    // checking its files again, which the SQLite file system below does at every open of one of them.
    const quint64 releases = GHDeviceFolders::releaseCount();
    ThreadConnections::Named& named = thread.named[connection];
    if (named.releases == releases && named.path == path && db.isOpen() && db.databaseName() == named.name &&
        path.startsWith(QLatin1Char('/')))
        return db;
    const QString name = GHDeviceFolders::databaseName(path);
    named = ThreadConnections::Named{path, releases, name};
    if (db.databaseName() == name)
        return db;
    thread.prepared.remove(connection);
    if (db.isOpen())
        db.close();
    db.setDatabaseName(name);
    db.setConnectOptions(GHDeviceFolders::databaseOption(name));
    // An empty name would open a private temporary database, not "no file".
    if (!name.isEmpty() && !db.open())
        qWarning("cannot open the database %s: %s", qUtf8Printable(path), qUtf8Printable(db.lastError().text()));
    return db;
}

QSqlQuery GHSqlCRUD::select(GHDbModel* model, bool forwardOnly)
{
    const QString connection = model->connName();
    QSqlDatabase db = opendb(model->dbName(), connection);
    if (!db.isOpen())
        return QSqlQuery(db);
    QString text = QStringLiteral("select %1 from %2").arg(columnList(model), model->tableName());
    const QString filter = model->getFilter();
    if (!filter.isEmpty())
        text += QLatin1String(" where ") + filter;
    const QString orderBy = model->getOrderby();
    if (!orderBy.isEmpty())
        text += QLatin1Char(' ') + orderBy;
    return execSelect(db, connection, text, model, forwardOnly);
}

bool GHSqlCRUD::insert(GHDbModel* model)
{
    const QString connection = model->connName();
    QSqlDatabase db = opendb(model->dbName(), connection);
    const int columnCount = model->getColumns() ? model->getColumns()->size() : 0;
    if (columnCount != model->getBindValueCount())
        return false;
    QStringList placeholders;
    placeholders.reserve(columnCount);
    for (int i = 0; i < columnCount; ++i)
        placeholders << QStringLiteral("?");
    const QString text = QStringLiteral("insert into %1 (%2) values (%3)")
                             .arg(model->tableName(), columnList(model), placeholders.join(QLatin1Char(',')));
    QVariant lastInsertId;
    if (!textsKept(model, text) || !execStatement(db, connection, text, model, &lastInsertId))
        return false;
    model->m_lastInsertId = lastInsertId;
    return true;
}

bool GHSqlCRUD::update(GHDbModel* model)
{
    const QString connection = model->connName();
    QSqlDatabase db = opendb(model->dbName(), connection);
    QStringList assignments;
    if (const QStringList* columns = model->getColumns()) {
        assignments.reserve(columns->size());
        for (const QString& column : *columns)
            assignments << column + QLatin1String("=?");
    }
    const QString text = QStringLiteral("update %1 set %2 where %3")
                             .arg(model->tableName(), assignments.join(QLatin1Char(',')), model->getFilter());
    return textsKept(model, text) && execStatement(db, connection, text, model, nullptr);
}

bool GHSqlCRUD::remove(GHDbModel* model)
{
    const QString connection = model->connName();
    QSqlDatabase db = opendb(model->dbName(), connection);
    const QString text = QStringLiteral("delete from %1 where %2").arg(model->tableName(), model->getFilter());
    return execStatement(db, connection, text, model, nullptr);
}

bool GHSqlCRUD::keptByDatabase(const QString& text)
{
    if (text.startsWith(QChar(0xFEFF)))
        return false;
    for (const QChar c : text) {
        if (c.unicode() >= 0xFFFE)
            return false;
    }
    return QStringView(text).isValidUtf16();
}

bool GHSqlCRUD::keptByDatabase(const QVector<QVariant>& values, const QString& what)
{
    for (const QVariant& value : values) {
        if (value.type() == QVariant::String && !keptByDatabase(value.toString())) {
            qWarning("not written (%s): a text begins with U+FEFF or holds an unpaired surrogate, U+FFFE or U+FFFF, "
                     "which the database does not give back as written",
                     qUtf8Printable(what));
            return false;
        }
    }
    return true;
}
