#include "WritePolicy.h"

#include "ParadoxBytes.h"
#include "SecondaryIndex.h"
#include "SortOrder.h"
#include "TableCommit.h"
#include "platform/Platform.h"
#include "store/StoreError.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>

namespace advrestore::paradox {

ValidityChecks checkWritable(const TableDescription& table)
{
    const QString& path = table.path();
    // A maintained secondary index is rebuilt with a keyed table; one the engine does not maintain
    // is left for it to rebuild when a query uses it. An unkeyed table's maintained index (which
    // the engine does not make) is refused.
    for (const QString& index : maintainedSecondaryIndexes(path)) {
        const QString name = QFileInfo(index).fileName();
        if (!table.keyed())
            throw unsupportedError(
                path, QCoreApplication::translate("Store", "the table has a maintained secondary index (%1) but no "
                                                           "primary key, which this program cannot keep up to date")
                          .arg(name));
        const SecondaryIndexBuilder shape(table, index);
        const SortOrder* driver = SortOrder::of(table.sortOrder(), table.codePage());
        if (!table.knownSortOrder() || (shape.caseless() && driver && !driver->knowsUpperCase())) {
            for (int i = 0; i < shape.index().keyFields(); ++i)
                if (shape.index().field(i).type == 'A')
                    throw unsupportedError(
                        index, QCoreApplication::translate(
                                   "Store", "its text is ordered by sort order 0x%1%2, which this program cannot "
                                            "reproduce; the database engine would read an index written in "
                                            "another order wrongly")
                                   .arg(table.sortOrder(), 2, 16, QChar(u'0'))
                                   .arg(table.knownSortOrder()
                                            ? QCoreApplication::translate("Store", " without regard to case")
                                            : QString()));
        }
        // A missing tree is written anew beside its records, as a missing primary index is.
        requireWritable(index);
        requireSingleName(index);
        if (QFileInfo::exists(shape.treePath())) {
            requireWritable(shape.treePath());
            requireSingleName(shape.treePath());
        }
    }
    requireNoEngineLocks(path);
    // The validity file must belong to the table; it is never rewritten, and keeps belonging to
    // the table because every new file of the table keeps its byte 0x2E.
    const ValidityChecks checks = ValidityChecks::of(table);
    if (checks.referentialIntegrity())
        throw unsupportedError(
            path, QCoreApplication::translate(
                      "Store", "the table takes part in referential integrity%1 (%2), which the database engine "
                               "keeps between tables and this program cannot")
                      .arg(checks.relationships().isEmpty() ? QString()
                                                            : QCoreApplication::translate("Store", " as ") +
                                                                  checks.relationships().join(QStringLiteral(", ")),
                           QDir::toNativeSeparators(checks.path())));
    if (table.keyed() && !table.knownSortOrder()) {
        for (int i = 0; i < table.keyFields(); ++i)
            if (table.field(i).type == 'A')
                throw unsupportedError(
                    path, QCoreApplication::translate(
                              "Store", "its text key is ordered by sort order 0x%1, which this program cannot "
                                       "reproduce; the database engine would read an index written in another order "
                                       "wrongly")
                              .arg(table.sortOrder(), 2, 16, QChar(u'0')));
    }
    const QString index = table.primaryIndexPath();
    requireWritable(path, index);
    requireSingleName(path);
    if (!index.isEmpty() && QFileInfo::exists(index))
        requireSingleName(index);
    return checks;
}

void requireTable(const TableDescription& table)
{
    if (table.kind() != TableDescription::Kind::Table)
        throw unsupportedError(table.path(), QCoreApplication::translate(
                                                 "Store", "it holds the records of a secondary index, not a table"));
}

void requireWritable(const QString& path, const QString& indexPath)
{
    // The table is replaced at its target when its name is a link: that file, its folder and the
    // primary index must be writable.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QString target = canonical.isEmpty() ? path : canonical;
    const QString indexTarget = indexPath.isEmpty() ? QString() : QFileInfo(indexPath).canonicalFilePath();
    if (!platform::mayWrite(target) || !platform::mayWrite(QFileInfo(target).absolutePath()) ||
        (!indexTarget.isEmpty() && !platform::mayWrite(indexTarget)))
        throw readOnlyError(path);
}

} // namespace advrestore::paradox
