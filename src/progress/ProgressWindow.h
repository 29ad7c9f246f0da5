#pragma once

#include <QWidget>

class QFrame;
class QLabel;

namespace advrestore {

/// The percentage bar: 0 to 100, values outside held at the ends, the whole percent and "%"
/// centred in bold, navy fill on white with a single border.
class TGauge : public QWidget
{
public:
    explicit TGauge(QWidget* parent = nullptr);
    int progress() const { return m_progress; }
    void setProgress(int value);
    /// The text the bar prints, "55%".
    QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_progress = 0;
};

/// The stay-on-top progress window. It frees itself when closed, by the program or by the
/// operator's close box, and is created afresh by the next ShowProgress call that needs it.
class TF_Message : public QWidget
{
public:
    TF_Message();
    ~TF_Message() override;

    QFrame* Panel1;
    QLabel* LabMess;
    TGauge* MsgProcent;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void FormCreate();
    void FormClose();
};

/// The windows' font: "MS Sans Serif" where the system has it, otherwise its sans-serif at the
/// same pixel height.
QFont formFont(int pixels, bool bold);

/// True while the progress window exists.
extern bool ProgressWindowExists;
/// The progress window; valid only while ProgressWindowExists.
extern TF_Message* F_Message;

/// Shows a text and a percent in the progress window, creating it when needed, then lets the
/// application handle its pending events and sleeps 10 ms. An empty text with a percent of 0 or
/// less closes the window; a negative percent with a text hides the bar.
void ShowProgress(const QString& text, double percent);

} // namespace advrestore
