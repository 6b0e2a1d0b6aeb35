/*
 * Takes an administrator through deleting a company's stored data, from a typed confirmation word
 * and a second password check to the removal of the documents. The dialog is a small state
 * machine: its phase, error text and progress text are its whole visible state, and build()
 * redraws every page from them. The free coroutine verifyPasswordAndDeleteAccount drives it,
 * proving the password first and then awaiting deleteCompanyAccountData. It holds the dialog
 * through a QPointer, because the dialog may go away while a cloud call is pending. The success
 * callback runs from a timer that does not depend on the dialog.
 */
#include "account_deletion.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <stdexcept>

#include "admin/company/company_jobs.h"
#include "admin/company/password_input.h"
#include "admin/company/password_recheck.h"
#include "core/async.h"
#include "core/cloud_auth.h"
#include "core/cloud_errors.h"
#include "core/status_colors.h"
#include "core/translations.h"
#include "session/collections.h"
#include "widgets/app_theme.h"
#include "widgets/glyphs.h"
#include "widgets/plain_label.h"
#include "widgets/progress_spinner.h"

QString deletionConfirmWord()
{
    return currentLanguage() == QLatin1String("tr") ? QStringLiteral("SİL") : QStringLiteral("DELETE");
}

// Case counts and so does the Turkish dotted capital: " DELETE " passes in English, "delete" does
// not, and "SIL" fails where "SİL" is asked for.
bool isDeletionConfirmWord(const QString& typed) { return typed.trimmed() == deletionConfirmWord(); }

// The parameters are taken by value because the coroutine outlives the caller's expressions at its
// first wait. progress is called without a check and must be set; beforeOwnDocument may be empty.
// The first exception ends the run, so whatever earlier steps removed stays removed.
QCoro::Task<std::optional<QString>> deleteCompanyAccountData(QString companyId,
                                                             std::function<void(const QString&)> progress,
                                                             std::function<void()> beforeOwnDocument)
{
    CloudDatabase db = CloudDatabase::instance();
    // Declared outside the try block so that the catch can still read the count. Each step starts
    // it again from zero, so a failure among the products does not count the lines removed before
    // them.
    qint64 deleted = 0;
    try {
        const QStringList order{collections::kLines, collections::kProducts, collections::kLogs};
        for (const QString& name : order) {
            progress(name + QStringLiteral(" siliniyor..."));
            deleted = 0;
            const Query query = db.collection(name)
                                    .where(QStringLiteral("uid"), QStringLiteral("=="), companyId)
                                    .limit(company_jobs::kDeletePage);
            co_await deleteAllFound(query, &deleted, {});
        }
        progress(QStringLiteral("Personel hesapları siliniyor..."));
        deleted = 0;
        // User documents name their company in companyId, not in uid as the other collections do.
        // Leaving out both administrator roles keeps the administrator's own document out of this
        // step; it has to survive until the last one.
        const Query staff = db.collection(collections::kUsers)
                                .where(QStringLiteral("companyId"), QStringLiteral("=="), companyId)
                                .where(QStringLiteral("role"), QStringLiteral("not-in"),
                                       QVariantList{QStringLiteral("admin"), QStringLiteral("super_admin")})
                                .limit(company_jobs::kDeletePage);
        co_await deleteAllFound(staff, &deleted, {});
        progress(QStringLiteral("Admin hesabı siliniyor..."));
        deleted = 0;
        if (beforeOwnDocument) beforeOwnDocument();
        // The company id is also the id of the administrator's users document. As this comes last,
        // a failure in any earlier step leaves that document in place.
        co_await db.collection(collections::kUsers).doc(companyId).remove();
    } catch (const std::exception& e) {
        co_return deletionFailureText(e, deleted);
    }
    co_return std::nullopt;
}

// Creates the widgets of all phases once; later changes of phase only show and hide them. The
// button and the Enter key of a field lead to the same method, which checks the phase itself.
AccountDeletionDialog::AccountDeletionDialog(QString companyId, QString email, std::function<void()> onDeleted,
                                             std::function<void()> beforeOwnDocument, QWidget* parent)
    : AppDialog(parent),
      companyId_(std::move(companyId)),
      email_(std::move(email)),
      onDeleted_(std::move(onDeleted)),
      beforeOwnDocument_(std::move(beforeOwnDocument))
{
    setObjectName(QStringLiteral("AccountDeletionDialog"));
    setWindowTitle(translate(QStringLiteral("account_delete_title")));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    auto* titleRow = new QHBoxLayout;
    mark_ = new QLabel(this);
    title_ = plainLabel(QString(), StyleRole::DialogTitle, this);
    title_->setWordWrap(true);
    titleRow->addWidget(mark_);
    titleRow->addWidget(title_, 1);
    column->addLayout(titleRow);

    confirmPage_ = new QWidget(this);
    auto* cf = new QVBoxLayout(confirmPage_);
    cf->setContentsMargins(0, 0, 0, 0);
    cf->setSpacing(8);
    auto* box = new QFrame(confirmPage_);
    box->setProperty("role", QStringLiteral("noteBox"));
    setTone(box, Tone::Error);
    auto* boxRow = new QHBoxLayout(box);
    boxRow->addWidget(glyphLabel(Glyph::Warning, StatusColors::error(), 22, box), 0, Qt::AlignTop);
    QLabel* warning = plainLabel(translate(QStringLiteral("account_delete_warning")), box);
    warning->setWordWrap(true);
    setTone(warning, Tone::Error);
    boxRow->addWidget(warning, 1);
    cf->addWidget(box);
    QLabel* hint = plainLabel(translate(QStringLiteral("account_delete_confirm_hint")), confirmPage_);
    hint->setWordWrap(true);
    cf->addWidget(hint);
    word_ = new QLineEdit(confirmPage_);
    cf->addWidget(word_);
    wordError_ = plainLabel(QString(), confirmPage_);
    setTone(wordError_, Tone::Error);
    cf->addWidget(wordError_);
    column->addWidget(confirmPage_);

    const PasswordPage recheck = makePasswordPage(this);
    passwordPage_ = recheck.page;
    password_ = recheck.password;
    passwordError_ = recheck.error;
    column->addWidget(passwordPage_);

    const WaitingPage waiting = makeWaitingPage(this);
    loadingPage_ = waiting.page;
    progress_ = waiting.status;
    column->addWidget(loadingPage_);

    result_ = plainLabel(QString(), this);
    result_->setWordWrap(true);
    column->addWidget(result_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(translate(QStringLiteral("cancel_btn")), this);
    cancel_->setProperty("variant", QStringLiteral("text"));
    verify_ = new QPushButton(translate(QStringLiteral("verify_btn")), this);
    delete_ = new QPushButton(translate(QStringLiteral("delete_all_btn")), this);
    close_ = new QPushButton(translate(QStringLiteral("close")), this);
    close_->setProperty("variant", QStringLiteral("text"));
    for (QPushButton* b : {verify_, delete_}) {
        setStyleRole(b, StyleRole::AccentButton);
        setTone(b, Tone::Error);
    }
    for (QPushButton* b : {cancel_, verify_, delete_, close_}) {
        // Enter belongs to the field it is typed in: no button takes it too.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    column->addLayout(buttons);
    setMinimumWidth(420);
    followContentHeight();

    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    connect(verify_, &QPushButton::clicked, this, &AccountDeletionDialog::checkDeletionConfirmWord);
    connect(word_, &QLineEdit::returnPressed, this, &AccountDeletionDialog::checkDeletionConfirmWord);
    connect(delete_, &QPushButton::clicked, this, &AccountDeletionDialog::verifyPasswordAndDeleteAccount);
    connect(password_, &QLineEdit::returnPressed, this, &AccountDeletionDialog::verifyPasswordAndDeleteAccount);
    // Has to come last: build() uses nearly every widget pointer, and these have no value until
    // the code above has set them.
    build();
}

QString AccountDeletionDialog::titleText() const { return title_->text(); }

// Derives the whole view from phase_, errorText_ and progressText_ and changes none of them, so it
// can follow any setter in any order.
void AccountDeletionDialog::build()
{
    const bool success = phase_ == Phase::Success;
    const bool failed = phase_ == Phase::Error;
    if (success) {
        mark_->setPixmap(glyphPixmap(Glyph::CheckCircle, StatusColors::success(), 26, devicePixelRatioF()));
        title_->setText(QStringLiteral("✅ ") + translate(QStringLiteral("account_delete_success")));
    } else if (failed) {
        mark_->setPixmap(glyphPixmap(Glyph::Error, StatusColors::error(), 26, devicePixelRatioF()));
        title_->setText(QStringLiteral("❌ ") + translate(QStringLiteral("error_prefix")));
    } else {
        mark_->setPixmap(glyphPixmap(Glyph::Warning, StatusColors::error(), 26, devicePixelRatioF()));
        title_->setText(translate(QStringLiteral("account_delete_title")));
    }
    word_->setPlaceholderText(deletionConfirmWord());
    confirmPage_->setVisible(phase_ == Phase::Confirm);
    passwordPage_->setVisible(phase_ == Phase::Password);
    loadingPage_->setVisible(phase_ == Phase::Loading);
    // Both pages get the same error text, and the phase decides which label shows it. A text left
    // over from one page would therefore turn up on the next unless it is cleared first.
    wordError_->setText(errorText_);
    wordError_->setVisible(phase_ == Phase::Confirm && !errorText_.isEmpty());
    passwordError_->setText(errorText_);
    passwordError_->setVisible(phase_ == Phase::Password && !errorText_.isEmpty());
    progress_->setText(progressText_);
    result_->setVisible(success || failed);
    result_->setText(success ? translate(QStringLiteral("account_delete_success")) : errorText_);
    setTone(result_, failed ? Tone::Error : Tone::Neutral);
    cancel_->setVisible(phase_ == Phase::Confirm || phase_ == Phase::Password);
    verify_->setVisible(phase_ == Phase::Confirm);
    delete_->setVisible(phase_ == Phase::Password);
    // Only a failure offers this button. Success shows no button at all, and reject() and
    // closeEvent() refuse to close it.
    close_->setVisible(failed);
    // Runs at each redraw, so the cursor is back in the field after a wrong word or password.
    if (phase_ == Phase::Confirm) word_->setFocus();
    if (phase_ == Phase::Password) password_->setFocus();
}

// Does not check whether the change makes sense and does not touch errorText_; callers set or
// clear the text themselves.
void AccountDeletionDialog::setPhase(Phase phase)
{
    phase_ = phase;
    build();
}

void AccountDeletionDialog::setProgressText(const QString& text)
{
    progressText_ = text;
    build();
    // Emitted after the redraw, so a listener that looks at the dialog finds the new text already
    // there.
    emit progressChanged(text);
}

void AccountDeletionDialog::setErrorText(const QString& text)
{
    errorText_ = text;
    build();
}

void AccountDeletionDialog::checkDeletionConfirmWord()
{
    if (phase_ != Phase::Confirm) return;
    if (isDeletionConfirmWord(word_->text())) {
        // Clears an earlier wrong-word message, which the password page would otherwise show as
        // its own error.
        errorText_.clear();
        setPhase(Phase::Password);
    } else {
        setErrorText(translate(QStringLiteral("account_delete_wrong_input")));
    }
}

void AccountDeletionDialog::verifyPasswordAndDeleteAccount()
{
    if (phase_ != Phase::Password) return;
    const QPointer<AccountDeletionDialog> self(this);
    // The leading :: picks the free coroutine instead of this method of the same name. A QCoro
    // task starts running at once, so with a password typed the phase is already Loading when this
    // returns, and a second click or Enter stops at the check above.
    startDetached(::verifyPasswordAndDeleteAccount(self));
}

// Escape ends up here as well as the two buttons. A running deletion cannot be dismissed, nor can
// the success view during its pause.
void AccountDeletionDialog::reject()
{
    if (phase_ == Phase::Loading || phase_ == Phase::Success) return;
    AppDialog::reject();
}

// QDialog ends both accept and reject here, which makes it the one place to empty the word and the
// password.
void AccountDeletionDialog::done(int result)
{
    word_->clear();
    password_->clear();
    AppDialog::done(result);
}

void AccountDeletionDialog::closeEvent(QCloseEvent* event)
{
    if (phase_ == Phase::Loading || phase_ == Phase::Success) {
        // Closing the window arrives as an event, not as a button click, so it needs the same
        // check as reject(). Without ignore() Qt would take the event as accepted and hide the
        // dialog.
        event->ignore();
        return;
    }
    AppDialog::closeEvent(event);
}

namespace {
// The pointer is tested first, as it turns null when the dialog is destroyed. A dialog that is
// merely hidden counts as gone too.
bool shown(const QPointer<AccountDeletionDialog>& d) { return d && d->isVisible(); }

// Made outside the coroutine: a lambda there that copies one of its
// parameters miscompiles with this compiler.
std::function<void(const QString&)> progressOf(QPointer<AccountDeletionDialog> dialog)
{
    return [dialog](const QString& text) {
        // With the dialog gone the text is dropped and the deletion carries on.
        if (shown(dialog)) dialog->setProgressText(text);
    };
}

void callLater(int ms, std::function<void()> fn)
{
    // No receiver object is given, so the timer fires even if the dialog has been destroyed; the
    // lambda owns its copy of the callback.
    QTimer::singleShot(ms, [fn] {
        if (fn) fn();
    });
}

// The order matters: a wrong password gets its translated text before the bare code of an
// authentication error is considered, and the general text is the last resort.
QString deletionRecheckText(const std::exception& error)
{
    if (isWrongPasswordError(error)) return QStringLiteral("❌ ") + translate(QStringLiteral("wrong_password"));
    if (const auto code = authErrorCode(error)) return QStringLiteral("❌ ") + *code;
    if (dynamic_cast<const RecheckTimeout*>(&error)) return QStringLiteral("❌ Bağlantı zaman aşımına uğradı.");
    return QStringLiteral("❌ ") + errorText(error);
}
} // namespace

QCoro::Task<void> verifyPasswordAndDeleteAccount(QPointer<AccountDeletionDialog> dialog)
{
    using Phase = AccountDeletionDialog::Phase;
    if (!dialog || dialog->phase() != Phase::Password) co_return;
    const QString password = dialog->passwordField()->text();
    if (password.isEmpty()) co_return;
    dialog->setPhase(Phase::Loading);
    dialog->setProgressText(translate(QStringLiteral("account_delete_progress")));
    // Copied before the first wait, since the getters return references into a dialog that may not
    // exist afterwards.
    const QString companyId = dialog->companyId();
    const QString email = dialog->email();
    const std::function<void()> onDeleted = dialog->onDeleted();
    const std::function<void()> beforeOwnDocument = dialog->beforeOwnDocument();
    try {
        // Thrown inside the try block so that a missing user takes the same way back to the
        // password page as a failed sign-in.
        if (!CloudAuth::instance().currentUser()) throw std::runtime_error("Kullanıcı bulunamadı");
        // The fresh sign-in may take as long as the service needs.
        co_await reauthenticateOrSignIn(email, password, std::nullopt);
    } catch (const std::exception& e) {
        if (shown(dialog)) {
            dialog->setErrorText(deletionRecheckText(e));
            dialog->setPhase(Phase::Password);
        }
        co_return;
    }
    // The last point where a vanished dialog prevents the deletion. Once deleteCompanyAccountData
    // has started, it runs to its end or its first failure.
    if (!shown(dialog)) co_return;
    // Removes the message of an earlier failed password attempt.
    dialog->setErrorText(QString());
    const std::optional<QString> result =
        co_await deleteCompanyAccountData(companyId, progressOf(dialog), beforeOwnDocument);
    if (!shown(dialog)) co_return;
    if (result) {
        dialog->setErrorText(*result);
        dialog->setPhase(Phase::Error);
        co_return;
    }
    dialog->setPhase(Phase::Success);
    callLater(AccountDeletionDialog::successPauseMs, onDeleted);
}
