// libFuzzer target for the Paradox reader: any bytes, read as a table file, must give values or a
// StoreError, never a crash, a hang or a read outside the file.
#include "store/StoreError.h"
#include "store/paradox/ParadoxTable.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("FUZZ.DB"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    try {
        const auto table = advrestore::ParadoxTable::load(path);
        const int fields = static_cast<int>(table.paradoxFields().size());
        for (qint64 row = 0; row < table.rowSlots(); ++row) {
            for (int field = 0; field < fields; ++field) {
                table.value(row, field);
                table.dumpText(row, field);
            }
        }
    } catch (const advrestore::StoreError&) {
    }
    return 0;
}
