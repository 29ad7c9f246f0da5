#include "MessageBox.h"

#include <QMessageBox>
#include <QTimer>

namespace advrestore {

namespace {
std::function<void(const MessageBox::Shown&)> handler;
bool presetAnswer = true;
} // namespace

void MessageBox::setAnswer(bool yes)
{
    presetAnswer = yes;
}

bool MessageBox::question(QWidget* parent, const QString& title, const QString& text)
{
    if (handler) {
        handler({Kind::Question, title, text, false});
        return presetAnswer;
    }
    QMessageBox message(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    message.setDefaultButton(QMessageBox::No);
    return message.exec() == QMessageBox::Yes;
}

void MessageBox::setHandler(std::function<void(const Shown&)> newHandler)
{
    handler = std::move(newHandler);
    presetAnswer = true;
}

void MessageBox::error(QWidget* parent, const QString& text)
{
    show(parent, {Kind::Error, QStringLiteral("Error"), text, false});
}

void MessageBox::information(QWidget* parent, const QString& text, bool closeAtOnce)
{
    show(parent, {Kind::Information, QStringLiteral("Information"), text, closeAtOnce});
}

void MessageBox::warning(QWidget* parent, const QString& text, bool closeAtOnce)
{
    show(parent, {Kind::Warning, QStringLiteral("Warning"), text, closeAtOnce});
}

void MessageBox::stop(QWidget* parent, const QString& title, const QString& text)
{
    show(parent, {Kind::Stop, title, text, false});
}

void MessageBox::show(QWidget* parent, const Shown& box)
{
    if (handler) {
        handler(box);
        return;
    }
    const QMessageBox::Icon icon = box.kind == Kind::Information ? QMessageBox::Information
                                   : box.kind == Kind::Warning   ? QMessageBox::Warning
                                                                 : QMessageBox::Critical;
    QMessageBox message(icon, box.title, box.text, QMessageBox::Ok, parent);
    if (box.closedAtOnce)
        QTimer::singleShot(0, &message, &QMessageBox::accept);
    message.exec();
}

} // namespace advrestore
