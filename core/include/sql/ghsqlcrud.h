#ifndef GHSQLCRUD_H
#define GHSQLCRUD_H

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <QVector>

class GHDbModel;

// Turns a table model into one select, insert, update or delete with positional placeholders and runs it on the
// model's connection, which it re-points at the model's database file first. Reports nothing; callers decide what
// to log. Each statement keeps its prepared form, per thread and connection, for the next one with the same text;
// a select's is reset once its caller has read all rows, finished the query or dropped it.
class GHSqlCRUD
{
public:
    GHSqlCRUD() = delete;

    // The connection of that name, opened on path when it can be; a failed open leaves it closed. Nothing is
    // opened for an empty path: the connection is closed and points at no file. A connection keeps its file open
    // until it is pointed at another one.
    //
    // Qt hands a connection only to the thread that made it, so each thread has a connection of its own under each
    // name: on the application's thread Qt knows it by the name itself, on any other thread by a private name, and
    // that thread's connections and statements are released on the thread as it finishes. Safe to call from any
    // thread; a connection is only ever used by the thread that asked for it.
    static QSqlDatabase opendb(const QString& path, const QString& connection);

    // The executed query, before its first row; unprepared and unexecuted when the database cannot be opened.
    // forwardOnly for a caller that only steps with next(): Qt then holds one row, not a cache of all of them.
    static QSqlQuery select(GHDbModel* model, bool forwardOnly = false);
    // False without touching the database when the numbers of columns and values differ. On success the model's
    // m_lastInsertId holds the new row id.
    [[nodiscard]] static bool insert(GHDbModel* model);
    // Binds one value per column, then those of the filter's placeholders; the counts are not compared. Callers
    // always give a filter: without one the statement fails.
    [[nodiscard]] static bool update(GHDbModel* model);
    // Binds the values of the filter's placeholders; fails without a filter, like update.
    [[nodiscard]] static bool remove(GHDbModel* model);

    // Whether the database gives the text back as written. Qt binds text as UTF-16, and SQLite reads an unpaired
    // surrogate, U+FFFE and U+FFFF back as other characters and takes a leading U+FEFF for a byte-order mark, which it
    // drops. insert and update refuse (and log) a value that is not kept; every other write of a text checks it here.
    static bool keptByDatabase(const QString& text);
    // The same for each text among values; false, logged with what, when one is not kept.
    [[nodiscard]] static bool keptByDatabase(const QVector<QVariant>& values, const QString& what);
};

#endif
