// What the Paradox tests share: reading and writing files, the sample tables and their dumps.
#pragma once

#include "TestSupport.h"
#include "formats/TableDump.h"
#include "store/paradox/RecordCodec.h"
#include "store/paradox/TableDescription.h"

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace advrestore::test::paradox {

// A little-endian 16-bit number of a table or index file.
inline int le16(const QByteArray& bytes, qsizetype at)
{
    return static_cast<quint8>(bytes[at]) | static_cast<quint8>(bytes[at + 1]) << 8;
}

inline const QString Samples = QStringLiteral(ADVRESTORE_SAMPLES);

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

inline QString dumpOf(const QString& path, int codePage = 0)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // With the types line, as the samples' expected dumps have it.
    DumpStyle style;
    style.codePage = codePage;
    style.types = true;
    advrestore::dumpTable(path, buffer, style);
    return QString::fromUtf8(buffer.data());
}

// A sample's folder copied where a test may change it.
inline QString copySample(const QTemporaryDir& dir, const QString& sample)
{
    const QString target = dir.filePath(sample);
    QDir().mkpath(target);
    for (const QString& name : QDir(Samples + u'/' + sample).entryList(QDir::Files)) {
        QFile::copy(Samples + u'/' + sample + u'/' + name, target + u'/' + name);
        QFile::setPermissions(target + u'/' + name, QFile::ReadOwner | QFile::WriteOwner);
    }
    return target;
}

// A check of a validity file: a field, and blank values for the limits it does not have.
struct ValidityCheck
{
    QString field;
    bool required = false;
    Value minimum;
    Value maximum;
    Value defaultValue;
};

// Writes the validity file of a Paradox 5 or 7 table, laid out as the engine lays out one (a
// header, an entry per checked field with its values as the table stores them, the footer with
// the table's fields), as lekarstva.VAL shows it. `referential`: the table is the detail of a
// relationship of that name.
inline void writeValidityFile(const QString& tablePath, const std::vector<ValidityCheck>& checks,
                              const QString& referential = QString())
{
    using advrestore::paradox::RecordCodec;
    using advrestore::paradox::TableDescription;
    QFile file(tablePath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray db = file.readAll();
    ASSERT_TRUE(file.seek(0));
    const auto table = std::make_shared<const TableDescription>(TableDescription::read(file, db.size(), tablePath));
    const RecordCodec codec(table);
    const auto putLe = [](QByteArray& bytes, qsizetype at, quint32 value, int size) {
        for (int i = 0; i < size; ++i)
            bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xff);
    };
    QByteArray val(0x35, '\0');
    val[0] = db[0x2E];
    val[1] = db[0x39];
    val[2] = static_cast<char>(checks.size());
    QByteArray record(table->recordSize(), '\0');
    for (const ValidityCheck& check : checks) {
        int field = 0;
        while (table->field(field).name != check.field)
            ++field;
        const auto& described = table->field(field);
        QByteArray entry(0x1C, '\0');
        entry[0] = static_cast<char>(field);
        entry[2] = check.required ? 1 : 0;
        QByteArray values;
        int hint = 0x0C;
        for (const Value* value : {&check.minimum, &check.maximum, &check.defaultValue}) {
            if (!isBlank(*value)) {
                putLe(entry, hint, 0x6b0012a0u + hint, 4); // a pointer of the engine's, never zero
                record.fill('\0');
                codec.setValue(record.data(), field, *value, 0);
                values += record.mid(described.offset, described.size);
            }
            hint += 4;
        }
        val += entry + values;
    }
    if (!referential.isEmpty()) {
        putLe(val, 0x0D, static_cast<quint32>(val.size()), 4);
        QByteArray relationship(2 + 0x1E0, '\0');
        relationship[0] = 1;
        relationship.replace(2, referential.size(), referential.toLatin1());
        val += relationship;
    }
    putLe(val, 0x09, static_cast<quint32>(val.size()), 4);
    const int fields = static_cast<int>(table->fields().size());
    QByteArray footer(6 + fields * 4, '\0');
    putLe(footer, 0, static_cast<quint32>(fields), 2);
    for (int i = 0; i < fields; ++i)
        putLe(footer, 6 + i * 2, static_cast<quint32>(i + 1), 2);
    // The fields' types and sizes as the table's header lists them.
    footer.replace(6 + fields * 2, fields * 2, db.mid(0x78, fields * 2));
    footer += QByteArray(table->version() >= 0x0C ? 261 : 0x4F, '\0');
    footer.replace(6 + fields * 4, 9, QByteArray("AdvTable."));
    for (const auto& field : table->fields())
        footer += field.name.toLatin1() + '\0';
    writeFile(QFileInfo(tablePath).dir().filePath(QFileInfo(tablePath).completeBaseName() + ".VAL"), val + footer);
}

} // namespace advrestore::test::paradox
