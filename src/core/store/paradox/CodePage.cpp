#include "CodePage.h"

#include "platform/Platform.h"

namespace advrestore {

namespace {

const char* converterName(int number)
{
    switch (number) {
    case 437:
        return "IBM437";
    case 850:
        return "IBM850";
    case 852:
        return "IBM852";
    case 866:
        return "IBM866";
    case 1250:
        return "windows-1250";
    case 1251:
        return "windows-1251";
    case 1252:
        return "windows-1252";
    case 1253:
        return "windows-1253";
    case 1254:
        return "windows-1254";
    case 1257:
        return "windows-1257";
    default:
        return nullptr;
    }
}

} // namespace

bool CodePage::supported(int number)
{
    return converterName(number) != nullptr;
}

CodePage::CodePage(int number) : m_number(number) {}

#ifdef Q_OS_WIN

QString CodePage::decode(QByteArrayView bytes) const
{
    return platform::decodeCodePage(m_number, bytes);
}

std::optional<QByteArray> CodePage::encode(QStringView text) const
{
    return platform::encodeCodePage(m_number, text);
}

#else

QString CodePage::decode(QByteArrayView bytes) const
{
    if (!m_decoder)
        m_decoder = std::make_shared<QStringDecoder>(converterName(m_number));
    m_decoder->resetState();
    return m_decoder->decode(bytes);
}

std::optional<QByteArray> CodePage::encode(QStringView text) const
{
    if (!m_encoder)
        m_encoder = std::make_shared<QStringEncoder>(converterName(m_number));
    m_encoder->resetState();
    QByteArray bytes = m_encoder->encode(text);
    if (m_encoder->hasError())
        return std::nullopt;
    return bytes;
}

#endif

} // namespace advrestore
