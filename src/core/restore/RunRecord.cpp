#include "RunRecord.h"

#include "platform/Platform.h"
#include "store/StoreError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTextStream>

#include <algorithm>

namespace advrestore {

namespace {

constexpr auto PendingMark = ".pending";
constexpr qint64 SummaryLimit = 64 * 1024;
constexpr auto UndoneMark = ".undone";
constexpr auto UndoingMark = ".undoing";
// A file of a record is written under a name no one can know beforehand, and renamed into place:
// a rename takes the place of whatever stands there, a link included, without writing through it.
constexpr auto WritingSuffix = ".writing";

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// A record's two files are renamed one after the other, so a process stopped in between leaves
// them under two marks: a file is looked for under its summary's mark first, then the others.
QString existingChanges(const QDir& dir, const QString& name, const QString& mark)
{
    const QString suffix = QString::fromLatin1(RunRecord::ChangesSuffix);
    QStringList marks{mark};
    for (const QString& other : {QString(), QString::fromLatin1(PendingMark), QString::fromLatin1(UndoneMark),
                                 QString::fromLatin1(UndoingMark)})
        if (other != mark)
            marks << other;
    for (const QString& candidate : marks)
        if (QFileInfo::exists(dir.filePath(name + candidate + suffix)))
            return dir.filePath(name + candidate + suffix);
    return dir.filePath(name + mark + suffix);
}

// Whether anything stands under the name, a link to nothing included.
bool taken(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool hasSummary(const QDir& dir, const QString& name)
{
    for (const QString& mark : {QString(), QString::fromLatin1(PendingMark), QString::fromLatin1(UndoneMark),
                                QString::fromLatin1(UndoingMark)})
        if (taken(dir.filePath(name + mark + QStringLiteral(".txt"))))
            return true;
    return false;
}

// Opens a new file of the record, `stem` followed by a random part, never one that stood there.
void openUnguessable(QFile& file, const QDir& dir, const QString& stem)
{
    for (int attempt = 0;; ++attempt) {
        file.setFileName(dir.filePath(QStringLiteral("%1.%2%3")
                                          .arg(stem)
                                          .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'))
                                          .arg(QLatin1String(WritingSuffix))));
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return;
        if (attempt == 3 || !taken(file.fileName()))
            throw writeFailure(file.fileName(), &file);
    }
}

} // namespace

RunRecord::RunRecord(const QString& folder, const QDateTime& when, std::optional<RunTables::RowIdsAfterCommit> rowIds)
    : m_dir(QDir(folder).filePath(QString::fromLatin1(FolderName)))
{
    // Whoever may write the tables' folder may write the record: it takes the folder's rights,
    // and its files those rights but execution.
    const QFile::Permissions rights = QFileInfo(folder).permissions();
    m_fileRights = rights & ~(QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther);
    // A link planted under the folder's name would send the record elsewhere.
    if (QFileInfo(m_dir).isSymLink())
        throw cannotWriteError(
            m_dir, QCoreApplication::translate("Store", "the folder for the record of the runs is a symbolic link; "
                                                        "remove it"));
    // One that someone outside the folder's owner and group keeps, or that lets them write,
    // would let them replace the record.
    if (QString why; QFileInfo(m_dir).isDir() && !platform::keptLikeParent(m_dir, folder, why))
        throw cannotWriteError(
            m_dir, QCoreApplication::translate("Store", "the folder for the record of the runs is not kept as the "
                                                        "database folder is (%1); remove it")
                       .arg(why));
    if (!QFileInfo(m_dir).isDir()) {
        if (!QDir().mkdir(m_dir)) {
            const bool denied = platform::lastErrorIsDenied();
            const QString why = platform::lastSystemError();
            throw StoreError(denied ? StoreError::Kind::ReadOnly : StoreError::Kind::CannotWrite,
                             QCoreApplication::translate(
                                 "Store", "Cannot write %1: the folder for the record of the runs cannot be made (%2)")
                                 .arg(QDir::toNativeSeparators(m_dir), why));
        }
        m_madeFolder = true;
        // The database folder's mode whole (its set-group bit too, so its files keep the folder's
        // group), and its owner where the process may give it.
        if (!platform::copyFileIdentity(folder, m_dir)) {
            const StoreError error =
                cannotWriteError(m_dir, QCoreApplication::translate("Store", "the folder for the record of the runs "
                                                                             "cannot be given the database folder's "
                                                                             "rights"));
            removeFolderIfMade();
            throw error;
        }
    }
    // The changes of a run that ended before its summary was written never reached the tables;
    // only this run, the folder's one writer, is at work here now.
    const QDir dir(m_dir);
    for (const QString& name :
         dir.entryList({QStringLiteral("*.pending") + QString::fromLatin1(ChangesSuffix)}, QDir::Files)) {
        const QString stem = name.left(name.lastIndexOf(u'.'));
        if (!hasSummary(dir, stem.left(stem.size() - static_cast<qsizetype>(qstrlen(PendingMark)))))
            QFile::remove(dir.filePath(name));
    }
    for (const QString& name : dir.entryList({QStringLiteral("*") + QString::fromLatin1(WritingSuffix)},
                                             QDir::Files | QDir::System | QDir::Hidden))
        QFile::remove(dir.filePath(name));
    // Two runs within one millisecond are not possible, each holds the folder's lock; but a clock
    // set back gives a time again, and a record never takes the name of another.
    const QString time = when.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss-zzz"));
    m_name = time;
    for (int again = 2; hasSummary(dir, m_name) || taken(path(QString::fromLatin1(ChangesSuffix), true)) ||
                        taken(path(QString::fromLatin1(ChangesSuffix), false));
         ++again)
        m_name = time + u'-' + QString::number(again);
    try {
        openUnguessable(m_changesFile, dir, m_name);
    } catch (const StoreError&) {
        removeFolderIfMade();
        throw;
    }
    // On the open file: the rights of the file this run made, and of no other.
    m_changesFile.setPermissions(m_fileRights);
    m_log = std::make_unique<ChangeLogWriter>(m_changesFile, rowIds);
}

RunRecord::~RunRecord()
{
    if (m_confirmed)
        return;
    m_changesFile.close();
    QFile::remove(m_changesFile.fileName());
    if (m_summaryWritten)
        QFile::remove(path(QStringLiteral(".txt"), true));
    removeFolderIfMade();
}

void RunRecord::removeFolderIfMade() noexcept
{
    // A run that made the folder and kept nothing leaves none behind.
    if (m_madeFolder)
        QDir().rmdir(m_dir);
}

QString RunRecord::path(const QString& suffix, bool pending) const
{
    return QDir(m_dir).filePath(m_name + (pending ? QString::fromLatin1(PendingMark) : QString()) + suffix);
}

void RunRecord::finish(const QStringList& summary)
{
    if (!m_log->finish() || !m_changesFile.flush())
        throw writeFailure(m_changesFile.fileName(), &m_changesFile);
    if (!platform::syncOpenFile(m_changesFile))
        throw writeFailure(m_changesFile.fileName());
    m_changesFile.close();
    const QString changes = path(QString::fromLatin1(ChangesSuffix), true);
    if (!QFile::rename(m_changesFile.fileName(), changes))
        throw cannotWriteError(changes,
                               QCoreApplication::translate("Store", "the record of the run cannot be given this name"));
    m_changesFile.setFileName(changes);
    QFile file;
    QStringList lines = summary;
    lines << QStringLiteral("Changes row by row: %1 in %2 (advrestore-cli history --report FILE gives them as CSV)")
                 .arg(m_log->changes())
                 .arg(QFileInfo(path(QString::fromLatin1(ChangesSuffix), false)).fileName());
    if (!m_log->undoable())
        lines << QStringLiteral("Undo: not possible, the tables' rows cannot be found again once written");
    const QByteArray bytes = (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8();
    openUnguessable(file, QDir(m_dir), m_name);
    auto dropWritten = qScopeGuard([&] { QFile::remove(file.fileName()); });
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw writeFailure(file.fileName(), &file);
    file.setPermissions(m_fileRights);
    if (!platform::syncOpenFile(file))
        throw writeFailure(file.fileName());
    file.close();
    const QString summaryFile = path(QStringLiteral(".txt"), true);
    if (!QFile::rename(file.fileName(), summaryFile))
        throw cannotWriteError(summaryFile,
                               QCoreApplication::translate("Store", "the record of the run cannot be given this name"));
    dropWritten.dismiss();
    m_summaryWritten = true;
    if (!platform::syncFolder(m_dir))
        throw writeFailure(m_dir);
}

QString RunRecord::confirm()
{
    m_confirmed = true;
    // The summary last: a record is one once its summary has its name.
    for (const QString& suffix : {QString::fromLatin1(ChangesSuffix), QStringLiteral(".txt")}) {
        if (!QFile::rename(path(suffix, true), path(suffix, false)))
            return QCoreApplication::translate("Store",
                                               "The record of the run could not be completed: %1 keeps the name %2")
                .arg(shown(path(suffix, false)), QFileInfo(path(suffix, true)).fileName());
    }
    platform::syncFolder(m_dir);

    // The newest runs within the limits stay.
    const std::vector<Entry> runs = history(QFileInfo(m_dir).path());
    qint64 size = 0;
    int kept = 0;
    for (const Entry& run : runs) {
        const qint64 bytes = QFileInfo(run.summary).size() + QFileInfo(run.changes).size();
        if (run.name == m_name || (kept < KeptRuns && size + bytes <= SizeCap)) {
            size += bytes;
            ++kept;
            continue;
        }
        QFile::remove(run.changes);
        QFile::remove(run.summary);
    }
    return {};
}

QString RunRecord::markUndone(const Entry& run)
{
    const QDir dir = QFileInfo(run.summary).dir();
    // The summary first: once it has its new name, the run counts as taken back.
    for (const QString& from : {run.summary, run.changes}) {
        const QString suffix =
            from.endsWith(QStringLiteral(".txt")) ? QStringLiteral(".txt") : QString::fromLatin1(ChangesSuffix);
        const QString to = dir.filePath(run.name + QString::fromLatin1(UndoneMark) + suffix);
        if (from == to || !QFileInfo::exists(from) || QFile::rename(from, to))
            continue;
        // The changes are found under either name; only the summary tells whether the run is undone.
        if (suffix == QStringLiteral(".txt"))
            return QCoreApplication::translate(
                       "Store", "The run of %1 is undone, but its record %2 could not be marked so: the next undo "
                                "finds that out from the tables. Rename it to %3")
                .arg(run.name, shown(from), QFileInfo(to).fileName());
    }
    platform::syncFolder(dir.path());
    return {};
}

RunRecord::Entry RunRecord::renamedSummary(const Entry& run, const char* mark)
{
    const QDir dir = QFileInfo(run.summary).dir();
    const QString to = dir.filePath(run.name + QString::fromLatin1(mark) + QStringLiteral(".txt"));
    if (!QFile::rename(run.summary, to))
        throw cannotWriteError(run.summary,
                               QCoreApplication::translate("Store", "the record of the run cannot be renamed to %1")
                                   .arg(QFileInfo(to).fileName()));
    if (!platform::syncFolder(dir.path()))
        throw writeFailure(dir.path());
    Entry renamed = run;
    renamed.summary = to;
    renamed.undoing = QByteArrayView(mark) == UndoingMark;
    return renamed;
}

RunRecord::Entry RunRecord::markUndoing(const Entry& run)
{
    return renamedSummary(run, UndoingMark);
}

RunRecord::Entry RunRecord::unmarkUndoing(const Entry& run)
{
    return renamedSummary(run, "");
}

RunRecord::Entry RunRecord::completePending(const Entry& run)
{
    const QDir dir = QFileInfo(run.summary).dir();
    // The summary last, as a run names its record.
    for (const QString& from : {run.changes, run.summary}) {
        const QString suffix =
            from.endsWith(QStringLiteral(".txt")) ? QStringLiteral(".txt") : QString::fromLatin1(ChangesSuffix);
        if (from.endsWith(QString::fromLatin1(PendingMark) + suffix) && QFileInfo::exists(from) &&
            !QFile::rename(from, dir.filePath(run.name + suffix)))
            throw cannotWriteError(from,
                                   QCoreApplication::translate("Store", "the record of the run cannot be completed"));
    }
    platform::syncFolder(dir.path());
    Entry done = run;
    done.interrupted = false;
    done.summary = dir.filePath(run.name + QStringLiteral(".txt"));
    done.changes = dir.filePath(run.name + QString::fromLatin1(ChangesSuffix));
    return done;
}

void RunRecord::dropPending(const Entry& run)
{
    // The summary first: without it, what is left is no record.
    for (const QString& file : {run.summary, run.changes}) {
        if (QFileInfo::exists(file) && !QFile::remove(file))
            throw cannotWriteError(file, QCoreApplication::translate(
                                             "Store", "the record of a run that did not commit cannot be removed"));
    }
}

QString RunRecord::shownLine(const QString& line)
{
    // Each as the summary writes it; QT_TRANSLATE_NOOP marks them for the translation.
    static const char* const known[] = {
        QT_TRANSLATE_NOOP("Record", "Run at: %1"),
        QT_TRANSLATE_NOOP("Record", "Folder: %1"),
        QT_TRANSLATE_NOOP("Record", "Rows dated after: %1"),
        QT_TRANSLATE_NOOP("Record", "Rows restored from the archive: %1"),
        QT_TRANSLATE_NOOP("Record", "History rows deleted: %1"),
        QT_TRANSLATE_NOOP("Record", "Dates processed: %1"),
        QT_TRANSLATE_NOOP("Record", "Duplicates removed: %1"),
        QT_TRANSLATE_NOOP("Record", "  of them the same only once names are cut to %1 characters: %2"),
        QT_TRANSLATE_NOOP("Record", "Rows renumbered: %1"),
        QT_TRANSLATE_NOOP("Record", "Names cut to %1 characters: %2"),
        QT_TRANSLATE_NOOP("Record", "Other values normalised: %1"),
        QT_TRANSLATE_NOOP("Record",
                          "Changes row by row: %1 in %2 (advrestore-cli history --report FILE gives them as CSV)"),
        QT_TRANSLATE_NOOP("Record", "Undo: not possible, the tables' rows cannot be found again once written"),
    };
    static const std::vector<QRegularExpression> patterns = [] {
        std::vector<QRegularExpression> made;
        for (const char* text : known) {
            // The text around each %1, %2 as it stands, each argument any text.
            static const QRegularExpression argument(QStringLiteral("%[12]"));
            QStringList pieces = QString::fromLatin1(text).split(argument);
            for (QString& piece : pieces)
                piece = QRegularExpression::escape(piece);
            const QString pattern = pieces.join(QStringLiteral("(.*)"));
            made.emplace_back(QRegularExpression::anchoredPattern(pattern));
        }
        return made;
    }();
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        const QRegularExpressionMatch match = patterns[i].match(line);
        if (!match.hasMatch())
            continue;
        const QString shown = QCoreApplication::translate("Record", known[i]);
        return match.lastCapturedIndex() == 2   ? shown.arg(match.captured(1), match.captured(2))
               : match.lastCapturedIndex() == 1 ? shown.arg(match.captured(1))
                                                : shown;
    }
    return line;
}

std::vector<RunRecord::Entry> RunRecord::history(const QString& folder)
{
    const QDir dir(QDir(folder).filePath(QString::fromLatin1(FolderName)));
    std::vector<Entry> runs;
    for (const QFileInfo& info :
         dir.entryInfoList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name | QDir::Reversed)) {
        Entry run;
        run.summary = info.filePath();
        QString base = info.completeBaseName();
        run.interrupted = base.endsWith(QString::fromLatin1(PendingMark));
        run.undone = base.endsWith(QString::fromLatin1(UndoneMark));
        run.undoing = base.endsWith(QString::fromLatin1(UndoingMark));
        if (run.interrupted)
            base.chop(static_cast<qsizetype>(qstrlen(PendingMark)));
        if (run.undone)
            base.chop(static_cast<qsizetype>(qstrlen(UndoneMark)));
        if (run.undoing)
            base.chop(static_cast<qsizetype>(qstrlen(UndoingMark)));
        run.name = base;
        run.changes = existingChanges(dir, base,
                                      QString::fromLatin1(run.interrupted ? PendingMark
                                                          : run.undone    ? UndoneMark
                                                          : run.undoing   ? UndoingMark
                                                                          : ""));
        // A summary is a few hundred bytes; a file planted under its name is read no further than
        // a summary could reach, and never waited on.
        QFile file(run.summary);
        QString why;
        if (platform::openRegularFile(file, why) == platform::Opened::Yes)
            run.lines = QString::fromUtf8(file.read(SummaryLimit)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        runs.push_back(std::move(run));
    }
    return runs;
}

} // namespace advrestore
