#pragma once

#include "text/Clock.h"

#include <QString>

namespace advrestore {

/// File names of the two tables inside the database folder.
inline const QString ScheduleFile = QStringLiteral("AdvBlock.db");
inline const QString ArchiveFile = QStringLiteral("AdvStore.db");

/// The cut-off of a run, taken from the clock now: archive rows dated after it go back to the
/// schedule. Yesterday, so that today's assignments come back too.
inline DateTimeValue cutOffDate(const Clock& clock)
{
    return clock.today() - 1.0;
}

} // namespace advrestore
