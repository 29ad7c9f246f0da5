#include "MainWindow.h"

#include "DirectoryEdit.h"
#include "MessageBox.h"
#include "formats/Formats.h"
#include "progress/Bevels.h"
#include "progress/ProgressWindow.h"
#include "restore/Restoration.h"
#include "store/BusyWait.h"
#include "store/StoreError.h"
#include "text/TextRules.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

namespace advrestore {

TForm1* Form1 = nullptr;

namespace {

// Enter and Return on a focused push button press it, as Space does.
class EnterPresses : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                if (auto* button = qobject_cast<QPushButton*>(watched)) {
                    button->click();
                    return true;
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

const QStringList MemoLines = {
    QStringLiteral("Программа предназначена для восстановления информации"),
    QStringLiteral("из базы данных архива рекламы и будущих назначений рекламы."),
    QStringLiteral("А также для восстановления правильной нумерации назначений."),
    QString(),
    QStringLiteral("Программу необходимо разместить в папке с офисной частью"),
    QStringLiteral("(обычно C:\\Program Files\\Kvorstal)"),
};

} // namespace

TForm1::TForm1(const Clock* clock, const RegionalSettings* settings)
    : m_clock(clock ? *clock : m_systemClock),
      m_settings(settings ? *settings : RegionalSettings::fromLocale(QLocale::system())),
      m_pinnedSettings(settings != nullptr)
{
    Form1 = this;
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Восстановление рекламы"));
    setFont(formFont(11, false));
    // The outer size of 486 x 262 leaves this client area inside a standard frame.
    setGeometry(192 + 4, 107 + 23, 478, 235);

    Label1 = new QLabel(QStringLiteral("Путь к папаке с БД:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFont(formFont(11, true));
    Label1->move(4, 120);
    Label1->adjustSize(); // a label sizes itself to its text

    Panel1 = new BevelPanel({Bevels::Bevel::Lowered, Bevels::Bevel::Raised}, this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(0, 0, 477, 113);

    Memo1 = new QTextEdit(Panel1);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(2, 2, 473, 109);
    Memo1->setFont(formFont(13, false));
    Memo1->setAcceptRichText(false);
    // Tab moves on to the folder edit instead of typing a tab into the description.
    Memo1->setTabChangesFocus(true);
    Memo1->setPlainText(MemoLines.join(u'\n'));
    QTextCursor all(Memo1->document());
    all.select(QTextCursor::Document);
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    all.mergeBlockFormat(centred);
    Memo1->setLineWrapMode(QTextEdit::WidgetWidth);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fitDescription();
    QPalette face = Memo1->palette();
    face.setColor(QPalette::Base, face.color(QPalette::Window));
    Memo1->setPalette(face);

    DE = new DirectoryEdit(this);
    DE->setObjectName(QStringLiteral("DE"));
    DE->setGeometry(8, 138, 465, 21);
    DE->setText(QStringLiteral("C:\\Kvorstal\\"));
    connect(DE->lineEdit(), &QLineEdit::textChanged, this, &TForm1::completeUnfinishedChange);
    // Enter in the folder's text starts the run, as the button does.
    connect(DE->lineEdit(), &QLineEdit::returnPressed, this, &TForm1::Button1Click);
    QTimer::singleShot(0, this, &TForm1::completeUnfinishedChange);

    Button1 = new QPushButton(QStringLiteral("Выполнить восстановление"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(182, 178, 287, 47);
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    Button1->installEventFilter(new EnterPresses(Button1));

    PanTime = new BevelLabel({Bevels::Bevel::Raised, Bevels::Bevel::Lowered}, this);
    PanTime->setObjectName(QStringLiteral("PanTime"));
    PanTime->setGeometry(2, 182, 165, 43);
    PanTime->setAlignment(Qt::AlignCenter);
    PanTime->setFont(formFont(13, true));

    setTabOrder(Memo1, DE->lineEdit());
    setTabOrder(DE->lineEdit(), DE->browseButton());
    setTabOrder(DE->browseButton(), Button1);
    Memo1->setFocus();

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(300);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    Timer1->start();
}

void TForm1::fitDescription()
{
    // A font taller or wider than the one the window was drawn with (a system without it) would
    // push the last lines out of the memo, which does not scroll: the text gets a smaller size.
    // Measured inside the memo's frame as its style draws it.
    Memo1->ensurePolished();
    // Inside the memo's frame, where its viewport lies (it has no scroll bars): the viewport itself
    // may not have its place yet.
    const QRect inside = Memo1->contentsRect();
    QTextDocument measured;
    measured.setDocumentMargin(Memo1->document()->documentMargin());
    measured.setPlainText(Memo1->toPlainText());
    measured.setTextWidth(inside.width());
    QFont description = Memo1->font();
    for (int pixels = 13; pixels >= 9; --pixels) {
        description.setPixelSize(pixels);
        measured.setDefaultFont(description);
        if (measured.size().height() <= inside.height())
            break;
    }
    Memo1->setFont(description);
}

void TForm1::showEvent(QShowEvent* event)
{
    // The fonts the window draws with are settled once it is shown.
    fitDescription();
    QWidget::showEvent(event);
}

void TForm1::completeUnfinishedChange()
{
    if (m_running)
        return;
    const QString folder = WithTrailingBackslash(DE->text());
    if (!QFileInfo(folder).isDir())
        return;
    try {
        advrestore::completeUnfinishedChange(folder);
    } catch (const StoreError&) {
        // Left as it is: a run on the folder says what is wrong, at the moment the operator acts.
    }
}

TForm1::~TForm1()
{
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::Timer1Timer()
{
    // The date and the time are read from the clock one after the other.
    const QString date = DateText(m_clock.nowValue(), m_settings);
    const QString text = date + QStringLiteral("   ") + TimeText(m_clock.nowValue(), m_settings);
    // A long 12-hour clock text would be cut by the panel's edges; it gets a smaller font instead.
    QFont font = PanTime->font();
    font.setPixelSize(13);
    while (font.pixelSize() > 9 && QFontMetrics(font).horizontalAdvance(text) > PanTime->contentsRect().width() - 4)
        font.setPixelSize(font.pixelSize() - 1);
    PanTime->setFont(font);
    PanTime->setText(text);
}

void TForm1::ShowProgress(const QString& text, double percent)
{
    advrestore::ShowProgress(text, percent);
}

void TForm1::Button1Click()
{
    // The window stays enabled during a run and the run lets clicks through while it reports
    // progress; a click that arrives then starts nothing.
    if (m_running)
        return;
    m_running = true;
    bool completed = false;
    // While the run waits for a table or the folder that another program holds, the window stays
    // alive (its clock ticks, it repaints); closing it abandons the wait.
    bool abandoned = false;
    const WaitTickScope ticking([this, &abandoned] {
        QCoreApplication::processEvents();
        Timer1Timer();
        abandoned = m_closeRequested;
        return !abandoned;
    });
    {
        Restoration restoration(m_clock, m_settings, *this);
        restoration.setStoreHooks(m_hooks);
        try {
            // The wait cursor says the program works, also while a table held by another program
            // is waited for; it goes before any box is shown.
            QApplication::setOverrideCursor(Qt::WaitCursor);
            Restoration::Outcome outcome;
            try {
                outcome = restoration.run(DE->text());
            } catch (...) {
                QApplication::restoreOverrideCursor();
                throw;
            }
            QApplication::restoreOverrideCursor();
            if (outcome == Restoration::Outcome::FolderMissing)
                MessageBox::error(this, Restoration::folderMissingMessage());
            else
                completed = true;
            // A run that completed with something to check says so before it says it is done.
            for (const QString& warning : restoration.summary().warnings)
                MessageBox::warning(this, errorBoxText(warning), m_closeRequested);
        } catch (...) {
            // Every failure shows in the error box, whatever its kind; the window goes on. A wait
            // the operator abandoned by closing the window ends without one.
            if (!abandoned)
                MessageBox::stop(this, programTitle(QCoreApplication::applicationFilePath()),
                                 errorBoxText(currentFailureMessage()));
        }
    }
    if (completed)
        MessageBox::information(this, Restoration::completedMessage(), m_closeRequested);
    m_running = false;
    if (completed || m_closeRequested)
        close();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // A close during a run waits for the run; the window closes when it returns.
    if (m_running) {
        m_closeRequested = true;
        event->ignore();
        return;
    }
    event->accept();
    QCoreApplication::quit();
}

void TForm1::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LocaleChange && !m_pinnedSettings)
        m_settings = RegionalSettings::fromLocale(QLocale::system());
    QWidget::changeEvent(event);
}

} // namespace advrestore
