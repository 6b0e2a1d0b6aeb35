/*
 * Runs the owner's account operations as coroutines that ask first, write to the users collection,
 * then report and log. The panel travels as a QPointer, and the message and log helpers ignore a
 * null one, so an operation can finish its store work after the panel is gone. Company-wide
 * changes first gather their accounts through companyMembers and then commit one batch. Creating a
 * company goes through a second app instance guarded by the CompanyCreation flag, which must be
 * set before the first suspension and cleared after cleanup.
 */
#include "panel_actions.h"

#include <QLineEdit>
#include <QSet>

#include "core/cloud_app.h"
#include "core/cloud_auth.h"
#include "core/cloud_errors.h"
#include "core/dev_log.h"
#include "core/local_time.h"
#include "core/status_colors.h"
#include "core/translations.h"
#include "owner_dialogs.h"
#include "session/activity_log_entry.h"
#include "session/collections.h"
#include "session/notification_service.h"
#include "session/provided_models.h"
#include "session/session_model.h"
#include "session/user_record.h"
#include "widgets/message_bar.h"

namespace {
const QString kCompanyId = QStringLiteral("companyId");
const QString kRole = QStringLiteral("role");
const QString kIsActive = QStringLiteral("isActive");

CollectionReference users() { return CloudDatabase::instance().collection(collections::kUsers); }

QString errorPrefix() { return translate(QStringLiteral("error_prefix")) + QStringLiteral(": "); }

// Platform owners are never written by the panel's batches.
bool isOwnerDocument(const DocumentSnapshot& doc)
{
    const auto role = member_fields::text(doc.data, kRole);
    // A document with no readable role counts as an ordinary member, since the optional is tested
    // first.
    return role && (roles::isPlatformOwnerExact(*role) || roles::isShellSuperAdmin(*role));
}

// Takes the entry by value because the caller does not wait: the coroutine frame must own the map
// while the add is pending. The catch keeps a failed log from disturbing the action that wrote it.
QCoro::Task<void> logQuietly(QVariantMap entry)
{
    try {
        co_await CloudDatabase::instance().collection(collections::kLogs).add(entry);
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Panel log hatası: ") + errorText(e));
    }
}
} // namespace

void showPanelMessage(QWidget* panel, const QString& text, const QColor& color)
{
    // Coroutines pass their QPointer here without testing it; once the panel is destroyed it
    // converts to null and the message is dropped.
    if (!panel) return;
    showQueuedMessage(panel, text, color);
}

void writePanelLog(QWidget* panel, const QString& action, const QString& detail)
{
    if (!panel) return;
    const SessionModel* session = sessionModelOf(panel);
    // Without a session or a loaded profile there is no company to file the entry under, so
    // nothing is written.
    if (!session || !session->profile()) return;
    ActivityLogEntry entry;
    entry.islem = action;
    entry.detay = detail;
    const auto user = CloudAuth::instance().currentUser();
    entry.kullanici = user ? user->email : QString();
    // The entry's uid field receives the profile's companyId, not the id of the signed-in account;
    // the person is recorded by e-mail in kullanici.
    entry.uid = session->profile()->companyId;
    // The task is discarded on purpose: a QCoro task starts at once and runs on without its Task
    // object.
    logQuietly(activityLogEntryToMap(entry));
}

namespace {
// Re-authenticates the signed-in account with its own e-mail.
QCoro::Task<void> proveSignedInPassword(QString password)
{
    const auto user = CloudAuth::instance().currentUser();
    // A missing account is thrown as a CloudException, so callers handle it in the same catch as a
    // refused password.
    if (!user)
        throw CloudException(CloudAuth::pluginName(), QStringLiteral("user-not-found"),
                             QStringLiteral("Kullanıcı bulunamadı"));
    co_await CloudAuth::instance().reauthenticate(user->email, password);
}
} // namespace

// Yields true only after the password has been proved. A panel already gone, a cancelled dialog, a
// destroyed dialog and a failed proof all yield false, so the caller has a single test to make.
QCoro::Task<bool> reauthenticateWithDialog(QPointer<QWidget> panel, QString description)
{
    if (!panel) co_return false;
    QPointer<QWidget> guard = panel;
    auto* dialog = new PasswordReauthDialog(
        description,
        [guard] { showPanelMessage(guard, QStringLiteral("Lütfen şifrenizi girin"), StatusColors::error()); }, panel);
    // The dialog may be destroyed with its parent during the wait, so it is watched through a
    // QPointer and tested before its password is read.
    QPointer<PasswordReauthDialog> d(dialog);
    const int answer = co_await awaitDialog(dialog);
    if (answer != QDialog::Accepted || !d) co_return false;
    const QString password = d->password();
    try {
        co_await proveSignedInPassword(password);
        co_return true;
    } catch (const std::exception& e) {
        const QString text = errorText(e);
        // The error is recognised by searching its text: one containing wrong-password is shown as
        // the short reason, while a network error, for instance, appears with its own text.
        const QString reason = text.contains(QStringLiteral("wrong-password")) ? QStringLiteral("Yanlış şifre") : text;
        showPanelMessage(panel, QStringLiteral("❌ Şifre hatalı: ") + reason, StatusColors::error());
    }
    co_return false;
}

// Collects in two passes: a query by companyId, then a single read for each listed member the
// query did not return. Suppose the query returns owner A and member B, and the entry lists A, B
// and C: only C is read, and the result is B and C. A failed read throws to the caller, so callers
// await this inside their try.
QCoro::Task<QList<DocumentSnapshot>> companyMembers(CompanyEntry entry)
{
    QList<DocumentSnapshot> members;
    QSet<QString> seen;
    const Query byCompany = users().where(kCompanyId, QStringLiteral("=="), entry.companyId);
    const QuerySnapshot keyed = co_await byCompany.get();
    for (const DocumentSnapshot& doc : keyed.docs) {
        // Recorded before the owner test, so that an owner found by the query is not fetched again
        // in the second pass.
        seen.insert(doc.id);
        if (!isOwnerDocument(doc)) members << doc;
    }
    // A keyless account is its own company and has no companyId to find.
    for (const QString& id : entry.memberIds()) {
        // An empty id names no document, and an id already seen would put the same account into
        // the batch twice.
        if (id.isEmpty() || seen.contains(id)) continue;
        seen.insert(id);
        const DocumentSnapshot doc = co_await users().doc(id).get();
        // A listed member whose document has since been removed is skipped rather than reported.
        if (doc.exists && !isOwnerDocument(doc)) members << doc;
    }
    co_return members;
}

namespace {
const QString kNoMembers = QStringLiteral("Şirkete bağlı hesap bulunamadı.");
}

// Writes the same isActive value to each account of the company. The members are read again here
// rather than taken from the entry, which may be older than the store.
QCoro::Task<void> setCompanyActive(QPointer<QWidget> panel, CompanyEntry entry, bool value)
{
    showPanelMessage(panel, QStringLiteral("Güncelleniyor..."), StatusColors::warning());
    try {
        const QList<DocumentSnapshot> members = co_await companyMembers(entry);
        // With no members there is nothing to commit, and the success text would be untrue.
        if (members.isEmpty()) {
            showPanelMessage(panel, kNoMembers, StatusColors::warning());
            co_return;
        }
        // All updates leave in one commit. Each carries a precondition that the document still
        // exists, as an account may be removed between the read above and the commit.
        WriteBatch batch = CloudDatabase::instance().batch();
        for (const DocumentSnapshot& doc : members)
            batch.update(users().doc(doc.id), {{kIsActive, value}}, Precondition::existing(true));
        co_await batch.commit();
        // The colour follows the new state, not the outcome: a successful switch to Pasif is shown
        // in the error colour.
        showPanelMessage(panel,
                         entry.ad + QStringLiteral(" ve bağlı tüm kullanıcılar ")
                             + (value ? QStringLiteral("Aktif") : QStringLiteral("Pasif")),
                         value ? StatusColors::success() : StatusColors::error());
    } catch (const std::exception& e) {
        showPanelMessage(panel, errorPrefix() + errorText(e), StatusColors::error());
    }
}

// Passes two gates before touching the store: the owner's password, then a confirmation naming the
// company. The members are read only after both, so the time spent in the dialogs does not age the
// list.
QCoro::Task<void> deleteCompany(QPointer<QWidget> panel, CompanyEntry entry)
{
    if (!panel) co_return;
    auto* passwordDialog = new DeletionPasswordDialog(panel);
    QPointer<DeletionPasswordDialog> pd(passwordDialog);
    if (co_await awaitDialog(passwordDialog) != QDialog::Accepted || !pd) co_return;
    const QString password = pd->password();
    try {
        co_await proveSignedInPassword(password);
    } catch (const std::exception&) {
        // Any failure of the proof, whatever its cause, ends here with the same message and no
        // deletion.
        showPanelMessage(panel, QStringLiteral("❌ Şifre hatalı! İşlem iptal edildi."), StatusColors::error());
        co_return;
    }
    // The panel may have gone while the password was being checked, and the next dialog needs it
    // as parent.
    if (!panel) co_return;
    if (co_await awaitDialog(deleteCompanyDialog(entry.ad, panel)) != QDialog::Accepted) co_return;
    try {
        const QList<DocumentSnapshot> members = co_await companyMembers(entry);
        if (members.isEmpty()) {
            showPanelMessage(panel, kNoMembers, StatusColors::warning());
            co_return;
        }
        WriteBatch batch = CloudDatabase::instance().batch();
        // The batch removes the accounts' users documents and nothing else.
        for (const DocumentSnapshot& doc : members) batch.remove(users().doc(doc.id));
        co_await batch.commit();
    } catch (const std::exception& e) {
        showPanelMessage(panel, QStringLiteral("❌ Silme hatası: ") + errorText(e), StatusColors::error());
        co_return;
    }
    showPanelMessage(panel,
                     QStringLiteral("✅ ") + entry.ad + QStringLiteral(" ve bağlı tüm personeller başarıyla silindi"),
                     StatusColors::success());
    // Reached only after the commit succeeded, as each failing path above returns; the log
    // therefore holds no deletions that were merely tried.
    writePanelLog(panel, QStringLiteral("Hesap Silindi"), entry.ad);
}

// Asks for the password first and the confirmation second, then updates one document. A refusal at
// either step leaves quietly, because reauthenticateWithDialog has already shown its own error.
QCoro::Task<void> promoteToAdmin(QPointer<QWidget> panel, QString accountId, QString email)
{
    const QString description = QStringLiteral("Admin Yetkisi Verme: ") + email;
    if (!co_await reauthenticateWithDialog(panel, description)) co_return;
    if (!panel) co_return;
    if (co_await awaitDialog(grantAdminDialog(email, panel)) != QDialog::Accepted) co_return;
    try {
        // The map holds only the role, so the update names no other field, companyId included.
        const QVariantMap promotion{{kRole, QStringLiteral("admin")}};
        co_await users().doc(accountId).update(promotion);
    } catch (const std::exception& e) {
        showPanelMessage(panel, QStringLiteral("❌ Hata: ") + errorText(e), StatusColors::error());
        co_return;
    }
    showPanelMessage(panel, QStringLiteral("✅ ") + email + QStringLiteral(" admin olarak atandı"),
                     StatusColors::success());
    writePanelLog(panel, QStringLiteral("Admin Atama"), email);
}

namespace {
class RefusedApproval : public std::exception {
public:
    const char* what() const noexcept override { return "refused"; }
};
} // namespace

// Turns a pending registration into an active administrator. It reads the document again after the
// dialog, checks which company it names, and writes against the version it checked; notice,
// message and log follow only a successful commit.
QCoro::Task<void> approveRegistration(QPointer<QWidget> panel, QString accountId, QString email)
{
    if (!panel) co_return;
    auto* dialog = new ApproveRegistrationDialog(email, panel);
    QPointer<ApproveRegistrationDialog> d(dialog);
    if (co_await awaitDialog(dialog) != QDialog::Accepted || !d) co_return;
    QString companyName = d->companyNameField()->text().trimmed();
    // The trimmed name decides: a field holding only blanks becomes empty and takes this default.
    if (companyName.isEmpty()) companyName = QStringLiteral("Yeni Şirket");
    try {
        // A registrant naming another company's id would become that
        // company's administrator: only its own id (or none) is approved.
        const DocumentReference ref = users().doc(accountId);
        // The panel's copy dates from an earlier snapshot, so the check below needs the document
        // as it stands now.
        const DocumentSnapshot current = co_await ref.get();
        // Thrown into this function's own catch, so a vanished registration is reported like any
        // other failure.
        if (!current.exists)
            throw CloudException(CloudDatabase::pluginName(), QStringLiteral("not-found"),
                                 QStringLiteral("Kayıt bulunamadı."));
        // Testing for the key first separates an absent companyId from an unreadable one. For
        // account u1, no key passes, the value u1 passes, and u2 or a value that is not text is
        // refused.
        if (current.data.contains(kCompanyId)) {
            const auto companyId = member_fields::text(current.data, kCompanyId);
            if (!companyId || *companyId != accountId) {
                showPanelMessage(panel, QStringLiteral("❌ Hata: Kayıt başka bir şirkete bağlı; onaylanamaz."),
                                 StatusColors::error());
                co_return;
            }
        }
        // When the snapshot carries an update time, the write is bound to it: if the document
        // changes after the check, the commit fails and the catch reports it instead of approving
        // unchecked contents.
        WriteBatch batch = CloudDatabase::instance().batch();
        batch.update(ref,
                     {{kRole, QStringLiteral("admin")},
                      {kIsActive, true},
                      {QStringLiteral("isNewRegistration"), false},
                      {QStringLiteral("companyName"), companyName}},
                     current.updateTime ? std::optional(Precondition::updatedAt(*current.updateTime)) : std::nullopt);
        co_await batch.commit();
    } catch (const std::exception& e) {
        showPanelMessage(panel, QStringLiteral("❌ Hata: ") + errorText(e), StatusColors::error());
        co_return;
    }
    // Not awaited: the approval is already stored, and a slow or failed notice must not hold back
    // its message and log entry.
    sendApprovalNotice(companyName, accountId);
    showPanelMessage(panel, QStringLiteral("✅ ") + email + QStringLiteral(" admin olarak yükseltildi"),
                     StatusColors::success());
    writePanelLog(panel, kApprovalLogAction, email + QStringLiteral(" → admin"));
}

// Catches its own errors, since approveRegistration discards the task and nobody would receive
// them. The parameters are values so that they outlive the caller's locals.
QCoro::Task<std::optional<QString>> sendApprovalNotice(QString companyName, QString accountId)
{
    try {
        NotificationService service;
        const QString title = QStringLiteral("✅ Hesabınız Onaylandı!");
        const QString message = QStringLiteral("Hesabınız başarıyla açıldı. Rol: admin | Şirket: ") + companyName;
        // Awaited here rather than passed on as a task, because service lives in this frame and
        // must last until the send has ended.
        co_return co_await service.sendNotification(accountId, notification_kinds::kAccountApproved, title, message);
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Onay bildirim hatası: ") + errorText(e));
    }
    co_return QStringLiteral("Bildirim gönderilemedi.");
}

// Deletes the registration's document after a single confirmation, with no password asked. Message
// and log come only once the removal has succeeded.
QCoro::Task<void> rejectRegistration(QPointer<QWidget> panel, QString accountId, QString email)
{
    if (!panel) co_return;
    if (co_await awaitDialog(rejectRegistrationDialog(panel)) != QDialog::Accepted) co_return;
    try {
        co_await users().doc(accountId).remove();
    } catch (const std::exception& e) {
        showPanelMessage(panel, QStringLiteral("❌ Hata: ") + errorText(e), StatusColors::error());
        co_return;
    }
    showPanelMessage(panel, translate(QStringLiteral("rejection_success")), StatusColors::warning());
    writePanelLog(panel, QStringLiteral("Hesap Reddedildi"), email);
}

CompanyCreation& CompanyCreation::instance()
{
    // A function-local static is built on first use, so every panel sees the same flag.
    static CompanyCreation creation;
    return creation;
}

// Emits only on a real change, and after storing it, so a slot that calls running() already reads
// the new value.
void CompanyCreation::setRunning(bool running)
{
    if (running_ == running) return;
    running_ = running;
    emit runningChanged(running);
}

void openCreateCompanyDialog(QWidget* panel)
{
    // A hidden panel opens nothing, and neither does one asked while another creation is under
    // way.
    if (!panel || !panel->isVisible() || CompanyCreation::instance().running()) return;
    auto* dialog = new CreateCompanyDialog(panel);
    QPointer<QWidget> p(panel);
    QPointer<CreateCompanyDialog> d(dialog);
    // Both pointers are weak: the dialog stores this callback, and either object may be gone when
    // it is called.
    dialog->onCreate = [p, d] { createCompany(p, d); };
    // The answer is not needed here; createCompany is started by onCreate and closes the dialog
    // itself.
    awaitDialog(dialog);
}

// Sets companyId to the account's own uid, so the new administrator heads its own company. That is
// also the value approveRegistration accepts for an existing account.
QVariantMap createdCompanyDocument(const QString& email, const QString& companyName, const QString& uid)
{
    return {{QStringLiteral("email"), email},
            {kRole, QStringLiteral("admin")},
            {kCompanyId, uid},
            {QStringLiteral("companyName"), companyName},
            {kIsActive, true},
            {QStringLiteral("isNewRegistration"), false},
            {QStringLiteral("createdAt"), localIsoNow()}};
}

namespace {
QCoro::Task<void> dropCreatorInstance()
{
    // Asking for an instance that was never made is normal on a first run, so it is no error.
    if (!CloudApp::exists(kCompanyCreatorApp)) co_return;
    try {
        co_await CloudApp::deleteApp(kCompanyCreatorApp);
    } catch (const std::exception& e) {
        devLog(QStringLiteral("CompanyCreator silinemedi: ") + errorText(e));
    }
}

// Signs the secondary instance out, then deletes it; failures only logged.
QCoro::Task<void> closeCreatorInstance()
{
    // Sign-out has to come before deletion, while the instance still exists. A failed sign-out is
    // logged and the deletion goes ahead, or the name would stay taken.
    if (!CloudApp::exists(kCompanyCreatorApp)) co_return;
    try {
        co_await CloudAuth::forApp(kCompanyCreatorApp).signOut();
    } catch (const std::exception& e) {
        devLog(QStringLiteral("CompanyCreator çıkış hatası: ") + errorText(e));
    }
    co_await dropCreatorInstance();
}
} // namespace

// Reads and checks the texts, claims the creation flag, builds account and document, then cleans
// up on success and failure alike. Input errors return before the dialog is accepted, so it stays
// open for correction.
QCoro::Task<void> createCompany(QPointer<QWidget> panel, QPointer<CreateCompanyDialog> dialog)
{
    if (!dialog) co_return;
    CompanyCreation& creation = CompanyCreation::instance();
    // Tested again although opening was guarded: two dialogs may have been opened before either
    // started a creation.
    if (creation.running()) {
        showPanelMessage(panel, QStringLiteral("Bir şirket zaten oluşturuluyor."), StatusColors::warning());
        co_return;
    }
    // The typed texts are kept beside the trimmed ones because the log entry quotes them as
    // entered. Everything is copied out now, as the dialog is not used after accept().
    const QString typedName = dialog->nameField()->text();
    const QString typedEmail = dialog->emailField()->text();
    const QString name = typedName.trimmed();
    const QString email = typedEmail.trimmed();
    const QString password = dialog->passwordField()->text().trimmed();
    // Length is measured after trimming: seven typed characters of which the first and last are
    // blanks count as five and are refused.
    if (email.isEmpty() || password.size() < 6 || name.isEmpty()) {
        showPanelMessage(panel, QStringLiteral("Tüm alanları doldurun (Şifre min 6)"), StatusColors::error());
        co_return;
    }
    // No suspension lies between the running() test and this line, so a second call on the same
    // event loop cannot slip in between.
    creation.setRunning(true);
    dialog->accept();
    showPanelMessage(panel, QStringLiteral("Şirket oluşturuluyor..."), StatusColors::warning());
    bool created = false;
    try {
        // Clears an instance left from an earlier run, which would hold the shared name.
        co_await closeCreatorInstance();
        // The same options as the default app, so the account is made in the same project while
        // the owner's session in the default instance is left alone.
        co_await CloudApp::initializeApp(kCompanyCreatorApp, CloudApp::options(CloudApp::kDefaultApp));
        const AuthUser user =
            co_await CloudAuth::forApp(kCompanyCreatorApp).createUserWithEmailAndPassword(email, password);
        // The document goes through the default instance: the owner's rights.
        co_await users().doc(user.uid).set(createdCompanyDocument(email, name, user.uid));
        // Set only after the document is stored; an account without its document is not reported
        // as a company.
        created = true;
    } catch (const std::exception& e) {
        showPanelMessage(panel, errorPrefix() + errorText(e), StatusColors::error());
    }
    // Placed after the try because C++ allows no co_await inside a catch handler. It logs its own
    // std::exception failures, so the flag below is still released.
    co_await closeCreatorInstance();
    // Released only after the instance is gone, since the next creation will reuse its name.
    creation.setRunning(false);
    if (!created) co_return;
    showPanelMessage(panel, QStringLiteral("Şirket Başarıyla Kuruldu! ✅"), StatusColors::success());
    writePanelLog(panel, QStringLiteral("Yeni Şirket"),
                  typedName + QStringLiteral(" (") + typedEmail + QStringLiteral(")"));
}

void exportCompaniesCsv(QWidget* panel, const UserGroups& groups)
{
    showPanelMessage(panel, QStringLiteral("Dışa aktarma başlatılıyor..."), StatusColors::info());
    try {
        // Takes the groups as given, so the export knows nothing of a search or sort on screen.
        const QString csv = companiesCsv(groups);
        const QString name = companiesCsvFileName(QDate::currentDate());
        // Only the name and the length are logged, not the contents; arg() applies to the last
        // literal alone, so the name is not scanned for markers.
        devLog(QStringLiteral("CSV hazır: ") + name + QStringLiteral(" (%1 karakter)").arg(csv.size()));
        // This desktop system writes no file.
        showPanelMessage(panel, QStringLiteral("Bu platformda dışa aktarma web sürümünde kullanılabilir."),
                         StatusColors::warning());
    } catch (const std::exception& e) {
        devLog(errorText(e));
        showPanelMessage(panel, errorPrefix() + errorText(e), StatusColors::error());
    }
}
