/*
 * Builds the whole policy window in its constructor: a title row, a scrolling body of numbered
 * sections and a button row. The texts are fixed in a table with Turkish and English side by side,
 * and trEn chooses between them while the labels are made, so an open dialog does not follow a
 * later language change. The two buttons do nothing but end the dialog as accepted or rejected;
 * acting on that answer is left to whoever opened it.
 */
#include "privacy_policy_dialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/product_contacts.h"
#include "core/translations.h"
#include "widgets/app_theme.h"
#include "widgets/glyphs.h"
#include "widgets/plain_label.h"

PrivacyPolicyDialog::PrivacyPolicyDialog(QWidget* parent) : AppDialog(parent)
{
    setObjectName(QStringLiteral("PrivacyPolicyDialog"));
    setModal(true);
    setWindowTitle(translate(QStringLiteral("privacy_policy_title")));
    resize(460, 520);
    auto* layout = new QVBoxLayout(this);
    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(glyphLabel(Glyph::Shield, AppTheme::current().scheme.primary, 22, this));
    auto* title = plainLabel(translate(QStringLiteral("privacy_policy_title")), 16, true, this);
    titleRow->addWidget(title, 1);
    layout->addLayout(titleRow);

    auto* scroll = new QScrollArea(this);
    // Lets the body take the width of the viewport, so a narrower dialog does not leave it at a
    // fixed size.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Has no parent yet: QScrollArea::setWidget takes ownership of the body below.
    auto* body = new QWidget;
    auto* bodyLayout = new QVBoxLayout(body);
    // Each row holds the Turkish heading, the English heading, the Turkish text and the English
    // text. The loop reads them by position, so a new row must keep this order. The contact row
    // repeats the address because it is the same in both languages.
    const QString sections[][4] = {
        {QStringLiteral("1. Toplanan Veriler"), QStringLiteral("1. Data Collected"),
         QStringLiteral("Hesap oluşturma ve kullanım sürecinde e-posta adresiniz, şirket adınız ve stok/işlem "
                        "kayıtlarınız işlenmektedir."),
         QStringLiteral("During account creation and usage, your email address, company name, and "
                        "inventory/transaction records are processed.")},
        {QStringLiteral("2. Kullanım Amacı"), QStringLiteral("2. Purpose of Use"),
         QStringLiteral("Verileriniz yalnızca uygulama hizmetlerinin sunulması, hesabınızın yönetilmesi ve güvenliğin "
                        "sağlanması amacıyla kullanılır. Üçüncü taraflarla paylaşılmaz."),
         QStringLiteral("Your data is used solely for providing application services, managing your account, and "
                        "ensuring security. It is not shared with third parties.")},
        {QStringLiteral("3. Veri Güvenliği"), QStringLiteral("3. Data Security"),
         QStringLiteral("Verileriniz Firebase (Google Cloud) altyapısında şifrelenmiş olarak saklanmaktadır. Rol "
                        "tabanlı erişim kontrolleriyle korunmaktadır."),
         QStringLiteral("Your data is stored encrypted on Firebase (Google Cloud) infrastructure and protected by "
                        "role-based access controls.")},
        {QStringLiteral("4. Haklarınız (KVKK)"), QStringLiteral("4. Your Rights (GDPR)"),
         QStringLiteral("KVKK kapsamında verilerinize erişme, düzeltme ve silme hakkına sahipsiniz. Hesabınızı Ayarlar "
                        "ekranından kapatabilirsiniz."),
         QStringLiteral("Under GDPR you have the right to access, correct and delete your data. You can close your "
                        "account from the Settings screen.")},
        {QStringLiteral("5. İletişim"), QStringLiteral("5. Contact"), contactEmailAddress(), contactEmailAddress()},
    };
    for (const auto& section : sections) {
        auto* heading = plainLabel(trEn(section[0], section[1]), 13, true, body);
        auto* text = plainLabel(trEn(section[2], section[3]), 12, false, body);
        bodyLayout->addWidget(heading);
        bodyLayout->addWidget(text);
        bodyLayout->addSpacing(8);
    }
    // Takes up spare height, so short content stays at the top instead of spreading out.
    bodyLayout->addStretch();
    scroll->setWidget(body);
    layout->addWidget(scroll, 1);

    auto* actions = new QHBoxLayout;
    actions->addStretch();
    close_ = new QPushButton(translate(QStringLiteral("close")), this);
    close_->setProperty("variant", QStringLiteral("text"));
    // Closing gives the same result as Escape does in a QDialog: rejected, which is not consent.
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    actions->addWidget(close_);
    // A single ampersand in a QPushButton label marks a shortcut key instead of being shown, hence
    // plainButtonText around a text that contains one.
    accept_ = new QPushButton(
        plainButtonText(trEn(QStringLiteral("Okudum, Kabul Ediyorum"), QStringLiteral("Read & Accept"))), this);
    // The accent style and brand tone set this button apart from the plain text variant used for
    // closing.
    setStyleRole(accept_, StyleRole::AccentButton);
    setTone(accept_, Tone::Brand);
    connect(accept_, &QPushButton::clicked, this, &QDialog::accept);
    actions->addWidget(accept_);
    layout->addLayout(actions);
}
