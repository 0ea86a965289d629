#pragma once

#include <QStackedWidget>

// A stack of pages that asks for the room of the page it shows, not of its
// largest one: a wide page elsewhere in the stack neither widens the window
// nor makes the shown page scroll on a small or scaled-up screen.
class CurrentPageStack : public QStackedWidget
{
public:
    explicit CurrentPageStack(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};
