#pragma once

#include <QByteArrayView>

#include <array>

namespace advrestore {

/// The order in which the database engine keeps the text keys of a keyed table, for the language
/// drivers whose order is known from public evidence: each byte of the code page has a primary
/// weight (letters of either case share one) and a secondary one (lower case before upper case).
/// Two texts compare by their primary weights, a text that ends first going first, then by the
/// first secondary difference; trailing blanks do not count.
class SortOrder
{
public:
    /// The order of a table whose header names `sortOrder` (byte 0x29) and whose text is in
    /// `codePage`, when it is one of those reproduced here; nullptr otherwise.
    static const SortOrder* of(int sortOrder, int codePage);

    /// The code page a language driver of the DOS versions implies, for a header that names none;
    /// 0 when the sort order does not tell it.
    static int codePageOf(int sortOrder);

    /// The language driver's name, as the engine writes it into a header.
    const char* driver() const { return m_driver; }

    /// Orders two fields' bytes; each ends at its first NUL or at its end.
    int compare(QByteArrayView a, QByteArrayView b) const;

    /// The Windows Cyrillic driver `ancyrr` (sort order 0x8F, code page 1251) and the DOS one
    /// `cyrr` (0xC0, code page 866).
    static const SortOrder& ancyrr();
    static const SortOrder& cyrr();

    struct Step;

private:
    SortOrder(const char* driver, std::initializer_list<Step> steps);

    const char* m_driver;
    std::array<quint8, 256> m_primary{};
    std::array<quint8, 256> m_secondary{};
};

} // namespace advrestore
