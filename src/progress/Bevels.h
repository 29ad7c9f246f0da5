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

/// A frame (a panel, a label) whose edge is drawn with two bevels instead of its own frame.
template <typename Frame> class Bevelled : public Frame
{
public:
    Bevelled(Bevels bevels, QWidget* parent) : Frame(parent), m_bevels(bevels)
    {
        this->setFrameStyle(QFrame::NoFrame);
        const int width = m_bevels.width();
        this->setContentsMargins(width, width, width, width);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        Frame::paintEvent(event);
        m_bevels.paint(this);
    }

private:
    Bevels m_bevels;
};

/// A panel with two bevels.
using BevelPanel = Bevelled<QFrame>;
/// A panel with two bevels whose caption is a text.
using BevelLabel = Bevelled<QLabel>;

} // namespace advrestore
