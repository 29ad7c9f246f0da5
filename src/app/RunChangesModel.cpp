#include "RunChangesModel.h"

#include "restore/ChangeLog.h"
#include "store/StoreError.h"
#include "text/TextRules.h"

#include <QDir>

namespace advrestore {

namespace {

constexpr int PageRows = 2000;

enum Column {
    ChangeColumn,
    TableColumn,
    RowColumn,
    DateColumn,
    TimeColumn,
    NameColumn,
    NumberColumn,
    FieldColumn,
    BeforeColumn,
    AfterColumn,
    BecameColumn,
    Columns
};

} // namespace

RunChangesModel::RunChangesModel(QObject* parent) : QAbstractTableModel(parent) {}

RunChangesModel::~RunChangesModel() = default;

QString RunChangesModel::kindText(RunChange::Kind kind)
{
    switch (kind) {
    case RunChange::Kind::Restored:
        return QStringLiteral("перенесена из архива");
    case RunChange::Kind::Duplicate:
        return QStringLiteral("удалена как дубль");
    case RunChange::Kind::Renumbered:
        return QStringLiteral("перенумерована");
    case RunChange::Kind::Normalised:
        return QStringLiteral("значение исправлено");
    }
    return {};
}

void RunChangesModel::open(const QString& path)
{
    m_path = path;
    restart();
}

void RunChangesModel::setFilter(const Filter& filter)
{
    m_filter = filter;
    restart();
}

void RunChangesModel::restart()
{
    beginResetModel();
    m_rows.clear();
    m_rows.shrink_to_fit();
    m_texts.clear();
    m_textAt.clear();
    for (auto& texts : m_dateTimeAt)
        texts.clear();
    m_integerAt.clear();
    m_reader.reset();
    m_failure.clear();
    endResetModel();
    if (m_path.isEmpty())
        return;
    m_reader = std::make_unique<ChangeLogReader>(m_path);
    readMore(PageRows);
}

bool RunChangesModel::matches(const RunChange& change) const
{
    if (m_filter.kind && change.kind != *m_filter.kind)
        return false;
    const auto startsWith = [&](const Value& value, bool timeOfDay, const QString& wanted) {
        if (wanted.isEmpty())
            return true;
        return m_texts[dateTimeText(value, timeOfDay)].startsWith(wanted);
    };
    if (!startsWith(change.date, false, m_filter.date) || !startsWith(change.time, true, m_filter.time))
        return false;
    return m_filter.name.isEmpty() || plainText(change.name).contains(m_filter.name, Qt::CaseInsensitive);
}

quint32 RunChangesModel::text(const QString& text) const
{
    const auto found = m_textAt.constFind(text);
    if (found != m_textAt.constEnd())
        return *found;
    const auto at = static_cast<quint32>(m_texts.size());
    m_textAt.insert(text, at);
    m_texts.push_back(text);
    return at;
}

quint32 RunChangesModel::valueText(const Value& value) const
{
    if (const auto* integer = std::get_if<qint64>(&value)) {
        const auto found = m_integerAt.find(*integer);
        if (found != m_integerAt.end())
            return found->second;
        return m_integerAt.emplace(*integer, text(QString::number(*integer))).first->second;
    }
    return text(plainText(value));
}

quint32 RunChangesModel::dateTimeText(const Value& value, bool timeOfDay) const
{
    const double* real = std::get_if<double>(&value);
    if (!real)
        return text(recordDateTimeText(value, timeOfDay));
    auto& at = m_dateTimeAt[timeOfDay ? 1 : 0];
    const auto found = at.find(*real);
    if (found != at.end())
        return found->second;
    return at.emplace(*real, text(recordDateTimeText(value, timeOfDay))).first->second;
}

void RunChangesModel::readMore(int wanted)
{
    if (!m_reader)
        return;
    std::vector<Shown> found;
    bool atEnd = false;
    try {
        while (static_cast<int>(found.size()) < wanted) {
            if (!m_reader->next()) {
                atEnd = true;
                break;
            }
            for (const RunChange& change : m_reader->changes())
                if (matches(change))
                    found.push_back(
                        {change.row,
                         {dateTimeText(change.date, false), dateTimeText(change.time, true), valueText(change.name),
                          valueText(change.number), text(change.field), valueText(change.before),
                          valueText(change.after), change.became ? valueText(qint64{*change.became}) : text(QString()),
                          text(change.kind == RunChange::Kind::Restored ? QStringLiteral("AdvStore")
                                                                        : QStringLiteral("AdvBlock"))},
                         change.kind});
        }
    } catch (...) {
        m_reader.reset();
        throw;
    }
    if (atEnd)
        m_reader.reset();
    if (found.empty())
        return;
    const int first = static_cast<int>(m_rows.size());
    beginInsertRows({}, first, first + static_cast<int>(found.size()) - 1);
    m_rows.insert(m_rows.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    endInsertRows();
}

qint64 RunChangesModel::exportMatching(QIODevice& out, QChar separator) const
{
    ChangeCsv csv(out, separator);
    if (!m_path.isEmpty()) {
        ChangeLogReader reader(m_path);
        while (reader.next())
            for (const RunChange& change : reader.changes())
                if (matches(change))
                    csv.add(change);
    }
    if (!csv.flush())
        throw StoreError(StoreError::Kind::CannotWrite, out.errorString());
    return csv.changes();
}

int RunChangesModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int RunChangesModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : Columns;
}

QVariant RunChangesModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= static_cast<int>(m_rows.size()))
        return {};
    const Shown& change = m_rows[static_cast<std::size_t>(index.row())];
    const auto cell = [&](int at) { return m_texts[change.cells[static_cast<std::size_t>(at)]]; };
    switch (index.column()) {
    case ChangeColumn:
        return kindText(change.kind);
    case TableColumn:
        return cell(8);
    case RowColumn:
        return QString::number(change.row);
    default:
        return cell(index.column() - DateColumn);
    }
}

QVariant RunChangesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Vertical)
        return section + 1;
    static const QStringList titles = {
        QStringLiteral("Изменение"),
        QStringLiteral("Таблица"),
        QStringLiteral("Строка"),
        QStringLiteral("FDate"),
        QStringLiteral("FTime"),
        QStringLiteral("FName"),
        QStringLiteral("FNumber до"),
        QStringLiteral("Поле"),
        QStringLiteral("Было"),
        QStringLiteral("Стало"),
        QStringLiteral("Строка в AdvBlock"),
    };
    return section >= 0 && section < titles.size() ? titles[section] : QVariant();
}

bool RunChangesModel::canFetchMore(const QModelIndex& parent) const
{
    return !parent.isValid() && m_reader != nullptr;
}

void RunChangesModel::fetchMore(const QModelIndex& parent)
{
    if (parent.isValid())
        return;
    try {
        readMore(PageRows);
    } catch (const StoreError& error) {
        // The record went bad while it was shown: what was read stays, nothing more comes, and the
        // window says why.
        m_failure = error.message();
    }
}

} // namespace advrestore
