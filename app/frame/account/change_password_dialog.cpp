/*
 * Checks the three typed passwords, proves the signed-in account again, sets the new password in
 * the cloud and turns each failure into a text for the user. The save button or Enter leads to
 * changePassword, which refuses bad input locally and then starts runChange; that waits for
 * changeAccountPassword and either shows the error or emits changed. The dialog maps changed and
 * cancelled to accept and reject, and the opener shows the success bar on the page. The busy flag
 * keeps a second change from starting while one runs, and guarded pointers cover a dialog closed
 * during the wait.
 */
#include "change_password_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <stdexcept>

#include "core/async.h"
#include "core/cloud_auth.h"
#include "core/cloud_errors.h"
#include "core/dev_log.h"
#include "core/status_colors.h"
#include "core/timeout.h"
#include "core/translations.h"
#include "widgets/glyphs.h"
#include "widgets/message_bar.h"
#include "widgets/navigator.h"
#include "widgets/password_field.h"
#include "widgets/plain_label.h"
#include "widgets/progress_spinner.h"

namespace {

constexpr int kSuccessMessageMs = 3000;

QString timedOutText()
{
    return trEn(QStringLiteral("Bağlantı zaman aşımına uğradı. Tekrar deneyin."),
                QStringLiteral("Connection timed out. Please try again."));
}

// Answers failures that carry no auth code, such as a missing signed-in account.
QString generalFailureText()
{
    return trEn(QStringLiteral("Bir hata oluştu. Lütfen tekrar deneyin."),
                QStringLiteral("An error occurred. Please try again."));
}

// A wrong password and an invalid credential share one text, because both mean the current
// password was not accepted.
QString authFailureText(const QString& code)
{
    if (code == error_codes::kWrongPassword || code == error_codes::kInvalidCredential)
        return trEn(QStringLiteral("Mevcut şifreniz hatalı. Lütfen doğru şifreyi girin."),
                    QStringLiteral("Current password is incorrect. Please enter the correct password."));
    if (code == error_codes::kWeakPassword) return translate(QStringLiteral("err_weak_password"));
    if (code == error_codes::kRequiresRecentLogin)
        return trEn(QStringLiteral("Güvenlik nedeniyle oturumunuzu yenilemeniz gerekiyor. Lütfen çıkış yapıp tekrar "
                                   "giriş yapın."),
                    QStringLiteral("For security, you need to re-login. Please sign out and sign in again."));
    if (code == error_codes::kNetworkRequestFailed)
        return trEn(QStringLiteral("İnternet bağlantınızı kontrol edin ve tekrar deneyin."),
                    QStringLiteral("Check your internet connection and try again."));
    return authErrorKey(code);
}

// Proves the account: a re-authentication that does not answer in time
// gives way to a fresh sign-in with the same password.
QCoro::Task<void> proveAccount(QString email, QString password, int limitMs)
{
    // Named in the timeouts below, so that they belong to the auth plugin like its own errors.
    const QString plugin = CloudAuth::pluginName();
    // C++ does not allow co_await inside a catch block, so the handler just notes the timeout and
    // the fallback runs after it.
    bool timedOut = false;
    try {
        co_await withTimeout(CloudAuth::instance().reauthenticate(email, password), limitMs, plugin);
    } catch (const CloudException& e) {
        // Other errors, a wrong password among them, go straight to the caller; a second try with
        // the same password would not help.
        if (e.code() != error_codes::kDeadlineExceeded) throw;
        timedOut = true;
    }
    if (!timedOut) co_return;
    devLog(QStringLiteral("🔑 reauthenticate timed out, trying signIn fallback..."));
    try {
        // The fallback gets a full limit of its own. With 30000 ms per step, a change can take up
        // to about 90 s: 30 for the re-authentication, 30 for this sign-in and 30 for the update.
        co_await withTimeout(CloudAuth::instance().signInWithEmailAndPassword(email, password), limitMs, plugin);
    } catch (const std::exception& e) {
        devLog(QStringLiteral("🔑 signIn fallback also failed: ") + errorText(e));
        throw;
    }
}

} // namespace

// Returns the first refusal in a fixed order: an empty field, then length, then a mismatch.
// Lengths count after trimming, so " abc12 " has 5 characters and is too short, while " abc123 "
// has 6 and passes. changePassword trims the same way before sending, so the checked text is the
// one that gets set.
std::optional<QString> passwordChangeRefusal(const QString& current, const QString& next, const QString& repeat)
{
    const QString c = current.trimmed(), n = next.trimmed(), r = repeat.trimmed();
    if (c.isEmpty() || n.isEmpty() || r.isEmpty()) return translate(QStringLiteral("fill_all_fields"));
    if (n.size() < 6) return translate(QStringLiteral("password_too_short"));
    if (n != r) return translate(QStringLiteral("passwords_dont_match"));
    return std::nullopt;
}

// Takes its strings by value because the coroutine outlives the call that started it. It holds no
// pointer to the form and reports cloud and standard exceptions as text, so the caller needs no
// handler for them.
QCoro::Task<std::optional<QString>> changeAccountPassword(QString current, QString next, int limitMs)
{
    try {
        const std::optional<AuthUser> user = CloudAuth::instance().currentUser();
        // Caught by the last handler below and answered with the general text.
        if (!user) throw std::runtime_error(std::string("no signed-in account"));
        // Must finish before the update: a failed proof throws and the new password is never sent.
        co_await proveAccount(user->email, current, limitMs);
        co_await withTimeout(CloudAuth::instance().updatePassword(next), limitMs, CloudAuth::pluginName());
        co_return std::nullopt;
    } catch (const CloudException& e) {
        // Tested before the plugin name, so a timeout gets its own text even when it names the
        // auth plugin.
        if (e.code() == error_codes::kDeadlineExceeded) co_return timedOutText();
        if (e.plugin() == CloudAuth::pluginName()) {
            devLog(QStringLiteral("🔑 Şifre değiştirme Firebase hatası: code=") + e.code() + QStringLiteral(", message=")
                   + e.message());
            co_return authFailureText(e.code());
        }
        // Cloud errors of other plugins have codes that authFailureText is not meant for; they
        // fall through to the general text.
        devLog(QStringLiteral("🔑 Şifre değiştirme genel hata: ") + errorText(e));
    } catch (const std::exception& e) {
        devLog(QStringLiteral("🔑 Şifre değiştirme genel hata: ") + errorText(e));
    }
    co_return generalFailureText();
}

// ---- the form ------------------------------------------------------------------

ChangePasswordScreen::ChangePasswordScreen(QWidget* parent)
    : QWidget(parent),
      current_(new PasswordField(ThemeColor::hint())),
      new_(new PasswordField(ThemeColor::hint())),
      repeat_(new PasswordField(ThemeColor::hint())),
      save_(new QPushButton(translate(QStringLiteral("save_btn")))),
      cancel_(new QPushButton(translate(QStringLiteral("cancel_btn")))),
      spinner_(new ProgressSpinner(ThemeColor::onColor(), 18, save_))
{
    setObjectName(QStringLiteral("ChangePasswordScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget;
    auto* fields = new QVBoxLayout(body);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(6);
    // The array order is the order on screen; the key gives the caption and the name becomes the
    // object name.
    const struct {
        PasswordField* field;
        const char* key;
        const char* name;
    } inputs[] = {{current_, "current_password", "CurrentPassword"},
                  {new_, "new_password", "NewPassword"},
                  {repeat_, "confirm_new_password", "RepeatPassword"}};
    for (const auto& input : inputs) {
        fields->addWidget(plainLabel(translate(QString::fromLatin1(input.key)), StyleRole::FieldCaption, body));
        input.field->setObjectName(QString::fromLatin1(input.name));
        // The fields were created without a parent; from here the scroll body owns them.
        input.field->setParent(body);
        fields->addWidget(input.field);
        // Enter in any of the three fields acts like the save button.
        connect(input.field, &QLineEdit::returnPressed, this, &ChangePasswordScreen::changePassword);
    }
    fields->addWidget(plainLabel(translate(QStringLiteral("password_min_length")), StyleRole::SmallHint, body));
    // The scroll area takes ownership of the body, which was created without a parent.
    scroll->setWidget(body);
    column->addWidget(scroll, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_->setProperty("variant", QStringLiteral("text"));
    setStyleRole(save_, StyleRole::AccentButton);
    setTone(save_, Tone::Warning);
    // Keeps the button from shrinking when setBusy removes its text.
    save_->setMinimumWidth(96);
    spinner_->hide();
    buttons->addWidget(cancel_);
    buttons->addWidget(save_);
    // The row has no parent until now; adding it to the column makes this screen the parent of
    // both buttons.
    column->addLayout(buttons);
    connect(save_, &QPushButton::clicked, this, &ChangePasswordScreen::changePassword);
    connect(cancel_, &QPushButton::clicked, this, &ChangePasswordScreen::cancelled);
}

// The child fields still exist while this body runs, since QWidget deletes them afterwards.
ChangePasswordScreen::~ChangePasswordScreen() { clearInputs(); }

void ChangePasswordScreen::clearInputs()
{
    for (PasswordField* field : {current_, new_, repeat_}) field->clear();
}

// Swaps the button text for the spinner and back. No layout places the spinner, so it is centred
// again at each call: an 18 px spinner on a 96 px button goes to x = (96 - 18) / 2 = 39.
void ChangePasswordScreen::setBusy(bool busy)
{
    busy_ = busy;
    save_->setEnabled(!busy);
    save_->setText(busy ? QString() : translate(QStringLiteral("save_btn")));
    spinner_->move((save_->width() - spinner_->width()) / 2, (save_->height() - spinner_->height()) / 2);
    spinner_->setVisible(busy);
}

void ChangePasswordScreen::showChangePasswordError(const QString& text)
{
    showMessage(this, text, StatusColors::error(), kErrorMessageMs);
}

void ChangePasswordScreen::changePassword()
{
    // Disabling the button is not enough, because Enter in a field also arrives here.
    if (busy_) return;
    if (const auto refusal = passwordChangeRefusal(current_->text(), new_->text(), repeat_->text())) {
        showChangePasswordError(*refusal);
        return;
    }
    // The fields keep their text, so after a failure the user can correct one entry and save
    // again.
    startDetached(runChange(current_->text().trimmed(), new_->text().trimmed()));
}

QCoro::Task<void> ChangePasswordScreen::runChange(QString current, QString next)
{
    // The dialog may be closed and deleted while the cloud steps run; this pointer then turns
    // null, whereas "this" would dangle.
    QPointer<ChangePasswordScreen> self(this);
    setBusy(true);
    const std::optional<QString> failure = co_await changeAccountPassword(current, next, stepLimitMs);
    // A dialog closed meanwhile shows nothing.
    if (!self || !isScreenPresent(self) || !self->window()->isVisible()) co_return;
    // After the wait the code goes through self, and the form is usable again before the error
    // shows.
    self->setBusy(false);
    if (failure) {
        self->showChangePasswordError(*failure);
        co_return;
    }
    // Leads to accept() on the dialog, which closes it and triggers the message on the page.
    emit self->changed();
}

// ---- the dialog ----------------------------------------------------------------

ChangePasswordDialog::ChangePasswordDialog(QWidget* parent) : AppDialog(parent), screen_(new ChangePasswordScreen(this))
{
    setObjectName(QStringLiteral("ChangePasswordDialog"));
    setWindowTitle(translate(QStringLiteral("change_password")));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(14);
    auto* title = new QHBoxLayout;
    title->setSpacing(10);
    title->addWidget(glyphLabel(Glyph::Lock, StatusColors::warning(), 24, this));
    title->addWidget(plainLabel(translate(QStringLiteral("change_password")), StyleRole::DialogTitle, this), 1);
    column->addLayout(title);
    column->addWidget(screen_, 1);
    setMinimumWidth(360);
    connect(screen_, &ChangePasswordScreen::changed, this, &QDialog::accept);
    connect(screen_, &ChangePasswordScreen::cancelled, this, &QDialog::reject);
    // The typed passwords go with the dialog, whichever way it closes.
    connect(this, &QDialog::finished, screen_, &ChangePasswordScreen::clearInputs);
}

// The returned pointer is valid until the dialog closes; a caller that keeps it longer needs a
// QPointer.
ChangePasswordDialog* openChangePasswordDialog(QWidget* page)
{
    auto* dialog = new ChangePasswordDialog(page);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QWidget> below(page);
    // The message goes on the page because the dialog is closing by then. With the page as
    // context, Qt drops the connection when the page is destroyed.
    QObject::connect(dialog, &QDialog::accepted, page, [below] {
        if (below)
            showMessage(below, QStringLiteral("✅ ") + translate(QStringLiteral("password_changed_success")),
                        StatusColors::success(), kSuccessMessageMs);
    });
    // open() returns at once, so the outcome arrives through the signals and the connection has to
    // be made first.
    dialog->open();
    return dialog;
}
