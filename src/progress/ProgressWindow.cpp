#include "ProgressWindow.h"

#include "Bevels.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QThread>
#include <QTimer>

namespace advrestore {

bool ProgressWindowExists = false;
TF_Message* F_Message = nullptr;

QFont formFont(int pixels, bool bold)
{
    // Where the system has no MS Sans Serif (wine without Windows' fonts), the nearest in shape:
    // Arial, or its metric twin from Debian's fonts-liberation.
    static const bool substituted = [] {
        QFont::insertSubstitutions(
            QStringLiteral("MS Sans Serif"),
            {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Arial"), QStringLiteral("Liberation Sans")});
        return true;
    }();
    Q_UNUSED(substituted);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

TGauge::TGauge(QWidget* parent) : QWidget(parent)
{
    QFont bold = formFont(11, true);
    setFont(bold);
}

void TGauge::setProgress(int value)
{
    const int held = std::clamp(value, 0, 100);
    if (held == m_progress)
        return;
    m_progress = held;
    update();
}

QString TGauge::text() const
{
    return QString::number(m_progress) + u'%';
}

void TGauge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect inner = rect().adjusted(1, 1, -1, -1);
    painter.fillRect(rect(), Qt::black);
    painter.fillRect(inner, Qt::white);
    const int filled = inner.width() * m_progress / 100;
    const QRect bar(inner.left(), inner.top(), filled, inner.height());
    painter.fillRect(bar, QColor(0, 0, 128));
    // The text is white where it lies on the fill and navy on the white, as the gauge draws it.
    painter.setFont(font());
    painter.setPen(QColor(0, 0, 128));
    painter.setClipRect(inner.adjusted(filled, 0, 0, 0));
    painter.drawText(inner, Qt::AlignCenter, text());
    painter.setPen(Qt::white);
    painter.setClipRect(bar);
    painter.drawText(inner, Qt::AlignCenter, text());
}

TF_Message::TF_Message()
    // A close box only: no minimise or maximise button, whatever the window manager.
    : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("F_Message"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Ход процесса"));
    setFont(formFont(11, false));
    setFixedSize(400, 85);
    setAutoFillBackground(true);
    QPalette gray = palette();
    gray.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80)); // clGray
    setPalette(gray);

    Panel1 = new BevelPanel({Bevels::Bevel::Raised, Bevels::Bevel::Lowered, true}, this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(0, 0, 400, 85);
    Panel1->setAutoFillBackground(true);
    QPalette face = Panel1->palette();
    face.setColor(QPalette::Window, QApplication::palette().color(QPalette::Button));
    Panel1->setPalette(face);

    LabMess = new QLabel(Panel1);
    LabMess->setObjectName(QStringLiteral("LabMess"));
    LabMess->setGeometry(8, 8, 380, 16);
    LabMess->setAlignment(Qt::AlignCenter);
    LabMess->setFont(formFont(11, true));

    MsgProcent = new TGauge(Panel1);
    MsgProcent->setObjectName(QStringLiteral("MsgProcent"));
    MsgProcent->setGeometry(8, 28, 380, 21);

    if (const QScreen* screen = QApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    FormCreate();
}

TF_Message::~TF_Message()
{
    // Also when the application takes the window down with it at the end.
    if (F_Message == this)
        ProgressWindowExists = false;
}

void TF_Message::FormCreate()
{
    ProgressWindowExists = true;
    F_Message = this;
}

void TF_Message::FormClose()
{
    ProgressWindowExists = false;
}

void TF_Message::closeEvent(QCloseEvent* event)
{
    FormClose();
    event->accept();
}

void TF_Message::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The window has no minimise button; a window manager that offers one anyway (openbox does,
    // whatever the window asks) gets the window back at once.
    if (event->type() == QEvent::WindowStateChange && isMinimized())
        QTimer::singleShot(0, this, [this] {
            showNormal();
            raise();
        });
}

void ShowProgress(const QString& text, double percent)
{
    if (!text.isEmpty() || percent > 0) {
        if (!ProgressWindowExists)
            new TF_Message(); // owned by the application: it frees itself when closed
        if (!text.isEmpty())
            F_Message->LabMess->setText(text);
        if (percent >= 0) {
            F_Message->MsgProcent->setVisible(true);
            F_Message->MsgProcent->setProgress(static_cast<int>(std::min(percent, 1000.0)));
        } else {
            F_Message->MsgProcent->setVisible(false);
            F_Message->MsgProcent->setProgress(0);
        }
        // A window the operator minimised comes back with the next update.
        if (F_Message->isMinimized())
            F_Message->showNormal();
        F_Message->show();
        F_Message->raise();
        QApplication::processEvents(QEventLoop::AllEvents);
        QThread::msleep(10);
    } else if (ProgressWindowExists) {
        F_Message->close();
    }
}

} // namespace advrestore
