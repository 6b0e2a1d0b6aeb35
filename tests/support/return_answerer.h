#pragma once
// Answers the dialogs of a return scan as a person would (its buttons
// pressed), while the test waits: the unknown-code confirmation, the photo picker, and the reason
// dialog (the photo first when one is to be picked, then the typed reason
// and a click on save, or cancel).

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <optional>

#include "app/scanning/return_dialogs.h"

namespace testing_support {

class ReturnAnswerer : public QObject {
public:
    ReturnAnswerer()
    {
        setReturnPhotoPicker([this](QWidget*) -> QCoro::Task<std::optional<QString>> {
            ++picks;
            co_return photo;
        });
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, &ReturnAnswerer::look);
        timer_.start();
    }
    ~ReturnAnswerer() override { setReturnPhotoPicker(nullptr); }

    bool proceed = true;           // the unknown-code dialog's answer
    std::optional<QString> reason; // none: the reason dialog is cancelled
    std::optional<QString> photo;  // the picked file, if any
    QStringList confirmAsked;      // the unknown-code dialogs' texts
    QStringList reasonAsked;       // the reason dialogs' product lines
    int picks = 0;

private:
    void look()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible()) continue;
            if (auto* confirm = qobject_cast<UndefinedReturnDialog*>(w); confirm && !handled_.contains(w)) {
                handled_ << w;
                QString text;
                for (QLabel* l : confirm->findChildren<QLabel*>()) text += l->text() + "\n";
                confirmAsked << text;
                (proceed ? confirm->proceedButton() : confirm->cancelButton())->click();
                return;
            }
            auto* dialog = qobject_cast<ReturnReasonDialog*>(w);
            if (!dialog) continue;
            if (!handled_.contains(w)) {
                handled_ << w;
                for (QLabel* l : dialog->findChildren<QLabel*>())
                    if (l->text().endsWith(")")) reasonAsked << l->text();
                if (reason && photo) {
                    dialog->photoButton()->click();
                    return; // the reason follows once the photo is kept
                }
            }
            if (reason && photo && !dialog->photoPath()) return;
            if (!reason) {
                dialog->cancelButton()->click();
                return;
            }
            if (dialog->reasonField()->text().isEmpty()) dialog->reasonField()->setText(*reason);
            dialog->saveButton()->click();
            return;
        }
    }

    QTimer timer_;
    QList<QPointer<QWidget>> handled_;
};

} // namespace testing_support
