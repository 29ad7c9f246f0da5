#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace advrestore {

/// The modal message box with one OK button. Tests install a handler so that no box blocks them.
class MessageBox
{
public:
    enum class Kind { Error, Information, Stop, Warning, Question };
    struct Shown
    {
        Kind kind;
        QString title;
        QString text;
        bool closedAtOnce;
    };

    /// "Error" box with the error icon.
    static void error(QWidget* parent, const QString& text);
    /// "Information" box; with closeAtOnce it is dismissed without waiting for the operator.
    static void information(QWidget* parent, const QString& text, bool closeAtOnce = false);
    /// "Warning" box; with closeAtOnce it is dismissed without waiting for the operator.
    static void warning(QWidget* parent, const QString& text, bool closeAtOnce = false);
    /// Box with the stop icon and a title of the caller's, for errors that end a handler.
    static void stop(QWidget* parent, const QString& title, const QString& text);

    /// Box with the question icon, Yes and No (No the default), for a step that cannot be taken
    /// back lightly; true when the operator answers Yes.
    static bool question(QWidget* parent, const QString& title, const QString& text);

    /// Test seam: every box goes to the handler instead of the screen; an empty one restores it.
    static void setHandler(std::function<void(const Shown&)> handler);
    /// Test seam: the answer a question gives while a handler is installed (Yes unless set).
    static void setAnswer(bool yes);

private:
    static void show(QWidget* parent, const Shown& box);
};

} // namespace advrestore
