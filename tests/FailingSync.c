/* Preloaded into a program under test to fail the disk's work as a failing disk would:
 * - flushes of a folder (fsync or fdatasync of a directory) fail with EIO from the Nth on
 *   (ADVRESTORE_FAIL_FOLDER_SYNC_FROM, 1 when unset), while files flush as usual, unless one of
 *   the variables below is set;
 * - with ADVRESTORE_FAIL_FILE_SYNC set, flushes of the files whose path contains it fail with EIO
 *   instead, and folders flush as usual;
 * - with ADVRESTORE_FAIL_UNLINK set, removing a file whose path contains it fails with EACCES. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int failsNow(int fd)
{
    static int seen;
    const char* file = getenv("ADVRESTORE_FAIL_FILE_SYNC");
    if (file) {
        char link[64];
        char path[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t size = readlink(link, path, sizeof path - 1);
        if (size <= 0)
            return 0;
        path[size] = '\0';
        return strstr(path, file) != NULL;
    }
    struct stat info;
    if (getenv("ADVRESTORE_FAIL_UNLINK") || fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode))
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

int unlink(const char* path)
{
    static int (*real)(const char*);
    if (!real)
        *(void**)&real = dlsym(RTLD_NEXT, "unlink");
    const char* failing = getenv("ADVRESTORE_FAIL_UNLINK");
    if (failing && strstr(path, failing)) {
        errno = EACCES;
        return -1;
    }
    return real(path);
}
