#pragma once

#include "ParadoxTable.h"
#include "store/TableStore.h"

#include <map>
#include <unordered_map>

namespace advrestore {

/// Tables kept as Paradox files. A table is read whole into memory when first named; changes stay
/// in memory until commit, which writes new files beside the old ones and swaps them in through a
/// swap list, so that a crash at any moment leaves either all old tables or all new ones. A table
/// left mid-swap is completed when it is next opened. Outside a transaction every change is
/// committed at once.
class ParadoxStore : public TableStore
{
public:
    ParadoxStore() = default;
    ~ParadoxStore() override = default;

    const Fields& fields(const QString& path) override;
    std::unique_ptr<RowCursor> select(const SelectRequest& request) override;
    qint64 count(const SelectRequest& request) override;
    qint64 remove(const QString& path, const std::optional<Condition>& where) override;
    void insert(const QString& path, const RowValues& values) override;
    void updateRow(const QString& path, RowId row, const RowValues& values) override;
    void removeRow(const QString& path, RowId row) override;
    void begin() override;
    void commit() override;
    void rollback() noexcept override;

    /// The name of the swap list a commit writes into the folder of the first changed table.
    static constexpr const char* SwapListName = "advrestore.swap";
    /// Completes or discards a commit that a crash interrupted in the folder of a table.
    static void recover(const QString& tablePath);

private:
    struct Entry
    {
        ParadoxTable table;
        Fields fields;
        // Rows by value of one field, built for equality selections and dropped when it changes.
        int indexedField = -1;
        std::unordered_map<double, std::vector<qint64>> index;
    };

    Entry& entry(const QString& path);
    std::vector<qint64> matching(Entry& entry, const std::optional<Condition>& where);
    void changed(Entry& entry, int field);
    void autoCommit();
    void writeAll();

    std::map<QString, Entry> m_tables;
    std::unordered_map<QString, Entry*> m_byPath;
    bool m_inTransaction = false;
};

} // namespace advrestore
