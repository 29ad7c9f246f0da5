#include "Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace advrestore::platform {

#ifdef Q_OS_WIN

namespace {

std::wstring nativePath(const QString& path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()).toStdWString();
}

QString systemMessage(DWORD code)
{
    wchar_t* buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    QString text = length ? QString::fromWCharArray(buffer, static_cast<int>(length)).trimmed()
                          : QStringLiteral("system error %1").arg(code);
    LocalFree(buffer);
    return text;
}

HANDLE openShared(const QString& path, DWORD access, DWORD share, DWORD disposition)
{
    return CreateFileW(nativePath(path).c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

} // namespace

bool syncFile(const QString& path)
{
    const HANDLE file = openShared(path, GENERIC_WRITE, ShareAll, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool done = FlushFileBuffers(file) != 0;
    CloseHandle(file);
    return done;
}

bool syncOpenFile(QFileDevice& file)
{
    return syncFile(file.fileName());
}

void startWriteback(int, qint64, qint64)
{
    // FlushFileBuffers() waits; Windows writes the cache out by itself meanwhile.
}

bool syncFolder(const QString&)
{
    // MOVEFILE_WRITE_THROUGH has made each rename durable; a folder cannot be flushed here.
    return true;
}

QString replaceFile(const QString& from, const QString& to)
{
    if (MoveFileExW(nativePath(from).c_str(), nativePath(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return {};
    return systemMessage(GetLastError());
}

bool copyFileIdentity(const QString& source, const QString& target)
{
    // The new file takes the folder's inherited access rights; only the read-only flag is copied.
    return QFile::setPermissions(target, QFile::permissions(source));
}

bool keptLikeParent(const QString&, const QString&, QString&)
{
    return true;
}

bool hasHoles(QFile&)
{
    return false;
}

bool mayWrite(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return mayWrite(info.absolutePath());
    // The read-only flag of a file refuses writing whatever the access rights say.
    const DWORD attributes = GetFileAttributesW(nativePath(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        (attributes & FILE_ATTRIBUTE_READONLY))
        return false;
    // A folder is opened as itself, asking for the right to add a file to it.
    const HANDLE file = info.isDir() ? CreateFileW(nativePath(path).c_str(), FILE_ADD_FILE, ShareAll, nullptr,
                                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                                     : openShared(path, GENERIC_WRITE, ShareAll, OPEN_EXISTING);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return true;
    }
    // Held open by another program without sharing is no answer about the right to write.
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

bool heldOpen(const QString& path)
{
    // A file open anywhere, whatever it shares, refuses to be replaced; an open that shares
    // nothing is refused exactly while some other handle is open.
    const HANDLE file = openShared(path, GENERIC_READ, 0, OPEN_EXISTING);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

bool sharingRefused(const QString& path, bool write)
{
    const HANDLE file = openShared(path, GENERIC_READ | (write ? GENERIC_WRITE : 0), ShareAll, OPEN_EXISTING);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

FileHold::~FileHold()
{
    release();
}

FileHold::Result FileHold::againstWriters(const QString& path)
{
    return open(path, false);
}

FileHold::Result FileHold::alone(const QString& path)
{
    return open(path, true);
}

FileHold::Result FileHold::open(const QString& path, bool alone)
{
    release();
    const HANDLE file = openShared(path, GENERIC_READ, alone ? 0 : FILE_SHARE_READ, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_SHARING_VIOLATION ? Result::InUse : Result::Failed;
    m_handle = reinterpret_cast<intptr_t>(file);
    return Result::Held;
}

void FileHold::letReplace()
{
    release();
}

void FileHold::release()
{
    if (m_handle == -1)
        return;
    CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(m_handle)));
    m_handle = -1;
}

Opened openRegularFile(QFile& file, QString& why)
{
    // A link's target is what Windows opens; pipes and devices have no name in a folder here.
    if (!QFileInfo(file.fileName()).isFile()) {
        why = QStringLiteral("it is not a regular file");
        return Opened::NotARegularFile;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        why = file.errorString();
        return Opened::Failed;
    }
    return Opened::Yes;
}

FileStamp fileStamp(const QString& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(nativePath(path).c_str(), GetFileExInfoStandard, &data))
        return {};
    const auto wide = [](DWORD high, DWORD low) { return static_cast<qint64>((quint64{high} << 32) | low); };
    // Windows keeps no change time that this call gives; the run holds its tables against writers
    // from their reading to the swap, so none can come in.
    return {wide(data.nFileSizeHigh, data.nFileSizeLow),
            wide(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime), 0, 0};
}

int hardLinkCount(const QString& path)
{
    const HANDLE file = CreateFileW(nativePath(path).c_str(), FILE_READ_ATTRIBUTES, ShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    return known ? static_cast<int>(info.nNumberOfLinks) : 0;
}

QString lastSystemError()
{
    const DWORD code = GetLastError();
    if (code != 0)
        return systemMessage(code);
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool lastErrorIsDiskFull()
{
    const DWORD code = GetLastError();
    return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL || errno == ENOSPC;
}

bool lastErrorIsDenied()
{
    const DWORD code = GetLastError();
    return code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT || errno == EACCES || errno == EROFS;
}

bool isTerminal(std::FILE* stream)
{
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

namespace {
UINT g_consoleCodePage = 0;
void restoreConsoleCodePage()
{
    if (g_consoleCodePage)
        SetConsoleOutputCP(g_consoleCodePage);
}
} // namespace

void useUtf8Console()
{
    if (g_consoleCodePage || !(isTerminal(stdout) || isTerminal(stderr)))
        return;
    g_consoleCodePage = GetConsoleOutputCP();
    if (g_consoleCodePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
        std::atexit(restoreConsoleCodePage);
    else
        g_consoleCodePage = 0;
}

void setBinaryMode(std::FILE* stream)
{
    std::fflush(stream);
    _setmode(_fileno(stream), _O_BINARY);
}

bool codePageKnown(int codePage)
{
    return codePage > 0 && codePage < 65000 && IsValidCodePage(static_cast<UINT>(codePage));
}

QString decodeCodePage(int codePage, QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return {};
    const int length = static_cast<int>(bytes.size());
    const int wide = MultiByteToWideChar(static_cast<UINT>(codePage), 0, bytes.data(), length, nullptr, 0);
    std::wstring text(static_cast<std::size_t>(wide), L'\0');
    MultiByteToWideChar(static_cast<UINT>(codePage), 0, bytes.data(), length, text.data(), wide);
    return QString::fromStdWString(text);
}

std::optional<QByteArray> encodeCodePage(int codePage, QStringView text)
{
    if (text.isEmpty())
        return QByteArray();
    const std::wstring wide = text.toString().toStdWString();
    const int length = static_cast<int>(wide.size());
    BOOL lost = FALSE;
    const int size = WideCharToMultiByte(static_cast<UINT>(codePage), WC_NO_BEST_FIT_CHARS, wide.data(), length,
                                         nullptr, 0, nullptr, &lost);
    QByteArray bytes(size, '\0');
    WideCharToMultiByte(static_cast<UINT>(codePage), WC_NO_BEST_FIT_CHARS, wide.data(), length, bytes.data(), size,
                        nullptr, &lost);
    if (lost || size == 0)
        return std::nullopt;
    return bytes;
}

LockFileState lockFileState(const QString& path)
{
    // Programs that use a lock file keep it open; nobody holds one that opens without sharing.
    const HANDLE file = openShared(path, GENERIC_READ, 0, OPEN_EXISTING);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return LockFileState::LeftBehind;
    }
    const DWORD code = GetLastError();
    return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ? LockFileState::Held
                                                                           : LockFileState::Unknown;
}

FileLock::~FileLock()
{
    unlock();
}

bool FileLock::tryLock(const QString& path, bool create, bool exclusive)
{
    unlock();
    m_error.clear();
    // Read access is enough to lock, so every user who may read the lock file can take it; a
    // link or a junction under its name is opened as itself and refused.
    const HANDLE file = CreateFileW(nativePath(path).c_str(), GENERIC_READ, ShareAll, nullptr,
                                    create ? OPEN_ALWAYS : OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        m_error = systemMessage(GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        m_error = QStringLiteral("it is a link or not a regular file; remove it");
        CloseHandle(file);
        return false;
    }
    OVERLAPPED whole{};
    if (!LockFileEx(file, (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                    &whole)) {
        const DWORD code = GetLastError();
        if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING)
            m_error = systemMessage(code);
        CloseHandle(file);
        return false;
    }
    m_handle = reinterpret_cast<intptr_t>(file);
    return true;
}

void FileLock::unlock()
{
    if (m_handle == InvalidHandle)
        return;
    // Closing the handle releases its locks.
    CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(m_handle)));
    m_handle = InvalidHandle;
}

#else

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
        why = code == ELOOP ? QStringLiteral("it is a symbolic link") : systemMessage(code);
        return code == ELOOP ? Opened::NotARegularFile : Opened::Failed;
    }
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        why = QStringLiteral("it is not a regular file");
        ::close(fd);
        fd = -1;
        return Opened::NotARegularFile;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return Opened::Yes;
}

} // namespace

bool syncFile(const QString& path)
{
    const int fd = ::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool done = ::fsync(fd) == 0;
    // The reason of a failure is the flush's, for whoever reports it.
    const int code = errno;
    ::close(fd);
    errno = code;
    return done;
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
    const int fd = ::open(nativePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool done = ::fsync(fd) == 0;
    const int code = errno;
    ::close(fd);
    errno = code;
    return done;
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
        why = QStringLiteral("it is no folder");
        return false;
    }
    if (kept.st_uid != ::geteuid() && kept.st_uid != outer.st_uid && kept.st_gid != outer.st_gid) {
        why = QStringLiteral("it belongs to user %1 and group %2, neither of them the folder's").arg(kept.st_uid).arg(
            kept.st_gid);
        return false;
    }
    if ((kept.st_mode & S_IWOTH) && !(outer.st_mode & S_IWOTH)) {
        why = QStringLiteral("anyone may write it, though not the folder");
        return false;
    }
    if ((kept.st_mode & S_IWGRP) && kept.st_gid != outer.st_gid && !(outer.st_mode & S_IWOTH)) {
        why = QStringLiteral("group %1 may write it, which is not the folder's").arg(kept.st_gid);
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

#endif

} // namespace advrestore::platform
