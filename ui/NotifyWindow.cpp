#include "NotifyWindow.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

const QSize NotifyWindow::MinimumSize(200, 80);

namespace {

const QMargins TextMargins(12, 20, 12, 9);
const qreal CornerRadius = 10;

QPainterPath outline(const QRectF &area)
{
    QPainterPath shape;
    shape.addRoundedRect(area, CornerRadius, CornerRadius);
    return shape;
}

// The word with a line break allowed between any two of its characters.
QString breakableAnywhere(const QString &word)
{
    const QChar zeroWidthSpace(0x200B);
    QString broken;
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, word);
    int start = 0;
    for (int end = characters.toNextBoundary(); end > 0; end = characters.toNextBoundary()) {
        if (start > 0)
            broken += zeroWidthSpace;
        broken += word.midRef(start, end - start);
        start = end;
    }
    return broken;
}

// The text with each word too wide for a line made breakable anywhere, so
// that a long name wraps instead of being cut.
QString wrappable(const QString &text, const QFontMetrics &metrics, int lineWidth)
{
    QString result;
    QString word;
    const auto endWord = [&] {
        result += metrics.horizontalAdvance(word) > lineWidth ? breakableAnywhere(word) : word;
        word.clear();
    };
    for (const QChar c : text) {
        if (c.isSpace()) {
            endWord();
            result += c;
        } else {
            word += c;
        }
    }
    endWord();
    return result;
}

} // namespace

NotifyWindow::NotifyWindow(QWidget *parent)
    : QWidget(parent)
    , m_text(new QLabel(this))
    , m_clickArea(new QPushButton(this))
    , m_stayTimer(new QTimer(this))
    , m_delayTimer(new QTimer(this))
    , m_fadeIn(new QPropertyAnimation(this, "windowOpacity", this))
{
    setObjectName(QStringLiteral("NotifyWindowClass"));
    setWindowTitle(tr("Wivora notice"));
    // A pop-up of its own: no frame or title from the window manager, above
    // other windows, never in the task bar, never taking the keyboard from
    // what the user is doing.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(TextMargins);
    layout->addWidget(m_text);
    m_text->setObjectName(QStringLiteral("label_2"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setWordWrap(true);
    QPalette textPalette = m_text->palette();
    textPalette.setColor(QPalette::Active, QPalette::WindowText, Qt::white);
    textPalette.setColor(QPalette::Inactive, QPalette::WindowText, Qt::white);
    textPalette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
    m_text->setPalette(textPalette);

    // The click area lies over the whole pop-up (see resizeEvent).
    m_clickArea->setObjectName(QStringLiteral("pushButton"));
    m_clickArea->setFlat(true);
    m_clickArea->setFocusPolicy(Qt::NoFocus);
    m_clickArea->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; }"));
    connect(m_clickArea, &QPushButton::clicked, this, &NotifyWindow::slotClicked);

    m_stayTimer->setObjectName(QStringLiteral("stayTimer"));
    m_stayTimer->setSingleShot(true);
    m_stayTimer->setInterval(StayMs);
    connect(m_stayTimer, &QTimer::timeout, this, &NotifyWindow::slotCloseWindow);
    m_delayTimer->setSingleShot(true);
    m_delayTimer->setInterval(ShowDelayMs);
    connect(m_delayTimer, &QTimer::timeout, this, &NotifyWindow::slotShowAnimation);

    m_fadeIn->setDuration(FadeInMs);
    m_fadeIn->setEasingCurve(QEasingCurve::OutCurve);
    m_fadeIn->setStartValue(0.0);
    m_fadeIn->setEndValue(1.0);
    connect(m_fadeIn, &QPropertyAnimation::finished, m_stayTimer, qOverload<>(&QTimer::start));

    setText(QString());
}

NotifyWindow::~NotifyWindow() = default;

void NotifyWindow::setText(const QString &text)
{
    m_fullText = text;
    // Measured in the font the style sheet gives it.
    m_text->ensurePolished();
    const QFontMetrics metrics = m_text->fontMetrics();
    const int sideMargins = TextMargins.left() + TextMargins.right();
    int widest = 0;
    for (const QString &line : text.split(QLatin1Char('\n')))
        widest = qMax(widest, metrics.horizontalAdvance(line));
    // A pixel to spare: the label lays its text out a little differently.
    const int lineWidth = qBound(MinimumSize.width() - sideMargins, widest + 1, MaximumWidth - sideMargins);
    m_text->setText(wrappable(text, metrics, lineWidth));
    const int height = m_text->heightForWidth(lineWidth) + TextMargins.top() + TextMargins.bottom();
    setFixedSize(lineWidth + sideMargins, qMax(MinimumSize.height(), height));
}

QString NotifyWindow::text() const
{
    return m_fullText;
}

void NotifyWindow::slotCloseWindow()
{
    hide();
}

void NotifyWindow::showEvent(QShowEvent *event)
{
    // A new notice while one shows starts the cycle again from invisible.
    m_stayTimer->stop();
    m_fadeIn->stop();
    setWindowOpacity(0.0);
    QWidget::showEvent(event);
    m_delayTimer->start();
}

void NotifyWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_clickArea->setGeometry(rect());
    m_clickArea->raise();
    // Rounded corners: what lies outside the outline is not the pop-up's.
    setMask(QRegion(outline(rect()).toFillPolygon().toPolygon()));
}

void NotifyWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, height());
    fill.setColorAt(0, QColor(52, 126, 200));
    fill.setColorAt(0.5, QColor(24, 92, 164));
    fill.setColorAt(1, QColor(14, 64, 124));
    painter.setBrush(fill);
    painter.setPen(QPen(QColor(200, 226, 250), 1));
    painter.drawPath(outline(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5)));
    // A light sheen over the upper part.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 36));
    painter.drawRoundedRect(QRectF(3, 3, width() - 6, 36), 8, 8);
}

void NotifyWindow::slotShowAnimation()
{
    m_fadeIn->start();
}

void NotifyWindow::slotClicked()
{
    emit signalActivated();
    hide();
}
