#pragma once

#include "ChangeLog.h"

#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace advrestore {

/// The record of the runs on a database folder, kept in the folder "advrestore-history" beside the
/// tables, so that it goes wherever the folder is copied and no database program takes it for a
/// table: for each run that committed, its summary (NAME.txt) and its changes row by row with what
/// undoing it takes (NAME.changes, as ChangeLogWriter writes them), NAME being the run's local date
/// and time. The newest runs are kept, at most KeptRuns of them and at most SizeCap bytes; the
/// oldest go first.
class RunRecord
{
public:
    static constexpr const char* FolderName = "advrestore-history";
    static constexpr int KeptRuns = 10;
    static constexpr qint64 SizeCap = qint64{1} << 30;

    static constexpr const char* ChangesSuffix = ".changes";

    /// Starts the record of a run that begins `when` on `folder` (which ends in its separator);
    /// its files are written as pending ones. Raises StoreError naming the file when they cannot be.
    /// `rowIds`: how the tables give their rows' identities after the commit, when they can say,
    /// for a record that can take the run back.
    RunRecord(const QString& folder, const QDateTime& when, std::optional<RunTables::RowIdsAfterCommit> rowIds);
    /// A record that was not confirmed is removed.
    ~RunRecord();
    RunRecord(const RunRecord&) = delete;
    RunRecord& operator=(const RunRecord&) = delete;

    /// Where the run logs its changes and, when its tables' rows can be found again, what undoing
    /// it takes.
    ChangeLogWriter& log() { return *m_log; }

    /// The file of the run's changes as it stands (its name changes at finish() and confirm()).
    QString changesPath() const { return m_changesFile.fileName(); }
    /// Before the commit: writes the summary and makes both files durable. Raises StoreError when
    /// they cannot be written, and then the run must not commit.
    void finish(const QStringList& summary);
    /// After the commit: the record becomes the folder's newest, and the runs past the limits go.
    /// Gives a warning for the operator when that could not be done, else nothing.
    QString confirm();
    /// The summary file, under the name confirm() gives it.
    QString summaryPath() const { return path(QStringLiteral(".txt"), false); }

    /// A run's record as history() lists it.
    struct Entry
    {
        QString name;    // the run's date and time, as its files are named
        QString summary; // the file
        QString changes; // the file
        QStringList lines;
        bool interrupted = false; // pending files: the run ended at its commit
        bool undone = false;      // taken back
        bool undoing = false;     // an undo of it ended at its commit
    };
    /// The records of a folder, newest first.
    static std::vector<Entry> history(const QString& folder);
    /// A line of a record's summary in the language of the program (the file keeps them in
    /// English); a line it does not know, as it is.
    static QString shownLine(const QString& line);
    /// Marks a run's record as taken back, once the undo has committed: gives a warning for the
    /// operator when it cannot, else nothing.
    static QString markUndone(const Entry& run);
    /// The record of a run stopped between its commit and the naming of its record: completes it,
    /// for a run found to have committed, and gives it as now named; or drops it, for one found not
    /// to have. Raise StoreError when they cannot.
    static Entry completePending(const Entry& run);
    /// Before an undo's commit, its summary is renamed NAME.undoing.txt (durably): an undo stopped
    /// between its commit and markUndone() is then told by the next from one that never began.
    /// unmarkUndoing() names it back, for an undo that did not commit. Raise StoreError.
    static Entry markUndoing(const Entry& run);
    static Entry unmarkUndoing(const Entry& run);
    static void dropPending(const Entry& run);

private:
    QString path(const QString& suffix, bool pending) const;
    void removeFolderIfMade() noexcept;
    static Entry renamedSummary(const Entry& run, const char* mark);

    QString m_dir;
    QString m_name;
    QFile m_changesFile;
    QFile::Permissions m_fileRights;
    std::unique_ptr<ChangeLogWriter> m_log;
    bool m_confirmed = false;
    bool m_madeFolder = false;
    bool m_summaryWritten = false;
};

} // namespace advrestore
