#pragma once

#include "TransferWorker.h"

#include <QMessageBox>

// The question asked when a download's target already exists, with the
// four answers (Yes, Yes to All, No, No to All; closing it is No). The file's
// name and its folder each keep to about a line, shortened in the middle,
// so that a deep folder or a long name neither widens the box past the
// screen nor cuts it; the whole path is the box's tool tip. Names come from
// peers and are never read as markup.
class OverwriteQuestionBox : public QMessageBox
{
    Q_OBJECT

public:
    explicit OverwriteQuestionBox(const QString &target, QWidget *parent = nullptr);

    // The question for target, its parts shortened for text in metrics.
    static QString questionText(const QString &target, const QFontMetrics &metrics);

signals:
    void answered(TransferWorker::Answer answer);
};
