/*
 * Copies a database and its log into a fresh temporary folder and has SQLite open the copy. open()
 * drives the work: it resolves and checks the source, makes the folder, copies the files, then
 * opens the copy and runs one query on it. m_folder and m_database are the shared state, and
 * close() undoes both, so it serves the destructor, a repeated open() and the failures that come
 * after the folder exists. columnsOf() needs a successful open() first, while lastError() also
 * copes with having no database.
 */
#include "applemail/SqliteSnapshot.h"

#include "FileIO.h"
#include "applemail/Discovery.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The real path of path, or empty (errno says why).
QByteArray realPath(const QByteArray &path)
{
    // With a null buffer realpath() allocates the result itself, so it has to be given back with
    // free() once it is copied.
    char *real = ::realpath(path.constData(), nullptr);
    if (!real)
        return QByteArray();
    QByteArray result(real);
    std::free(real);
    return result;
}

// Opens the regular file at path for reading, following no link out of
// within; -1 with *error set.
int openStoredFile(const QByteArray &path, const QByteArray &within, FileError *error)
{
    const QByteArray real = realPath(path);
    const auto fail = [&](int code) {
        FileError::fail(error, path, code);
        return -1;
    };
    if (real.isEmpty())
        return fail(errno);
    if (!within.isEmpty()) {
        const QByteArray root = realPath(within);
        // The added slash keeps a sibling out: below "/a/Mail", the path "/a/Mail2/x" does not
        // match. "/" already ends in one, and "//" would match nothing.
        if (root.isEmpty() || !real.startsWith(root == "/" ? root : root + '/'))
            return fail(FileIO::LinkLeavesStore);
    }
    // The resolved path is opened, so O_NOFOLLOW only refuses a last name that has become a link
    // since then. O_NONBLOCK keeps a FIFO from blocking the open before fstat() can reject it.
    const int fd = ::open(real.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(errno);
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int code = S_ISFIFO(st.st_mode) ? FileIO::IsNamedPipe
            : S_ISSOCK(st.st_mode)            ? FileIO::IsSocket
                                              : FileIO::IsDevice;
        ::close(fd);
        return fail(code);
    }
    return fd;
}

// Copies the open file from into a new file at to (0600).
bool copyInto(int from, const QByteArray &fromPath, const QByteArray &to, FileError *error)
{
    const int fd = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return FileError::failErrno(error, to);
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), size_t(buffer.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ok = FileError::failErrno(error, fromPath);
            break;
        }
        if (got == 0)
            break;
        const QByteArrayView piece(buffer.constData(), got);
        if (!FileIO::writePieces(fd, &piece, 1)) {
            ok = FileError::failErrno(error, to);
            break;
        }
    }
    // close() may report a write error that came late, so it counts as a failed copy, but it does
    // not replace an error already set.
    if (::close(fd) != 0 && ok)
        ok = FileError::failErrno(error, to);
    return ok;
}

} // namespace

SqliteSnapshot::~SqliteSnapshot()
{
    close();
}

void SqliteSnapshot::close()
{
    if (m_database)
        sqlite3_close_v2(m_database);
    m_database = nullptr;
    if (m_folder.isEmpty())
        return;
    // The empty ending stands for the database itself. Names that do not exist are passed over,
    // and rmdir() only succeeds once the folder is empty.
    for (const char *ending : { "", "-wal", "-shm", "-journal" })
        ::unlink((m_folder + "/db" + ending).constData());
    ::rmdir(m_folder.constData());
    m_folder.clear();
}

bool SqliteSnapshot::open(const QByteArray &path, const QByteArray &within, FileError *error)
{
    // Lets the object be used again; the earlier snapshot is gone even if this open fails.
    close();
    const int database = openStoredFile(path, within, error);
    if (database < 0)
        return false;
    // mkdtemp() writes the final name over the six X in place. m_folder is set only after that has
    // worked, so close() never tries to remove a folder that was not made.
    QByteArray folder = ListFileFolder() + "/MailferryIndex.XXXXXX";
    if (!::mkdtemp(folder.data())) {
        ::close(database);
        return FileError::failErrno(error, ListFileFolder());
    }
    m_folder = folder;
    const QByteArray copy = m_folder + "/db";
    const bool copied = copyInto(database, path, copy, error);
    ::close(database);
    if (!copied) {
        close();
        return false;
    }
    // A log that is missing is no error: everything is in the database then.
    // One that cannot be read is left out, as Mail would find it if it had
    // never been written.
    struct stat st;
    const QByteArray log = path + "-wal";
    if (::lstat(log.constData(), &st) == 0) {
        FileError logError;
        const int fd = openStoredFile(log, within, &logError);
        if (fd >= 0) {
            copyInto(fd, log, copy + "-wal", &logError);
            ::close(fd);
        }
    }
    // SQLite reads the file lazily, so a damaged or encrypted one may open without complaint; the
    // query forces a first read. NOMUTEX means that the connection must not be used by two threads
    // at once.
    if (sqlite3_open_v2(copy.constData(), &m_database, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr)
            != SQLITE_OK
        || sqlite3_exec(m_database, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr)
            != SQLITE_OK) {
        // The reason is fetched before close(), which drops the connection that holds it.
        FileError::fail(error, FileIO::displayPath(path) + QStringLiteral(": ") + lastError());
        close();
        return false;
    }
    return true;
}

QSet<QByteArray> SqliteSnapshot::columnsOf(const char *table) const
{
    QSet<QByteArray> columns;
    sqlite3_stmt *statement = nullptr;
    // table_info takes its table as an argument, so the name is bound, not spliced in.
    if (sqlite3_prepare_v2(m_database, "SELECT name FROM pragma_table_info(?1)", -1, &statement, nullptr)
        != SQLITE_OK)
        return columns;
    sqlite3_bind_text(statement, 1, table, -1, SQLITE_STATIC);
    while (sqlite3_step(statement) == SQLITE_ROW)
        columns.insert(QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0))));
    sqlite3_finalize(statement);
    return columns;
}

QString SqliteSnapshot::lastError() const
{
    // sqlite3_open_v2() leaves the handle null only when it could not allocate one.
    if (!m_database)
        return QStringLiteral("no memory to open it");
    const int code = sqlite3_errcode(m_database);
    if (code == SQLITE_NOTADB)
        return QStringLiteral("it is no database that can be read (damaged or encrypted)");
    if (code == SQLITE_CORRUPT)
        return QStringLiteral("it is damaged");
    return QString::fromUtf8(sqlite3_errmsg(m_database));
}
