#include "HistoryWindow.h"

#include "DirectoryEdit.h"
#include "MessageBox.h"
#include "RunChangesModel.h"
#include "progress/Bevels.h"
#include "progress/ProgressWindow.h"
#include "restore/Restoration.h"
#include "restore/RunUndo.h"
#include "store/BusyWait.h"
#include "store/StoreError.h"
#include "text/DateTimeText.h"
#include "text/TextRules.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace advrestore {

namespace {

const QString Title = QStringLiteral("Журнал восстановлений");

QString stateText(const RunRecord::Entry& run)
{
    if (run.interrupted)
        return QStringLiteral("прерван при сохранении");
    if (run.undone)
        return QStringLiteral("отменён");
    if (run.undoing)
        return QStringLiteral("отмена прервана при сохранении");
    return {};
}

// The newest run that undo would take back, if any.
const RunRecord::Entry* newestNotUndone(const std::vector<RunRecord::Entry>& runs)
{
    for (const RunRecord::Entry& run : runs)
        if (!run.undone)
            return &run;
    return nullptr;
}

} // namespace

HistoryWindow::HistoryWindow(const Clock* clock, const RegionalSettings* settings)
    : m_clock(clock ? *clock : m_systemClock),
      m_settings(settings ? *settings : RegionalSettings::fromLocale(QLocale::system()))
{
    setObjectName(QStringLiteral("HistoryWindow"));
    setWindowTitle(Title);
    setFont(formFont(11, false));
    resize(960, 640);

    m_folder = new DirectoryEdit(this);
    m_folder->setText(QStringLiteral("C:\\Kvorstal\\"));
    auto* show = new QPushButton(QStringLiteral("Показать"), this);
    connect(show, &QPushButton::clicked, this, &HistoryWindow::reload);
    connect(m_folder->lineEdit(), &QLineEdit::returnPressed, this, &HistoryWindow::reload);
    auto* folderLabel = new QLabel(QStringLiteral("Папка с БД:"), this);
    folderLabel->setBuddy(m_folder->lineEdit());
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(folderLabel);
    folderRow->addWidget(m_folder, 1);
    folderRow->addWidget(show);

    m_runs = new QListWidget(this);
    m_runs->setObjectName(QStringLiteral("runs"));
    connect(m_runs, &QListWidget::currentRowChanged, this, &HistoryWindow::showRun);
    m_summary = new QPlainTextEdit(this);
    m_summary->setObjectName(QStringLiteral("summary"));
    m_summary->setReadOnly(true);
    m_summary->setTabChangesFocus(true);
    auto* top = new QSplitter(Qt::Horizontal, this);
    top->addWidget(m_runs);
    top->addWidget(m_summary);
    top->setStretchFactor(1, 1);

    m_date = new QLineEdit(this);
    m_date->setPlaceholderText(QStringLiteral("ГГГГ-ММ-ДД"));
    m_time = new QLineEdit(this);
    m_time->setPlaceholderText(QStringLiteral("ЧЧ:ММ"));
    m_name = new QLineEdit(this);
    m_name->setPlaceholderText(QStringLiteral("часть названия"));
    m_kind = new QComboBox(this);
    m_kind->addItem(QStringLiteral("все изменения"));
    for (const auto kind : {RunChange::Kind::Restored, RunChange::Kind::Duplicate, RunChange::Kind::Renumbered,
                            RunChange::Kind::Normalised})
        m_kind->addItem(RunChangesModel::kindText(kind), static_cast<int>(kind));
    // The filter applies a moment after the last key, so that typing a date does not read the
    // record at every digit.
    m_filterDelay = new QTimer(this);
    m_filterDelay->setSingleShot(true);
    m_filterDelay->setInterval(400);
    connect(m_filterDelay, &QTimer::timeout, this, &HistoryWindow::applyFilter);
    for (QLineEdit* edit : {m_date, m_time, m_name}) {
        connect(edit, &QLineEdit::textChanged, m_filterDelay, qOverload<>(&QTimer::start));
        connect(edit, &QLineEdit::returnPressed, this, &HistoryWindow::applyFilter);
    }
    connect(m_kind, &QComboBox::currentIndexChanged, this, &HistoryWindow::applyFilter);
    auto* filterRow = new QHBoxLayout;
    const auto labelled = [&](const QString& text, QWidget* field) {
        auto* label = new QLabel(text, this);
        label->setBuddy(field);
        filterRow->addWidget(label);
        filterRow->addWidget(field);
    };
    labelled(QStringLiteral("&Дата:"), m_date);
    labelled(QStringLiteral("&Время:"), m_time);
    labelled(QStringLiteral("&Название:"), m_name);
    labelled(QStringLiteral("&Изменение:"), m_kind);
    filterRow->setStretch(5, 1);

    m_model = new RunChangesModel(this);
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("changes"));
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 6);
    m_table->horizontalHeader()->setStretchLastSection(true);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &HistoryWindow::updateStatus);
    connect(m_model, &QAbstractItemModel::modelReset, this, &HistoryWindow::updateStatus);

    m_status = new QLabel(this);
    m_clockLabel = new BevelLabel({Bevels::Bevel::Raised, Bevels::Bevel::Lowered}, this);
    m_clockLabel->setAlignment(Qt::AlignCenter);
    m_clockLabel->setFont(formFont(13, true));
    m_clockLabel->setMinimumSize(165, 30);
    m_export = new QPushButton(QStringLiteral("&Сохранить как CSV…"), this);
    connect(m_export, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Сохранить изменения"), QString(),
                                                          QStringLiteral("CSV (*.csv)"));
        if (!path.isEmpty())
            exportTo(path);
    });
    m_undo = new QPushButton(QStringLiteral("&Отменить последний прогон…"), this);
    connect(m_undo, &QPushButton::clicked, this, &HistoryWindow::undoNewest);
    auto* close = new QPushButton(QStringLiteral("Закрыть"), this);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_clockLabel);
    bottom->addWidget(m_status, 1);
    bottom->addWidget(m_export);
    bottom->addWidget(m_undo);
    bottom->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(folderRow);
    layout->addWidget(top, 1);
    layout->addLayout(filterRow);
    layout->addWidget(m_table, 3);
    layout->addLayout(bottom);

    m_clockTimer = new QTimer(this);
    m_clockTimer->setInterval(300);
    connect(m_clockTimer, &QTimer::timeout, this, &HistoryWindow::tick);
    m_clockTimer->start();
    tick();
    reload();
}

HistoryWindow::~HistoryWindow() = default;

QString HistoryWindow::folderPath() const
{
    return WithTrailingBackslash(m_folder->text());
}

void HistoryWindow::setFolder(const QString& folder)
{
    m_folder->setText(folder);
    reload();
}

void HistoryWindow::reload()
{
    m_entries.clear();
    m_runs->clear();
    m_summary->clear();
    m_model->open(QString());
    const QString folder = folderPath();
    if (!QFileInfo(folder).isDir()) {
        m_status->setText(Restoration::folderMissingMessage(m_folder->text()));
        m_undo->setEnabled(false);
        m_export->setEnabled(false);
        return;
    }
    m_entries = RunRecord::history(folder);
    for (const RunRecord::Entry& run : m_entries) {
        const QString state = stateText(run);
        m_runs->addItem(state.isEmpty() ? run.name : QStringLiteral("%1  (%2)").arg(run.name, state));
    }
    m_undo->setEnabled(newestNotUndone(m_entries) != nullptr);
    if (m_entries.empty()) {
        m_status->setText(QStringLiteral("Прогонов в %1 не записано.")
                              .arg(QDir::toNativeSeparators(QDir(folder).filePath(RunRecord::FolderName))));
        m_export->setEnabled(false);
        return;
    }
    m_runs->setCurrentRow(0);
}

void HistoryWindow::showRun(int index)
{
    if (index < 0 || index >= static_cast<int>(m_entries.size())) {
        m_summary->clear();
        m_model->open(QString());
        m_export->setEnabled(false);
        return;
    }
    const RunRecord::Entry& run = m_entries[static_cast<std::size_t>(index)];
    QStringList lines;
    for (const QString& line : run.lines)
        lines << RunRecord::shownLine(line);
    if (const QString state = stateText(run); !state.isEmpty())
        lines.prepend(state.at(0).toUpper() + state.mid(1) + u'.');
    m_summary->setPlainText(lines.join(u'\n'));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        m_model->open(run.changes);
        // Sized to what the first page shows, a long name cut so that the columns after it show.
        m_table->resizeColumnsToContents();
        for (int column = 0; column < m_model->columnCount(); ++column)
            m_table->setColumnWidth(column, std::min(m_table->columnWidth(column), 240));
        m_export->setEnabled(true);
    } catch (...) {
        QApplication::restoreOverrideCursor();
        m_export->setEnabled(false);
        showFailure();
        return;
    }
    QApplication::restoreOverrideCursor();
}

void HistoryWindow::applyFilter()
{
    m_filterDelay->stop();
    RunChangesModel::Filter filter;
    filter.date = m_date->text().trimmed();
    filter.time = m_time->text().trimmed();
    filter.name = m_name->text().trimmed();
    if (const QVariant kind = m_kind->currentData(); kind.isValid())
        filter.kind = static_cast<RunChange::Kind>(kind.toInt());
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        m_model->setFilter(filter);
    } catch (...) {
        QApplication::restoreOverrideCursor();
        showFailure();
        return;
    }
    QApplication::restoreOverrideCursor();
}

void HistoryWindow::updateStatus()
{
    const int shown = m_model->rowCount();
    QString text = m_model->complete() ? QStringLiteral("Изменений: %1").arg(QLocale().toString(shown))
                                       : QStringLiteral("Изменений показано: %1, прокрутите вниз, чтобы увидеть "
                                                        "следующие")
                                             .arg(QLocale().toString(shown));
    if (!m_model->failure().isEmpty())
        text = QStringLiteral("Журнал прогона не читается дальше: ") + m_model->failure();
    m_status->setText(text);
}

bool HistoryWindow::exportTo(const QString& path)
{
    QSaveFile file(path);
    try {
        if (!file.open(QIODevice::WriteOnly))
            throw cannotWriteError(path, file.errorString());
        QApplication::setOverrideCursor(Qt::WaitCursor);
        try {
            m_model->exportMatching(file, m_settings.listSeparator);
        } catch (const StoreError& error) {
            QApplication::restoreOverrideCursor();
            if (error.kind() == StoreError::Kind::CannotWrite)
                throw cannotWriteError(path, error.message());
            throw;
        }
        QApplication::restoreOverrideCursor();
        if (!file.commit())
            throw cannotWriteError(path, file.errorString());
    } catch (...) {
        showFailure();
        return false;
    }
    return true;
}

void HistoryWindow::undoNewest()
{
    if (m_busy)
        return;
    const RunRecord::Entry* newest = newestNotUndone(m_entries);
    if (!newest) {
        MessageBox::information(this, QStringLiteral("Нет прогона, который можно отменить."));
        return;
    }
    const QString question =
        QStringLiteral("Отменить прогон %1?\n\n"
                       "Обе таблицы вернутся к тому, что было до него: строки, перенесённые им из архива, "
                       "вернутся в архив, удалённые им дубли — в расписание, прежние номера и значения — на свои "
                       "места. Прогоны до него останутся как есть. Если строку, которую он оставил, с тех пор "
                       "изменила другая программа, ничего не будет изменено.\n\n%2")
            .arg(newest->name, newest->lines.join(u'\n'));
    if (!MessageBox::question(this, Title, question))
        return;
    m_busy = true;
    std::optional<UndoSummary> undone;
    bool failed = false;
    // As a run's: the window lives while undo waits for a held table, and closing it abandons the
    // wait.
    bool abandoned = false;
    const WaitTickScope ticking([this, &abandoned] {
        QCoreApplication::processEvents();
        tick();
        abandoned = m_closeRequested;
        return !abandoned;
    });
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        undone = undoLastRun(folderPath(), this);
    } catch (...) {
        QApplication::restoreOverrideCursor();
        failed = true;
        if (!abandoned)
            showFailure();
    }
    if (!failed) {
        QApplication::restoreOverrideCursor();
        if (!undone) {
            MessageBox::information(this, QStringLiteral("Нет прогона, который можно отменить."), m_closeRequested);
        } else {
            for (const QString& warning : undone->warnings)
                MessageBox::warning(this, errorBoxText(warning), m_closeRequested);
            QStringList lines = {
                QStringLiteral("Прогон %1 отменён.").arg(undone->run),
                QStringLiteral("Строк возвращено в архив: %1").arg(undone->archiveRows),
                QStringLiteral("Строк убрано из расписания: %1").arg(undone->appendedRows),
                QStringLiteral("Строк возвращено в расписание: %1").arg(undone->droppedRows),
                QStringLiteral("Строк с возвращёнными значениями: %1").arg(undone->changedRows),
            };
            lines << undone->newIdentities;
            MessageBox::information(this, lines.join(u'\n'), m_closeRequested);
        }
    }
    m_busy = false;
    if (m_closeRequested) {
        close();
        return;
    }
    reload();
}

void HistoryWindow::ShowProgress(const QString& text, double percent)
{
    advrestore::ShowProgress(text, percent);
}

void HistoryWindow::tick()
{
    const double now = m_clock.nowValue();
    m_clockLabel->setText(DateText(now, m_settings) + QStringLiteral("   ") + TimeText(now, m_settings));
}

void HistoryWindow::showFailure()
{
    MessageBox::stop(this, programTitle(QCoreApplication::applicationFilePath()),
                     errorBoxText(currentFailureMessage()));
}

void HistoryWindow::closeEvent(QCloseEvent* event)
{
    // A close during an undo waits for it; the window closes when it returns.
    if (m_busy) {
        m_closeRequested = true;
        event->ignore();
        return;
    }
    event->accept();
}

} // namespace advrestore
