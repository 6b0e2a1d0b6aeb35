/*
 * Builds the owner's dialogs and turns each answer into a value that a coroutine can await. The
 * dialog classes share the small helpers for column, fields and buttons, and report through the
 * QDialog result code: 0 for cancelled, 1 for accepted, or a number of days from LogCleanupDialog.
 * awaitDialog opens a dialog, waits for finished, reads that code and disposes of the dialog. What
 * the user typed is read from the dialog itself, so the order inside done() matters: passwords are
 * cleared there, before finished is emitted.
 */
#include "owner_dialogs.h"

#include <QCoro/QCoroSignal>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/status_colors.h"
#include "core/translations.h"
#include "widgets/app_theme.h"
#include "widgets/glyphs.h"
#include "widgets/plain_label.h"

// Takes over a heap-allocated dialog, which must not be null; the caller must not delete it as
// well. open() returns at once, so the event loop keeps running while the coroutine waits.
QCoro::Task<int> awaitDialog(QDialog* dialog)
{
    QPointer<QDialog> guard(dialog);
    dialog->open();
    co_await qCoro(dialog, &QDialog::finished);
    // The dialog may have been destroyed during the wait, for instance together with its parent,
    // so it is only reached through the guard from here on.
    const int result = guard ? guard->result() : 0;
    // deleteLater leaves the object alive until control returns to the event loop, since this code
    // can be running inside the dialog's own finished signal.
    if (guard) guard->deleteLater();
    co_return result;
}

namespace {

// Installs the column as the dialog's layout, and a widget can have only one, so a constructor
// calls this once and before it adds fields or buttons. Without a glyph the heading stands alone
// in its row.
QVBoxLayout* dialogColumn(QDialog* dialog, const QString& title, std::optional<Glyph> glyph = std::nullopt,
                          std::optional<QColor> titleColor = std::nullopt)
{
    dialog->setWindowTitle(title);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    auto* row = new QHBoxLayout;
    if (glyph) row->addWidget(glyphLabel(*glyph, titleColor.value_or(StatusColors::info()), 24, dialog));
    QLabel* heading = plainLabel(title, StyleRole::DialogTitle, dialog);
    if (titleColor) setTone(heading, Tone::Error);
    row->addWidget(heading, 1);
    column->addLayout(row);
    return column;
}

// Puts the caption above the field and returns the field, so that the caller can set its echo
// mode, length limit or input hints.
QLineEdit* labelledField(QVBoxLayout* column, const QString& label, QWidget* parent)
{
    column->addWidget(plainLabel(label, StyleRole::FieldCaption, parent));
    auto* field = new QLineEdit(parent);
    column->addWidget(field);
    return field;
}

QHBoxLayout* buttonRow(QVBoxLayout* column)
{
    auto* row = new QHBoxLayout;
    // The stretch comes first and pushes the buttons to the right; they then stand in the order in
    // which textButton and accentButton are called.
    row->addStretch(1);
    column->addLayout(row);
    return row;
}

QPushButton* textButton(const QString& text, QHBoxLayout* row, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setProperty("variant", QStringLiteral("text"));
    row->addWidget(b);
    return b;
}

QPushButton* accentButton(const QString& text, Tone tone, QHBoxLayout* row, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    setStyleRole(b, StyleRole::AccentButton);
    setTone(b, tone);
    row->addWidget(b);
    return b;
}

} // namespace

// Leaves the field and button pointers unset. Each derived constructor has to create them, as
// done() uses password_ without a check.
PasswordDialogBase::PasswordDialogBase(QWidget* parent) : AppDialog(parent) {}

// accept() and reject() both end here. The text is copied before the field is cleared, and both
// happen before the base call, because that emits finished and a waiting caller may then read
// password(). The copy is made on cancel too, so a caller has to look at the result code before it
// uses the text.
void PasswordDialogBase::done(int result)
{
    typed_ = password_->text();
    password_->clear();
    AppDialog::done(result);
}

DeletionPasswordDialog::DeletionPasswordDialog(QWidget* parent) : PasswordDialogBase(parent)
{
    setObjectName(QStringLiteral("DeletionPasswordDialog"));
    QVBoxLayout* column = dialogColumn(this, QStringLiteral("Şifre Doğrulama"));
    column->addWidget(plainLabel(QStringLiteral("Güvenlik için lütfen şifrenizi girin:"), this));
    password_ = labelledField(column, QStringLiteral("Şifre"), this);
    password_->setEchoMode(QLineEdit::Password);
    QHBoxLayout* row = buttonRow(column);
    cancel_ = textButton(QStringLiteral("İPTAL"), row, this);
    confirm_ = accentButton(QStringLiteral("DOĞRULA"), Tone::Info, row, this);
    setMinimumWidth(360);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    // Confirm and Return both lead straight to accept() without looking at the field, unlike in
    // PasswordReauthDialog, so password() can be empty even when the result is 1.
    connect(confirm_, &QPushButton::clicked, this, &QDialog::accept);
    connect(password_, &QLineEdit::returnPressed, this, &QDialog::accept);
}

PasswordReauthDialog::PasswordReauthDialog(const QString& description, std::function<void()> onEmpty, QWidget* parent)
    : PasswordDialogBase(parent),
      onEmpty_(std::move(onEmpty))
{
    setObjectName(QStringLiteral("PasswordReauthDialog"));
    QVBoxLayout* column = dialogColumn(this, QStringLiteral("Güvenlik Doğrulama"), Glyph::Shield);
    column->addWidget(plainLabel(QStringLiteral("Bu işlemi yapmak için şifrenizi girin:"), this));
    column->addWidget(plainLabel(description, 15, true, this));
    column->addWidget(plainLabel(QStringLiteral("Şifre"), StyleRole::FieldCaption, this));
    auto* fieldRow = new QHBoxLayout;
    password_ = new QLineEdit(this);
    password_->setEchoMode(QLineEdit::Password);
    reveal_ = new QToolButton(this);
    reveal_->setIcon(glyphIcon(Glyph::Visibility, ThemeColor::hint()));
    reveal_->setCheckable(true);
    fieldRow->addWidget(password_, 1);
    fieldRow->addWidget(reveal_);
    column->addLayout(fieldRow);
    QHBoxLayout* row = buttonRow(column);
    cancel_ = textButton(QStringLiteral("İPTAL"), row, this);
    confirm_ = accentButton(QStringLiteral("DOĞRULA"), Tone::Info, row, this);
    setMinimumWidth(380);
    // Switches only how the text is drawn, not the text. The icon shows what the next click does:
    // the crossed-out form while the password is readable.
    connect(reveal_, &QToolButton::toggled, this, [this](bool shown) {
        password_->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
        reveal_->setIcon(glyphIcon(shown ? Glyph::VisibilityOff : Glyph::Visibility, ThemeColor::hint()));
    });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm_, &QPushButton::clicked, this, &PasswordReauthDialog::tryConfirm);
    // Return has its own test and does not go through tryConfirm, so this handler leaves an empty
    // field without calling onEmpty_.
    connect(password_, &QLineEdit::returnPressed, this, [this] {
        if (!password_->text().isEmpty()) accept();
    });
}

void PasswordReauthDialog::tryConfirm()
{
    // The dialog stays open here, so the user can type and try again. onEmpty_ is tested first
    // because calling an empty std::function throws.
    if (password_->text().isEmpty()) {
        if (onEmpty_) onEmpty_();
        return;
    }
    accept();
}

ApproveRegistrationDialog::ApproveRegistrationDialog(const QString& email, QWidget* parent) : AppDialog(parent)
{
    setObjectName(QStringLiteral("ApproveRegistrationDialog"));
    QVBoxLayout* column = dialogColumn(this, QStringLiteral("Kaydı Onayla"), Glyph::CheckCircle, std::nullopt);
    column->addWidget(plainLabel(email, 15, true, this));
    name_ = labelledField(column, translate(QStringLiteral("company_name_label")), this);
    // The field itself enforces the limit, cutting pasted text as well: of 20 characters the first
    // 15 stay. An empty name is not held back, and approving with one still gives the result 1.
    name_->setMaxLength(15);
    QHBoxLayout* row = buttonRow(column);
    QPushButton* cancel = textButton(translate(QStringLiteral("cancel_btn")), row, this);
    approve_ = accentButton(QStringLiteral("Admin Olarak Yükselt"), Tone::Success, row, this);
    setMinimumWidth(380);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(approve_, &QPushButton::clicked, this, &QDialog::accept);
}

CreateCompanyDialog::CreateCompanyDialog(QWidget* parent) : AppDialog(parent)
{
    setObjectName(QStringLiteral("CreateCompanyDialog"));
    QVBoxLayout* column = dialogColumn(this, QStringLiteral("YENİ ŞİRKET OLUŞTUR"), Glyph::Building);
    name_ = labelledField(column, QStringLiteral("Şirket Adı"), this);
    name_->setMaxLength(15);
    email_ = labelledField(column, QStringLiteral("Yetkili E-Posta"), this);
    email_->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    password_ = labelledField(column, QStringLiteral("Şifre"), this);
    password_->setEchoMode(QLineEdit::Password);
    QHBoxLayout* row = buttonRow(column);
    QPushButton* cancel = textButton(translate(QStringLiteral("cancel_btn")), row, this);
    create_ = accentButton(QStringLiteral("OLUŞTUR"), Tone::Brand, row, this);
    setMinimumWidth(400);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Unlike the other accept buttons this one does not close the dialog; it stays open with its
    // entries until something else closes it. onCreate is looked up at the click, so it can be set
    // after construction, and without it the click does nothing.
    connect(create_, &QPushButton::clicked, this, [this] {
        if (onCreate) onCreate();
    });
}

void CreateCompanyDialog::done(int result)
{
    // No copy is kept here, so an onCreate handler has to read the password while the dialog is
    // still open. The name and e-mail fields keep their text.
    password_->clear();
    AppDialog::done(result);
}

// The result code carries the answer itself. It must not be closed with accept(), whose code 1
// deleteLogsOlderThan would take for one day.
LogCleanupDialog::LogCleanupDialog(QWidget* parent) : AppDialog(parent)
{
    setObjectName(QStringLiteral("LogCleanupDialog"));
    QVBoxLayout* column = dialogColumn(this, translate(QStringLiteral("clean_old_logs")), Glyph::DeleteSweep);
    column->addWidget(plainLabel(QStringLiteral("Hangi tarihten eski logları silmek istiyorsunuz?\n\nSeçilen süreden "
                                                "daha eski olan tüm loglar kalıcı olarak silinecektir."),
                                 this));
    const QList<std::pair<int, QString>> choices = {{14, QStringLiteral("2 Hafta Öncesi (14 Gün)")},
                                                    {30, QStringLiteral("1 Ay Öncesi (30 Gün)")},
                                                    {90, QStringLiteral("3 Ay Öncesi (90 Gün)")}};
    for (const auto& [days, text] : choices) {
        auto* b = new QPushButton(text, this);
        // The name, such as days30, is what buttonFor searches for, so the two patterns have to
        // stay the same.
        b->setObjectName(QStringLiteral("days%1").arg(days));
        setStyleRole(b, StyleRole::AccentButton);
        setTone(b, days == 90 ? Tone::Error : Tone::Warning);
        column->addWidget(b);
        // The init capture gives each button its own copy of the number, which it needs because
        // the list of choices is gone when the constructor returns.
        connect(b, &QPushButton::clicked, this, [this, days = days] { done(days); });
    }
    auto* cancel = new QPushButton(translate(QStringLiteral("cancel_btn")), this);
    cancel->setProperty("variant", QStringLiteral("text"));
    column->addWidget(cancel);
    // The same code as reject(), so closing with Escape and pressing this button both mean that
    // nothing is deleted.
    connect(cancel, &QPushButton::clicked, this, [this] { done(0); });
    setMinimumWidth(380);
}

// Returns null for a number that is not offered, such as 7.
QPushButton* LogCleanupDialog::buttonFor(int days) const
{
    return findChild<QPushButton*>(QStringLiteral("days%1").arg(days));
}

// Returns the dialog unopened, like the two functions below; the caller opens it, usually by
// passing it to awaitDialog, which also deletes it. The name is joined on rather than filled in
// with arg(), so a percent sign in it stays plain text.
ConfirmDialog* deleteCompanyDialog(const QString& name, QWidget* parent)
{
    auto* d = new ConfirmDialog(QStringLiteral("Hesap Silme"),
                                name
                                    + QStringLiteral(" şirketini kalıcı olarak silmek istediğinizden emin misiniz?\n\n"
                                                     "Bu işlem geri alınamaz!"),
                                QStringLiteral("İPTAL"), QStringLiteral("EVET, SİL"),
                                ConfirmDialog::Action::Destructive, parent);
    d->setObjectName(QStringLiteral("DeleteCompanyDialog"));
    return d;
}

ConfirmDialog* grantAdminDialog(const QString& email, QWidget* parent)
{
    auto* d = new ConfirmDialog(
        QStringLiteral("Admin Yetkisi Ver"),
        email
            + QStringLiteral(" kullanıcısına admin yetkisi vermek istiyor musunuz?\n\nBu kullanıcı şirket yönetimi "
                             "yapabilecek."),
        QStringLiteral("İPTAL"), QStringLiteral("ONAYLA"), ConfirmDialog::Action::Plain, parent);
    // The Plain action is given the success tone afterwards, which sets this button apart from the
    // Destructive ones of the other two dialogs.
    setTone(d->actionButton(), Tone::Success);
    d->setObjectName(QStringLiteral("GrantAdminDialog"));
    return d;
}

ConfirmDialog* rejectRegistrationDialog(QWidget* parent)
{
    auto* d = new ConfirmDialog(translate(QStringLiteral("reject_dialog_title")),
                                translate(QStringLiteral("reject_dialog_msg")), translate(QStringLiteral("cancel_btn")),
                                translate(QStringLiteral("reject_btn")), ConfirmDialog::Action::Destructive, parent);
    d->setObjectName(QStringLiteral("RejectRegistrationDialog"));
    return d;
}
