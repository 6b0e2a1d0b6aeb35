#pragma once
// Deleting the whole company: the confirmation word, the password proved
// again, then every document of the company in the cloud store, the
// administrator's own users document last. The accounts themselves stay.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "widgets/app_dialog.h"

class QLabel;
class QLineEdit;
class QPushButton;

// "SİL" in Turkish, "DELETE" in any other language; asked afresh each time.
QString deletionConfirmWord();
// The typed word, blanks around it dropped, compared exactly.
bool isDeletionConfirmWord(const QString& typed);

// None on success, else the failure text (and what was deleted before it).
// beforeOwnDocument runs just before the administrator's own document goes
// (the session watch stops there: that deletion is not another device's).
QCoro::Task<std::optional<QString>> deleteCompanyAccountData(QString companyId,
                                                             std::function<void(const QString&)> progress,
                                                             std::function<void()> beforeOwnDocument = {});

class AccountDeletionDialog : public AppDialog {
    Q_OBJECT
public:
    enum class Phase { Confirm, Password, Loading, Success, Error };
    // How long the success view stays before onDeleted (tests shorten it).
    static inline int successPauseMs = 2000;

    // onDeleted runs once, after a deletion and the pause, whether or not
    // the dialog is still there.
    AccountDeletionDialog(QString companyId, QString email, std::function<void()> onDeleted,
                          std::function<void()> beforeOwnDocument = {}, QWidget* parent = nullptr);

    Phase phase() const { return phase_; }
    const QString& progressText() const { return progressText_; }
    const QString& errorText() const { return errorText_; }
    const QString& companyId() const { return companyId_; }
    const QString& email() const { return email_; }
    const std::function<void()>& onDeleted() const { return onDeleted_; }
    const std::function<void()>& beforeOwnDocument() const { return beforeOwnDocument_; }

    QLineEdit* wordField() const { return word_; }
    QLineEdit* passwordField() const { return password_; }
    QPushButton* verifyButton() const { return verify_; }
    QPushButton* deleteButton() const { return delete_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* closeButton() const { return close_; }
    QString titleText() const;

    void checkDeletionConfirmWord();
    void verifyPasswordAndDeleteAccount();

    void setPhase(Phase phase);
    void setProgressText(const QString& text);
    void setErrorText(const QString& text);

    void reject() override;
    void done(int result) override;

signals:
    // Each step of a running deletion, as the dialog shows it.
    void progressChanged(const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build();

    QString companyId_;
    QString email_;
    std::function<void()> onDeleted_;
    std::function<void()> beforeOwnDocument_;
    Phase phase_ = Phase::Confirm;
    QString progressText_;
    QString errorText_;

    QLabel* mark_;
    QLabel* title_;
    QWidget* confirmPage_;
    QWidget* passwordPage_;
    QWidget* loadingPage_;
    QLineEdit* word_;
    QLabel* wordError_;
    QLineEdit* password_;
    QLabel* passwordError_;
    QLabel* progress_;
    QLabel* result_;
    QPushButton* cancel_;
    QPushButton* verify_;
    QPushButton* delete_;
    QPushButton* close_;
};

// The steps of the delete button: the password, then the data, each change
// only while the dialog is still shown.
QCoro::Task<void> verifyPasswordAndDeleteAccount(QPointer<AccountDeletionDialog> dialog);
