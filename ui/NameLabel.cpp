#include "NameLabel.h"

#include <QEvent>

NameLabel::NameLabel(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
}

void NameLabel::setName(const QString &name)
{
    m_name = name;
    showFitted();
}

QSize NameLabel::sizeHint() const
{
    const QSize hint = QLabel::sizeHint();
    return {fontMetrics().averageCharWidth() * OrdinaryLength, hint.height()};
}

QSize NameLabel::minimumSizeHint() const
{
    const QSize hint = QLabel::minimumSizeHint();
    return {fontMetrics().horizontalAdvance(QStringLiteral("Wi\u2026")), hint.height()};
}

void NameLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    showFitted();
}

void NameLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        updateGeometry();
        showFitted();
    }
}

void NameLabel::showFitted()
{
    const QString shown = fontMetrics().elidedText(m_name, Qt::ElideRight, contentsRect().width());
    setText(shown);
    setToolTip(shown == m_name ? QString() : m_name);
}
