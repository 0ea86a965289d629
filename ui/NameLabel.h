#pragma once

#include <QLabel>

// A one-line label for a person's name: the whole name while it fits,
// otherwise shortened at its end with the whole of it in the tool tip. It
// asks for room for a name of ordinary length (so that its panel opens wide
// enough for one) but can be narrowed to a few letters, so that a long name
// never widens or cuts its panel. The name is never read as markup.
class NameLabel : public QLabel
{
    Q_OBJECT

public:
    // Room asked for, in average characters of the label's font: about
    // thirty letters of a name, whose capitals and wide letters take more
    // than the average.
    static constexpr int OrdinaryLength = 36;

    explicit NameLabel(QWidget *parent = nullptr);

    void setName(const QString &name);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void showFitted();

    QString m_name;
};
