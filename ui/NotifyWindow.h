#pragma once

#include <QTimer>
#include <QWidget>

class QLabel;
class QPropertyAnimation;
class QPushButton;

// The small pop-up that tells of an activity while the main window is behind
// others: it fades in after a short delay, stays a while and hides; a click
// on it asks for the main window. The text is shown as plain text, since it
// may quote what other users typed. The pop-up takes the size its text
// needs: a short one keeps the smallest size, a longer one widens it up to a
// limit and then wraps, breaking a word too long for a line anywhere.
class NotifyWindow : public QWidget
{
    Q_OBJECT

public:
    static constexpr int ShowDelayMs = 200;
    static constexpr int FadeInMs = 1000;
    static constexpr int StayMs = 15000;
    static const QSize MinimumSize;
    static constexpr int MaximumWidth = 320;

    explicit NotifyWindow(QWidget *parent = nullptr);
    ~NotifyWindow() override;

    // Sizes the pop-up for the text: set it before placing the pop-up.
    void setText(const QString &text);
    QString text() const;

signals:
    // The user clicked the pop-up: bring the main window up.
    void signalActivated();

public slots:
    void slotCloseWindow();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private slots:
    void slotShowAnimation();
    void slotClicked();

private:
    QString m_fullText;
    QLabel *m_text;
    QPushButton *m_clickArea;
    QTimer *m_stayTimer;
    QTimer *m_delayTimer;
    QPropertyAnimation *m_fadeIn;
};
