#pragma once
// The password re-check in front of a company data job: the password view,
// then the job's progress, then its success or its failure text. The view is
// a widget of its own so that another dialog can show it in its place; the
// dialog is the view in a card.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <functional>
#include <optional>

#include "widgets/app_dialog.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class ProgressSpinner;

// A job: (argument, progress) → none on success, else the text to show.
using ProgressFn = std::function<void(const QString& text)>;
using CompanyOperation = std::function<QCoro::Task<std::optional<QString>>(QString argument, ProgressFn progress)>;

class PasswordVerifyView : public QWidget {
    Q_OBJECT
public:
    enum class Phase { Password, Loading, Success, Error };

    PasswordVerifyView(QString title, QString argument, CompanyOperation operation, QWidget* parent = nullptr);

    Phase phase() const { return phase_; }
    bool showPassword() const;
    const QString& statusText() const { return statusText_; }
    const QString& errorText() const { return errorText_; }
    const QString& argument() const { return argument_; }
    const CompanyOperation& operation() const { return operation_; }
    QString titleText() const;

    QLineEdit* passwordField() const { return password_; }
    QPushButton* verifyButton() const { return verify_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* closeButton() const { return close_; }
    QLabel* errorLabel() const { return errorLabel_; }
    QLabel* statusLabel() const { return statusLabel_; }

    void setPhase(Phase phase);
    void setStatusText(const QString& text);
    void setErrorText(const QString& text);
    // Empties the password field (the dialog closes).
    void release();

    // Runs the check and then the job; bound to verify and to the field's submit.
    void verifyPasswordAndRun();

signals:
    void closeRequested();

private:
    void build();

    QString title_;
    QString argument_;
    CompanyOperation operation_;
    Phase phase_ = Phase::Password;
    QString statusText_;
    QString errorText_;

    QLabel* titleMark_;
    QLabel* titleLabel_;
    QWidget* passwordPage_;
    QWidget* loadingPage_;
    QWidget* resultPage_;
    QLineEdit* password_;
    QLabel* errorLabel_;
    QLabel* statusLabel_;
    QLabel* resultLabel_;
    QPushButton* cancel_;
    QPushButton* verify_;
    QPushButton* close_;
};

// Holds a view; refuses Esc and closing while the job runs; empties the
// password field whenever it closes.
class PasswordVerifyDialog : public AppDialog {
    Q_OBJECT
public:
    PasswordVerifyDialog(QString title, QString argument, CompanyOperation operation, QWidget* parent = nullptr);
    PasswordVerifyView* view() const { return view_; }

    void reject() override;
    void done(int result) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    PasswordVerifyView* view_;
};

// The steps of verify: check the password, then run the job, each change
// only while the view is still there.
QCoro::Task<void> verifyPasswordAndRun(QPointer<PasswordVerifyView> view);
