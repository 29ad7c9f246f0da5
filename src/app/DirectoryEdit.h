#pragma once

#include <QWidget>

#include <functional>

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
    /// Opens the dialog; a chosen folder replaces the text.
    void browse();

    /// Test seam: asked instead of the dialog, with the start folder; gives the chosen folder or an
    /// empty text when the choice is cancelled.
    static void setChooser(std::function<QString(QWidget*, const QString&)> chooser);

private:
    QLineEdit* m_edit;
    QToolButton* m_button;
};

} // namespace advrestore
