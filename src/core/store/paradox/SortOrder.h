#pragma once

#include <QByteArrayView>

#include <array>

namespace advrestore {

/// The order in which the database engine keeps the text keys of a keyed table, for the language
/// drivers whose order is known from public evidence: each byte of the code page has a primary
/// weight (the forms of a letter share one: both cases, and in the Western order its accented
/// forms) and a secondary one (lower case first, then accented forms, as the driver lists them);
/// a few letters of the Western order count as two (ä as a then e). Two texts compare by their
/// primary weights, a text that ends first going first, then by the first secondary difference,
/// then lower case before upper case; trailing blanks do not count.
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
    /// Puts text in upper case as the driver does for an index that ignores case (the Western
    /// order drops the accents of à, é and the like on the way).
    void toUpper(char* bytes, int size) const;

    /// The Windows Cyrillic driver `ancyrr` (sort order 0x8F, code page 1251) and the DOS one
    /// `cyrr` (0xC0, code page 866).
    static const SortOrder& ancyrr();
    static const SortOrder& cyrr();
    /// The Windows Western driver `ANSIINTL` (sort order 0x62, code page 1252) and the DOS one
    /// `intl` (0xB7, code page 437).
    static const SortOrder& ansiintl();
    static const SortOrder& intl();
    /// Whether the driver's upper case is known, which an index that ignores case holds.
    bool knowsUpperCase() const { return m_knowsUpperCase; }

    struct Step;
    struct Western;

private:
    SortOrder(const char* driver, std::initializer_list<Step> steps);
    explicit SortOrder(const char* driver) : m_driver(driver) {}
    static SortOrder western(const char* driver, const Western& order);
    int compareExpanding(QByteArrayView a, qsizetype aLength, QByteArrayView b, qsizetype bLength) const;

    const char* m_driver;
    std::array<quint8, 256> m_primary{};
    std::array<quint8, 256> m_secondary{};
    std::array<quint8, 256> m_upper{};     // the byte an index that ignores case holds
    std::array<bool, 256> m_isUpper{};     // the last tie-break: lower case first
    std::array<quint8, 256> m_expansion{}; // the second letter a byte counts as, or 0
    bool m_expands = false;
    bool m_knowsUpperCase = true;
};

} // namespace advrestore
