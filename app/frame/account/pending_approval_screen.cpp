/*
 * Shows a waiting page and turns what PendingApprovalWatch reports into dialogs and a change of
 * screen. The constructor wires the watch's signals and then starts it; approval runs
 * enterShell(), refusal opens a dialog whose button leads to the logout, and a notification only
 * opens a dialog. Both ways out end in replaceScreen(), one with the main shell and the other with
 * the sign-in page. leaving_ is set when a logout begins and keeps a decision that arrives later
 * from acting. The coroutines may outlive the screen, so they hold a QPointer to it and test that
 * after a wait.
 */
#include "pending_approval_screen.h"

#include <QCoro/QCoroSignal>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "core/async.h"
#include "core/cloud_errors.h"
#include "core/dev_log.h"
#include "core/product_contacts.h"
#include "core/status_colors.h"
#include "core/translations.h"
#include "frame/startup/stage_pages.h"
#include "pending_approval_service.h"
#include "privacy_policy_dialog.h"
#include "session/profile_sync.h"
#include "session/session_model.h"
#include "session/user_record.h"
#include "widgets/app_theme.h"
#include "widgets/glyphs.h"
#include "widgets/navigator.h"
#include "widgets/plain_label.h"
#include "widgets/progress_spinner.h"

namespace {

// Turkish in both languages: the tables hold no key for these.
const QString kRegistered = QStringLiteral("KAYDINIZ ALINDI");
const QString kOk = QStringLiteral("Tamam");

} // namespace

// The kind decides the parts: Notification gets a check mark, Rejected an error tone, and Approved
// a spinner in place of a button. reject() does nothing, so accept() from the button is the
// dialog's own way to close.
PendingNoticeDialog::PendingNoticeDialog(Kind kind, const QString& title, const QString& message, QWidget* parent)
    : AppDialog(parent),
      kind_(kind)
{
    setObjectName(QStringLiteral("PendingNoticeDialog"));
    setWindowTitle(title);
    setMinimumWidth(380);
    setMaximumWidth(480);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(14);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(10);
    if (kind == Kind::Notification)
        heading->addWidget(glyphLabel(Glyph::CheckCircle, StatusColors::success(), 28, this), 0, Qt::AlignVCenter);
    title_ = plainLabel(title, StyleRole::DialogTitle, this);
    title_->setWordWrap(true);
    if (kind == Kind::Rejected) setTone(title_, Tone::Error);
    heading->addWidget(title_, 1);
    column->addLayout(heading);
    message_ = plainLabel(message, this);
    message_->setWordWrap(true);
    column->addWidget(message_);
    if (kind == Kind::Approved) {
        column->addWidget(new ProgressSpinner(StatusColors::success(), 28, this), 0, Qt::AlignHCenter);
        // Leaves button_ null, so this kind stays up until its owner goes.
        return;
    }
    button_ = new QPushButton(kind == Kind::Rejected ? translate(QStringLiteral("ok_logout_btn")) : kOk, this);
    if (kind == Kind::Rejected) {
        setStyleRole(button_, StyleRole::AccentButton);
        setTone(button_, Tone::Error);
    } else {
        button_->setProperty("variant", QStringLiteral("success"));
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(button_);
    column->addLayout(buttons);
    connect(button_, &QPushButton::clicked, this, &QDialog::accept);
}

QString PendingNoticeDialog::title() const { return title_->text(); }

QString PendingNoticeDialog::message() const { return message_->text(); }

PendingApprovalScreen::PendingApprovalScreen(SessionModel* session, QWidget* parent)
    : QWidget(parent),
      session_(session),
      watch_(new PendingApprovalWatch(this))
{
    setObjectName(QStringLiteral("PendingApprovalScreen"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleRole(this, StyleRole::SplashPage);

    auto* outer = new QVBoxLayout(this);
    auto* column = new QWidget(this);
    column->setFixedWidth(460);
    auto* col = new QVBoxLayout(column);
    col->setSpacing(18);
    col->addWidget(glyphLabel(Glyph::Hourglass, StatusColors::warning(), 80, column), 0, Qt::AlignHCenter);
    QLabel* title = plainLabel(kRegistered, 22, true, column);
    title->setAlignment(Qt::AlignCenter);
    setStyleRole(title, StyleRole::SignInText); // dark ink on the white page in either theme
    col->addWidget(title);
    message_ = plainLabel(
        translate(QStringLiteral("pending_approval_msg")).replace(QStringLiteral("{email}"), contactEmailAddress()),
        StyleRole::SecondaryText, column);
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    col->addWidget(message_);
    col->addWidget(new ProgressSpinner(StatusColors::warning(), 40, column), 0, Qt::AlignHCenter);
    logout_ = new QPushButton(translate(QStringLiteral("logout")), column);
    logout_->setIcon(glyphIcon(Glyph::Logout, ThemeColor::onColor(), 18));
    setStyleRole(logout_, StyleRole::AccentButton);
    setTone(logout_, Tone::Neutral);
    col->addWidget(logout_, 0, Qt::AlignHCenter);
    outer->addStretch();
    outer->addWidget(column, 0, Qt::AlignCenter);
    outer->addStretch();

    connect(logout_, &QPushButton::clicked, this, &PendingApprovalScreen::pendingApprovalLogout);
    connect(watch_, &PendingApprovalWatch::approved, this, &PendingApprovalScreen::onApproved);
    connect(watch_, &PendingApprovalWatch::refused, this, &PendingApprovalScreen::onRefused);
    connect(watch_, &PendingApprovalWatch::approvalNotice, this, &PendingApprovalScreen::onApprovalNotice);
    // Started last, so a report that comes at once already finds its slots connected.
    watch_->start();
}

// Stops the listeners while watch_ is still whole; as a child it is deleted later, in QWidget's
// destructor.
PendingApprovalScreen::~PendingApprovalScreen() { watch_->stopAll(); }

void PendingApprovalScreen::onApproved(const UserRecord& profile)
{
    if (!isScreenPresent(this) || leaving_) return;
    startDetached(enterShell(profile));
}

// The profile is taken by value and lives in the coroutine frame, since the reference from the
// signal may be gone after the first co_await.
QCoro::Task<void> PendingApprovalScreen::enterShell(UserRecord profile)
{
    QPointer<PendingApprovalScreen> self(this);
    // The shell starts on the approved profile, not the waiting one.
    const UserRecord* record = &profile;
    auto* notice = new PendingNoticeDialog(PendingNoticeDialog::Kind::Approved,
                                           translate(QStringLiteral("account_approved_title")),
                                           translate(QStringLiteral("logging_in_wait")), this);
    notice->open();
    std::optional<QVariantMap> admin;
    // The administrator's data is loaded for company staff only. A failed load is logged and
    // leaves admin empty, and the entry goes on without it.
    if (roles::isCompanyStaff(record->role)) {
        try {
            admin = co_await companyAdminCache(record->companyId, true);
        } catch (const std::exception& e) {
            devLog(QStringLiteral("Profil yukleme hatasi: ") + errorText(e));
        }
    }
    if (!self) co_return;
    QTimer wait;
    wait.setSingleShot(true);
    // The delay starts after the load, so the notice stays for the load time plus 2000 ms: a load
    // of 700 ms makes it about 2.7 s.
    wait.start(kApprovedDelayMs);
    co_await qCoro(&wait, &QTimer::timeout);
    // self is tested first, because the other two tests use the screen. A logout begun during the
    // wait wins over the entry.
    if (!self || !isScreenPresent(this) || leaving_) co_return;
    if (session_) {
        // The session is filled before it is handed to the shell page. With no session the shell
        // is opened all the same.
        session_->setProfile(*record);
        applyCompanyFromProfile(*session_, *record, admin);
    }
    // The notice goes with the screen it stands over.
    replaceScreen(this, makeMainShellPage(session_));
}

void PendingApprovalScreen::onRefused()
{
    if (!isScreenPresent(this) || leaving_) return;
    auto* dialog = new PendingNoticeDialog(PendingNoticeDialog::Kind::Rejected,
                                           translate(QStringLiteral("account_rejected_title")),
                                           translate(QStringLiteral("account_rejected_msg")), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Accepting is the dialog's own way to close, so from here the user can only go on to the
    // logout.
    connect(dialog, &QDialog::accepted, this, &PendingApprovalScreen::pendingApprovalLogout);
    dialog->open();
}

// Does not look at leaving_ and changes no state: the notice is information only, and the move to
// the shell waits for the users document.
void PendingApprovalScreen::onApprovalNotice(const QString& title, const QString& message)
{
    if (!isScreenPresent(this)) return;
    auto* dialog = new PendingNoticeDialog(PendingNoticeDialog::Kind::Notification, title, message, this);
    // No pointer to the dialog is kept, so it frees itself when closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void PendingApprovalScreen::pendingApprovalLogout()
{
    // The flag is never cleared, so a second click, or the refusal's button after the logout
    // button, starts no second sign-out.
    if (leaving_) return;
    leaving_ = true;
    startDetached(runLogout());
}

QCoro::Task<void> PendingApprovalScreen::runLogout()
{
    QPointer<PendingApprovalScreen> self(this);
    co_await pendingApprovalSignOut(watch_);
    // The screen may be gone by the time the sign-out ends; then there is nothing to replace.
    if (self) replaceScreen(this, makeAuthPage(session_));
}
