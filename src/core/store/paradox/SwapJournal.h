#pragma once

#include "store/FileIdentity.h"

#include <QFile>
#include <QString>

#include <vector>

namespace advrestore {

/// The commit of changed table files: each new file is written under a temporary name beside the
/// file it replaces, then moved over it. The journal in the folder records the temporary files
/// before any is written (so that only files this program made are ever removed) and then, as the
/// commit point, that all are complete, with what each old and each new file holds. A process that
/// holds the folder's lock completes or discards whatever an interrupted one left; it completes
/// only over the very files the journal names, so that tables put back from a backup or changed
/// since are never overwritten. Raises StoreError.
class SwapJournal
{
public:
    /// A file to replace and the temporary file that replaces it, as absolute paths.
    struct Entry
    {
        QString target;
        QString temp;
        FileIdentity before; ///< what the target held when the change was read from it
        FileIdentity after;  ///< what the temporary file holds once written
    };

    /// The journal's name in the folder.
    static constexpr const char* FileName = "advrestore.swap";

    /// A journal for the folder; nothing is written yet.
    explicit SwapJournal(const QString& folder);
    /// Discards an uncommitted journal and its temporary files.
    ~SwapJournal();
    SwapJournal(const SwapJournal&) = delete;
    SwapJournal& operator=(const SwapJournal&) = delete;

    /// A temporary name beside `target` that no other file shares: this process's id and a
    /// random part.
    static QString tempNameFor(const QString& target);

    /// Records the temporary files about to be written and makes the record durable. Refuses
    /// when the folder already holds a journal.
    void prepare(std::vector<Entry> entries);
    /// The commit point: from here on the new files replace the old ones, even after a crash.
    /// `entries` are those of prepare(), with what the old and the new files hold.
    void commit(const std::vector<Entry>& entries);
    /// Takes a commit point back before any file is moved (a file changed at the last moment), and
    /// discards the change as discard() does.
    void withdraw() noexcept;
    /// Moves every temporary file over its target and removes the journal. The commit stands
    /// whatever fails here: a move that fails, a journal that cannot be removed or moves that
    /// could not be made durable give a warning for a person (the change is completed when the
    /// folder is next opened), otherwise nothing.
    QString complete();
    /// Before the commit point: removes the temporary files and the journal.
    void discard() noexcept;

    /// Whether the folder holds a journal.
    static bool pending(const QString& folder);
    /// Completes a committed journal left in the folder, or discards an uncommitted one with its
    /// temporary files. The caller holds the folder's lock.
    static void recover(const QString& folder);

private:
    struct Contents
    {
        std::vector<Entry> entries;
        bool prepared = false;
        bool committed = false;
        bool identities = false; // written by a version that records them
    };
    static Contents read(const QString& path);
    static void verifyEntries(const QString& path, const std::vector<Entry>& entries);
    // False when the moves could not be made durable.
    static bool completeEntries(const QString& path, const std::vector<Entry>& entries);
    static void discardEntries(const QString& path, const std::vector<Entry>& entries) noexcept;

    QString m_folder;
    QString m_path;
    QFile m_file; // open from prepare() to the end of the change (Windows: while a record is written)
    std::vector<Entry> m_entries;
    QByteArray m_prepareRecord;
    qint64 m_preparedSize = 0;
    bool m_committed = false;
    bool m_finished = false;
};

} // namespace advrestore
