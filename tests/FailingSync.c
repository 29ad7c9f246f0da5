/* Preloaded into a program under test: flushes of a folder (fsync or fdatasync of a directory) fail
 * with EIO from the Nth on (ADVRESTORE_FAIL_FOLDER_SYNC_FROM, 1 when unset), as on a disk that stops
 * answering, while files flush as usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

static int failsNow(int fd)
{
    static int seen;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode))
        return 0;
    const char* from = getenv("ADVRESTORE_FAIL_FOLDER_SYNC_FROM");
    return ++seen >= (from ? atoi(from) : 1);
}

int fsync(int fd)
{
    static int (*real)(int);
    if (!real)
        *(void**)&real = dlsym(RTLD_NEXT, "fsync");
    if (failsNow(fd)) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

int fdatasync(int fd)
{
    static int (*real)(int);
    if (!real)
        *(void**)&real = dlsym(RTLD_NEXT, "fdatasync");
    if (failsNow(fd)) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}
