#pragma once

#include <QString>

namespace advrestore {

/// What a run reports to while it works: its progress and the clock it keeps current.
class RunObserver
{
public:
    virtual ~RunObserver() = default;
    /// A phase text and a percent; an empty text with 0 or less closes the progress display.
    virtual void ShowProgress(const QString& text, double percent) = 0;
    /// Refreshes the clock.
    virtual void Timer1Timer() = 0;
};

} // namespace advrestore
