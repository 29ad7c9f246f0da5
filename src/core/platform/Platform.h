#pragma once

#include <QByteArray>
#include <QFile>
#include <QFileDevice>
#include <QString>

#include <cstdio>
#include <optional>

/// What Qt does not offer and the operating system does: making files and renames reach the
/// disk, replacing a file, byte-range locks, the owner of a file, telling a terminal from a pipe.
/// The only place that includes a POSIX or Windows header.
namespace advrestore::platform {

/// Writes a closed file's data to the disk. False when the system refuses.
bool syncFile(const QString& path);

/// Whether a file that a process holds open can be removed by another (POSIX); on Windows it
/// cannot, so a file others may need to remove is not held open between steps there.
#ifdef Q_OS_WIN
constexpr bool OpenFilesCanBeRemoved = false;
#else
constexpr bool OpenFilesCanBeRemoved = true;
#endif

/// Writes an open file's data to the disk, through the handle it is open by (Windows: by its
/// name). False when the system refuses.
bool syncOpenFile(QFileDevice& file);

/// Starts writing a stretch of an open file (by its QFileDevice::handle()) to the disk without
/// waiting for it, so that a later syncFile() finds little left to do. Does nothing where the
/// system offers no such thing.
void startWriteback(int handle, qint64 offset, qint64 length);

/// Makes the renames and deletions in a folder durable. On Windows a rename is made durable by
/// replaceFile() itself, so this does nothing there. False when the system reports a failure.
bool syncFolder(const QString& folder);

/// Moves `from` over `to`, atomically replacing it. On Windows the rename is durable when this
/// returns; elsewhere syncFolder() makes it so, once for several renames. Gives an empty text on
/// success, otherwise the system's reason.
QString replaceFile(const QString& from, const QString& to);

/// Gives `target` the permission bits of `source`, and its owner and group where the process may
/// set them. False when the permission bits could not be set.
bool copyFileIdentity(const QString& source, const QString& target);

/// Whether a folder found inside `parent` lets in no one whom `parent` keeps out: on POSIX, it
/// belongs to this user, to the parent's owner or to the parent's group, and others may write it
/// only where they may write the parent. Otherwise `why` says what is wrong. Windows folders
/// inherit their rights: true there.
bool keptLikeParent(const QString& folder, const QString& parent, QString& why);

/// Whether the process may write the file (for a missing file: create it in its folder).
bool mayWrite(const QString& path);

/// Whether another program holds the file open so that it cannot be replaced (Windows: open at
/// all, whatever it shares). Always false where an open file can be replaced.
bool heldOpen(const QString& path);

/// Whether opening the file (for writing too, when `write` is set), sharing everything, is refused
/// because another program holds it open without sharing that (Windows). Always false elsewhere.
bool sharingRefused(const QString& path, bool write);

/// Keeps other programs from changing a table file while this object holds it (Windows: a handle
/// that shares reading only, or nothing). Where an open file does not keep others out (POSIX),
/// holding succeeds and keeps nothing out: there a change is found by the file's content.
class FileHold
{
public:
    enum class Result { Held, InUse, Failed };
    FileHold() = default;
    ~FileHold();
    FileHold(const FileHold&) = delete;
    FileHold& operator=(const FileHold&) = delete;

    /// Holds the file so that others may read it but not write, replace or delete it. InUse when
    /// another program has it open for writing or without sharing reading.
    Result againstWriters(const QString& path);
    /// Holds the file so that no other program may open it at all. InUse while another program has
    /// it open in any way. Elsewhere it keeps the file open, so that replacing it costs no time for
    /// freeing its data.
    Result alone(const QString& path);
    /// Lets the held file be replaced: Windows replaces no file that is open.
    void letReplace();
    void release();

private:
    Result open(const QString& path, bool alone);
    long long m_handle = -1;
};

/// What the system says of a file without reading it, to the finest time it keeps (nanoseconds
/// here, 100 ns on Windows): a write changes it. On POSIX the change time moves with every write
/// and no program can set it back, so two equal stamps mean no write came in between.
struct FileStamp
{
    qint64 size = -1; ///< -1: no such file
    qint64 modified = 0;
    qint64 changed = 0;
    quint64 file = 0; ///< the file's number on its device, where the system tells it
    bool operator==(const FileStamp&) const = default;
};

/// The stamp of a file as it is now; a missing file has the stamp of a missing file.
FileStamp fileStamp(const QString& path);

/// What came of opening a file that another user may have planted.
enum class Opened {
    Yes,
    NotARegularFile, ///< a link, a pipe, a device or a folder stands under the name
    Failed,          ///< the system refused for another reason
};

/// Opens a file for reading only when it is a regular file, never through a link and never waiting
/// (a FIFO or a device planted under its name would block or never end). Otherwise the reason is
/// in `why`.
Opened openRegularFile(QFile& file, QString& why);

/// Whether the open file has holes (parts never written, which read as zeros): a file written
/// from its beginning to its end has none. False where the system cannot tell.
bool hasHoles(QFile& file);

/// How many names (hard links) the file has; 0 when that cannot be told.
int hardLinkCount(const QString& path);

/// The system's reason for the last failed call of this thread, for a person.
QString lastSystemError();

/// Whether the last failed call of this thread failed because its disk is full.
bool lastErrorIsDiskFull();

/// Whether the last failed call of this thread was refused for want of a right: no permission, or
/// a read-only file or disk.
bool lastErrorIsDenied();

/// Whether the stream is an interactive terminal (not a pipe or a file).
bool isTerminal(std::FILE* stream);

/// Makes the program's UTF-8 output show as such in a terminal (on Windows, a console shows its
/// own code page otherwise); restored when the program ends.
void useUtf8Console();

/// Writes the stream's bytes as they are (on Windows, no "\r" added before each "\n").
void setBinaryMode(std::FILE* stream);

#ifdef Q_OS_WIN
/// Whether the system has tables for the code page.
bool codePageKnown(int codePage);
/// Text of a Windows code page, by the system's own tables.
QString decodeCodePage(int codePage, QByteArrayView bytes);
/// Text in a Windows code page; nothing when a character has no byte there.
std::optional<QByteArray> encodeCodePage(int codePage, QStringView text);
#endif

/// What can be told of a lock file that another program keeps.
enum class LockFileState {
    Held,       ///< a running program holds it open or locked
    LeftBehind, ///< nobody holds it: a program that ended left it
    Unknown,    ///< the system cannot tell (for example, a holder on another machine)
};

/// Looks at a lock file of another program without disturbing it.
LockFileState lockFileState(const QString& path);

/// A lock on a whole file, held by this object (not merely by the process: two objects
/// of one process exclude each other too) and released by the system when the process ends.
class FileLock
{
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    /// Opens the file (creating it when `create` is set) and tries to lock it without waiting,
    /// alone or, when not `exclusive`, beside other shared holders. A file that is a link or not a
    /// regular file is refused. Gives false when another holder has it or the file cannot be
    /// opened; error() says which.
    bool tryLock(const QString& path, bool create, bool exclusive = true);
    void unlock();
    bool locked() const { return m_handle != InvalidHandle; }
    /// Empty after a refusal because the file is held; the system's reason otherwise.
    const QString& error() const { return m_error; }

private:
    static constexpr long long InvalidHandle = -1;
    long long m_handle = InvalidHandle;
    QString m_error;
};

} // namespace advrestore::platform
