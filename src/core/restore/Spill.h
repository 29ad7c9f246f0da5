#pragma once

#include "ValueCodec.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryFile>

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace advrestore {

/// Records parked in a temporary file until they are needed, written and read back in order: values
/// kept as their bytes, byte arrays and texts as the change log keeps them (ValueCodec.h). A file that cannot be
/// written or read back raises StoreError.
class Spill
{
    struct Append
    {
        QByteArray& to;
        void operator()(const void* data, std::size_t size)
        {
            to.append(static_cast<const char*>(data), static_cast<qsizetype>(size));
        }
    };

public:
    /// A new temporary file in the system's temporary folder; raises StoreError when it cannot be made.
    Spill();

    template <typename T> void put(const T& value)
    {
        static_assert(std::is_trivially_copyable_v<T>, "a value kept as its bytes");
        m_buffer.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    void put(const QByteArray& bytes) { valuecodec::putBytes(bytes, Append{m_buffer}); }
    void put(const QString& text) { valuecodec::putText(text, Append{m_buffer}); }
    // Ends one record.
    void done()
    {
        ++m_records;
        if (m_buffer.size() >= BufferSize)
            writeBuffer();
    }
    qint64 records() const { return m_records; }

    // Reads every record back through `read`, which takes them one by one with get().
    // With `keep`, the records stay for another reading; otherwise the file is emptied.
    template <typename Read> void readAll(Read read, bool keep = false)
    {
        writeBuffer();
        if (!m_file.seek(0))
            fail();
        m_at = 0;
        m_buffer.clear();
        for (qint64 i = 0; i < m_records; ++i)
            read(*this);
        m_buffer.clear();
        if (!keep) {
            m_records = 0;
            m_file.resize(0);
        }
        m_file.seek(keep ? m_file.size() : 0);
    }
    template <typename T> void get(T& value)
    {
        static_assert(std::is_trivially_copyable_v<T>, "a value kept as its bytes");
        std::memcpy(&value, take(sizeof value), sizeof value);
    }
    void get(QByteArray& bytes)
    {
        bytes = valuecodec::takeBytes([this](qsizetype size) { return take(size); });
    }
    void get(QString& text)
    {
        text = valuecodec::takeText([this](qsizetype size) { return take(size); });
    }

private:
    static constexpr qsizetype BufferSize = qsizetype{1} << 16;

    const char* take(qsizetype size)
    {
        if (m_at + size > m_buffer.size()) {
            m_buffer.remove(0, m_at);
            m_at = 0;
            const QByteArray more = m_file.read(std::max(BufferSize, size));
            m_buffer.append(more);
            if (m_buffer.size() < size)
                fail();
        }
        const char* data = m_buffer.constData() + m_at;
        m_at += size;
        return data;
    }
    void writeBuffer()
    {
        if (!m_buffer.isEmpty() && m_file.write(m_buffer) != m_buffer.size())
            fail();
        m_buffer.clear();
    }
    [[noreturn]] void fail();

    QTemporaryFile m_file;
    QByteArray m_buffer;
    qsizetype m_at = 0;
    qint64 m_records = 0;
};

} // namespace advrestore
