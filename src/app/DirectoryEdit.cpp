#include "DirectoryEdit.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>

namespace advrestore {

DirectoryEdit::DirectoryEdit(QWidget* parent)
    : QWidget(parent), m_edit(new QLineEdit(this)), m_button(new QToolButton(this))
{
    m_edit->setObjectName(QStringLiteral("DEText"));
    m_button->setObjectName(QStringLiteral("DEBrowse"));
    m_button->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    // Reached with Tab like every control, and from the text with Alt+Down, the folder edit's
    // own key for its button.
    m_button->setFocusPolicy(Qt::StrongFocus);
    m_button->setToolTip(QStringLiteral("Select Directory (%1)")
                             .arg(QKeySequence(Qt::ALT | Qt::Key_Down).toString(QKeySequence::NativeText)));
    m_edit->installEventFilter(this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_edit);
    layout->addWidget(m_button);
    setFocusProxy(m_edit);
    connect(m_button, &QToolButton::clicked, this, &DirectoryEdit::browse);
}

bool DirectoryEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_edit && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Down && key->modifiers() == Qt::AltModifier) {
            browse();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QString DirectoryEdit::text() const
{
    return m_edit->text();
}

void DirectoryEdit::setText(const QString& text)
{
    m_edit->setText(text);
}

QString DirectoryEdit::startFolder() const
{
    const QString named = text();
    if (!named.isEmpty() && QFileInfo(named).isDir())
        return named;
#ifdef Q_OS_WIN
    // The root of the current drive.
    return QDir::toNativeSeparators(QDir::currentPath().left(3));
#else
    return QDir::rootPath();
#endif
}

void DirectoryEdit::browse()
{
    QFileDialog dialog(this, QStringLiteral("Select Directory"), startFolder());
    dialog.setObjectName(QStringLiteral("DEDialog"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    setText(QDir::toNativeSeparators(dialog.selectedFiles().constFirst()));
}

} // namespace advrestore
