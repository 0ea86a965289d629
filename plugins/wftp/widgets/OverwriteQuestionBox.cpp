#include "OverwriteQuestionBox.h"

#include <WFtpMain.h>

#include <QLabel>

namespace {

// About thirty characters, on a line of its own each: within the width the
// box's four buttons give its text, so that no line wraps, and the box fits
// a 1366×768 screen at twice the scale too.
constexpr int PartWidthInCharacters = 30;

TransferWorker::Answer answerOf(int button)
{
    switch (button) {
    case QMessageBox::Yes:
        return TransferWorker::Answer::Yes;
    case QMessageBox::YesToAll:
        return TransferWorker::Answer::YesToAll;
    case QMessageBox::NoToAll:
        return TransferWorker::Answer::NoToAll;
    default:
        return TransferWorker::Answer::No;
    }
}

QString folderOf(const QString &target)
{
    const int slash = target.lastIndexOf(QLatin1Char('/'));
    return WFtpMain::shownPath(slash > 0 ? target.left(slash) : QStringLiteral("/"));
}

} // namespace

OverwriteQuestionBox::OverwriteQuestionBox(const QString &target, QWidget *parent)
    : QMessageBox(QMessageBox::Question, tr("Overwrite"), QString(),
                  QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No | QMessageBox::NoToAll, parent,
                  Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("overwriteQuestion"));
    setTextFormat(Qt::PlainText);
    // Shortened in the font the text shows in: the box's label has one of
    // its own on some desktops, and the style sheet may set it.
    ensurePolished();
    const auto *label = findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    setText(questionText(target, label ? label->fontMetrics() : fontMetrics()));
    setToolTip(WFtpMain::shownPath(target));
    connect(this, &QMessageBox::finished, this, [this](int button) { emit answered(answerOf(button)); });
}

QString OverwriteQuestionBox::questionText(const QString &target, const QFontMetrics &metrics)
{
    const int width = metrics.averageCharWidth() * PartWidthInCharacters;
    const auto shortened = [&](const QString &part) { return metrics.elidedText(part, Qt::ElideMiddle, width); };
    const QString name = target.mid(target.lastIndexOf(QLatin1Char('/')) + 1);
    return tr("This file already exists:\n\u201c%1\u201d\nin %2.\nDo you want to overwrite it?")
        .arg(shortened(name), shortened(folderOf(target)));
}
