#include "SwapJournal.h"

#include "platform/Platform.h"
#include "store/StoreError.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QThread>
#include <QtEndian>

#include <algorithm>

namespace advrestore {

namespace {

// The journal: a magic line, then records of a kind byte, a payload length, the payload and a
// SHA-256 of all three. A torn record fails its hash and counts as never written. The prepare
// record ('P') lists the files; the commit record ('C') carries the prepare record's hash, then
// for each file what the old and the new one hold (a journal of an earlier version has no more).
// Paths are length-prefixed, so any folder name survives.
const QByteArray Magic = QByteArrayLiteral("advrestore swap list 1\n");
constexpr int HashSize = 32;
constexpr const char* TempMark = ".advrestore-";
constexpr const char* TempSuffix = ".tmp";

QByteArray hashOf(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

void appendLe32(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

QByteArray record(char kind, const QByteArray& payload)
{
    QByteArray out(1, kind);
    appendLe32(out, static_cast<quint32>(payload.size()));
    out += payload;
    out += hashOf(out);
    return out;
}

// Reads one record at `at`; an empty result when it is torn or damaged.
QByteArray readRecord(const QByteArray& bytes, qsizetype& at, char kind)
{
    if (at + 5 > bytes.size() || bytes[at] != kind)
        return {};
    const quint32 length = qFromLittleEndian<quint32>(bytes.constData() + at + 1);
    if (length > static_cast<quint64>(bytes.size() - at - 5 - HashSize))
        return {};
    const QByteArray whole = bytes.mid(at, 5 + length);
    if (hashOf(whole) != bytes.mid(at + 5 + length, HashSize))
        return {};
    at += 5 + length + HashSize;
    return whole;
}

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// A temporary file of ours beside its target: nothing else is ever removed or moved.
bool isOurTemp(const SwapJournal::Entry& entry)
{
    const QFileInfo target(entry.target);
    const QFileInfo temp(entry.temp);
    return target.isAbsolute() && temp.isAbsolute() && target.absolutePath() == temp.absolutePath() &&
           temp.fileName().startsWith(target.fileName() + QLatin1String(TempMark)) &&
           temp.fileName().endsWith(QLatin1String(TempSuffix));
}

bool syncFolders(const std::vector<SwapJournal::Entry>& entries)
{
    QSet<QString> folders;
    for (const auto& entry : entries)
        folders.insert(QFileInfo(entry.target).absolutePath());
    bool done = true;
    for (const QString& folder : folders)
        done = platform::syncFolder(folder) && done;
    return done;
}

} // namespace

SwapJournal::SwapJournal(const QString& folder)
    : m_folder(QFileInfo(folder).absoluteFilePath()), m_path(QDir(m_folder).filePath(QString::fromLatin1(FileName)))
{
}

SwapJournal::~SwapJournal()
{
    if (!m_finished)
        discard();
}

QString SwapJournal::tempNameFor(const QString& target)
{
    const QFileInfo info(target);
    return info.dir().filePath(info.fileName() + QLatin1String(TempMark) +
                               QString::number(QCoreApplication::applicationPid()) + u'-' +
                               QString::number(QRandomGenerator::system()->generate(), 16).rightJustified(8, u'0') +
                               QLatin1String(TempSuffix));
}

bool SwapJournal::pending(const QString& folder)
{
    return QFileInfo::exists(QDir(folder).filePath(QString::fromLatin1(FileName)));
}

void SwapJournal::prepare(std::vector<Entry> entries)
{
    m_entries = std::move(entries);
    m_file.setFileName(m_path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        if (QFileInfo::exists(m_path))
            throw StoreError(StoreError::Kind::InUse,
                             QCoreApplication::translate(
                                 "Store", "%1 holds the swap list of another change; open the tables for a run "
                                          "to complete it")
                                 .arg(shown(m_folder)));
        throw writeFailure(m_path, &m_file);
    }
    QByteArray payload;
    appendLe32(payload, static_cast<quint32>(m_entries.size()));
    for (const Entry& entry : m_entries) {
        for (const QString& path : {entry.target, entry.temp}) {
            const QByteArray bytes = path.toUtf8();
            appendLe32(payload, static_cast<quint32>(bytes.size()));
            payload += bytes;
        }
    }
    m_prepareRecord = record('P', payload);
    const QByteArray bytes = Magic + m_prepareRecord;
    const bool written = m_file.write(bytes) == bytes.size() && m_file.flush() && platform::syncFile(m_path);
    if (!written) {
        const StoreError error = writeFailure(m_path, &m_file);
        m_file.close();
        QFile::remove(m_path);
        throw error;
    }
    // Kept open until the change ends where the system lets others remove it all the same: the
    // commit record goes into this very file, never into whatever another user may have put under
    // its name since. Windows removes no open file, and there another process completes a journal
    // that this one left, should it stop without ending; links that any user may plant are POSIX.
    if (!platform::OpenFilesCanBeRemoved)
        m_file.close();
    // The journal must be found after a crash before any file it names is moved.
    if (!platform::syncFolder(m_folder)) {
        const StoreError error = writeFailure(m_path);
        m_file.close();
        QFile::remove(m_path);
        throw error;
    }
    m_preparedSize = bytes.size();
}

void SwapJournal::commit(const std::vector<Entry>& entries)
{
    QByteArray payload = hashOf(m_prepareRecord);
    for (const Entry& entry : entries) {
        entry.before.appendTo(payload);
        entry.after.appendTo(payload);
    }
    m_entries = entries;
    const QByteArray bytes = record('C', payload);
    const bool written = (m_file.isOpen() || m_file.open(QIODevice::WriteOnly | QIODevice::Append)) &&
                         m_file.write(bytes) == bytes.size() && m_file.flush() && platform::syncOpenFile(m_file);
    if (!written)
        throw writeFailure(m_path, &m_file);
    if (!platform::OpenFilesCanBeRemoved)
        m_file.close();
    m_committed = true;
}

void SwapJournal::withdraw() noexcept
{
    m_committed = false;
    discard();
}

QString SwapJournal::complete()
{
    m_finished = true;
    m_file.close();
    try {
        if (completeEntries(m_path, m_entries))
            return {};
    } catch (const StoreError& error) {
        // Past the commit point the change stands: the next opening of the tables completes it.
        return error.message();
    }
    if (QFileInfo::exists(m_path))
        return QCoreApplication::translate(
                   "Store", "The run was committed, but its swap list %1 could not be removed (%2); it is "
                            "removed when the tables are next opened")
            .arg(shown(m_path), platform::lastSystemError());
    return notDurableWarning(m_folder, platform::lastSystemError());
}

void SwapJournal::discard() noexcept
{
    if (m_finished || m_committed || m_preparedSize == 0)
        return;
    m_finished = true;
    // A commit record that may have reached the file in part goes first, so that a crash from
    // here on finds an uncommitted journal.
    if (m_file.isOpen()) {
        if (m_file.resize(m_preparedSize))
            platform::syncOpenFile(m_file);
        m_file.close();
    } else if (QFile::resize(m_path, m_preparedSize)) {
        platform::syncFile(m_path);
    }
    discardEntries(m_path, m_entries);
}

SwapJournal::Contents SwapJournal::read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw cannotReadError(path, file.errorString());
    const QByteArray bytes = file.readAll();
    if (!bytes.startsWith(Magic) && !Magic.startsWith(bytes))
        throw StoreError(
            StoreError::Kind::Damaged,
            QCoreApplication::translate("Store", "%1 is not a swap list of this program; move it out of the folder")
                .arg(shown(path)));
    Contents contents;
    qsizetype at = Magic.size();
    const QByteArray prepare = readRecord(bytes, at, 'P');
    if (prepare.isEmpty())
        return contents;
    const QByteArray commit = readRecord(bytes, at, 'C');
    contents.committed = commit.size() >= 5 + HashSize && commit.mid(5, HashSize) == hashOf(prepare + hashOf(prepare));
    contents.prepared = true;

    const QByteArray payload = prepare.mid(5);
    qsizetype p = 0;
    const auto take = [&]() -> std::optional<QString> {
        if (p + 4 > payload.size())
            return std::nullopt;
        const quint32 length = qFromLittleEndian<quint32>(payload.constData() + p);
        if (length > static_cast<quint64>(payload.size() - p - 4))
            return std::nullopt;
        const QString text = QString::fromUtf8(payload.mid(p + 4, length));
        p += 4 + length;
        return text;
    };
    const quint32 count = payload.size() >= 4 ? qFromLittleEndian<quint32>(payload.constData()) : 0;
    p = 4;
    for (quint32 i = 0; i < count; ++i) {
        const auto target = take();
        const auto temp = take();
        if (!target || !temp || !isOurTemp({*target, *temp, {}, {}}))
            throw StoreError(
                StoreError::Kind::Damaged,
                QCoreApplication::translate("Store", "%1 is damaged; move it out of the folder").arg(shown(path)));
        contents.entries.push_back({*target, *temp, {}, {}});
    }
    if (contents.committed && commit.size() > 5 + HashSize) {
        const QByteArray identities = commit.mid(5 + HashSize);
        qsizetype i = 0;
        for (Entry& entry : contents.entries)
            if (!FileIdentity::readFrom(identities, i, entry.before) ||
                !FileIdentity::readFrom(identities, i, entry.after))
                throw StoreError(
                    StoreError::Kind::Damaged,
                    QCoreApplication::translate("Store", "%1 is damaged; move it out of the folder").arg(shown(path)));
        contents.identities = true;
    }
    return contents;
}

bool SwapJournal::completeEntries(const QString& path, const std::vector<Entry>& entries)
{
    for (const Entry& entry : entries) {
        if (!QFileInfo::exists(entry.temp))
            continue; // moved already
        // Another program may hold the target open for a moment (a virus scanner, a backup).
        const QDeadlineTimer deadline(3000);
        QString error;
        while (!(error = platform::replaceFile(entry.temp, entry.target)).isEmpty() && !deadline.hasExpired())
            QThread::msleep(100);
        if (!error.isEmpty())
            throw StoreError(StoreError::Kind::CannotWrite,
                             QCoreApplication::translate(
                                 "Store", "The new %1 could not be put in place (%2); the change is completed "
                                          "when the tables are next opened for a run")
                                 .arg(shown(entry.target), error));
    }
    const bool moved = syncFolders(entries);
    if (!QFile::remove(path) && QFileInfo::exists(path))
        return false;
    return platform::syncFolder(QFileInfo(path).absolutePath()) && moved;
}

void SwapJournal::verifyEntries(const QString& path, const std::vector<Entry>& entries)
{
    // Every file must be what the journal says it left: a target not yet replaced holds the old
    // table and its new file lies beside it whole; a target already replaced holds the new table.
    QStringList strangers;
    for (const Entry& entry : entries) {
        const FileIdentity temp = FileIdentity::of(entry.temp);
        const FileIdentity target = FileIdentity::of(entry.target);
        const bool pendingMove = temp.exists() && temp == entry.after && target == entry.before;
        const bool moved = !temp.exists() && target == entry.after;
        if (!pendingMove && !moved)
            strangers << shown(entry.target);
    }
    if (strangers.isEmpty())
        return;
    QStringList ours{shown(path)};
    for (const Entry& entry : entries)
        if (QFileInfo::exists(entry.temp))
            ours << shown(entry.temp);
    throw StoreError(StoreError::Kind::Damaged,
                     QCoreApplication::translate(
                         "Store", "%1 holds a change that a run left unfinished, but %2 is no longer the file that "
                                  "change was made on: it was replaced or changed since. Nothing was changed. If "
                                  "the tables in the folder are the ones to keep, delete %3 and run again")
                         .arg(shown(QFileInfo(path).absolutePath()), strangers.join(QStringLiteral(", ")),
                              ours.join(QStringLiteral(", "))));
}

void SwapJournal::discardEntries(const QString& path, const std::vector<Entry>& entries) noexcept
{
    for (const Entry& entry : entries)
        QFile::remove(entry.temp);
    syncFolders(entries);
    QFile::remove(path);
    platform::syncFolder(QFileInfo(path).absolutePath());
}

void SwapJournal::recover(const QString& folder)
{
    const QString path = QDir(folder).filePath(QString::fromLatin1(FileName));
    if (!QFileInfo::exists(path))
        return;
    const Contents contents = read(path);
    // Of a committed journal: every temporary file gone and no target the old file still, so each
    // was moved.
    const bool allMoved = contents.committed && contents.identities &&
                          std::none_of(contents.entries.begin(), contents.entries.end(), [](const Entry& entry) {
                              return QFileInfo::exists(entry.temp) || FileIdentity::of(entry.target) == entry.before;
                          });
    if (allMoved) {
        // Every file was moved: the change finished, and only its list was left. What the tables
        // hold now is what programs wrote since.
        QFile::remove(path);
        platform::syncFolder(QFileInfo(path).absolutePath());
    } else if (contents.committed) {
        if (contents.identities)
            verifyEntries(path, contents.entries);
        completeEntries(path, contents.entries);
    } else
        discardEntries(path, contents.entries);
    if (QFileInfo::exists(path))
        throw StoreError(
            QCoreApplication::translate("Store", "%1 cannot be removed; close the programs that use the database")
                .arg(shown(path)));
}

} // namespace advrestore
