// Reads every value of every record of a Paradox table and prints how long it took.
#include "store/StoreError.h"
#include "store/paradox/ParadoxTable.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: paradox-read-bench TABLE.db\n");
        return 64;
    }
    try {
        QElapsedTimer timer;
        timer.start();
        const auto table = advrestore::ParadoxTable::load(QString::fromLocal8Bit(argv[1]));
        const qint64 loaded = timer.elapsed();
        qint64 values = 0;
        const int fields = static_cast<int>(table.paradoxFields().size());
        for (qint64 row = 0; row < table.rowSlots(); ++row)
            for (int field = 0; field < fields; ++field)
                values += !advrestore::isBlank(table.value(row, field));
        std::printf("%lld records, %lld values: file read in %.3f s, all values decoded in %.3f s\n",
                    static_cast<long long>(table.liveRows()), static_cast<long long>(values), loaded / 1000.0,
                    timer.elapsed() / 1000.0);
    } catch (const advrestore::StoreError& error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.message()));
        return 1;
    }
    return 0;
}
