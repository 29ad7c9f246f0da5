#pragma once

class QLocale;
class QTranslator;

namespace advrestore {

/// Loads the programs' texts for the locale (Russian for a Russian locale; none, and so English,
/// otherwise) and installs them; gives whether a translation was installed.
bool installTranslation(QTranslator& translator, const QLocale& locale);

} // namespace advrestore
