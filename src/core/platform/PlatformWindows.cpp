// The system calls of Windows behind Platform.h; compiled there only, so that a build of every
// source stays whole.
#include "Platform.h"

#ifdef Q_OS_WIN
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace advrestore::platform {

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
        why = QCoreApplication::translate("Store", "it is not a regular file");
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
    const HANDLE file =
        CreateFileW(nativePath(path).c_str(), GENERIC_READ, ShareAll, nullptr, create ? OPEN_ALWAYS : OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        m_error = systemMessage(GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        m_error = QCoreApplication::translate("Store", "it is a link or not a regular file; remove it");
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

} // namespace advrestore::platform

#endif
