#pragma once

#include <QByteArray>
#include <QString>
#include <QStringConverter>

#include <memory>
#include <optional>

namespace advrestore {

/// Text in one of the single-byte code pages of Paradox tables (437, 850, 852, 866, 1250 to 1254,
/// 1257): converted by the system's own tables on Windows and by Qt's converters elsewhere.
class CodePage
{
public:
    /// Whether this program converts text of the code page.
    static bool supported(int number);

    /// A supported code page.
    explicit CodePage(int number);

    QString decode(QByteArrayView bytes) const;
    /// The text in the code page; nothing when it holds a character the code page cannot hold.
    std::optional<QByteArray> encode(QStringView text) const;

private:
    int m_number;
#ifndef Q_OS_WIN
    // Made when first needed: opening a converter is not cheap.
    mutable std::shared_ptr<QStringDecoder> m_decoder;
    mutable std::shared_ptr<QStringEncoder> m_encoder;
#endif
};

} // namespace advrestore
