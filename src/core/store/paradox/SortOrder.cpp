#include "SortOrder.h"

namespace advrestore {

// One step of an order, from the lowest weight up: a run of bytes each with a weight of its own,
// or letters given as pairs of an upper-case and a lower-case byte that share a weight.
struct SortOrder::Step
{
    enum class Kind { Bytes, Letters } kind;
    int first;
    int last;
    int lowerOffset = 0; // Letters: the lower-case byte of each upper-case one
};

namespace {

constexpr quint8 NoCase = 0;
constexpr quint8 LowerCase = 1;
constexpr quint8 UpperCase = 2;

} // namespace

using Kind = SortOrder::Step::Kind;

SortOrder::SortOrder(const char* driver, std::initializer_list<Step> steps) : m_driver(driver)
{
    int weight = 0;
    for (const Step& step : steps) {
        for (int byte = step.first; byte <= step.last; ++byte, ++weight) {
            m_primary[static_cast<std::size_t>(byte)] = static_cast<quint8>(weight);
            m_secondary[static_cast<std::size_t>(byte)] = step.kind == Kind::Letters ? UpperCase : NoCase;
            if (step.kind == Kind::Letters) {
                const auto lower = static_cast<std::size_t>(byte + step.lowerOffset);
                m_primary[lower] = static_cast<quint8>(weight);
                m_secondary[lower] = LowerCase;
            }
        }
    }
}

// The orders below are the language drivers' own, as their published collation tables give them
// (the collations Firebird took over from the engine's vendor: PXW_CYRL for ancyrr, PDOX_CYRL for
// cyrr): control bytes, blanks, punctuation and digits in the order of the code page; then the
// Latin letters; then the Cyrillic ones, Ё right after Е; then the remaining signs, in runs of
// each driver's own.
const SortOrder& SortOrder::ancyrr()
{
    static const SortOrder order("ancyrr", {
                                               {Kind::Bytes, 0x00, 0x40},
                                               {Kind::Letters, 'A', 'Z', 0x20},
                                               {Kind::Letters, 0xC0, 0xC5, 0x20}, // А … Е
                                               {Kind::Letters, 0xA8, 0xA8, 0x10}, // Ё
                                               {Kind::Letters, 0xC6, 0xDF, 0x20}, // Ж … Я
                                               {Kind::Bytes, 0x5B, 0x60},
                                               {Kind::Bytes, 0x7B, 0xA7},
                                               {Kind::Bytes, 0xA9, 0xB7},
                                               {Kind::Bytes, 0xB9, 0xBF},
                                           });
    return order;
}

const SortOrder& SortOrder::cyrr()
{
    static const SortOrder order("cyrr", {
                                             {Kind::Bytes, 0x00, 0x40},
                                             {Kind::Letters, 'A', 'Z', 0x20},
                                             {Kind::Letters, 0x80, 0x85, 0x20}, // А … Е
                                             {Kind::Letters, 0xF0, 0xF0, 0x01}, // Ё
                                             {Kind::Letters, 0x86, 0x8F, 0x20}, // Ж … П
                                             {Kind::Letters, 0x90, 0x9F, 0x50}, // Р … Я
                                             {Kind::Bytes, 0xB7, 0xDF},
                                             {Kind::Bytes, 0x5B, 0x60},
                                             {Kind::Bytes, 0x7B, 0x7F},
                                             {Kind::Bytes, 0xB0, 0xB6},
                                             {Kind::Bytes, 0xF2, 0xFF},
                                         });
    return order;
}

const SortOrder* SortOrder::of(int sortOrder, int codePage)
{
    if (sortOrder == 0x8F && codePage == 1251)
        return &ancyrr();
    // Tables this program made before it wrote ancyrr's own byte carry cyrr's with code page 1251.
    if (sortOrder == 0xC0 && codePage == 1251)
        return &ancyrr();
    if (sortOrder == 0xC0 && codePage == 866)
        return &cyrr();
    return nullptr;
}

int SortOrder::codePageOf(int sortOrder)
{
    // The DOS language drivers of the engine's versions 3 and 4, whose headers have no code page,
    // by their sort-order byte (the public lists of language drivers). 0x8F, which the DOS driver
    // polish shares with the Windows Cyrillic ancyrr, is read as ancyrr: the order this program
    // reproduces, and the one a Cyrillic schedule keeps.
    switch (sortOrder) {
    case 0xC0: // cyrr
        return 866;
    case 0x8F: // ancyrr
        return 1251;
    case 0x0D: // czech
    case 0xB1: // hun852dc
    case 0xFC: // slovene
        return 852;
    case 0x4A: // grcp437
        return 737;
    case 0x7D: // hebrew
        return 862;
    case 0x54: // intl850
        return 850;
    case 0xD0: // iceland
        return 861;
    case 0x82: // nordan
    case 0xE6: // nordan40
        return 865;
    case 0xC6: // turk
        return 857;
    case 0x16: // SPANISH
    case 0xB7: // intl
    case 0xF0: // swedfin
    case 0xA6: // thai
        return 437;
    default:
        return 0;
    }
}

int SortOrder::compare(QByteArrayView a, QByteArrayView b) const
{
    const auto length = [](QByteArrayView text) {
        qsizetype end = 0;
        while (end < text.size() && text[end] != '\0')
            ++end;
        while (end > 0 && text[end - 1] == ' ')
            --end;
        return end;
    };
    const qsizetype aLength = length(a);
    const qsizetype bLength = length(b);
    int secondary = 0;
    for (qsizetype i = 0; i < aLength && i < bLength; ++i) {
        const auto x = static_cast<quint8>(a[i]);
        const auto y = static_cast<quint8>(b[i]);
        if (m_primary[x] != m_primary[y])
            return m_primary[x] < m_primary[y] ? -1 : 1;
        if (secondary == 0 && m_secondary[x] != m_secondary[y])
            secondary = m_secondary[x] < m_secondary[y] ? -1 : 1;
    }
    if (aLength != bLength)
        return aLength < bLength ? -1 : 1;
    return secondary;
}

} // namespace advrestore
