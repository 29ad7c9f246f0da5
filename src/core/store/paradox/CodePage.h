#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <memory>
#include <optional>

namespace advrestore {

/// Text in a code page of Paradox tables (437, 852, 866, 936, 1251 …): converted by the system's
/// own tables, Windows' on Windows and the C library's (iconv) elsewhere, so that every code page
/// the system knows can be read, control bytes stay the bytes they were, and double-byte pages work.
class CodePage
{
public:
    /// Whether the system converts text of the code page.
    static bool supported(int number);
    /// A supported code page.
    explicit CodePage(int number);
    ~CodePage();
    CodePage(const CodePage&) = delete;
    CodePage& operator=(const CodePage&) = delete;

    int number() const { return m_number; }
    /// The text. A byte the code page does not define (0x98 of 1251, 0x81 of 1252) reads as the
    /// private-use character U+F700 + byte, which encode() writes as that byte again, so that a
    /// table's text is carried byte for byte whatever its code page leaves undefined.
    QString decode(QByteArrayView bytes) const;
    /// The text in the code page; nothing when it holds a character the code page cannot hold.
    std::optional<QByteArray> encode(QStringView text) const;
    /// The text in at most `size` bytes, cut before the first character that would not fit whole;
    /// nothing when it holds a character the code page cannot hold.
    std::optional<QByteArray> encode(QStringView text, int size) const;

    /// Where the bytes a code page leaves undefined are kept among the characters.
    static constexpr char16_t UndefinedByteBase = 0xF700;

private:
    QString decodeBySystem(QByteArrayView bytes) const;
    // Of a single-byte code page, the character of each byte, made once from the system's
    // conversion; none for a double-byte one.
    const std::array<char16_t, 256>* byteTable() const;
    mutable std::unique_ptr<std::array<char16_t, 256>> m_table;
    mutable bool m_tableTried = false;

    // The byte that a character of decode() stands for, when the code page defines no character
    // for that byte.
    std::optional<quint8> undefinedByte(QChar c) const;

    int m_number;
#ifndef Q_OS_WIN
    // Opened when first needed: opening a converter is not cheap.
    struct Converters;
    Converters& converters() const;
    mutable std::unique_ptr<Converters> m_converters;
#endif
};

} // namespace advrestore
