#include "CodePage.h"

#include "platform/Platform.h"

#include <functional>

#ifndef Q_OS_WIN
#include <cerrno>
#include <iconv.h>
#endif

namespace advrestore {

CodePage::CodePage(int number) : m_number(number) {}

#ifdef Q_OS_WIN

CodePage::~CodePage() = default;

bool CodePage::supported(int number)
{
    return platform::codePageKnown(number);
}

QString CodePage::decodeBySystem(QByteArrayView bytes) const
{
    return platform::decodeCodePage(m_number, bytes);
}

std::optional<QByteArray> CodePage::encode(QStringView text) const
{
    return platform::encodeCodePage(m_number, text);
}

#else

namespace {

QByteArray iconvName(int number)
{
    return "CP" + QByteArray::number(number);
}

// Runs a converter over the whole input. A sequence it cannot convert is handed to `bad` with the
// input from there on, which gives the bytes to skip, or 0 to stop with false.
bool convert(iconv_t converter, QByteArrayView in, QByteArray& out,
             const std::function<qsizetype(QByteArray&, QByteArrayView)>& bad)
{
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    out.resize(in.size() * 4 + 16);
    char* from = const_cast<char*>(in.data());
    std::size_t fromLeft = static_cast<std::size_t>(in.size());
    std::size_t written = 0;
    while (fromLeft > 0) {
        char* to = out.data() + written;
        std::size_t toLeft = static_cast<std::size_t>(out.size()) - written;
        const std::size_t result = iconv(converter, &from, &fromLeft, &to, &toLeft);
        written = static_cast<std::size_t>(to - out.data());
        if (result != static_cast<std::size_t>(-1))
            break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        // EILSEQ or EINVAL: a sequence without a character, or cut off at the end.
        out.resize(static_cast<qsizetype>(written));
        const qsizetype skip = bad(out, QByteArrayView(from, static_cast<qsizetype>(fromLeft)));
        if (skip == 0)
            return false;
        written = static_cast<std::size_t>(out.size());
        out.resize(out.size() + static_cast<qsizetype>(fromLeft) * 4 + 16);
        const std::size_t step = std::min(fromLeft, static_cast<std::size_t>(skip));
        from += step;
        fromLeft -= step;
    }
    out.resize(static_cast<qsizetype>(written));
    return true;
}

} // namespace

struct CodePage::Converters
{
    iconv_t decoder;
    iconv_t encoder;
    ~Converters()
    {
        iconv_close(decoder);
        iconv_close(encoder);
    }
};

CodePage::~CodePage() = default;

bool CodePage::supported(int number)
{
    if (number <= 0 || number >= 65000) // the Unicode "code pages" are not text of a table
        return false;
    const iconv_t converter = iconv_open("UTF-8", iconvName(number).constData());
    if (converter == reinterpret_cast<iconv_t>(-1))
        return false;
    iconv_close(converter);
    return true;
}

CodePage::Converters& CodePage::converters() const
{
    if (!m_converters) {
        const QByteArray name = iconvName(m_number);
        m_converters.reset(
            new Converters{iconv_open("UTF-8", name.constData()), iconv_open(name.constData(), "UTF-8")});
    }
    return *m_converters;
}

QString CodePage::decodeBySystem(QByteArrayView bytes) const
{
    QByteArray utf8;
    convert(converters().decoder, bytes, utf8, [](QByteArray& out, QByteArrayView rest) {
        out += QString(QChar(UndefinedByteBase + static_cast<quint8>(rest.front()))).toUtf8();
        return 1;
    });
    return QString::fromUtf8(utf8);
}

std::optional<QByteArray> CodePage::encode(QStringView text) const
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray bytes;
    const bool converted = convert(converters().encoder, utf8, bytes, [this](QByteArray& out, QByteArrayView rest) {
        // A byte the code page leaves undefined, as decode() gave it, is that byte again.
        const QString next = QString::fromUtf8(rest.first(std::min<qsizetype>(rest.size(), 3)));
        const auto byte = next.isEmpty() ? std::nullopt : undefinedByte(next.front());
        if (!byte)
            return qsizetype{0};
        out += static_cast<char>(*byte);
        return qsizetype{3};
    });
    if (!converted)
        return std::nullopt;
    return bytes;
}

#endif

QString CodePage::decode(QByteArrayView bytes) const
{
    const std::array<char16_t, 256>* table = byteTable();
    if (!table)
        return decodeBySystem(bytes);
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    for (const char c : bytes)
        *out++ = (*table)[static_cast<quint8>(c)];
    return text;
}

const std::array<char16_t, 256>* CodePage::byteTable() const
{
    if (m_tableTried)
        return m_table.get();
    m_tableTried = true;
    // A byte of a single-byte code page is one character whatever follows it; a double-byte
    // page's lead byte joins the next (every such page takes 'A' as a second byte).
    auto table = std::make_unique<std::array<char16_t, 256>>();
    for (int byte = 0; byte < 256; ++byte) {
        const char pair[] = {static_cast<char>(byte), 'A'};
        const QString text = decodeBySystem(QByteArrayView(pair, 2));
        if (text.size() != 2 || text[1] != u'A')
            return nullptr;
        (*table)[static_cast<std::size_t>(byte)] = text[0].unicode();
    }
    m_table = std::move(table);
    return m_table.get();
}

std::optional<quint8> CodePage::undefinedByte(QChar c) const
{
    if (c.unicode() < UndefinedByteBase || c.unicode() > UndefinedByteBase + 0xFF)
        return std::nullopt;
    const auto byte = static_cast<quint8>(c.unicode() - UndefinedByteBase);
    // Only a byte that has no character of its own here: any other is written as its character.
    const char raw = static_cast<char>(byte);
    if (decode(QByteArrayView(&raw, 1)) != QString(c))
        return std::nullopt;
    return byte;
}

std::optional<QByteArray> CodePage::encode(QStringView text, int size) const
{
    std::optional<QByteArray> bytes = encode(text);
    if (!bytes || bytes->size() <= size)
        return bytes;
    // Character by character until the next would not fit: a double-byte character is never split.
    QByteArray cut;
    for (qsizetype from = 0; from < text.size();) {
        const qsizetype length =
            text[from].isHighSurrogate() && from + 1 < text.size() && text[from + 1].isLowSurrogate() ? 2 : 1;
        const std::optional<QByteArray> one = encode(text.sliced(from, length));
        if (!one || cut.size() + one->size() > size)
            break;
        cut += *one;
        from += length;
    }
    return cut;
}

} // namespace advrestore
