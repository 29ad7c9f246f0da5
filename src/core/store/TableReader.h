#pragma once

#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace advrestore {

/// One table read from its start to its end, in its logical order, each value as text: what the
/// dump shows. A blank value is nullopt, an empty text "".
class TableReader
{
public:
    using Texts = std::vector<std::optional<QString>>;

    virtual ~TableReader() = default;
    virtual QStringList fieldNames() const = 0;
    /// Each field's type, in the format's own terms.
    virtual QStringList typeNames() const = 0;
    /// Calls `visit` with the values of every row. Raises StoreError.
    virtual void readRows(const std::function<void(const Texts&)>& visit) = 0;
    /// How many rows readRows() gives, as the table says before they are read.
    virtual qint64 rowCount() = 0;
};

} // namespace advrestore
