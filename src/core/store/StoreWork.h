#pragma once

#include <QStringList>

#include <functional>

namespace advrestore {

/// What a store tells of its work beside its results.
class StoreWork
{
public:
    virtual ~StoreWork() = default;
    /// Called now and then with how far a long piece of work (the writing of a commit) has come,
    /// as work done of work in all.
    virtual void setWorkProgress(std::function<void(qint64, qint64)> progress) { m_workProgress = std::move(progress); }
    /// What a person should know of work that succeeded all the same, such as a commit that the
    /// system could not make durable in every respect.
    virtual QStringList warnings() const { return m_warnings; }
    /// After a failed transaction: what the store left that holds the tables as they were and must
    /// not be deleted, for the failure's message. Empty when nothing was left.
    virtual QString journalsLeft() const { return {}; }

protected:
    void warn(const QString& text) { m_warnings << text; }
    void workProgress(qint64 done, qint64 total)
    {
        if (m_workProgress)
            m_workProgress(done, total);
    }

private:
    std::function<void(qint64, qint64)> m_workProgress;
    QStringList m_warnings;
};

} // namespace advrestore
