/*
 * Runs a backup or a restore for the page and keeps the page in step with it. A click on a card
 * reaches runBackup or runRestore, which check busy_ and the company id and then start backupFlow
 * or restoreFlow as a detached coroutine. The flow drives the page through setBusy, setProgress
 * and showBackupMessage, and holds it by QPointer, because the page can be destroyed while the
 * flow waits. The setters store their values in fields, and build() alone turns those fields into
 * what is visible.
 */
#include "backup_screen.h"

#include <QCoro/QCoroSignal>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "admin/company/password_input.h"
#include "core/async.h"
#include "core/cloud_auth.h"
#include "core/cloud_errors.h"
#include "core/status_colors.h"
#include "core/translations.h"
#include "session/provided_models.h"
#include "session/session_model.h"
#include "widgets/app_theme.h"
#include "widgets/glyphs.h"
#include "widgets/list_card.h"
#include "widgets/message_bar.h"
#include "widgets/navigator.h"
#include "widgets/plain_label.h"
#include "widgets/progress_spinner.h"

namespace {
const QColor kOrange(0xFF, 0x98, 0x00);

// Made outside the coroutines: a lambda there that copies one of their
// parameters miscompiles with this compiler.
BackupProgress progressOf(QPointer<BackupScreen> screen)
{
    // The captured pointer turns null when the page is destroyed, so reports from a service that
    // is still running are then dropped.
    return [screen](const QString& text) {
        if (screen) screen->setProgress(text);
    };
}

QCoro::Task<void> backupFlow(QPointer<BackupScreen> screen, QString companyId, std::optional<QString> email)
{
    BackupService running = screen->service(); // a copy: it runs on when the page goes
    screen->setBusy(true);
    const BackupProgress progress = progressOf(screen);
    const std::optional<QString> result = co_await running.yedegeAl(companyId, progress, email);
    // The page may have been closed during the wait; the backup has run to its end by then, but
    // there is nothing left to update.
    if (!screen) co_return;
    screen->setBusy(false);
    // An empty result means success, so any text is either the cancel marker or a message for the
    // user. A closed save dialog gives kCancelled, which brings the cards back without a message.
    if (!result) {
        // The service has just stored a new date in the preferences, and the label shows it only
        // after it is read again.
        screen->refreshLastBackupDate();
        screen->showBackupMessage(translate(QStringLiteral("backup_success")), StatusColors::success());
    } else if (*result != BackupService::kCancelled) {
        screen->showBackupMessage(*result, StatusColors::error());
    }
}

QCoro::Task<void> restoreFlow(QPointer<BackupScreen> screen, QString companyId)
{
    // The dialog is a child of the page and deletes itself once closed, so the flow must not touch
    // it after the wait below.
    auto* dialog = new RestoreConfirmDialog(screen);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Becomes true only through accepted, which QDialog emits before finished, so the value is
    // settled when the wait ends. Cancel, Escape and closing the window leave it false.
    bool answered = false;
    QObject::connect(dialog, &QDialog::accepted, dialog, [&answered] { answered = true; });
    dialog->open();
    co_await qCoro(dialog, &QDialog::finished);
    if (!answered || !screen) co_return;
    BackupService running = screen->service();
    // Busy starts only after the confirmation, so a refused question leaves the page as it was.
    screen->setBusy(true);
    const BackupProgress progress = progressOf(screen);
    try {
        const RestoreResult result = co_await running.restoreBackup(companyId, progress);
        if (!screen) co_return;
        screen->setBusy(false);
        // Fills the counts into the translated text: with 3 products and 12 lines written, {urun}
        // becomes 3 and {islem} becomes 12. Documents that already existed are not in these
        // numbers.
        QString text = translate(QStringLiteral("backup_restore_done")) + QStringLiteral(" — ")
                       + translate(QStringLiteral("backup_restore_result"))
                             .replace(QStringLiteral("{urun}"), QString::number(result.products))
                             .replace(QStringLiteral("{islem}"), QString::number(result.transactions));
        // Entries of another company are mentioned only when there were some; 2 of them add a
        // second sentence with {count} replaced by 2.
        if (result.skipped > 0)
            text += QStringLiteral(" ")
                    + translate(QStringLiteral("backup_restore_skipped"))
                          .replace(QStringLiteral("{count}"), QString::number(result.skipped));
        screen->showBackupMessage(text, StatusColors::success());
    } catch (const RestoreError& e) {
        // The wait can also end by an exception after the page has gone, so this path needs the
        // same check as the normal one.
        if (!screen) co_return;
        screen->setBusy(false);
        screen->showBackupMessage(e.text(), StatusColors::error());
    }
}
} // namespace

// Asks before a restore. The buttons only call reject and accept, and restoreFlow learns the
// answer from the signals that follow.
RestoreConfirmDialog::RestoreConfirmDialog(QWidget* parent) : AppDialog(parent)
{
    setObjectName(QStringLiteral("RestoreConfirmDialog"));
    const QString title = translate(QStringLiteral("backup_restore_confirm_title"));
    setWindowTitle(title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(glyphLabel(Glyph::Restart, kOrange, 26, this));
    titleRow->addWidget(plainLabel(title, StyleRole::DialogTitle, this), 1);
    column->addLayout(titleRow);
    QLabel* message = plainLabel(translate(QStringLiteral("backup_restore_confirm_msg")), this);
    message->setWordWrap(true);
    column->addWidget(message);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(translate(QStringLiteral("cancel_btn")), this);
    cancel_->setProperty("variant", QStringLiteral("text"));
    restore_ = new QPushButton(translate(QStringLiteral("backup_restore_btn")), this);
    setStyleRole(restore_, StyleRole::AccentButton);
    setTone(restore_, Tone::Warning);
    buttons->addWidget(cancel_);
    buttons->addWidget(restore_);
    column->addLayout(buttons);
    setMinimumWidth(400);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(restore_, &QPushButton::clicked, this, &QDialog::accept);
}

BackupScreen::BackupScreen(std::shared_ptr<FileChooser> chooser, QWidget* parent)
    : QWidget(parent),
      service_(std::move(chooser))
{
    setObjectName(QStringLiteral("BackupScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(8, 8, 16, 8);
    back_ = new QToolButton(this);
    back_->setText(QStringLiteral("←"));
    back_->setAutoRaise(true);
    header->addWidget(back_);
    header->addWidget(plainLabel(translate(QStringLiteral("backup_title")), StyleRole::PageTitle, this), 1);
    column->addLayout(header);
    // Holds idle_ and working_ on top of each other; only one is visible at a time, and build()
    // chooses it from busy_.
    stack_ = new QStackedLayout;
    column->addLayout(stack_, 1);

    idle_ = new QWidget(this);
    auto* body = new QVBoxLayout(idle_);
    body->setContentsMargins(16, 8, 16, 16);
    body->setSpacing(12);
    auto* warning = new QFrame(idle_);
    warning->setProperty("role", QStringLiteral("noteBox"));
    auto* warningColumn = new QVBoxLayout(warning);
    warningColumn->addWidget(plainLabel(translate(QStringLiteral("backup_warning_title")), 15, true, warning));
    QLabel* warningText = plainLabel(translate(QStringLiteral("backup_warning_msg")), warning);
    warningText->setWordWrap(true);
    warningColumn->addWidget(warningText);
    body->addWidget(warning);
    auto* dateRow = new QHBoxLayout;
    dateRow->addWidget(plainLabel(translate(QStringLiteral("backup_last_date")) + QStringLiteral(": "), idle_));
    lastDate_ = plainLabel(QString(), 13, true, idle_);
    dateRow->addWidget(lastDate_, 1);
    body->addLayout(dateRow);
    // The callbacks capture this without a guard, which works because both cards are descendants
    // of the page and cannot outlive it.
    backupCard_ = new ListCard(
        {translate(QStringLiteral("backup_now_btn")), translate(QStringLiteral("backup_subtitle")), QString(),
         glyphIcon(Glyph::CloudUpload, StatusColors::info()), StatusColors::info(), nullptr, [this] { runBackup(); }},
        idle_);
    restoreCard_ = new ListCard({translate(QStringLiteral("backup_restore_btn")),
                                 translate(QStringLiteral("backup_restore_confirm_msg")), QString(),
                                 glyphIcon(Glyph::Restart, kOrange), kOrange, nullptr, [this] { runRestore(); }},
                                idle_);
    body->addWidget(backupCard_);
    body->addWidget(restoreCard_);
    body->addStretch(1);
    stack_->addWidget(idle_);

    working_ = new QWidget(this);
    auto* busy = new QVBoxLayout(working_);
    busy->addStretch(1);
    busy->addWidget(new ProgressSpinner(BrandSwatch::primary(), 40, working_), 0, Qt::AlignCenter);
    progressLabel_ = plainLabel(QString(), working_);
    progressLabel_->setAlignment(Qt::AlignCenter);
    progressLabel_->setWordWrap(true);
    busy->addWidget(progressLabel_);
    QLabel* notice = plainLabel(kStayInAppNotice, StyleRole::Hint, working_);
    notice->setAlignment(Qt::AlignCenter);
    busy->addWidget(notice);
    busy->addStretch(1);
    stack_->addWidget(working_);

    connect(back_, &QToolButton::clicked, this, [this] {
        // When no navigator is found for the page, the click does nothing.
        if (Navigator* navigator = Navigator::of(this)) navigator->pop();
    });
    // Has to come last, because it ends in build(), which uses the stack and both labels created
    // above.
    refreshLastBackupDate();
}

// Writes the complete state to the widgets on each call, so the setters need not know which widget
// depends on which field.
void BackupScreen::build()
{
    stack_->setCurrentWidget(busy_ ? working_ : idle_);
    // Between setBusy(true) and the first report progress_ is empty, and the general text fills
    // that gap.
    progressLabel_->setText(progress_.isEmpty() ? translate(QStringLiteral("backup_in_progress")) : progress_);
    lastDate_->setText(BackupService::formatBackupDate(lastBackupDate_));
    // A missing date is shown in the warning tone, together with the translated "never" text from
    // formatBackupDate.
    setTone(lastDate_, lastBackupDate_ ? Tone::Success : Tone::Warning);
}

void BackupScreen::refreshLastBackupDate()
{
    lastBackupDate_ = BackupService::loadLastBackupDate();
    build();
}

void BackupScreen::setBusy(bool busy)
{
    busy_ = busy;
    // Cleared at the start and at the end, so a later run does not open with the last report of
    // the one before.
    progress_.clear();
    build();
}

void BackupScreen::setProgress(const QString& text)
{
    progress_ = text;
    build();
}

std::optional<QString> BackupScreen::requireCompanyId()
{
    const SessionModel* session = sessionModelOf(this);
    // An empty id counts as missing, since the service uses the id to select the company's
    // documents and to compare the entries of a file.
    if (!session || !session->profile() || session->profile()->companyId.isEmpty()) {
        showBackupMessage(QStringLiteral("Şirket bilgisi bulunamadı."), StatusColors::error());
        return std::nullopt;
    }
    return session->profile()->companyId;
}

void BackupScreen::showBackupMessage(const QString& text, const QColor& color) { showQueuedMessage(this, text, color); }

void BackupScreen::runBackup()
{
    // While an action runs, a second one is refused here, even if the call does not come from a
    // card.
    if (busy_) return;
    const auto companyId = requireCompanyId();
    if (!companyId) return;
    // The email is used only for the activity log entry, so a backup goes ahead without a
    // signed-in user.
    const auto user = CloudAuth::instance().currentUser();
    startDetached(backupFlow(this, *companyId, user ? std::optional(user->email) : std::nullopt));
}

void BackupScreen::runRestore()
{
    if (busy_) return;
    const auto companyId = requireCompanyId();
    if (!companyId) return;
    startDetached(restoreFlow(this, *companyId));
}
