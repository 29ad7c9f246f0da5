#include "SecondaryIndex.h"

#include "SortOrder.h"

#include "BlockReader.h"
#include "CodePage.h"
#include "ParadoxBytes.h"
#include "PrimaryIndex.h"
#include "ScratchFile.h"
#include "platform/Platform.h"
#include "store/StoreError.h"
#include "store/TableFormat.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <numeric>

namespace advrestore::paradox {

namespace {

constexpr int TieAt = 0x2E; // the byte that ties an index, and a validity file, to its table
// Set in a named index that ignores case: the one real case-insensitive index known (the sample
// zakazky.XG0) has 1 here where tables have 0, and holds its text in upper case.
constexpr int CaselessAt = 0x55;

bool isSecondaryIndexName(const QString& suffix)
{
    // .X00 to .XFF (by the field's number), .XG0 to .XG9 (named)
    const QString upper = suffix.toUpper();
    return upper.size() == 3 && upper.startsWith(u'X');
}

} // namespace

QStringList secondaryIndexFiles(const QString& tablePath)
{
    const QFileInfo info(tablePath);
    QStringList found;
    for (const QString& name : info.dir().entryList(QDir::Files, QDir::Name)) {
        const QFileInfo other(name);
        if (other.completeBaseName().compare(info.completeBaseName(), Qt::CaseInsensitive) == 0 &&
            isSecondaryIndexName(other.suffix()))
            found << info.dir().filePath(name);
    }
    return found;
}

QStringList maintainedSecondaryIndexes(const QString& tablePath)
{
    QStringList maintained;
    for (const QString& path : secondaryIndexFiles(tablePath)) {
        QFile file(path);
        if (!openTableFile(file))
            throw tableFileUnreadableError(path);
        const QByteArray head = file.read(FileTypeAt + 1);
        if (head.size() == FileTypeAt + 1 && (head[FileTypeAt] == 5 || head[FileTypeAt] == 8))
            maintained << path;
    }
    return maintained;
}

SecondaryIndexBuilder::SecondaryIndexBuilder(const TableDescription& table, const QString& indexPath) : m_table(table)
{
    QFile file(indexPath);
    if (!openTableFile(file))
        throw tableFileUnreadableError(indexPath);
    m_index = std::make_shared<const TableDescription>(TableDescription::read(file, file.size(), indexPath));
    m_codec = std::make_unique<RecordCodec>(m_index);
    const TableDescription& index = *m_index;
    if (index.kind() != TableDescription::Kind::SecondaryIndex)
        foreign(QCoreApplication::translate("Store", "it is no secondary index"));
    if (index.header()[TieAt] != table.header()[TieAt])
        foreign(QCoreApplication::translate("Store", "its tie byte is not the table's"));
    // Its fields: the indexed ones, the table's key fields, the block number.
    const int fields = static_cast<int>(index.fields().size());
    const int indexed = index.keyFields() - table.keyFields();
    if (indexed < 1 || fields != index.keyFields() + 1 || static_cast<int>(index.indexFieldNumbers().size()) != fields)
        foreign(QCoreApplication::translate("Store", "its fields are not an index's of this table"));
    const auto sameShape = [&](const Field& a, const Field& b) {
        return a.type == b.type && a.size == b.size && a.digits == b.digits;
    };
    for (int i = 0; i < index.keyFields(); ++i) {
        int from = i - indexed; // a key field of the table
        bool descending = false;
        if (i < indexed) {
            const int number = index.indexFieldNumbers()[static_cast<std::size_t>(i)];
            from = (number & 0x7FFF) - 1;
            descending = (number & 0x8000) != 0;
            if (from < 0 || from >= static_cast<int>(table.fields().size()))
                foreign(QCoreApplication::translate("Store", "it names field %1, which the table does not have")
                            .arg(number & 0x7FFF));
        }
        if (!sameShape(index.field(i), table.field(from)))
            foreign(QCoreApplication::translate("Store", "its field %1 is not the table's field %2")
                        .arg(index.field(i).name, table.field(from).name));
        m_from.push_back(from);
        m_descending.push_back(descending);
    }
    m_caseless = index.header()[CaselessAt] != 0;
    m_blockField = fields - 1;
    if (index.field(m_blockField).type != 'S')
        foreign(QCoreApplication::translate("Store", "its last field is no block number"));
}

void SecondaryIndexBuilder::foreign(const QString& why) const
{
    throw damagedError(m_index ? m_index->path() : QString(),
                       QCoreApplication::translate("Store", "this secondary index does not belong to %1: %2")
                           .arg(QDir::toNativeSeparators(m_table.path()), why));
}

void SecondaryIndexBuilder::addBlock(int number, const char* first, int count)
{
    const int size = m_index->recordSize();
    for (int r = 0; r < count; ++r) {
        const char* record = first + qint64{r} * m_table.recordSize();
        const qint64 at = m_records.size();
        m_records.resize(at + size);
        char* out = m_records.data() + at;
        std::memset(out, 0, static_cast<std::size_t>(size));
        for (std::size_t i = 0; i < m_from.size(); ++i) {
            const Field& from = m_table.field(m_from[i]);
            std::memcpy(out + m_index->field(static_cast<int>(i)).offset, record + from.offset,
                        static_cast<std::size_t>(from.size));
        }
        if (m_caseless) {
            // In upper case as the language driver makes it, where its tables are known.
            const SortOrder* driver = SortOrder::of(m_table.sortOrder(), m_table.codePage());
            if (driver && !driver->knowsUpperCase())
                driver = nullptr;
            for (std::size_t i = 0; i < m_from.size(); ++i) {
                const Field& field = m_index->field(static_cast<int>(i));
                if (field.type != 'A')
                    continue;
                if (driver) {
                    driver->toUpper(out + field.offset, field.size);
                    continue;
                }
                const Value text = m_codec->value(out, static_cast<int>(i), m_count);
                if (const auto* s = std::get_if<QString>(&text))
                    m_codec->setValue(out, static_cast<int>(i), s->toUpper(), m_count);
            }
        }
        // The block number as a short is stored: big-endian, its top bit flipped; a number past
        // 32,767 keeps its 16 bits (no real index of so large a table was at hand to show more).
        const auto stored = static_cast<quint16>(number) ^ 0x8000U;
        char* block = out + m_index->field(m_blockField).offset;
        block[0] = static_cast<char>(stored >> 8);
        block[1] = static_cast<char>(stored & 0xFF);
        ++m_count;
    }
    if (m_runBytes > 0 && m_records.size() >= m_runBytes)
        spillRun();
}

bool SecondaryIndexBuilder::before(const char* a, const char* b) const
{
    for (std::size_t i = 0; i < m_descending.size(); ++i) {
        const int c = m_codec->compareField(a, b, static_cast<int>(i));
        if (c != 0)
            return m_descending[i] ? c > 0 : c < 0;
    }
    return false;
}

std::vector<quint32> SecondaryIndexBuilder::order() const
{
    const int size = m_index->recordSize();
    const char* records = m_records.constData();
    std::vector<quint32> order(static_cast<std::size_t>(m_records.size() / size));
    std::iota(order.begin(), order.end(), quint32{0});
    // No two records are equal (the table's key is in every one), so the order is the same
    // whatever the sort.
    std::sort(order.begin(), order.end(), [&](quint32 a, quint32 b) {
        const char* x = records + qint64{a} * size;
        const char* y = records + qint64{b} * size;
        return before(x, y) || (!before(y, x) && a < b);
    });
    return order;
}

QByteArray SecondaryIndexBuilder::sortedRecords() const
{
    const int size = m_index->recordSize();
    QByteArray sorted;
    sorted.reserve(m_records.size());
    for (const quint32 at : order())
        sorted.append(m_records.constData() + qint64{at} * size, size);
    return sorted;
}

void SecondaryIndexBuilder::spillRun()
{
    const int size = m_index->recordSize();
    const qint64 count = m_records.size() / size;
    if (count == 0)
        return;
    if (!m_runFile)
        m_runFile = scratch::create();
    const qint64 first = m_runs.empty() ? 0 : m_runs.back().first + m_runs.back().second;
    QByteArray piece;
    piece.reserve(1 << 20);
    qint64 written = first;
    const auto flush = [&] {
        scratch::writeAt(*m_runFile, written * size, piece.constData(), piece.size());
        written += piece.size() / size;
        piece.resize(0);
    };
    for (const quint32 at : order()) {
        piece.append(m_records.constData() + qint64{at} * size, size);
        if (piece.size() >= (1 << 20))
            flush();
    }
    flush();
    m_runs.emplace_back(first, count);
    m_records.resize(0);
}

void SecondaryIndexBuilder::write(const QString& indexPath, const QString& treePath, bool newFiles)
{
    const int size = m_index->recordSize();
    BlockWriter writer(*m_index, indexPath, m_count, m_index->autoIncrement(), newFiles);
    PrimaryIndexBuilder tree(*m_index);
    writer.addIndex(tree);
    if (m_runs.empty()) {
        for (const quint32 at : order())
            writer.add(m_records.constData() + qint64{at} * size);
    } else {
        // The sorted runs merged, each read a piece at a time.
        spillRun();
        struct Reader
        {
            qint64 next;
            qint64 end;
            QByteArray piece;
            qint64 pieceFirst = 0;
            const char* current(int size) const { return piece.constData() + (next - pieceFirst) * size; }
        };
        const qint64 perPiece = std::max<qint64>(1, (256 << 10) / size);
        std::vector<Reader> readers;
        const auto load = [&](Reader& reader) {
            const qint64 count = std::min(perPiece, reader.end - reader.next);
            reader.piece.resize(count * size);
            scratch::readAt(*m_runFile, reader.next * size, reader.piece.data(), reader.piece.size());
            reader.pieceFirst = reader.next;
        };
        for (const auto& [first, count] : m_runs) {
            readers.push_back({first, first + count, {}, 0});
            load(readers.back());
        }
        const auto later = [&](std::size_t a, std::size_t b) {
            return before(readers[b].current(size), readers[a].current(size));
        };
        std::vector<std::size_t> heap(readers.size());
        std::iota(heap.begin(), heap.end(), std::size_t{0});
        std::make_heap(heap.begin(), heap.end(), later);
        while (!heap.empty()) {
            std::pop_heap(heap.begin(), heap.end(), later);
            Reader& reader = readers[heap.back()];
            writer.add(reader.current(size));
            if (++reader.next == reader.end) {
                heap.pop_back();
                continue;
            }
            if (reader.next - reader.pieceFirst == reader.piece.size() / size)
                load(reader);
            std::push_heap(heap.begin(), heap.end(), later);
        }
    }
    writer.finish();
    tree.write(treePath, newFiles);
}

void SecondaryIndexBuilder::reserve(qint64 rows)
{
    // Spilled, the records are held a run at a time.
    const qint64 bytes = rows * m_index->recordSize();
    m_records.reserve(m_runBytes > 0 ? std::min(bytes, m_runBytes + (1 << 20)) : bytes);
}

QString createSecondaryIndex(const QString& tablePath, const IndexShape& shape)
{
    QFile file(tablePath);
    if (!openTableFile(file))
        throw tableFileUnreadableError(tablePath);
    const BlockReader reader(file, tablePath);
    const TableDescription& table = reader.description();
    const int fieldCount = static_cast<int>(table.fields().size());
    if (!table.keyed() || shape.fields.empty() ||
        std::any_of(shape.fields.begin(), shape.fields.end(), [&](int f) { return f < 0 || f >= fieldCount; }))
        throw unsupportedError(
            tablePath, QCoreApplication::translate("Store", "a secondary index needs a keyed table and fields it has"));
    const QFileInfo info(tablePath);
    const bool single = shape.fields.size() == 1 && !shape.caseless && !shape.descending && shape.name.isEmpty();
    QString suffix = QStringLiteral("X%1").arg(shape.fields.front() + 1, 2, 16, QChar(u'0')).toUpper();
    if (!single) {
        suffix.clear();
        for (int n = 0; n < 10 && suffix.isEmpty(); ++n)
            if (companionFile(tablePath, QStringLiteral("XG%1").arg(n)).isEmpty())
                suffix = QStringLiteral("XG%1").arg(n);
        if (suffix.isEmpty())
            throw unsupportedError(
                tablePath, QCoreApplication::translate("Store", "the table has ten named secondary indexes already"));
    }
    const QString indexPath = info.dir().filePath(info.completeBaseName() + u'.' + suffix);

    // The header: the table's up to its field list, with the index's shape; then its fields (the
    // indexed ones, the table's key, the block number), the pointer slots, its own file name, the
    // field names, each field's number, the sort order's name and the index's.
    const bool old = table.version() < 5;
    const int descriptorsAt = old ? 0x58 : 0x78;
    const int nameSize = table.version() >= 0x0C ? 261 : 79;
    std::vector<int> from = shape.fields;
    for (int k = 0; k < table.keyFields(); ++k)
        from.push_back(k);
    const int indexed = static_cast<int>(shape.fields.size());
    const int fields = static_cast<int>(from.size()) + 1;
    QByteArray names;
    QByteArray numbers;
    int recordSize = 2;
    for (int i = 0; i < fields; ++i) {
        const bool block = i == fields - 1;
        const QString name = block ? QStringLiteral("Blk Num") : table.field(from[static_cast<std::size_t>(i)]).name;
        names += table.text().encode(name).value_or(name.toLatin1()) + '\0';
        const int number =
            i < indexed ? (from[static_cast<std::size_t>(i)] + 1) | (shape.descending ? 0x8000 : 0) : i + 1;
        char two[2];
        putLe16(two, static_cast<quint32>(number));
        numbers.append(two, 2);
        if (!block)
            recordSize += table.field(from[static_cast<std::size_t>(i)]).size;
    }
    const QByteArray tail = names + numbers + table.sortOrderName().toLatin1() + '\0' + shape.name.toLatin1() + '\0';
    const int used = descriptorsAt + 2 * fields + 4 + 4 * fields + nameSize + static_cast<int>(tail.size());
    const int headerSize = old ? used : (used + 0x7FF) / 0x800 * 0x800;
    QByteArray header(headerSize, '\0');
    char* h = header.data();
    std::memcpy(h, table.header().constData(), static_cast<std::size_t>(descriptorsAt));
    putLe16(h + RecordSizeAt, static_cast<quint32>(recordSize));
    putLe16(h + HeaderSizeAt, static_cast<quint32>(headerSize));
    h[FileTypeAt] = static_cast<char>(single ? 5 : 8);
    std::memset(h + RecordCountAt, 0, static_cast<std::size_t>(LastBlockAt + 2 - RecordCountAt));
    putLe16(h + FieldCountAt, static_cast<quint32>(fields));
    putLe16(h + KeyFieldsAt, static_cast<quint32>(fields - 1));
    putLe32(h + AutoIncAt, 0);
    putLe16(h + FirstFreeBlockAt, 0);
    putLe16(h + BlocksAgainAt, 0);
    h[CaselessAt] = shape.caseless ? 1 : 0;
    // Tied to the table by its 0x2E and to the primary index by the latter's 0x2C.
    QFile primary(table.primaryIndexPath());
    if (primary.open(QIODevice::ReadOnly)) {
        const QByteArray head = primary.read(0x2D);
        if (head.size() == 0x2D)
            h[0x2F] = head[0x2C];
    }
    for (int i = 0; i < fields; ++i) {
        if (i == fields - 1) {
            h[descriptorsAt + 2 * i] = 0x03; // a short
            h[descriptorsAt + 2 * i + 1] = 2;
        } else {
            std::memcpy(h + descriptorsAt + 2 * i,
                        table.header().constData() + descriptorsAt + 2 * from[static_cast<std::size_t>(i)], 2);
        }
    }
    const int nameAt = descriptorsAt + 2 * fields + 4 + 4 * fields;
    const QByteArray ownName = QFileInfo(indexPath).fileName().toLatin1().left(nameSize - 1);
    std::memcpy(h + nameAt, ownName.constData(), static_cast<std::size_t>(ownName.size()));
    std::memcpy(h + nameAt + nameSize, tail.constData(), static_cast<std::size_t>(tail.size()));
    QFile out(indexPath);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly) || out.write(header) != header.size() || !out.flush())
        writeFailed(out);
    out.close();

    // Its records and tree, from the table as it stands.
    SecondaryIndexBuilder builder(table, indexPath);
    reader.readBlocks(file,
                      [&](int number, const char* records, int count) { builder.addBlock(number, records, count); });
    const QString records = indexPath + QStringLiteral(".new");
    const QString tree = builder.treePath() + QStringLiteral(".new");
    builder.write(records, tree, true);
    for (const auto& [made, final] : {std::pair{records, indexPath}, std::pair{tree, builder.treePath()}}) {
        const QString error = platform::replaceFile(made, final);
        if (!error.isEmpty())
            throw cannotWriteError(final, error);
    }
    return indexPath;
}

} // namespace advrestore::paradox
