#include "RunChanges.h"

#include "text/Csv.h"

#include "text/DateTimeText.h"
#include <QCoreApplication>

#include <charconv>

namespace advrestore {

QString recordDateTimeText(const Value& value, bool timeOfDay)
{
    if (const auto* text = std::get_if<QString>(&value))
        return *text;
    if (!std::holds_alternative<double>(value) && !std::holds_alternative<qint64>(value))
        return {};
    const double days = readDateTime(value, QString(), QString());
    // As the dump writes dates and times, whole seconds without their milliseconds.
    QString text = dateTimeText(days, timeOfDay);
    if (text.isEmpty())
        return QString::number(days, 'g', 17);
    if (text.endsWith(QStringLiteral(".000")))
        text.chop(4);
    return text;
}

QString plainText(const Value& value)
{
    if (const auto* bytes = std::get_if<QByteArray>(&value))
        return QString::fromLatin1(bytes->toHex());
    return readText(value, QString(), QString());
}

ChangeCsv::ChangeCsv(QIODevice& out, QChar separator) : m_out(out), m_separator(separator.toLatin1())
{
    m_buffer.reserve(BufferSize + (1 << 16));
    m_buffer += "\xEF\xBB\xBF";
    // In the language of the program's texts, as a person reads the report; the field names as the
    // tables have them.
    bool first = true;
    for (const char* title :
         {QT_TRANSLATE_NOOP("Report", "change"), QT_TRANSLATE_NOOP("Report", "table"),
          QT_TRANSLATE_NOOP("Report", "row"), "FDate", "FTime", "FName", QT_TRANSLATE_NOOP("Report", "FNumber before"),
          QT_TRANSLATE_NOOP("Report", "field"), QT_TRANSLATE_NOOP("Report", "before"),
          QT_TRANSLATE_NOOP("Report", "after"), QT_TRANSLATE_NOOP("Report", "schedule row")}) {
        if (!first)
            m_buffer += m_separator;
        appendCsvText(m_buffer, QCoreApplication::translate("Report", title).toUtf8(), {m_separator, true, false});
        first = false;
    }
    m_buffer += "\r\n";
}

QString ChangeCsv::kindText(RunChange::Kind kind)
{
    switch (kind) {
    case RunChange::Kind::Restored:
        return QCoreApplication::translate("Report", "moved from the archive");
    case RunChange::Kind::Duplicate:
        return QCoreApplication::translate("Report", "dropped as a duplicate");
    case RunChange::Kind::Renumbered:
        return QCoreApplication::translate("Report", "renumbered");
    case RunChange::Kind::Normalised:
        return QCoreApplication::translate("Report", "value normalised");
    }
    return {};
}

void ChangeCsv::add(const RunChange& change)
{
    // Written straight as UTF-8: a large run reports close to a million changes.
    ++m_changes;
    const auto kind = static_cast<std::size_t>(change.kind);
    if (m_kindTexts[kind].isEmpty())
        m_kindTexts[kind] = kindText(change.kind).toUtf8();
    m_buffer += m_kindTexts[kind];
    m_buffer += m_separator;
    m_buffer += change.kind == RunChange::Kind::Restored ? "AdvStore" : "AdvBlock";
    m_buffer += m_separator;
    number(change.row);
    m_buffer += m_separator;
    dateTime(change.date, false);
    m_buffer += m_separator;
    dateTime(change.time, true);
    m_buffer += m_separator;
    value(change.name);
    m_buffer += m_separator;
    value(change.number);
    m_buffer += m_separator;
    text(change.field);
    m_buffer += m_separator;
    value(change.before);
    m_buffer += m_separator;
    value(change.after);
    m_buffer += m_separator;
    if (change.became)
        number(*change.became);
    m_buffer += "\r\n";
    if (m_buffer.size() >= BufferSize)
        flush();
}

void ChangeCsv::number(qint64 n)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    m_buffer.append(digits, end - digits);
}

void ChangeCsv::text(const QString& text)
{
    if (!text.isEmpty())
        appendCsvText(m_buffer, text.toUtf8(), {m_separator, true, false});
}

void ChangeCsv::value(const Value& value)
{
    if (const auto* integer = std::get_if<qint64>(&value))
        number(*integer);
    else if (const auto* string = std::get_if<QString>(&value))
        text(*string);
    else if (!isBlank(value))
        text(plainText(value));
}

void ChangeCsv::dateTime(const Value& value, bool timeOfDay)
{
    // The changes of a run share a few hundred dates and times of day: their texts are kept.
    const double* real = std::get_if<double>(&value);
    if (!real) {
        text(recordDateTimeText(value, timeOfDay));
        return;
    }
    auto& texts = m_dateTimeTexts[timeOfDay ? 1 : 0];
    auto found = texts.find(*real);
    if (found == texts.end()) {
        if (texts.size() > 100000)
            texts.clear();
        found = texts.emplace(*real, recordDateTimeText(value, timeOfDay).toUtf8()).first;
    }
    m_buffer += found->second;
}

bool ChangeCsv::flush()
{
    if (!m_buffer.isEmpty()) {
        if (m_failed || m_out.write(m_buffer) != m_buffer.size())
            m_failed = true;
        m_buffer.resize(0); // keeps its room
    }
    return !m_failed;
}

} // namespace advrestore
