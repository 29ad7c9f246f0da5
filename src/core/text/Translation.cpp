#include "Translation.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

namespace advrestore {

bool installTranslation(QTranslator& translator, const QLocale& locale)
{
    if (!translator.load(locale, QStringLiteral("advrestore"), QStringLiteral("_"), QStringLiteral(":/i18n")))
        return false;
    return QCoreApplication::installTranslator(&translator);
}

} // namespace advrestore
