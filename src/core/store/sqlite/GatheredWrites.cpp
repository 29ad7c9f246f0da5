#include "GatheredWrites.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

namespace advrestore::sqlite {

namespace {

// SQLite writes a rollback journal in pieces of a few bytes and a page each, and a database's
// pages one at a time, in order, as the transaction commits: each a system call, a costly one
// under wine. A file of this VFS gathers writes that follow one another into one of up to 64 KiB
// (as much as SQLite writes at once, and as much as the Unix VFS takes in one write), and hands
// them on before anything else reaches the file (a read, a sync, a size, a truncation, a lock
// change, a mapping, a file control, its close), before a write to another file and before a file
// is deleted. Nothing SQLite relies on changes: the system sees the same writes in the same order,
// a write is one SQLite may not take for durable before its sync, and every read sees it; a write
// that fails is reported at the next call. Only main databases and their rollback journals gather:
// WAL, its index and temporary files go through as they are. A connection is used on the thread
// that opened it.
constexpr int GatherSize = 1 << 16;

struct GatheringFile
{
    sqlite3_file base;  // methods: the gathering ones
    sqlite3_file* real; // the underlying VFS's file, right after this one's memory
    bool gathers;
    char* buffer; // GatherSize bytes, when it gathers
    sqlite3_int64 start;
    int length;
};

sqlite3_vfs* underlying = nullptr;
// The one file of this thread's connections whose writes wait, if any: a write to another file
// hands them on first, so that writes reach the system in the order SQLite made them (a journal's
// before the pages it protects, whatever the sync setting).
thread_local GatheringFile* waiting = nullptr;

GatheringFile* gathering(sqlite3_file* file)
{
    return reinterpret_cast<GatheringFile*>(file);
}

int handOn(GatheringFile* file)
{
    if (file->length == 0)
        return SQLITE_OK;
    const int rc = file->real->pMethods->xWrite(file->real, file->buffer, file->length, file->start);
    file->length = 0;
    if (waiting == file)
        waiting = nullptr;
    return rc;
}

int xClose(sqlite3_file* f)
{
    GatheringFile* file = gathering(f);
    const int written = handOn(file);
    const int rc = file->real->pMethods ? file->real->pMethods->xClose(file->real) : SQLITE_OK;
    delete[] file->buffer;
    file->buffer = nullptr;
    return written != SQLITE_OK ? written : rc;
}

int xRead(sqlite3_file* f, void* data, int amount, sqlite3_int64 offset)
{
    GatheringFile* file = gathering(f);
    if (const int rc = handOn(file); rc != SQLITE_OK)
        return rc;
    return file->real->pMethods->xRead(file->real, data, amount, offset);
}

int xWrite(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset)
{
    GatheringFile* file = gathering(f);
    if (waiting && waiting != file) {
        if (const int rc = handOn(waiting); rc != SQLITE_OK)
            return rc;
    }
    if (!file->gathers)
        return file->real->pMethods->xWrite(file->real, data, amount, offset);
    if (file->length > 0 && (offset != file->start + file->length || file->length + amount > GatherSize)) {
        if (const int rc = handOn(file); rc != SQLITE_OK)
            return rc;
    }
    if (amount >= GatherSize)
        return file->real->pMethods->xWrite(file->real, data, amount, offset);
    if (file->length == 0)
        file->start = offset;
    std::memcpy(file->buffer + file->length, data, static_cast<std::size_t>(amount));
    file->length += amount;
    waiting = file;
    return SQLITE_OK;
}

// Each of the others hands on what was gathered first.
#define HAND_ON_THEN(call)                                                                                             \
    GatheringFile* file = gathering(f);                                                                                \
    if (const int rc = handOn(file); rc != SQLITE_OK)                                                                  \
        return rc;                                                                                                     \
    return file->real->pMethods->call

int xTruncate(sqlite3_file* f, sqlite3_int64 size)
{
    HAND_ON_THEN(xTruncate(file->real, size));
}

int xSync(sqlite3_file* f, int flags)
{
    HAND_ON_THEN(xSync(file->real, flags));
}

int xFileSize(sqlite3_file* f, sqlite3_int64* size)
{
    HAND_ON_THEN(xFileSize(file->real, size));
}

int xLock(sqlite3_file* f, int level)
{
    HAND_ON_THEN(xLock(file->real, level));
}

int xUnlock(sqlite3_file* f, int level)
{
    HAND_ON_THEN(xUnlock(file->real, level));
}

int xCheckReservedLock(sqlite3_file* f, int* out)
{
    GatheringFile* file = gathering(f);
    return file->real->pMethods->xCheckReservedLock(file->real, out);
}

int xFileControl(sqlite3_file* f, int op, void* argument)
{
    HAND_ON_THEN(xFileControl(file->real, op, argument));
}

int xSectorSize(sqlite3_file* f)
{
    GatheringFile* file = gathering(f);
    return file->real->pMethods->xSectorSize(file->real);
}

int xDeviceCharacteristics(sqlite3_file* f)
{
    GatheringFile* file = gathering(f);
    return file->real->pMethods->xDeviceCharacteristics(file->real);
}

int xShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out)
{
    HAND_ON_THEN(xShmMap(file->real, page, size, extend, out));
}

int xShmLock(sqlite3_file* f, int offset, int n, int flags)
{
    HAND_ON_THEN(xShmLock(file->real, offset, n, flags));
}

void xShmBarrier(sqlite3_file* f)
{
    GatheringFile* file = gathering(f);
    handOn(file);
    file->real->pMethods->xShmBarrier(file->real);
}

int xShmUnmap(sqlite3_file* f, int deleteFlag)
{
    HAND_ON_THEN(xShmUnmap(file->real, deleteFlag));
}

int xFetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out)
{
    HAND_ON_THEN(xFetch(file->real, offset, amount, out));
}

int xUnfetch(sqlite3_file* f, sqlite3_int64 offset, void* p)
{
    GatheringFile* file = gathering(f);
    return file->real->pMethods->xUnfetch(file->real, offset, p);
}

#undef HAND_ON_THEN

// The methods a file gets, as many versions as the underlying file's have.
sqlite3_io_methods methodsOfVersion(int version)
{
    sqlite3_io_methods methods{};
    methods.iVersion = version;
    methods.xClose = xClose;
    methods.xRead = xRead;
    methods.xWrite = xWrite;
    methods.xTruncate = xTruncate;
    methods.xSync = xSync;
    methods.xFileSize = xFileSize;
    methods.xLock = xLock;
    methods.xUnlock = xUnlock;
    methods.xCheckReservedLock = xCheckReservedLock;
    methods.xFileControl = xFileControl;
    methods.xSectorSize = xSectorSize;
    methods.xDeviceCharacteristics = xDeviceCharacteristics;
    if (version >= 2) {
        methods.xShmMap = xShmMap;
        methods.xShmLock = xShmLock;
        methods.xShmBarrier = xShmBarrier;
        methods.xShmUnmap = xShmUnmap;
    }
    if (version >= 3) {
        methods.xFetch = xFetch;
        methods.xUnfetch = xUnfetch;
    }
    return methods;
}

const sqlite3_io_methods methodsV1 = methodsOfVersion(1);
const sqlite3_io_methods methodsV2 = methodsOfVersion(2);
const sqlite3_io_methods methodsV3 = methodsOfVersion(3);

int xOpen(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags)
{
    GatheringFile* file = gathering(f);
    file->base.pMethods = nullptr;
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    file->gathers = (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL)) != 0;
    file->buffer = nullptr;
    file->start = 0;
    file->length = 0;
    const int rc = underlying->xOpen(underlying, name, file->real, flags, outFlags);
    if (rc != SQLITE_OK || !file->real->pMethods) {
        // A failed open may leave methods to close it with; SQLite closes it through ours.
        if (file->real->pMethods)
            file->base.pMethods = &methodsV1;
        return rc;
    }
    if (file->gathers) {
        file->buffer = new (std::nothrow) char[GatherSize];
        if (!file->buffer)
            file->gathers = false;
    }
    const int version = file->real->pMethods->iVersion;
    file->base.pMethods = version >= 3 ? &methodsV3 : version == 2 ? &methodsV2 : &methodsV1;
    return SQLITE_OK;
}

sqlite3_vfs vfs{};

} // namespace

const char* gatheringVfs()
{
    static std::once_flag registered;
    std::call_once(registered, [] {
        underlying = sqlite3_vfs_find(nullptr);
        vfs.iVersion = std::min(underlying->iVersion, 3);
        vfs.szOsFile = static_cast<int>(sizeof(GatheringFile)) + underlying->szOsFile;
        vfs.mxPathname = underlying->mxPathname;
        vfs.zName = "advrestore-gathering";
        vfs.xOpen = xOpen;
        // The rest is the underlying VFS's own.
        // A journal deleted is a transaction committed: what waits goes first.
        vfs.xDelete = [](sqlite3_vfs*, const char* name, int sync) {
            if (waiting) {
                if (const int rc = handOn(waiting); rc != SQLITE_OK)
                    return rc;
            }
            return underlying->xDelete(underlying, name, sync);
        };
        vfs.xAccess = [](sqlite3_vfs*, const char* name, int flags, int* out) {
            return underlying->xAccess(underlying, name, flags, out);
        };
        vfs.xFullPathname = [](sqlite3_vfs*, const char* name, int size, char* out) {
            return underlying->xFullPathname(underlying, name, size, out);
        };
        vfs.xDlOpen = [](sqlite3_vfs*, const char* name) { return underlying->xDlOpen(underlying, name); };
        vfs.xDlError = [](sqlite3_vfs*, int size, char* out) { underlying->xDlError(underlying, size, out); };
        vfs.xDlSym = [](sqlite3_vfs*, void* library, const char* symbol) {
            return underlying->xDlSym(underlying, library, symbol);
        };
        vfs.xDlClose = [](sqlite3_vfs*, void* library) { underlying->xDlClose(underlying, library); };
        vfs.xRandomness = [](sqlite3_vfs*, int size, char* out) {
            return underlying->xRandomness(underlying, size, out);
        };
        vfs.xSleep = [](sqlite3_vfs*, int microseconds) { return underlying->xSleep(underlying, microseconds); };
        vfs.xCurrentTime = [](sqlite3_vfs*, double* out) { return underlying->xCurrentTime(underlying, out); };
        vfs.xGetLastError = [](sqlite3_vfs*, int size, char* out) {
            return underlying->xGetLastError(underlying, size, out);
        };
        if (vfs.iVersion >= 2)
            vfs.xCurrentTimeInt64 = [](sqlite3_vfs*, sqlite3_int64* out) {
                return underlying->xCurrentTimeInt64(underlying, out);
            };
        if (vfs.iVersion >= 3) {
            vfs.xSetSystemCall = [](sqlite3_vfs*, const char* name, sqlite3_syscall_ptr call) {
                return underlying->xSetSystemCall(underlying, name, call);
            };
            vfs.xGetSystemCall = [](sqlite3_vfs*, const char* name) {
                return underlying->xGetSystemCall(underlying, name);
            };
            vfs.xNextSystemCall = [](sqlite3_vfs*, const char* name) {
                return underlying->xNextSystemCall(underlying, name);
            };
        }
        sqlite3_vfs_register(&vfs, 0);
    });
    return vfs.zName;
}

} // namespace advrestore::sqlite
