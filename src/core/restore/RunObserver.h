#pragma once

#include <QString>

namespace advrestore {

/// What a run reports to while it works: its progress and the clock it keeps current.
/// The phases of a run, in their order. Each may report many texts (one per date for the
/// duplicates); the phase says which part of the run they belong to.
enum class RunPhase {
    MovingRows,         ///< "Перенос данных"
    DeletingHistory,    ///< "Удаление истории"
    LoadingSchedule,    ///< "Удаление дублей. Загрузка"
    RemovingDuplicates, ///< "Удаление дублей <date>", a text per date
    WritingChanges,     ///< "Запись изменений": the changes of the duplicate removal written
    Saving,             ///< "Сохранение": the commit that makes the run's work the tables'
    Finished,           ///< the progress display closes
};

class RunObserver
{
public:
    virtual ~RunObserver() = default;
    /// A new phase begins; its texts follow through ShowProgress.
    virtual void EnterPhase(RunPhase phase) { (void)phase; }
    /// A phase text and a percent; an empty text with 0 or less closes the progress display.
    virtual void ShowProgress(const QString& text, double percent) = 0;
    /// Refreshes the clock while the run holds the thread (the window's Timer1Timer).
    virtual void refreshClock() = 0;
};

} // namespace advrestore
