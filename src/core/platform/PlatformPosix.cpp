// The system calls of POSIX systems (Linux first) behind Platform.h; compiled there only, so that a
// build of every source stays whole.
#include "Platform.h"

#ifndef Q_OS_WIN
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace advrestore::platform {

namespace {

QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

QString systemMessage(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Opens an existing file for reading, never through a link and never waiting on a pipe or a
// device planted under its name; anything but a regular file is refused.
Opened openRegular(const QByteArray& native, int& fd, QString& why)
{
    fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        const int code = errno;
        why = code == ELOOP ? QCoreApplication::translate("Store", "it is a symbolic link") : systemMessage(code);
        return code == ELOOP ? Opened::NotARegularFile : Opened::Failed;
    }
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        why = QCoreApplication::translate("Store", "it is not a regular file");
        ::close(fd);
        fd = -1;
        return Opened::NotARegularFile;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return Opened::Yes;
}

// Flushes a file or folder by name to the disk.
bool syncPath(const QString& path, int flags)
{
    const int fd = ::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC | flags);
    if (fd < 0)
        return false;
    const bool done = ::fsync(fd) == 0;
    // The reason of a failure is the flush's, for whoever reports it.
    const int code = errno;
    ::close(fd);
    errno = code;
    return done;
}

} // namespace

bool syncFile(const QString& path)
{
    return syncPath(path, 0);
}

bool syncOpenFile(QFileDevice& file)
{
    return file.handle() >= 0 && ::fsync(file.handle()) == 0;
}

void startWriteback(int handle, qint64 offset, qint64 length)
{
#ifdef Q_OS_LINUX
    ::sync_file_range(handle, offset, length, SYNC_FILE_RANGE_WRITE);
#else
    Q_UNUSED(handle);
    Q_UNUSED(offset);
    Q_UNUSED(length);
#endif
}

bool syncFolder(const QString& folder)
{
    return syncPath(folder, O_DIRECTORY);
}

QString replaceFile(const QString& from, const QString& to)
{
    if (::rename(nativePath(from).constData(), nativePath(to).constData()) != 0)
        return systemMessage(errno);
    return {};
}

bool copyFileIdentity(const QString& source, const QString& target)
{
    struct stat info
    {
    };
    if (::stat(nativePath(source).constData(), &info) != 0)
        return false;
    // On the file itself, opened without following a link that may have taken its name since it
    // was made: the rights go to the file this process made, or to none.
    const int fd = ::open(nativePath(target).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    // The owner first: a change of owner may clear the set-id bits that chmod then restores.
    if (::fchown(fd, info.st_uid, info.st_gid) != 0) {
        // Not allowed to give the file away: at least its group, where the process belongs to it.
        [[maybe_unused]] const int groupOnly = ::fchown(fd, static_cast<uid_t>(-1), info.st_gid);
    }
    const bool set = ::fchmod(fd, info.st_mode & 07777) == 0;
    ::close(fd);
    return set;
}

bool hasHoles(QFile& file)
{
#ifdef SEEK_HOLE
    const int fd = file.handle();
    const off_t size = static_cast<off_t>(file.size());
    const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
    // Put back where Qt expects the file to stand.
    ::lseek(fd, static_cast<off_t>(file.pos()), SEEK_SET);
    return hole >= 0 && hole < size;
#else
    Q_UNUSED(file);
    return false;
#endif
}

bool keptLikeParent(const QString& folder, const QString& parent, QString& why)
{
    struct stat kept
    {
    };
    struct stat outer
    {
    };
    if (::lstat(nativePath(folder).constData(), &kept) != 0 || ::stat(nativePath(parent).constData(), &outer) != 0) {
        why = lastSystemError();
        return false;
    }
    if (!S_ISDIR(kept.st_mode)) {
        why = QCoreApplication::translate("Store", "it is no folder");
        return false;
    }
    if (kept.st_uid != ::geteuid() && kept.st_uid != outer.st_uid && kept.st_gid != outer.st_gid) {
        why = QCoreApplication::translate("Store", "it belongs to user %1 and group %2, neither of them the folder's")
                  .arg(kept.st_uid)
                  .arg(kept.st_gid);
        return false;
    }
    if ((kept.st_mode & S_IWOTH) && !(outer.st_mode & S_IWOTH)) {
        why = QCoreApplication::translate("Store", "anyone may write it, though not the folder");
        return false;
    }
    if ((kept.st_mode & S_IWGRP) && kept.st_gid != outer.st_gid && !(outer.st_mode & S_IWOTH)) {
        why = QCoreApplication::translate("Store", "group %1 may write it, which is not the folder's").arg(kept.st_gid);
        return false;
    }
    return true;
}

bool mayWrite(const QString& path)
{
    const QByteArray native = nativePath(path);
    if (::access(native.constData(), W_OK) == 0)
        return true;
    if (errno != ENOENT)
        return false;
    return ::access(nativePath(QFileInfo(path).absolutePath()).constData(), W_OK | X_OK) == 0;
}

bool heldOpen(const QString&)
{
    // A file open elsewhere is replaced all the same; the holder keeps the old one.
    return false;
}

bool sharingRefused(const QString&, bool)
{
    return false;
}

FileHold::~FileHold()
{
    release();
}

FileHold::Result FileHold::againstWriters(const QString&)
{
    return Result::Held;
}

FileHold::Result FileHold::alone(const QString& path)
{
    release();
    const int fd = ::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Result::Failed;
    m_handle = fd;
    return Result::Held;
}

void FileHold::letReplace()
{
    // An open file is replaced all the same; its data is freed when it is released.
}

void FileHold::release()
{
    if (m_handle == -1)
        return;
    ::close(static_cast<int>(m_handle));
    m_handle = -1;
}

Opened openRegularFile(QFile& file, QString& why)
{
    int fd = -1;
    if (const Opened opened = openRegular(nativePath(file.fileName()), fd, why); opened != Opened::Yes)
        return opened;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        why = file.errorString();
        ::close(fd);
        return Opened::Failed;
    }
    return Opened::Yes;
}

FileStamp fileStamp(const QString& path)
{
    struct stat info
    {
    };
    if (::stat(nativePath(path).constData(), &info) != 0)
        return {};
    const auto nanoseconds = [](const timespec& time) {
        return static_cast<qint64>(time.tv_sec) * 1000000000 + static_cast<qint64>(time.tv_nsec);
    };
    return {static_cast<qint64>(info.st_size), nanoseconds(info.st_mtim), nanoseconds(info.st_ctim),
            static_cast<quint64>(info.st_ino)};
}

int hardLinkCount(const QString& path)
{
    struct stat info
    {
    };
    return ::stat(nativePath(path).constData(), &info) == 0 ? static_cast<int>(info.st_nlink) : 0;
}

QString lastSystemError()
{
    return systemMessage(errno);
}

bool lastErrorIsDiskFull()
{
    return errno == ENOSPC || errno == EDQUOT;
}

bool lastErrorIsDenied()
{
    return errno == EACCES || errno == EPERM || errno == EROFS;
}

bool isTerminal(std::FILE* stream)
{
    return ::isatty(::fileno(stream)) != 0;
}

void useUtf8Console()
{
    // Terminals here take UTF-8 as it comes.
}

void setBinaryMode(std::FILE*)
{
    // No text mode to leave.
}

LockFileState lockFileState(const QString& path)
{
    // A program that holds a lock file locks ranges of it (the database engine does, and Samba and
    // wine pass the locks of Windows programs on as these). Nothing tells a holder on another
    // machine that locks nothing here from a file left behind.
    const int fd = ::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return LockFileState::Unknown;
    struct flock range
    {
    };
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
#ifdef F_OFD_GETLK
    const int asked = ::fcntl(fd, F_OFD_GETLK, &range);
#else
    const int asked = ::fcntl(fd, F_GETLK, &range);
#endif
    // A whole-file lock of the flock() kind, as programs native here take, counts alike.
    const bool flocked = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return (asked == 0 && range.l_type != F_UNLCK) || flocked ? LockFileState::Held : LockFileState::Unknown;
}

FileLock::~FileLock()
{
    unlock();
}

bool FileLock::tryLock(const QString& path, bool create, bool exclusive)
{
    unlock();
    m_error.clear();
    // Opened for reading: a lock of the whole file needs no more, so every user who may read the
    // folder's lock file can take it, whoever made it. Never through a link: a link planted under
    // the lock file's name must not make us create or open a file elsewhere.
    const QByteArray native = nativePath(path);
    int fd = create ? ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_CREAT | O_EXCL, 0644) : -1;
    if (fd >= 0) {
        // Readable by everyone whatever the umask, so that the folder's other users can lock it.
        [[maybe_unused]] const int chmodded = ::fchmod(fd, 0644);
    } else if (const Opened opened = openRegular(native, fd, m_error); opened != Opened::Yes) {
        if (opened == Opened::NotARegularFile)
            m_error += QStringLiteral("; remove it");
        return false;
    }
    if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        const int code = errno;
        if (code != EWOULDBLOCK && code != EAGAIN)
            m_error = systemMessage(code);
        ::close(fd);
        return false;
    }
    m_handle = fd;
    return true;
}

void FileLock::unlock()
{
    if (m_handle == InvalidHandle)
        return;
    // Closing the descriptor releases its lock.
    ::close(static_cast<int>(m_handle));
    m_handle = InvalidHandle;
}

} // namespace advrestore::platform

#endif
