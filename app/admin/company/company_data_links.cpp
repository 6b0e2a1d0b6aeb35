/*
 * Turns a request from a settings row into an open dialog or a pushed page. The company jobs share
 * one path: requireCompany finds the identity, a dialog opens over the page, and the job starts
 * once PasswordVerifyView has had the password confirmed. Bulk deletion and the summary rebuild
 * ask a question before that step, the first inside the same dialog, the second in a dialog of its
 * own. The dialogs are opened without blocking and delete themselves on close, so whatever has to
 * follow hangs on a signal or callback and not on the lines after open().
 */
#include "company_data_links.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "admin/backup/account_deletion.h"
#include "admin/backup/backup_screen.h"
#include "company_jobs.h"
#include "core/async.h"
#include "core/cloud_auth.h"
#include "core/status_colors.h"
#include "core/translations.h"
#include "session/collections.h"
#include "session/inventory_controller.h"
#include "session/provided_models.h"
#include "session/session_model.h"
#include "session/session_watchdog.h"
#include "session/sign_out.h"
#include "widgets/app_theme.h"
#include "widgets/file_chooser.h"
#include "widgets/glyphs.h"
#include "widgets/message_bar.h"
#include "widgets/navigator.h"
#include "widgets/plain_label.h"
#include "widgets/routes.h"

namespace {
// One text covers both a missing company id and a missing e-mail, so the message does not tell
// which of the two was absent.
const QString kNoCompany = QStringLiteral("❌ Şirket bilgisi bulunamadı.");

// The row is returned without a parent; the caller's addLayout takes it over. The two labels
// already belong to the widget passed in, so pass the widget whose layout will receive the row.
QHBoxLayout* titleRow(QWidget* dialog, Glyph glyph, const QColor& color, const QString& title)
{
    auto* row = new QHBoxLayout;
    row->addWidget(glyphLabel(glyph, color, 26, dialog));
    QLabel* heading = plainLabel(title, StyleRole::DialogTitle, dialog);
    heading->setWordWrap(true);
    row->addWidget(heading, 1);
    return row;
}

// An accent gives a filled button in that tone; without one the button gets the "text" variant
// used here for cancelling.
QPushButton* button(const QString& text, std::optional<Tone> accent, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    if (accent) {
        setStyleRole(b, StyleRole::AccentButton);
        setTone(b, *accent);
    } else {
        b->setProperty("variant", QStringLiteral("text"));
    }
    return b;
}

// A null view means the question is still showing, which counts as no running job and leaves the
// dialog free to close.
bool runningJob(const PasswordVerifyView* view) { return view && view->phase() == PasswordVerifyView::Phase::Loading; }
} // namespace

// The id comes from the session's profile and the e-mail from the cloud sign-in, two sources that
// can be missing independently. Both are demanded even from callers that use the id alone, because
// the password re-check later needs the signed-in e-mail.
std::optional<CompanyIdentity> requireCompany(QWidget* page)
{
    const SessionModel* session = page ? sessionModelOf(page) : nullptr;
    const auto user = CloudAuth::instance().currentUser();
    CompanyIdentity identity;
    if (session && session->profile()) identity.companyId = session->profile()->companyId;
    if (user) identity.email = user->email;
    if (identity.companyId.isEmpty() || identity.email.isEmpty()) {
        showMessage(page, kNoCompany, StatusColors::error(), kQueuedMessageDurationMs);
        return std::nullopt;
    }
    return identity;
}

// The company id is fixed when the dialog opens and handed to the job as its argument. The e-mail
// is checked here but not passed on; the re-check reads the current user again when the password
// is submitted.
void runCompanyJob(QWidget* page, CompanyOperation job, const QString& title)
{
    const auto identity = requireCompany(page);
    if (!identity) return;
    auto* dialog = new PasswordVerifyDialog(title, identity->companyId, std::move(job), page);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void runStockSync(QWidget* page)
{
    runCompanyJob(page, &syncStocksFromTransactions, translate(QStringLiteral("settings_sync_stocks")));
}

// This dialog holds no job. It ends as accepted or rejected, and confirmRebuildSummaries connects
// the accepted signal to the work.
RebuildSummariesDialog::RebuildSummariesDialog(QWidget* parent) : AppDialog(parent)
{
    setObjectName(QStringLiteral("RebuildSummariesDialog"));
    const QString title = translate(QStringLiteral("settings_rebuild_summaries"));
    setWindowTitle(title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    column->addLayout(titleRow(this, Glyph::Restart, BrandSwatch::primary(), title));
    auto* box = new QFrame(this);
    box->setProperty("role", QStringLiteral("noteBox"));
    auto* boxRow = new QHBoxLayout(box);
    boxRow->addWidget(glyphLabel(Glyph::Warning, StatusColors::warning(), 22, box), 0, Qt::AlignTop);
    QLabel* warning = plainLabel(translate(QStringLiteral("rebuild_summaries_warning")), box);
    warning->setWordWrap(true);
    boxRow->addWidget(warning, 1);
    column->addWidget(box);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* cancel = button(translate(QStringLiteral("cancel_btn")), std::nullopt, this);
    verify_ = button(translate(QStringLiteral("verify_btn")), Tone::Brand, this);
    buttons->addWidget(cancel);
    buttons->addWidget(verify_);
    column->addLayout(buttons);
    setMinimumWidth(400);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(verify_, &QPushButton::clicked, this, &QDialog::accept);
}

void confirmRebuildSummaries(QWidget* page)
{
    if (!page) return;
    auto* dialog = new RebuildSummariesDialog(page);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog is opened without blocking, so the page may be gone by the time the user answers.
    // Using the page as the connection's context drops the call with it, and the guard is tested
    // again before use.
    QPointer<QWidget> guard(page);
    QObject::connect(dialog, &QDialog::accepted, page, [guard] {
        if (guard)
            runCompanyJob(guard, &requestSummaryRebuild, translate(QStringLiteral("settings_rebuild_summaries")));
    });
    dialog->open();
}

// The collection is the name the query uses, the label is the wording shown to the user; the two
// travel separately down to the deletion job.
void openBulkDelete(QWidget* page, const QString& collection, const QString& label)
{
    const auto identity = requireCompany(page);
    if (!identity) return;
    auto* dialog = new BulkDeleteConfirmDialog(collection, label, identity->companyId, page);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

// The question sits in a widget of its own so that confirm() can hide it in one step and put the
// password view into the same outer layout.
BulkDeleteConfirmDialog::BulkDeleteConfirmDialog(QString collection, QString label, QString companyId, QWidget* parent)
    : AppDialog(parent),
      collection_(std::move(collection)),
      label_(std::move(label)),
      companyId_(std::move(companyId))
{
    setObjectName(QStringLiteral("BulkDeleteConfirmDialog"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    question_ = new QWidget(this);
    auto* q = new QVBoxLayout(question_);
    q->setContentsMargins(0, 0, 0, 0);
    q->setSpacing(12);
    // The texts read label_ because the parameter of nearly the same name has been moved from by
    // now. With the label "X" the title ends in " X?".
    const QString title =
        translate(QStringLiteral("confirm_delete_title")) + QStringLiteral(" ") + label_ + QLatin1Char('?');
    setWindowTitle(title);
    q->addLayout(titleRow(question_, Glyph::Warning, StatusColors::error(), title));
    QLabel* body = plainLabel(translate(QStringLiteral("confirm_delete_msg")) + QStringLiteral("\n") + label_
                                  + QStringLiteral(" ") + translate(QStringLiteral("confirm_delete_records")),
                              question_);
    body->setWordWrap(true);
    setTone(body, Tone::Error);
    q->addWidget(body);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = button(translate(QStringLiteral("cancel_btn")), std::nullopt, question_);
    deleteAll_ = button(translate(QStringLiteral("delete_all_btn")), Tone::Error, question_);
    buttons->addWidget(cancel_);
    buttons->addWidget(deleteAll_);
    q->addLayout(buttons);
    column->addWidget(question_);
    setMinimumWidth(400);
    followContentHeight();
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(deleteAll_, &QPushButton::clicked, this, &BulkDeleteConfirmDialog::confirm);
}

// The password view is created here and not in the constructor, so a non-null view_ doubles as the
// mark that the user has confirmed. A second call returns at once and cannot stack another view.
void BulkDeleteConfirmDialog::confirm()
{
    if (view_) return;
    // The job captures copies and not the dialog, since it runs as a coroutine that may still be
    // going when the dialog has been destroyed.
    const QString collection = collection_;
    const QString label = label_;
    CompanyOperation job = [collection, label](QString companyId, ProgressFn progress) {
        return deleteCompanyCollection(std::move(companyId), collection, label, std::move(progress));
    };
    view_ = new PasswordVerifyView(label_ + QStringLiteral(" ") + translate(QStringLiteral("delete_all_btn")),
                                   companyId_, std::move(job), this);
    // Cancelling at the password and closing the result page both end as Rejected, even after a
    // successful deletion. The dialog's result code therefore does not say whether anything was
    // deleted.
    connect(view_, &PasswordVerifyView::closeRequested, this, [this] { done(QDialog::Rejected); });
    question_->hide();
    layout()->addWidget(view_);
    view_->passwordField()->setFocus();
}

// Escape arrives here, as does the cancel button of the question. While the job loads it is
// swallowed, so the user stays with the progress and the result.
void BulkDeleteConfirmDialog::reject()
{
    if (runningJob(view_)) return;
    AppDialog::reject();
}

// The typed password is cleared before the dialog closes; there is no view to clear if the user
// left at the question.
void BulkDeleteConfirmDialog::done(int result)
{
    if (view_) view_->release();
    AppDialog::done(result);
}

// The window's close button comes as an event, so the block on a running job is repeated here;
// ignoring the event keeps the window open.
void BulkDeleteConfirmDialog::closeEvent(QCloseEvent* event)
{
    if (runningJob(view_)) {
        event->ignore();
        return;
    }
    AppDialog::closeEvent(event);
}

// Without a page or a navigator above it nothing happens, and no message is shown.
void openBackup(QWidget* page)
{
    Navigator* navigator = page ? Navigator::of(page) : nullptr;
    if (!navigator) return;
    // The dialogs open over the window, which outlives the page.
    auto chooser = std::make_shared<DialogFileChooser>(page->window());
    navigator->push(std::make_unique<SlideUpRoute>(new BackupScreen(chooser)));
}

// The controller's handler is preferred and then does the whole job. If the controller has been
// destroyed meanwhile or has no handler set, the quiet sign-out is started on its own, so the
// session still gets ended by one of the two ways.
void signOutAfterAccountDeletion(QPointer<InventoryController> controller)
{
    if (controller && controller->onAccountDeleted) {
        controller->onAccountDeleted();
        return;
    }
    startDetached(signOutQuietly());
}

void openAccountDeletion(QWidget* page)
{
    const auto identity = requireCompany(page);
    if (!identity) return;
    // Looked up now, while the page is there to search from. Both callbacks keep it as a QPointer,
    // because the deletion may outlast the controller.
    QPointer<InventoryController> controller = inventoryControllerOf(page);
    auto* dialog = new AccountDeletionDialog(
        identity->companyId, identity->email, [controller] { signOutAfterAccountDeletion(controller); },
        [controller] {
            if (controller) controller->sessionWatchdog->stop();
        },
        page);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}
