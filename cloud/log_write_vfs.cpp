#include "log_write_vfs.h"

#include <algorithm>
#include <new>
#include <sqlite3.h>
#include <string>

namespace cloud::sql {
namespace {

// What waits is written once it reaches this size, whatever comes next.
constexpr size_t kMaxWaiting = size_t(1) << 20;
// The platform's layer writes fewer than 128 KiB per call (it masks the
// length to 17 bits).
constexpr size_t kMaxPiece = 124 * 1024;
// A log frame's header: page number, then the database's size in pages
// after the transaction when this is its last frame (zero otherwise), then
// salts and checksums.
constexpr int kFrameHeaderBytes = 24;

// Where the log's writes stand: frames of a transaction being held; the
// header of its last frame held, its page next; or the transaction complete,
// when everything goes straight to the file (SQLite may still rewrite frame
// headers in place or pad the log before it publishes the transaction) until
// the next transaction's first frame comes where the last one ended.
enum class Stage { Frames, LastPage, Complete };

struct File {
    sqlite3_file base;
    sqlite3_file* real;   // the platform's file, right behind this struct
    std::string* waiting; // the log's appends not yet written; null for other files
    sqlite3_int64 waitingAt;
    Stage stage;
    sqlite3_int64 logEnd; // where the last complete transaction (or the log's header) ended
};

sqlite3_vfs* platform()
{
    static sqlite3_vfs* const vfs = sqlite3_vfs_find(nullptr);
    return vfs;
}

File* self(sqlite3_file* file) { return reinterpret_cast<File*>(file); }
const sqlite3_io_methods* real(File* f) { return f->real->pMethods; }

int writeWaiting(File* f)
{
    if (!f->waiting || f->waiting->empty()) return SQLITE_OK;
    int rc = SQLITE_OK;
    for (size_t done = 0; done < f->waiting->size() && rc == SQLITE_OK; done += kMaxPiece) {
        const size_t n = std::min(kMaxPiece, f->waiting->size() - done);
        rc = real(f)->xWrite(f->real, f->waiting->data() + done, int(n), f->waitingAt + sqlite3_int64(done));
    }
    f->waitingAt += sqlite3_int64(f->waiting->size()); // the next append continues there
    f->waiting->clear();
    return rc;
}

int holdOn(std::string& waiting, const void* data, int n)
{
    try {
        waiting.append(static_cast<const char*>(data), size_t(n));
        return SQLITE_OK;
    } catch (const std::bad_alloc&) {
        return SQLITE_IOERR_NOMEM;
    }
}

bool endsTransaction(const void* header)
{
    const auto* b = static_cast<const unsigned char*>(header);
    return (b[4] | b[5] | b[6] | b[7]) != 0;
}

// Hands the call to the platform's file.
template <typename Method, typename... Args> int passOn(sqlite3_file* file, Method method, Args... args)
{
    File* f = self(file);
    return (real(f)->*method)(f->real, args...);
}

// Writes what waits, then hands the call to the platform's file.
template <typename Method, typename... Args> int afterWaiting(sqlite3_file* file, Method method, Args... args)
{
    if (const int rc = writeWaiting(self(file)); rc != SQLITE_OK) return rc;
    return passOn(file, method, args...);
}

int fileWrite(sqlite3_file* file, const void* data, int n, sqlite3_int64 at)
{
    File* f = self(file);
    if (!f->waiting) return real(f)->xWrite(f->real, data, n, at);
    std::string& w = *f->waiting;
    const sqlite3_int64 end = f->waitingAt + sqlite3_int64(w.size());
    const bool header = n == kFrameHeaderBytes;
    const bool lastHeader = header && endsTransaction(data);
    if (f->stage == Stage::LastPage) {
        f->stage = Stage::Complete;
        if (at == end) {
            // The last frame's page: the transaction goes to the file whole.
            if (const int rc = holdOn(w, data, n); rc != SQLITE_OK) return rc;
            f->logEnd = at + n;
            return writeWaiting(f);
        }
        f->logEnd = end;
    }
    if (f->stage == Stage::Complete) {
        if (!(header && !lastHeader && at == f->logEnd)) {
            if (at == 0)
                f->logEnd = n; // the log starts over: its header, then the first frame
            else if (at >= f->logEnd)
                f->logEnd = at + n; // padding after the last frame
            return afterWaiting(file, &sqlite3_io_methods::xWrite, data, n, at);
        }
        f->stage = Stage::Frames; // the next transaction's first frame
    }
    // A frame written again in place goes after what waits, in SQLite's order.
    if (!w.empty() && at != end)
        if (const int rc = writeWaiting(f); rc != SQLITE_OK) return rc;
    if (w.empty()) f->waitingAt = at;
    if (const int rc = holdOn(w, data, n); rc != SQLITE_OK) return rc;
    if (lastHeader) f->stage = Stage::LastPage;
    return w.size() >= kMaxWaiting ? writeWaiting(f) : SQLITE_OK;
}

int fileClose(sqlite3_file* file)
{
    File* f = self(file);
    const int written = writeWaiting(f);
    const int rc = real(f)->xClose(f->real);
    delete f->waiting;
    f->waiting = nullptr;
    return written != SQLITE_OK ? written : rc;
}

int fileRead(sqlite3_file* file, void* out, int n, sqlite3_int64 at)
{
    return afterWaiting(file, &sqlite3_io_methods::xRead, out, n, at);
}
int fileTruncate(sqlite3_file* file, sqlite3_int64 size)
{
    return afterWaiting(file, &sqlite3_io_methods::xTruncate, size);
}
int fileSync(sqlite3_file* file, int flags) { return afterWaiting(file, &sqlite3_io_methods::xSync, flags); }
int fileSize(sqlite3_file* file, sqlite3_int64* size)
{
    return afterWaiting(file, &sqlite3_io_methods::xFileSize, size);
}
int fileControl(sqlite3_file* file, int op, void* arg)
{
    return afterWaiting(file, &sqlite3_io_methods::xFileControl, op, arg);
}

int fileLock(sqlite3_file* file, int level) { return passOn(file, &sqlite3_io_methods::xLock, level); }
int fileUnlock(sqlite3_file* file, int level) { return passOn(file, &sqlite3_io_methods::xUnlock, level); }
int fileCheckReservedLock(sqlite3_file* file, int* out)
{
    return passOn(file, &sqlite3_io_methods::xCheckReservedLock, out);
}
int fileSectorSize(sqlite3_file* file) { return passOn(file, &sqlite3_io_methods::xSectorSize); }
int fileDeviceCharacteristics(sqlite3_file* file) { return passOn(file, &sqlite3_io_methods::xDeviceCharacteristics); }

// Shared memory and memory-mapped pages belong to the database file, whose
// writes are never held: straight through.
int fileShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out)
{
    File* f = self(file);
    if (real(f)->iVersion < 2) return SQLITE_IOERR_SHMMAP;
    return real(f)->xShmMap(f->real, region, size, extend, out);
}
int fileShmLock(sqlite3_file* file, int offset, int n, int flags)
{
    File* f = self(file);
    if (real(f)->iVersion < 2) return SQLITE_IOERR_SHMLOCK;
    return real(f)->xShmLock(f->real, offset, n, flags);
}
void fileShmBarrier(sqlite3_file* file)
{
    File* f = self(file);
    if (real(f)->iVersion >= 2) real(f)->xShmBarrier(f->real);
}
int fileShmUnmap(sqlite3_file* file, int deleteFlag)
{
    File* f = self(file);
    if (real(f)->iVersion < 2) return SQLITE_OK;
    return real(f)->xShmUnmap(f->real, deleteFlag);
}
int fileFetch(sqlite3_file* file, sqlite3_int64 at, int n, void** out)
{
    File* f = self(file);
    *out = nullptr;
    if (real(f)->iVersion < 3) return SQLITE_OK;
    return real(f)->xFetch(f->real, at, n, out);
}
int fileUnfetch(sqlite3_file* file, sqlite3_int64 at, void* page)
{
    File* f = self(file);
    if (real(f)->iVersion < 3) return SQLITE_OK;
    return real(f)->xUnfetch(f->real, at, page);
}

// One table for each version the platform's files may have: SQLite uses
// what the version offers (heap memory for the index without shared memory).
constexpr sqlite3_io_methods methods(int version)
{
    return {
        version,
        fileClose,
        fileRead,
        fileWrite,
        fileTruncate,
        fileSync,
        fileSize,
        fileLock,
        fileUnlock,
        fileCheckReservedLock,
        fileControl,
        fileSectorSize,
        fileDeviceCharacteristics,
        fileShmMap,
        fileShmLock,
        fileShmBarrier,
        fileShmUnmap,
        fileFetch,
        fileUnfetch,
    };
}
constexpr sqlite3_io_methods kMethods[] = {methods(1), methods(2), methods(3)};

int vfsOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags)
{
    File* f = self(file);
    f->base.pMethods = nullptr;
    f->real = reinterpret_cast<sqlite3_file*>(f + 1);
    f->real->pMethods = nullptr;
    f->waiting = nullptr;
    f->waitingAt = 0;
    f->stage = Stage::Frames;
    f->logEnd = 0;
    const int rc = platform()->xOpen(platform(), name, f->real, flags, outFlags);
    if (rc != SQLITE_OK) {
        if (f->real->pMethods) f->real->pMethods->xClose(f->real);
        return rc;
    }
    if (flags & SQLITE_OPEN_WAL) {
        f->waiting = new (std::nothrow) std::string;
        if (!f->waiting) {
            f->real->pMethods->xClose(f->real);
            return SQLITE_NOMEM;
        }
    }
    const int version = std::clamp(f->real->pMethods->iVersion, 1, 3);
    f->base.pMethods = &kMethods[version - 1];
    return SQLITE_OK;
}

int vfsDelete(sqlite3_vfs*, const char* name, int syncDir) { return platform()->xDelete(platform(), name, syncDir); }
int vfsAccess(sqlite3_vfs*, const char* name, int flags, int* out)
{
    return platform()->xAccess(platform(), name, flags, out);
}
int vfsFullPathname(sqlite3_vfs*, const char* name, int n, char* out)
{
    return platform()->xFullPathname(platform(), name, n, out);
}
void* vfsDlOpen(sqlite3_vfs*, const char* name) { return platform()->xDlOpen(platform(), name); }
void vfsDlError(sqlite3_vfs*, int n, char* out) { platform()->xDlError(platform(), n, out); }
void (*vfsDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void)
{
    return platform()->xDlSym(platform(), handle, symbol);
}
void vfsDlClose(sqlite3_vfs*, void* handle) { platform()->xDlClose(platform(), handle); }
int vfsRandomness(sqlite3_vfs*, int n, char* out) { return platform()->xRandomness(platform(), n, out); }
int vfsSleep(sqlite3_vfs*, int us) { return platform()->xSleep(platform(), us); }
int vfsCurrentTime(sqlite3_vfs*, double* out) { return platform()->xCurrentTime(platform(), out); }
int vfsGetLastError(sqlite3_vfs*, int n, char* out) { return platform()->xGetLastError(platform(), n, out); }
int vfsCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out)
{
    if (platform()->iVersion >= 2 && platform()->xCurrentTimeInt64)
        return platform()->xCurrentTimeInt64(platform(), out);
    double days = 0;
    const int rc = platform()->xCurrentTime(platform(), &days);
    *out = sqlite3_int64(days * 86400000.0);
    return rc;
}

} // namespace

const char* logWriteVfs()
{
    static const char* const kName = "korvane-log-writes";
    static sqlite3_vfs vfs{};
    static const bool registered = [] {
        sqlite3_vfs* p = platform();
        if (!p) return false;
        vfs.iVersion = 2;
        vfs.szOsFile = int(sizeof(File)) + p->szOsFile;
        vfs.mxPathname = p->mxPathname;
        vfs.zName = kName;
        vfs.xOpen = vfsOpen;
        vfs.xDelete = vfsDelete;
        vfs.xAccess = vfsAccess;
        vfs.xFullPathname = vfsFullPathname;
        vfs.xDlOpen = vfsDlOpen;
        vfs.xDlError = vfsDlError;
        vfs.xDlSym = vfsDlSym;
        vfs.xDlClose = vfsDlClose;
        vfs.xRandomness = vfsRandomness;
        vfs.xSleep = vfsSleep;
        vfs.xCurrentTime = vfsCurrentTime;
        vfs.xGetLastError = vfsGetLastError;
        vfs.xCurrentTimeInt64 = vfsCurrentTimeInt64;
        return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
    }();
    return registered ? kName : nullptr;
}

} // namespace cloud::sql
