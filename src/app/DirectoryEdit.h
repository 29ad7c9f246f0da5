#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace advrestore {

/// A single-line folder text with a browse button that opens the platform's folder dialog,
/// starting at the folder the text names, or at the root when it names none.
class DirectoryEdit : public QWidget
{
public:
    explicit DirectoryEdit(QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    QLineEdit* lineEdit() const { return m_edit; }
    QToolButton* browseButton() const { return m_button; }

    /// The folder the dialog starts at for the current text.
    QString startFolder() const;
    /// Opens the dialog; a chosen folder replaces the text. Alt+Down in the text does the same.
    void browse();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* m_edit;
    QToolButton* m_button;
};

} // namespace advrestore
