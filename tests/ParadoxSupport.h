// What the Paradox tests share: reading and writing files, the sample tables and their dumps.
#pragma once

#include "TestSupport.h"
#include "formats/TableDump.h"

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
    advrestore::dumpTable(path, buffer, codePage);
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

// A Paradox demo of as many archive as schedule rows in dir/db, for the clock's day.

} // namespace advrestore::test::paradox
