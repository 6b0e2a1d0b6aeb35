#pragma once
// The signed-in user's own password change: the current password proves the
// account again before the new one is set; each cloud step waits at most
// stepLimitMs. Errors show on red bars in the dialog; success closes it and
// says so in green on the page below.

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>
#include <optional>

#include "widgets/app_dialog.h"

class PasswordField;
class ProgressSpinner;
class QPushButton;

// The refusal of the three inputs before any cloud call (trimmed), or none.
std::optional<QString> passwordChangeRefusal(const QString& current, const QString& next, const QString& repeat);

// Proves the account with the current password and sets the new one.
// Nothing on success, else the text to show.
QCoro::Task<std::optional<QString>> changeAccountPassword(QString current, QString next, int limitMs);

class ChangePasswordScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kErrorMessageMs = 3000;
    // Each cloud step's limit (tests shorten it).
    inline static int stepLimitMs = 30000;

    explicit ChangePasswordScreen(QWidget* parent = nullptr);
    ~ChangePasswordScreen() override;

    PasswordField* currentField() const { return current_; }
    PasswordField* newField() const { return new_; }
    PasswordField* repeatField() const { return repeat_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }
    bool isBusy() const { return busy_; }

    // The save action.
    void changePassword();
    void clearInputs();

signals:
    void changed(); // the password is changed
    void cancelled();

private:
    QCoro::Task<void> runChange(QString current, QString next);
    void setBusy(bool busy);
    void showChangePasswordError(const QString& text);

    PasswordField* current_;
    PasswordField* new_;
    PasswordField* repeat_;
    QPushButton* save_;
    QPushButton* cancel_;
    ProgressSpinner* spinner_;
    bool busy_ = false;
};

class ChangePasswordDialog : public AppDialog {
    Q_OBJECT
public:
    explicit ChangePasswordDialog(QWidget* parent = nullptr);
    ChangePasswordScreen* screen() const { return screen_; }

private:
    ChangePasswordScreen* screen_;
};

// Opens the dialog over the page; on success the page shows the green
// message. The dialog deletes itself when closed.
ChangePasswordDialog* openChangePasswordDialog(QWidget* page);
