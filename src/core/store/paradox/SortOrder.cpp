#include "SortOrder.h"

#include <utility>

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
    for (int byte = 0; byte < 256; ++byte)
        m_upper[static_cast<std::size_t>(byte)] = static_cast<quint8>(byte);
    int weight = 0;
    for (const Step& step : steps) {
        for (int byte = step.first; byte <= step.last; ++byte, ++weight) {
            m_primary[static_cast<std::size_t>(byte)] = static_cast<quint8>(weight);
            m_secondary[static_cast<std::size_t>(byte)] = step.kind == Kind::Letters ? UpperCase : NoCase;
            if (step.kind == Kind::Letters) {
                const auto lower = static_cast<std::size_t>(byte + step.lowerOffset);
                m_primary[lower] = static_cast<quint8>(weight);
                m_secondary[lower] = LowerCase;
                m_upper[lower] = static_cast<quint8>(byte);
                m_isUpper[static_cast<std::size_t>(byte)] = true;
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

// What sets a Western order apart: each letter's forms in the order of their secondary weights
// (A to Z), the runs of bytes that follow the letters, the letters that count as two, and the
// upper case an index that ignores case holds (none: not known).
struct SortOrder::Western
{
    const char* forms[26];
    std::initializer_list<std::pair<int, int>> afterLetters;
    std::initializer_list<std::pair<int, char>> expansions;
    std::initializer_list<std::pair<int, int>> upper;
    std::initializer_list<std::pair<int, int>> upperCaseRuns;
};

SortOrder SortOrder::western(const char* driver, const Western& w)
{
    SortOrder o(driver);
    for (int byte = 0; byte < 256; ++byte)
        o.m_upper[static_cast<std::size_t>(byte)] = static_cast<quint8>(byte);
    int weight = 0;
    const auto next = [&](int byte) { o.m_primary[static_cast<std::size_t>(byte)] = static_cast<quint8>(weight++); };
    for (int byte = 0x00; byte <= 0x40; ++byte)
        next(byte);
    for (const char* letter : w.forms) {
        int secondary = 0;
        for (const char* c = letter; *c != 0; ++c) {
            const auto byte = static_cast<std::size_t>(static_cast<quint8>(*c));
            o.m_primary[byte] = static_cast<quint8>(weight);
            o.m_secondary[byte] = static_cast<quint8>(secondary++);
        }
        ++weight;
    }
    for (const auto& [first, last] : w.afterLetters)
        for (int byte = first; byte <= last; ++byte)
            next(byte);
    for (const auto& [byte, second] : w.expansions)
        o.m_expansion[static_cast<std::size_t>(byte)] = static_cast<quint8>(second);
    o.m_expands = true;
    o.m_knowsUpperCase = w.upper.size() > 0;
    for (int byte = 'a'; byte <= 'z'; ++byte)
        o.m_upper[static_cast<std::size_t>(byte)] = static_cast<quint8>(byte - 0x20);
    for (const auto& [lower, upper] : w.upper)
        o.m_upper[static_cast<std::size_t>(lower)] = static_cast<quint8>(upper);
    for (const auto& [first, last] : w.upperCaseRuns)
        for (int byte = first; byte <= last; ++byte)
            o.m_isUpper[static_cast<std::size_t>(byte)] = true;
    return o;
}

// The Western orders, as the published collations of the drivers (Firebird's PXW_INTL for
// WIN1252 and PDOX_INTL for DOS437) give them: control bytes, blanks, punctuation and digits in
// the order of the code page; the letters, each with its accented forms as secondary weights
// (lower case first); ä, ö, ü and ß (and in 1252 þ) counting as ae, oe, ue, ss (th); then the
// remaining signs, å and æ among them as letters of their own.
const SortOrder& SortOrder::ansiintl()
{
    static const SortOrder order = western(
        "ANSIINTL",
        {{
             "\x61\xE1\xE0\xE2\xE3\x41\xC1\xC0\xC2\xC3\xE4\xC4", // a á à â ã A Á À Â Ã ä Ä
             "bB",
             "\x63\xE7\x43\xC7",                         // c ç C Ç
             "\x64\xF0\x44\xD0",                         // d ð D Ð
             "\x65\xEB\xE9\xE8\xEA\x45\xCB\xC9\xC8\xCA", // e ë é è ê E Ë É È Ê
             "fF",
             "gG",
             "hH",
             "\x69\xEF\xED\xEC\xEE\x49\xCF\xCD\xCC\xCE", // i ï í ì î I Ï Í Ì Î
             "jJ",
             "kK",
             "lL",
             "mM",
             "\x6E\xF1\x4E\xD1",                                         // n ñ N Ñ
             "\x6F\xF3\xF2\xF4\xF5\xF8\x4F\xD3\xD2\xD4\xD5\xD8\xF6\xD6", // o ó ò ô õ ø O Ó Ò Ô Õ Ø ö Ö
             "pP",
             "qQ",
             "rR",
             "\x73\x53\xDF",                             // s S ß
             "\x74\x54\xFE\xDE",                         // t T þ Þ
             "\x75\xFA\xF9\xFB\x55\xDA\xD9\xDB\xFC\xDC", // u ú ù û U Ú Ù Û ü Ü
             "vV",
             "wW",
             "xX",
             "\x79\xFF\xFD\x59\xDD", // y ÿ ý Y Ý
             "zZ",
         },
         // å Å, [ \ ] ^ _ `, { | } ~ DEL, æ Æ, 0x80-0xBF, × ÷
         {{0xE5, 0xE5},
          {0xC5, 0xC5},
          {0x5B, 0x60},
          {0x7B, 0x7F},
          {0xE6, 0xE6},
          {0xC6, 0xC6},
          {0x80, 0xBF},
          {0xD7, 0xD7},
          {0xF7, 0xF7}},
         {{0xE4, 'e'},
          {0xC4, 'E'},
          {0xF6, 'e'},
          {0xD6, 'E'},
          {0xFC, 'e'},
          {0xDC, 'E'},
          {0xDF, 's'},
          {0xFE, 'h'},
          {0xDE, 'H'}},
         // Those with a grave, acute or circumflex accent, a diaeresis on e, i or y, and ý lose it.
         {{0xE0, 'A'},  {0xE1, 'A'},  {0xE2, 'A'}, {0xE3, 0xC3}, {0xE4, 0xC4}, {0xE5, 0xC5}, {0xE6, 0xC6}, {0xE7, 0xC7},
          {0xE8, 'E'},  {0xE9, 'E'},  {0xEA, 'E'}, {0xEB, 'E'},  {0xEC, 'I'},  {0xED, 'I'},  {0xEE, 'I'},  {0xEF, 'I'},
          {0xF0, 0xD0}, {0xF1, 0xD1}, {0xF2, 'O'}, {0xF3, 'O'},  {0xF4, 'O'},  {0xF5, 0xD5}, {0xF6, 0xD6}, {0xF8, 0xD8},
          {0xF9, 'U'},  {0xFA, 'U'},  {0xFB, 'U'}, {0xFC, 0xDC}, {0xFD, 'Y'},  {0xFE, 0xDE}, {0xFF, 'Y'}},
         {{'A', 'Z'}, {0xC0, 0xD6}, {0xD8, 0xDE}}});
    return order;
}

const SortOrder& SortOrder::intl()
{
    static const SortOrder order =
        western("intl",
                {{
                     "\x61\xA0\x85\x83\x41\x84\x8E", // a á à â A ä Ä
                     "bB",
                     "\x63\x87\x43\x80", // c ç C Ç
                     "dD",
                     "\x65\x89\x82\x8A\x88\x45\x90", // e ë é è ê E É
                     "fF",
                     "gG",
                     "hH",
                     "\x69\x8B\xA1\x8D\x8C\x49", // i ï í ì î I
                     "jJ",
                     "kK",
                     "lL",
                     "mM",
                     "\x6E\xA4\x4E\xA5",             // n ñ N Ñ
                     "\x6F\xA2\x95\x93\x4F\x94\x99", // o ó ò ô O ö Ö
                     "pP",
                     "qQ",
                     "rR",
                     "\x73\x53\xE1", // s S ß
                     "tT",
                     "\x75\xA3\x97\x96\x55\x81\x9A", // u ú ù û U ü Ü
                     "vV",
                     "wW",
                     "xX",
                     "\x79\x98\x59", // y ÿ Y
                     "zZ",
                 },
                 // å Å, [ \ ] ^ _ `, { | } ~ DEL, æ Æ, the signs and box drawing, the Greek letters
                 {{0x86, 0x86},
                  {0x8F, 0x8F},
                  {0x5B, 0x60},
                  {0x7B, 0x7F},
                  {0x91, 0x92},
                  {0x9B, 0x9F},
                  {0xA6, 0xE0},
                  {0xE2, 0xFF}},
                 {{0x84, 'e'}, {0x8E, 'E'}, {0x94, 'e'}, {0x99, 'E'}, {0x81, 'e'}, {0x9A, 'E'}, {0xE1, 's'}},
                 // Its upper case for an index that ignores case was not at hand: such an index is refused.
                 {},
                 {{'A', 'Z'}, {0x80, 0x80}, {0x8E, 0x8F}, {0x90, 0x90}, {0x92, 0x92}, {0x99, 0x9A}, {0xA5, 0xA5}}});
    return order;
}

const SortOrder* SortOrder::of(int sortOrder, int codePage)
{
    // The Windows Western drivers; DBWINUS0 is taken to order as ANSIINTL does (no published
    // collation of its own was found).
    if ((sortOrder == 0x62 || sortOrder == 0x4C) && codePage == 1252)
        return &ansiintl();
    if (sortOrder == 0xB7 && codePage == 437)
        return &intl();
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

void SortOrder::toUpper(char* bytes, int size) const
{
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(m_upper[static_cast<quint8>(bytes[i])]);
}

int SortOrder::compareExpanding(QByteArrayView a, qsizetype aLength, QByteArrayView b, qsizetype bLength) const
{
    // Each text as a sequence of weights, a letter that counts as two giving a second one (with
    // the secondary weight of a plain lower-case letter).
    struct Reader
    {
        const SortOrder& order;
        QByteArrayView text;
        qsizetype length;
        qsizetype at = 0;
        bool second = false;
        bool done() const { return at >= length; }
        // The primary and secondary weight of the next unit.
        std::pair<int, int> next()
        {
            const auto byte = static_cast<std::size_t>(static_cast<quint8>(text[at]));
            if (second) {
                second = false;
                ++at;
                const std::size_t expansion = order.m_expansion[byte];
                return {order.m_primary[expansion], 0};
            }
            if (order.m_expansion[byte] != 0)
                second = true;
            else
                ++at;
            return {order.m_primary[byte], order.m_secondary[byte]};
        }
    };
    Reader x{*this, a, aLength};
    Reader y{*this, b, bLength};
    int secondary = 0;
    while (!x.done() && !y.done()) {
        const auto [xp, xs] = x.next();
        const auto [yp, ys] = y.next();
        if (xp != yp)
            return xp < yp ? -1 : 1;
        if (secondary == 0 && xs != ys)
            secondary = xs < ys ? -1 : 1;
    }
    if (x.done() != y.done())
        return x.done() ? -1 : 1;
    if (secondary != 0)
        return secondary;
    for (qsizetype i = 0; i < aLength && i < bLength; ++i) {
        const bool xUpper = m_isUpper[static_cast<quint8>(a[i])];
        const bool yUpper = m_isUpper[static_cast<quint8>(b[i])];
        if (xUpper != yUpper)
            return xUpper ? 1 : -1;
    }
    return 0;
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
    if (m_expands)
        return compareExpanding(a, aLength, b, bLength);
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
