#pragma once

#include <QFrame>
#include <QLabel>

namespace advrestore {

/// How a panel's edge is drawn: an outer and an inner bevel of one pixel each, each raised or
/// lowered, and optionally a single border line around them.
struct Bevels
{
    enum class Bevel { Raised, Lowered };
    Bevel outer = Bevel::Raised;
    Bevel inner = Bevel::Lowered;
    bool singleBorder = false;

    /// The pixels the edge takes on each side.
    int width() const { return singleBorder ? 3 : 2; }
    void paint(QWidget* widget) const;
};

/// A panel with two bevels.
class BevelPanel : public QFrame
{
public:
    BevelPanel(Bevels bevels, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Bevels m_bevels;
};

/// A panel with two bevels whose caption is a text.
class BevelLabel : public QLabel
{
public:
    BevelLabel(Bevels bevels, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Bevels m_bevels;
};

} // namespace advrestore
