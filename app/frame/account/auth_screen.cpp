/*
 * Builds a sign-in form that doubles as the registration form, and runs the steps behind its
 * buttons as coroutines. A submit copies the field values, sets the busy state and starts a
 * detached task that calls into sign_in, may open the code dialog, and ends in completeSignIn,
 * which fills the session and replaces this screen. registerMode_ and busy_ are the shared state:
 * retranslate turns the mode into texts and visible rows, and refreshSubmit derives the submit
 * button from both. The screen can be destroyed during a wait, so the coroutines hold a QPointer
 * to it and test that before touching members again. Values needed after a wait are passed by
 * value or copied into locals first.
 */
#include "auth_screen.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "active_session_dialog.h"
#include "core/async.h"
#include "core/cloud_errors.h"
#include "core/dev_log.h"
#include "core/status_colors.h"
#include "core/translations.h"
#include "email_verification_dialog.h"
#include "frame/startup/stage_pages.h"
#include "frame/update/version_control.h"
#include "privacy_policy_dialog.h"
#include "session/session_model.h"
#include "session/sign_out.h"
#include "sign_in.h"
#include "widgets/app_logo.h"
#include "widgets/app_theme.h"
#include "widgets/busy_overlay.h"
#include "widgets/glyphs.h"
#include "widgets/message_bar.h"
#include "widgets/navigator.h"
#include "widgets/password_field.h"
#include "widgets/plain_label.h"

namespace {

// A field's label over it, keeping its room while hidden so the card does
// not jump: shown once the field holds text, when the placeholder is gone.
QLabel* captionOver(QLineEdit* field, QVBoxLayout* column, QWidget* parent)
{
    QLabel* caption = plainLabel(QString(), StyleRole::SignInText, parent);
    caption->setFont(AppTheme::sizedFont(12));
    // Without the retained size, the column would grow by the caption's height at the first typed
    // character.
    QSizePolicy policy = caption->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    caption->setSizePolicy(policy);
    // The caption is the context object of the connection, so the lambda cannot run after the
    // caption is destroyed. It is also called once by hand, because textChanged reports only later
    // changes and the starting state would otherwise be wrong.
    const auto follow = [caption](const QString& text) { caption->setVisible(!text.isEmpty()); };
    QObject::connect(field, &QLineEdit::textChanged, caption, follow);
    follow(field->text());
    column->addWidget(caption);
    return caption;
}

// Shown in Turkish in both languages: the tables hold no keys for these
// answers of the form.
const QString kRequiredSuffix = QStringLiteral(" gerekli."); // after the translated field name
const QString kConnectionError = QStringLiteral("Bağlantı hatası.");
const QString kResetMailSent = QStringLiteral("E-posta gönderildi.");
const QString kSomethingFailed = QStringLiteral("Bir hata oluştu.");

// Functions rather than constants, so the colour is asked for at each use and not while static
// objects are being built before main.
QColor red() { return StatusColors::error(); }
QColor green() { return StatusColors::success(); }
QColor orange() { return StatusColors::warning(); }

// The form's icons: a picture at twice the size, in one colour.
QIcon markIcon(Glyph glyph, const QColor& color, int size = 20) { return QIcon(glyphPixmap(glyph, color, size, 2.0)); }

// A check box that draws its own box, so that it shows on the white card in
// either theme.
class CardCheckBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;
    // Box, a gap of 8, the text and 2 spare pixels in width; the taller of box and font plus 4 in
    // height. A text 100 wide and 16 high gives 18 + 8 + 100 + 2 = 128 by 18 + 4 = 22. paintEvent
    // relies on the same 18 and 8, so change them together.
    QSize sizeHint() const override
    {
        const QFontMetrics fm(font());
        return {kBox + 8 + fm.horizontalAdvance(text()) + 2, qMax(kBox, fm.height()) + 4};
    }
    // The minimum equals the full hint, so a layout does not squeeze the box below the width its
    // text needs.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // The whole widget takes clicks. The base class asks the style where its box and label lie,
    // and that geometry does not match what paintEvent draws here.
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor brand = BrandSwatch::primary();
        // Centred vertically: at a height of 22 the box starts at y = 2. It starts at x = 1 to
        // leave a pixel for the focus frame, which is drawn one pixel outside it.
        const QRectF box(1, (height() - kBox) / 2.0, kBox, kBox);
        p.setPen(QPen(isChecked() ? brand : ThemeColor::signInIcon(), 2));
        p.setBrush(isChecked() ? brand : ThemeColor::signInSurface());
        // The pen is 2 wide and centred on the outline, so pulling the outline in by 1 keeps the
        // stroke inside the 18 pixel box.
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 4, 4);
        if (isChecked()) {
            p.setPen(QPen(ThemeColor::onColor(), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            // The tick's three points are offsets from the box's corner, chosen for a side of 18;
            // they do not scale with kBox.
            p.drawPolyline(QPolygonF(
                {box.topLeft() + QPointF(4.5, 9.5), box.topLeft() + QPointF(8, 13), box.topLeft() + QPointF(14, 5.5)}));
        }
        if (hasFocus()) {
            p.setPen(QPen(brand, 1, Qt::DotLine));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(box.adjusted(-1, -1, 1, 1), 5, 5);
        }
        p.setPen(ThemeColor::signInInk());
        p.drawText(QRectF(kBox + 8, 0, width() - kBox - 8, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    static constexpr int kBox = 18;
};

} // namespace

// ---- construction ---------------------------------------------------------------

bool AuthScreen::passwordHidden() const { return password_->textHidden(); }

// The order matters: retranslate writes into the widgets that build creates, and restoreSavedEmail
// fills the e-mail field and the remember box. The restore is detached, so the form is usable
// while the saved address is still being read.
AuthScreen::AuthScreen(SessionModel* session, QWidget* parent)
    : QWidget(parent),
      session_(session),
      verification_(std::make_shared<EmailVerificationService>())
{
    setObjectName(QStringLiteral("AuthScreen"));
    build();
    retranslate();
    startDetached(restoreSavedEmail());
}

AuthScreen::~AuthScreen() = default;

void AuthScreen::setVerificationService(std::shared_ptr<EmailVerificationService> service)
{
    // Replaces the service for later runs only. A registration or confirmation under way holds its
    // own shared pointer, so the old service lives until that run is done.
    verification_ = std::move(service);
}

bool AuthScreen::rememberMe() const { return remember_->isChecked(); }
bool AuthScreen::privacyAccepted() const { return privacy_->isChecked(); }

bool AuthScreen::present() const { return isScreenPresent(this); }

void AuthScreen::build()
{
    const QColor brand = BrandSwatch::primary();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    page_ = new QWidget;
    page_->setObjectName(QStringLiteral("AuthPage"));
    page_->setAttribute(Qt::WA_StyledBackground);
    setStyleRole(page_, StyleRole::SignInPage);
    overlay_ = new BusyOverlay(page_, this);
    outer->addWidget(overlay_);

    auto* pageLayout = new QVBoxLayout(page_);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(page_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    pageLayout->addWidget(scroll);

    auto* area = new QWidget;
    area->setObjectName(QStringLiteral("AuthArea"));
    // The area has no member of its own; eventFilter recognises it by its object name, so the name
    // set above must stay the same in both places.
    area->installEventFilter(this);
    scroll->setWidget(area);
    auto* areaLayout = new QVBoxLayout(area);
    areaLayout->setContentsMargins(24, 48, 24, 24);
    // The card holds the only non-zero stretch factor, so it takes the width first, up to its
    // maximum of 400, and the two spacers share the rest. In a row 952 wide that leaves about 276
    // on each side.
    auto* row = new QHBoxLayout;
    row->addStretch();
    card_ = new QFrame(area);
    card_->setObjectName(QStringLiteral("AuthCard"));
    card_->setMaximumWidth(400);
    card_->setMinimumWidth(280);
    card_->installEventFilter(this);
    setStyleRole(card_, StyleRole::SignInCard);
    row->addWidget(card_, 1);
    row->addStretch();
    areaLayout->addStretch();
    areaLayout->addLayout(row);
    areaLayout->addStretch();

    auto* col = new QVBoxLayout(card_);
    col->setContentsMargins(24, 24, 24, 24);
    col->setSpacing(14);

    col->addWidget(new AppLogo(100, card_), 0, Qt::AlignHCenter);
    title_ = plainLabel(QString(), StyleRole::SignInTitle, card_);
    title_->setObjectName(QStringLiteral("AuthTitle"));
    title_->setAlignment(Qt::AlignCenter);
    col->addWidget(title_);

    email_ = new QLineEdit(card_);
    email_->setObjectName(QStringLiteral("AuthEmail"));
    email_->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    setStyleRole(email_, StyleRole::SignInInput);
    email_->addAction(markIcon(Glyph::Mail, ThemeColor::signInIcon()), QLineEdit::LeadingPosition);
    email_->installEventFilter(this);
    auto* emailColumn = new QVBoxLayout;
    emailColumn->setSpacing(4);
    emailCaption_ = captionOver(email_, emailColumn, card_);
    emailColumn->addWidget(email_);
    col->addLayout(emailColumn);

    password_ = new PasswordField(ThemeColor::signInIcon(), card_);
    password_->setObjectName(QStringLiteral("AuthPassword"));
    setStyleRole(password_, StyleRole::SignInInput);
    // Enter goes through the button's enabled state, so it obeys the same busy and consent rule as
    // a click.
    connect(password_, &QLineEdit::returnPressed, this, [this] {
        if (submit_->isEnabled()) submitAuthForm();
    });
    auto* passwordColumn = new QVBoxLayout;
    passwordColumn->setSpacing(4);
    passwordCaption_ = captionOver(password_, passwordColumn, card_);
    passwordColumn->addWidget(password_);
    col->addLayout(passwordColumn);

    // The check box and the link share one row widget, so that retranslate can hide both at once
    // in register mode.
    rememberRow_ = new QWidget(card_);
    auto* rememberLayout = new QHBoxLayout(rememberRow_);
    rememberLayout->setContentsMargins(0, 0, 0, 0);
    remember_ = new CardCheckBox(rememberRow_);
    remember_->setObjectName(QStringLiteral("RememberMe"));
    rememberLayout->addWidget(remember_);
    rememberLayout->addStretch();
    forgot_ = new QPushButton(rememberRow_);
    forgot_->setObjectName(QStringLiteral("ForgotPassword"));
    forgot_->setFlat(true);
    forgot_->setCursor(Qt::PointingHandCursor);
    forgot_->setProperty("variant", QStringLiteral("text"));
    setStyleRole(forgot_, StyleRole::SignInTextButton);
    QFont small = forgot_->font();
    small.setPointSizeF(AppTheme::pointSize(12));
    forgot_->setFont(small);
    connect(forgot_, &QPushButton::clicked, this, &AuthScreen::sendPasswordResetEmail);
    rememberLayout->addWidget(forgot_);
    col->addWidget(rememberRow_);

    consentRow_ = new QWidget(card_);
    consentRow_->setObjectName(QStringLiteral("ConsentRow"));
    consentRow_->installEventFilter(this);
    auto* consentLayout = new QHBoxLayout(consentRow_);
    consentLayout->setContentsMargins(0, 0, 0, 0);
    privacy_ = new CardCheckBox(consentRow_);
    privacy_->setObjectName(QStringLiteral("PrivacyAccepted"));
    // Bound to toggled rather than clicked, so that ticks set by code count too: the row click in
    // eventFilter, the accepted policy dialog and the reset in switchToRegister.
    connect(privacy_, &QCheckBox::toggled, this, &AuthScreen::refreshSubmit);
    consentLayout->addWidget(privacy_, 0, Qt::AlignTop);
    consent_ = new QLabel(consentRow_);
    consent_->setObjectName(QStringLiteral("ConsentText"));
    consent_->setWordWrap(true);
    consent_->setTextFormat(Qt::RichText);
    setStyleRole(consent_, StyleRole::SignInText);
    consent_->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    consent_->installEventFilter(this);
    // Holds the link under the mouse, and is empty when there is none. eventFilter reads it to
    // tell a click on the link from a click on the plain text around it.
    connect(consent_, &QLabel::linkHovered, this, [this](const QString& link) { hoveredLink_ = link; });
    connect(consent_, &QLabel::linkActivated, this, [this](const QString&) { openPrivacyPolicy(); });
    consentLayout->addWidget(consent_, 1);
    col->addWidget(consentRow_);

    submit_ = new QPushButton(card_);
    submit_->setObjectName(QStringLiteral("AuthSubmit"));
    submit_->setMinimumHeight(50);
    submit_->setCursor(Qt::PointingHandCursor);
    setStyleRole(submit_, StyleRole::SignInSubmit);
    connect(submit_, &QPushButton::clicked, this, &AuthScreen::submitAuthForm);
    col->addWidget(submit_);

    invitation_ = new QFrame(card_);
    invitation_->setObjectName(QStringLiteral("RegisterInvitation"));
    setStyleRole(invitation_, StyleRole::SignInInvitation);
    auto* inv = new QVBoxLayout(invitation_);
    inv->setContentsMargins(16, 14, 16, 14);
    auto* invHead = new QHBoxLayout;
    invHead->addWidget(glyphLabel(Glyph::Rocket, brand, 28, invitation_), 0, Qt::AlignTop);
    auto* invTexts = new QVBoxLayout;
    invitationTitle_ = plainLabel(QString(), StyleRole::SignInHeading, invitation_);
    invitationSubtitle_ = plainLabel(QString(), StyleRole::SignInSubtitle, invitation_);
    invTexts->addWidget(invitationTitle_);
    invTexts->addWidget(invitationSubtitle_);
    invHead->addLayout(invTexts, 1);
    inv->addLayout(invHead);
    // The labels are created empty, and retranslate fills them by index from its own table. A new
    // icon here needs a new row there, in the same place, or that loop reads past the table's end.
    for (const Glyph icon : {Glyph::Package, Glyph::Groups, Glyph::BarChart}) {
        auto* line = new QHBoxLayout;
        line->addWidget(glyphLabel(icon, brand, 18, invitation_));
        auto* text = plainLabel(QString(), StyleRole::SignInFeature, invitation_);
        features_.append(text);
        line->addWidget(text, 1);
        inv->addLayout(line);
    }
    createAccount_ = new QPushButton(invitation_);
    createAccount_->setObjectName(QStringLiteral("CreateAccount"));
    createAccount_->setMinimumHeight(44);
    createAccount_->setCursor(Qt::PointingHandCursor);
    setStyleRole(createAccount_, StyleRole::SignInOutlined);
    connect(createAccount_, &QPushButton::clicked, this, &AuthScreen::switchToRegister);
    inv->addWidget(createAccount_);
    col->addWidget(invitation_);

    switchLogin_ = new QPushButton(card_);
    switchLogin_->setObjectName(QStringLiteral("SwitchToLogin"));
    switchLogin_->setFlat(true);
    switchLogin_->setCursor(Qt::PointingHandCursor);
    switchLogin_->setProperty("variant", QStringLiteral("text"));
    setStyleRole(switchLogin_, StyleRole::SignInTextButton);
    connect(switchLogin_, &QPushButton::clicked, this, &AuthScreen::switchToLogin);
    col->addWidget(switchLogin_);

    // A child of the page but in no layout, so it floats over the form. Its place must be set by
    // hand: in retranslate when its own width changes, and in eventFilter when the page is
    // resized.
    language_ = new QToolButton(page_);
    language_->setObjectName(QStringLiteral("LanguageMenu"));
    language_->setPopupMode(QToolButton::InstantPopup);
    language_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    language_->setIcon(markIcon(Glyph::Language, ThemeColor::signInInk(), 18));
    setStyleRole(language_, StyleRole::LanguageButton);
    auto* menu = new QMenu(language_);
    const std::pair<QString, QString> languages[] = {{QStringLiteral("tr"), QStringLiteral("🇹🇷 Türkçe")},
                                                     {QStringLiteral("en"), QStringLiteral("🇬🇧 English")}};
    for (const auto& [code, name] : languages) {
        QAction* action = menu->addAction(plainButtonText(drawableText(name)));
        action->setCheckable(true);
        action->setData(code);
        // The code is copied into the lambda, since the array it comes from is gone when build
        // returns.
        connect(action, &QAction::triggered, this, [this, code = code] { chooseLanguage(code); });
    }
    language_->setMenu(menu);
    // Keeps the button above the scroll area, which fills the whole page and would otherwise cover
    // it or take its clicks.
    language_->raise();
    page_->installEventFilter(this);
}

// Brings the whole form in line with the current language and mode. It only reads state and sets
// widgets, so it can be called at any time after build; a change of registerMode_ shows only after
// this call.
void AuthScreen::retranslate()
{
    const bool reg = registerMode_;
    title_->setText(translate(reg ? QStringLiteral("register_title") : QStringLiteral("login_title")));
    email_->setPlaceholderText(translate(QStringLiteral("email")));
    password_->setPlaceholderText(translate(QStringLiteral("password")));
    // The captions copy the placeholders, so a field's inner and outer label cannot differ.
    emailCaption_->setText(email_->placeholderText());
    passwordCaption_->setText(password_->placeholderText());
    remember_->setText(translate(QStringLiteral("remember_me")));
    forgot_->setText(translate(QStringLiteral("forgot_pass")));
    const QString link = linkHtml(QStringLiteral("privacy"), translate(QStringLiteral("privacy_policy_title")));
    consent_->setText(trEn(QStringLiteral("Kişisel verilerimin işlenmesine ilişkin %1'nı okudum ve kabul ediyorum."),
                           QStringLiteral("I have read and agree to the %1."))
                          .arg(link));
    submit_->setText(translate(reg ? QStringLiteral("register_title") : QStringLiteral("login_btn")));
    invitationTitle_->setText(translate(QStringLiteral("switch_register")));
    invitationSubtitle_->setText(trEn(QStringLiteral("Ücretsiz deneyin"), QStringLiteral("Try for free")));
    const QString featureTexts[][2] = {
        {QStringLiteral("Stok & barkod yönetimi"), QStringLiteral("Stock & barcode management")},
        {QStringLiteral("Ekip ve personel takibi"), QStringLiteral("Team & staff tracking")},
        {QStringLiteral("Günlük raporlama"), QStringLiteral("Daily reporting")}};
    // Bounded by the labels, not by the table, so featureTexts must have at least as many rows as
    // build made labels.
    for (int i = 0; i < features_.size(); ++i) features_[i]->setText(trEn(featureTexts[i][0], featureTexts[i][1]));
    createAccount_->setText(trEn(QStringLiteral("Hesap Oluştur"), QStringLiteral("Create Account")));
    switchLogin_->setText(translate(QStringLiteral("switch_login")));
    // The language code serves as the button's text: "tr" shows as "TR ▾".
    language_->setText(currentLanguage().toUpper() + QStringLiteral(" ▾"));
    // A checkable action flips its own mark when clicked, so picking the current language again
    // would untick it. Setting all marks from currentLanguage keeps exactly the matching one
    // ticked.
    for (QAction* action : language_->menu()->actions())
        action->setChecked(action->data().toString() == currentLanguage());
    // Must come before the move at the end, which uses the new width. On a page 800 wide, a button
    // of 60 lands at x = 800 - 60 - 16 = 724.
    language_->adjustSize();

    rememberRow_->setVisible(!reg);
    invitation_->setVisible(!reg);
    consentRow_->setVisible(reg);
    switchLogin_->setVisible(reg);
    overlay_->setBusy(busy_, QStringLiteral("..."));
    refreshSubmit();
    language_->move(page_->width() - language_->width() - 16, 16);
}

// The one rule for the submit button: never while busy, and in register mode only with the consent
// ticked. Call it after any change to busy_, registerMode_ or the consent box.
void AuthScreen::refreshSubmit() { submit_->setEnabled(!busy_ && (!registerMode_ || privacy_->isChecked())); }

void AuthScreen::setBusy(bool busy)
{
    // Stored first, because refreshSubmit reads busy_.
    busy_ = busy;
    overlay_->setBusy(busy, QStringLiteral("..."));
    refreshSubmit();
}

void AuthScreen::show(const QString& text, const QColor& color)
{
    // A message that arrives when the screen is no longer present is dropped, and the signal is
    // not sent either, so messageShown stands for messages that were really passed on for display.
    if (!present()) return;
    showMessage(this, text, color, kMessageMs);
    emit messageShown(text, color);
}

// ---- input behaviour ------------------------------------------------------------

bool AuthScreen::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == email_ && event->type() == QEvent::MouseButtonPress) {
        // A click into a fully selected address puts the caret at its end.
        if (!email_->text().isEmpty() && email_->selectedText() == email_->text()) {
            // An empty field is excluded above, since an empty selection equals an empty text.
            // Returning true keeps the press from the line edit, which would otherwise move the
            // caret to the mouse position and undo this.
            email_->deselect();
            email_->setCursorPosition(int(email_->text().size()));
            email_->setFocus(Qt::MouseFocusReason);
            return true;
        }
    }
    if ((watched == consent_ || watched == consentRow_) && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A left release on the row or on plain consent text toggles the box. Over a link it does
        // not: linkActivated opens the policy there, and accepting that dialog does the ticking.
        // For the label the event is let through, so that it can still handle the release itself.
        if (mouse->button() == Qt::LeftButton && (watched == consentRow_ || hoveredLink_.isEmpty())) {
            privacy_->toggle();
            return watched == consent_ ? false : true;
        }
    }
    if (watched == page_ && event->type() == QEvent::Resize)
        language_->move(page_->width() - language_->width() - 16, 16);
    // A click on the page or the card, outside any input, takes the focus away.
    if (event->type() == QEvent::MouseButtonPress
        && (watched == page_ || watched == card_ || watched->objectName() == QLatin1String("AuthArea"))) {
        // Only a focused widget inside this screen is cleared, so focus held elsewhere stays put.
        // The press is not consumed and goes on to its target.
        if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused)) focused->clearFocus();
    }
    return QWidget::eventFilter(watched, event);
}

// Covers presses that reach the screen itself, which eventFilter does not see because it is
// installed on child widgets only.
void AuthScreen::mousePressEvent(QMouseEvent* event)
{
    // A click outside the inputs takes the focus away.
    if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused)) focused->clearFocus();
    QWidget::mousePressEvent(event);
}

// ---- modes and language ---------------------------------------------------------

void AuthScreen::switchToRegister()
{
    // Set before the box is unticked, since that can run refreshSubmit, which reads the mode. The
    // fields and the consent start empty, so an earlier agreement does not carry over into a new
    // registration.
    registerMode_ = true;
    email_->clear();
    password_->clear();
    privacy_->setChecked(false);
    retranslate();
}

void AuthScreen::switchToLogin()
{
    // Unlike switchToRegister, this keeps the e-mail address, so only the password has to be typed
    // again.
    registerMode_ = false;
    password_->clear();
    retranslate();
}

void AuthScreen::chooseLanguage(const QString& code)
{
    // The texts are set again only once the language change has finished, as translate and
    // currentLanguage are read then. The presence check covers a screen that was replaced in the
    // meantime.
    QCoro::connect(setLanguage(code), this, [this] {
        if (present()) retranslate();
    });
}

void AuthScreen::openPrivacyPolicy()
{
    auto* dialog = new PrivacyPolicyDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Accepting the dialog gives the consent, which also enables the submit button through
    // toggled. Closing it in another way leaves the box as it was.
    connect(dialog, &QDialog::accepted, this, [this] { privacy_->setChecked(true); });
    dialog->open();
}

// ---- remember me ----------------------------------------------------------------

QCoro::Task<void> AuthScreen::restoreSavedEmail()
{
    // Nothing may be read through this after the wait until self is tested; self has to be tested
    // before present() is called on it.
    QPointer<AuthScreen> self(this);
    const std::optional<QString> saved = co_await sign_in::savedEmail();
    if (!saved || !self || !self->present()) co_return;
    email_->setText(*saved);
    email_->setCursorPosition(int(saved->size()));
    // The box must match the restored address: left unticked, the next sign-in would pass false to
    // storeRememberMe.
    remember_->setChecked(true);
}

// ---- submit ---------------------------------------------------------------------

void AuthScreen::submitAuthForm()
{
    // An incomplete form is ignored without a message. The next check repeats the button's rule,
    // because this method is public and can be called without going through the button.
    if (email_->text().isEmpty() || password_->text().isEmpty()) return;
    if (busy_ || (registerMode_ && !privacy_->isChecked())) return;
    // Set before the task starts, so that a second submit stops at the busy_ check above. The mode
    // and the remember box are read now and not after the waits, when they might have changed.
    setBusy(true);
    startDetached(
        runSubmit(email_->text().trimmed(), password_->text().trimmed(), registerMode_, remember_->isChecked()));
}

// The strings are taken by value, because the coroutine outlives the call that started it. An
// error is stored and rethrown after the try block only if the screen still exists; otherwise it
// is dropped, as there is no form left to report it on.
QCoro::Task<void> AuthScreen::runSubmit(QString email, QString password, bool registering, bool remember)
{
    QPointer<AuthScreen> self(this);
    std::exception_ptr failure;
    try {
        if (registering)
            co_await registerAccount(email, password, remember);
        else
            co_await signIn(email, password, remember);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            failSubmit(e);
        }
    }
}

void AuthScreen::failSubmit(const std::exception& error)
{
    // Busy is cleared first, so the form can be used again whichever way the error is reported.
    // Authentication errors from the cloud get their own text; all other errors, including those
    // that are no CloudException, go to handlePermissionError. Its callback holds a QPointer and
    // not this, so a late call does no harm.
    QPointer<AuthScreen> self(this);
    setBusy(false);
    const auto* cloud = dynamic_cast<const CloudException*>(&error);
    if (cloud && sign_in::isAuthError(*cloud)) {
        show(authErrorKey(cloud->code()), red());
        return;
    }
    handlePermissionError(this, error, [self](const QString& text, const QColor& color) {
        if (self) self->show(text, color);
    });
}

QCoro::Task<void> AuthScreen::registerAccount(QString email, QString password, bool remember)
{
    QPointer<AuthScreen> self(this);
    // Taken before the first wait: the screen may be gone after it.
    const std::shared_ptr<EmailVerificationService> verification = verification_;
    // The account exists from here on, before its address is confirmed. The refusals below
    // therefore remove it again, using local values only, so that the removal also works when the
    // screen has gone during the wait.
    const sign_in::Registration registration = co_await sign_in::registerAccount(email, password);

    const VerificationResult sent = co_await verification->sendVerificationCode(email, registration.uid);
    if (self) setBusy(false);
    if (!sent.ok) {
        if (self) show(sent.message, red());
        co_await sign_in::removeUnfinishedRegistration(registration.uid, false);
        co_return;
    }
    if (!self) co_return;
    const bool confirmed = co_await openEmailVerification(email, registration.uid);
    if (!confirmed) {
        co_await sign_in::removeUnfinishedRegistration(registration.uid, true);
        if (self) show(translate(QStringLiteral("registration_cancelled")), orange());
        co_return;
    }
    // Reached only with a confirmed code. Keeping the session and storing the address use no
    // member, so they finish even if the screen closes; completeSignIn needs the screen and is
    // guarded.
    co_await sign_in::keepSession(registration.sessionId);
    co_await sign_in::storeRememberMe(email, remember);
    if (!self) co_return;
    co_await completeSignIn();
}

QCoro::Task<void> AuthScreen::signIn(QString email, QString password, bool remember)
{
    QPointer<AuthScreen> self(this);
    const sign_in::SignedIn signedIn = co_await sign_in::signIn(email, password, place_);
    // A refusal is a normal result and not an exception, so it does not pass through failSubmit;
    // refuseSignIn clears the busy state itself.
    if (signedIn.refused) {
        if (self) refuseSignIn();
        co_return;
    }
    if (signedIn.confirmEmail) {
        const bool confirmed = co_await confirmAddress(email, signedIn.uid);
        if (!confirmed) co_return;
    }
    // Kept only once the address is confirmed: a remembered account is
    // signed in again at the next start without a check.
    co_await sign_in::storeRememberMe(email, remember);
    if (!self) co_return;
    // When no code was needed, busy_ is still set here, so the form stays blocked while the
    // profile loads.
    startDetached(completeSignIn());
}

QCoro::Task<bool> AuthScreen::confirmAddress(QString email, QString uid)
{
    QPointer<AuthScreen> self(this);
    // Taken before the first wait: the screen may be gone after it.
    const std::shared_ptr<EmailVerificationService> verification = verification_;
    // Lifts the busy state before the code dialog opens over the form. A caller that goes on
    // working afterwards must set it again, as runSessionReset does.
    setBusy(false);
    const VerificationResult sent = co_await verification->sendVerificationCode(email, uid);
    // A failed sending is only reported: the code dialog still opens after it.
    if (!sent.ok && self) show(sent.message, red());
    if (!self) co_return false;
    const bool confirmed = co_await openEmailVerification(email, uid);
    // The account is already signed in at this point, so turning the dialog down has to sign it
    // out again.
    if (!confirmed) co_await signOutQuietly(place_.auth());
    co_return confirmed;
}

// Signed out already; the user chooses between the form and a reset.
void AuthScreen::refuseSignIn()
{
    setBusy(false);
    auto* dialog = new ActiveSessionDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // A QPointer, so it turns null by itself when the dialog deletes itself on closing. Only
    // accepted is connected: cancelling does nothing more, and the form keeps its entries.
    activeSession_ = dialog;
    connect(dialog, &QDialog::accepted, this, &AuthScreen::sessionReset);
    dialog->open();
}

void AuthScreen::sessionReset()
{
    // The refusal ended the first sign-in, so the reset signs in anew with what the form holds
    // now, not with values remembered from the refused attempt.
    if (busy_) return;
    setBusy(true);
    startDetached(runSessionReset(email_->text().trimmed(), password_->text().trimmed(), remember_->isChecked()));
}

QCoro::Task<void> AuthScreen::runSessionReset(QString email, QString password, bool remember)
{
    QPointer<AuthScreen> self(this);
    // One copy for the whole run, so the sign-in and the takeover work on the same place even if
    // place_ is changed or the screen is destroyed between them.
    const DeviceSessionPlace place = place_;
    std::exception_ptr failure;
    try {
        const sign_in::SignedIn signedIn = co_await sign_in::signInForReset(email, password, place);
        // The address is confirmed before anything is written: cancelling
        // leaves the other device's session as it is.
        bool confirmed = true;
        // Without a need to confirm, confirmed stays true and the takeover follows at once. If the
        // screen is gone, the dialog is skipped and the next line ends the run before anything is
        // taken over.
        if (signedIn.confirmEmail && self) confirmed = co_await confirmAddress(email, signedIn.uid);
        if (!self || !confirmed) co_return;
        // confirmAddress may have cleared the busy state, so it is set again for the takeover.
        setBusy(true);
        co_await device_session::takeOver(place, signedIn.uid, email);
        co_await sign_in::storeRememberMe(email, remember);
        if (!self || !present()) co_return;
        show(translate(QStringLiteral("session_reset_success")), green());
        startDetached(completeSignIn());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            failSubmit(e);
        }
    }
}

QCoro::Task<bool> AuthScreen::openEmailVerification(QString email, QString uid)
{
    // The dialog function gets a raw pointer, so this local share keeps the service alive until
    // the dialog is done, even if the screen or its service goes first. The leading :: picks the
    // free function; without it the name would mean this method.
    std::shared_ptr<EmailVerificationService> verification = verification_;
    co_return co_await ::openEmailVerification(this, email, uid, verification.get());
}

QCoro::Task<void> AuthScreen::completeSignIn()
{
    QPointer<AuthScreen> self(this);
    try {
        const std::optional<LoadedProfile> loaded = co_await sign_in::loadSignedInProfile();
        // No profile, or a screen that is gone or replaced, ends the run without a message and
        // without touching the session.
        if (!loaded || !self || !self->present()) co_return;
        // The session is filled before the next page is made, because both pages are built from
        // it.
        session_->setProfile(loaded->profile);
        session_->setCompanyName(loaded->companyName);
        co_await versionStamp();
        // Checked again after the second wait, so that a screen replaced in the meantime does not
        // replace its successor. An active profile opens the main shell, an inactive one the
        // pending-approval page.
        if (!self || !self->present()) co_return;
        replaceScreen(this, loaded->profile.isActive ? makeMainShellPage(session_) : makePendingApprovalPage(session_));
    } catch (const std::exception& e) {
        // Logged before the test of self, so the error is recorded even when no screen is left to
        // show it.
        devLog(QStringLiteral("Giriş tamamlama hatası: ") + errorText(e));
        if (!self) co_return;
        setBusy(false);
        show(kConnectionError, red());
    }
}

// ---- password reset -------------------------------------------------------------

void AuthScreen::sendPasswordResetEmail()
{
    if (email_->text().isEmpty()) {
        // The suffix carries its own leading space: a field name of "E-posta" gives "E-posta
        // gerekli."
        show(translate(QStringLiteral("email")) + kRequiredSuffix, orange());
        return;
    }
    // Only the address is needed here, so neither the password nor the busy state plays a part,
    // and the form stays usable while the mail is requested.
    startDetached(runPasswordReset(email_->text().trimmed()));
}

QCoro::Task<void> AuthScreen::runPasswordReset(QString email)
{
    QPointer<AuthScreen> self(this);
    try {
        co_await sign_in::sendPasswordReset(email);
        if (self) show(kResetMailSent, green());
    } catch (const CloudException& e) {
        // Authentication errors get their own text, other cloud errors the general one. This
        // handler has to stand before the one for std::exception, which would otherwise catch
        // these errors as well and lose the code.
        if (!self) co_return;
        show(sign_in::isAuthError(e) ? authErrorKey(e.code()) : kSomethingFailed, red());
    } catch (const std::exception&) {
        if (self) show(kSomethingFailed, red());
    }
}
