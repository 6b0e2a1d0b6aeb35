#include "auth_screen.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCoro/QCoroSignal>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

#include "core/cloud_auth.h"
#include "core/cloud_database.h"
#include "core/cloud_errors.h"
#include "core/dev_log.h"
#include "core/encrypted_store.h"
#include "core/local_time.h"
#include "core/preferences.h"
#include "core/status_colors.h"
#include "core/translations.h"
#include "email_verification_dialog.h"
#include "frame/startup/stage_pages.h"
#include "frame/update/version_control.h"
#include "session/collections.h"
#include "session/notification_service.h"
#include "session/session_model.h"
#include "session/user_record.h"
#include "widgets/app_logo.h"
#include "widgets/app_theme.h"
#include "widgets/busy_overlay.h"
#include "widgets/message_bar.h"
#include "widgets/navigator.h"

namespace {

const QString kAuthPlugin = QStringLiteral("firebase_auth");
const QString kEmailInUse = QStringLiteral("email-already-in-use");
const QString kSavedEmail = QStringLiteral("saved_email");
const QString kSessionId = QStringLiteral("session_id");
const QString kKeepMeLoggedIn = QStringLiteral("keep_me_logged_in");
const QString kNewCompany = QStringLiteral("Yeni Şirket");

QColor red() { return StatusColors::error(); }
QColor green() { return StatusColors::success(); }
QColor orange() { return StatusColors::warning(); }

bool isAuthError(const CloudException& e) { return e.plugin() == kAuthPlugin; }

CloudException authError(const QString& code)
{
    return CloudException(kAuthPlugin, code,
                          QStringLiteral("The e-mail address is already in use by another account."));
}

CollectionReference users() { return CloudDatabase::instance().collection(collections::kUsers); }

QString newSessionId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// A field that holds exactly the boolean.
bool isExactly(const QVariantMap& doc, const QString& field, bool value)
{
    const QVariant v = doc.value(field);
    return v.typeId() == QMetaType::Bool && v.toBool() == value;
}

// Registering again may take over only a registration that never finished:
// its e-mail was never confirmed (a missing flag counts as confirmed) and it
// was never activated.
bool mayTakeOver(const QVariantMap& doc)
{
    return isExactly(doc, QStringLiteral("emailVerified"), false) && !isExactly(doc, QStringLiteral("isActive"), true);
}

QVariantMap registrationDocument(const QString& uid, const QString& email, const QString& sessionId)
{
    return QVariantMap{{QStringLiteral("email"), email},
                       {QStringLiteral("role"), QStringLiteral("admin")},
                       {QStringLiteral("companyId"), uid},
                       {QStringLiteral("isActive"), true},
                       {QStringLiteral("isNewRegistration"), true},
                       {QStringLiteral("emailVerified"), false},
                       {QStringLiteral("createdAt"), localIsoNow()},
                       {QStringLiteral("companyName"), kNewCompany},
                       {QStringLiteral("activeSession"), sessionId},
                       {QStringLiteral("lastLoginTime"), FieldValue::serverTimestamp()}};
}

QVariantMap sessionFields(const QString& sessionId)
{
    return QVariantMap{{QStringLiteral("activeSession"), sessionId},
                       {QStringLiteral("lastLoginTime"), FieldValue::serverTimestamp()}};
}

// Wraps a call in a time limit without cancelling it: the call runs on, its
// late answer is dropped.
class TimeoutGate : public QObject {
    Q_OBJECT
signals:
    void done();
};

template <typename T> QCoro::Task<T> withTimeout(QCoro::Task<T> task, int ms)
{
    struct Shared {
        std::optional<T> value;
        std::exception_ptr error;
        bool finished = false;
    };
    auto shared = std::make_shared<Shared>();
    auto gate = std::make_shared<TimeoutGate>();
    [](QCoro::Task<T> t, std::shared_ptr<Shared> s, std::weak_ptr<TimeoutGate> g) -> QCoro::Task<void> {
        try {
            s->value = co_await std::move(t);
        } catch (...) {
            s->error = std::current_exception();
        }
        s->finished = true;
        if (auto open = g.lock()) emit open->done();
    }(std::move(task), shared, gate);
    if (!shared->finished) co_await qCoro(gate.get(), &TimeoutGate::done, std::chrono::milliseconds(ms));
    if (!shared->finished)
        throw CloudException(QStringLiteral("cloud_firestore"), QStringLiteral("deadline-exceeded"),
                             QStringLiteral("No answer within %1 ms.").arg(ms));
    if (shared->error) std::rethrow_exception(shared->error);
    co_return std::move(*shared->value);
}

enum class Mark { Mail, Lock, Eye, EyeOff, Globe, Rocket, Box, Team, Chart, Shield };

// The screen's few icons, drawn in one colour (no icon font ships with us).
QPixmap markPixmap(Mark mark, const QColor& color, int size)
{
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal u = size / 24.0;
    p.scale(u, u);
    QPen pen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (mark) {
    case Mark::Mail:
        p.drawRoundedRect(QRectF(3, 5, 18, 14), 2, 2);
        p.drawPolyline(QPolygonF({QPointF(3.5, 6), QPointF(12, 13), QPointF(20.5, 6)}));
        break;
    case Mark::Lock:
        p.drawRoundedRect(QRectF(5, 11, 14, 10), 2, 2);
        p.drawArc(QRectF(8, 4, 8, 12), 0, 180 * 16);
        p.drawLine(QPointF(8, 10), QPointF(8, 11));
        p.drawLine(QPointF(16, 10), QPointF(16, 11));
        break;
    case Mark::Eye:
    case Mark::EyeOff: {
        QPainterPath eye;
        eye.moveTo(2, 12);
        eye.quadTo(12, 2, 22, 12);
        eye.quadTo(12, 22, 2, 12);
        p.drawPath(eye);
        p.drawEllipse(QPointF(12, 12), 3, 3);
        if (mark == Mark::EyeOff) p.drawLine(QPointF(4, 20), QPointF(20, 4));
        break;
    }
    case Mark::Globe:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawEllipse(QRectF(8, 3, 8, 18));
        p.drawLine(QPointF(3, 12), QPointF(21, 12));
        break;
    case Mark::Rocket: {
        QPainterPath body;
        body.moveTo(12, 2);
        body.cubicTo(17, 6, 17, 14, 15, 18);
        body.lineTo(9, 18);
        body.cubicTo(7, 14, 7, 6, 12, 2);
        p.drawPath(body);
        p.drawEllipse(QPointF(12, 9), 1.8, 1.8);
        p.drawLine(QPointF(9, 14), QPointF(5, 19));
        p.drawLine(QPointF(15, 14), QPointF(19, 19));
        p.drawLine(QPointF(12, 19), QPointF(12, 22));
        break;
    }
    case Mark::Box:
        p.drawPolygon(QPolygonF(
            {QPointF(12, 3), QPointF(21, 7.5), QPointF(21, 16.5), QPointF(12, 21), QPointF(3, 16.5), QPointF(3, 7.5)}));
        p.drawPolyline(QPolygonF({QPointF(3, 7.5), QPointF(12, 12), QPointF(21, 7.5)}));
        p.drawLine(QPointF(12, 12), QPointF(12, 21));
        break;
    case Mark::Team:
        p.drawEllipse(QPointF(9, 8), 3.5, 3.5);
        p.drawArc(QRectF(2.5, 13, 13, 12), 0, 180 * 16);
        p.drawEllipse(QPointF(17, 9), 2.5, 2.5);
        p.drawArc(QRectF(14, 14, 8, 9), 0, 180 * 16);
        break;
    case Mark::Chart:
        p.drawLine(QPointF(3, 21), QPointF(21, 21));
        p.drawLine(QPointF(6, 21), QPointF(6, 13));
        p.drawLine(QPointF(11, 21), QPointF(11, 7));
        p.drawLine(QPointF(16, 21), QPointF(16, 10));
        break;
    case Mark::Shield: {
        QPainterPath shield;
        shield.moveTo(12, 2);
        shield.lineTo(20, 5);
        shield.cubicTo(20, 13, 17, 19, 12, 22);
        shield.cubicTo(7, 19, 4, 13, 4, 5);
        shield.closeSubpath();
        p.drawPath(shield);
        break;
    }
    }
    return pixmap;
}

QIcon markIcon(Mark mark, const QColor& color, int size = 20) { return QIcon(markPixmap(mark, color, size)); }

QLabel* markLabel(Mark mark, const QColor& color, int size, QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setPixmap(markPixmap(mark, color, size));
    l->setFixedSize(size, size);
    return l;
}

// A check box that draws its own box, so that it shows on the white card in
// either theme.
class CardCheckBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;
    QSize sizeHint() const override
    {
        const QFontMetrics fm(font());
        return {kBox + 8 + fm.horizontalAdvance(text()) + 2, qMax(kBox, fm.height()) + 4};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor brand = BrandSwatch::primary();
        const QRectF box(1, (height() - kBox) / 2.0, kBox, kBox);
        p.setPen(QPen(isChecked() ? brand : QColor(0x6B, 0x72, 0x80), 2));
        p.setBrush(isChecked() ? brand : QColor(Qt::white));
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 4, 4);
        if (isChecked()) {
            p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(QPolygonF(
                {box.topLeft() + QPointF(4.5, 9.5), box.topLeft() + QPointF(8, 13), box.topLeft() + QPointF(14, 5.5)}));
        }
        if (hasFocus()) {
            p.setPen(QPen(brand, 1, Qt::DotLine));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(box.adjusted(-1, -1, 1, 1), 5, 5);
        }
        p.setPen(QColor(0x1F, 0x29, 0x37));
        p.drawText(QRectF(kBox + 8, 0, width() - kBox - 8, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    static constexpr int kBox = 18;
};

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    return l;
}

QCoro::Task<void> signOutQuietly()
{
    try {
        co_await CloudAuth::instance().signOut();
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Sign-out error: ") + errorText(e));
    }
}

} // namespace

QString contactEmailAddress() { return QStringLiteral("destek@korvane.app"); }

// ---- construction ---------------------------------------------------------------

AuthScreen::AuthScreen(SessionModel* session, QWidget* parent)
    : QWidget(parent),
      session_(session),
      verification_(std::make_shared<EmailVerificationService>())
{
    setObjectName(QStringLiteral("AuthScreen"));
    build();
    retranslate();
    restoreSavedEmail();
}

AuthScreen::~AuthScreen() = default;

void AuthScreen::setVerificationService(std::shared_ptr<EmailVerificationService> service)
{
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
    page_->setStyleSheet(QStringLiteral("#AuthPage { background: #F3F4F6; }"));
    overlay_ = new BusyOverlay(page_, this);
    outer->addWidget(overlay_);

    auto* pageLayout = new QVBoxLayout(page_);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(page_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral(
        "QScrollArea { background: transparent; } QScrollArea > QWidget > QWidget { background: transparent; }"));
    pageLayout->addWidget(scroll);

    auto* area = new QWidget;
    area->setObjectName(QStringLiteral("AuthArea"));
    area->installEventFilter(this);
    scroll->setWidget(area);
    auto* areaLayout = new QVBoxLayout(area);
    areaLayout->setContentsMargins(24, 48, 24, 24);
    auto* row = new QHBoxLayout;
    row->addStretch();
    card_ = new QFrame(area);
    card_->setObjectName(QStringLiteral("AuthCard"));
    card_->setMaximumWidth(400);
    card_->setMinimumWidth(280);
    card_->installEventFilter(this);
    card_->setStyleSheet(QStringLiteral("#AuthCard { background: white; border-radius: 16px; }"
                                        "#AuthCard QLabel, #AuthCard QCheckBox { color: #1F2937; }"));
    row->addWidget(card_, 1);
    row->addStretch();
    areaLayout->addStretch();
    areaLayout->addLayout(row);
    areaLayout->addStretch();

    auto* col = new QVBoxLayout(card_);
    col->setContentsMargins(24, 24, 24, 24);
    col->setSpacing(14);

    col->addWidget(new AppLogo(100, card_), 0, Qt::AlignHCenter);
    title_ = plainLabel(QString(), card_);
    title_->setObjectName(QStringLiteral("AuthTitle"));
    title_->setAlignment(Qt::AlignCenter);
    title_->setStyleSheet(QStringLiteral("color: %1; font-size: 24pt; font-weight: 900;").arg(cssColor(brand)));
    col->addWidget(title_);

    const QString inputStyle =
        QStringLiteral("QLineEdit { background: #F9FAFB; color: #111827; border: 1px solid #D1D5DB; border-radius: "
                       "12px; padding: 10px; "
                       "lineedit-password-character: 8226; } QLineEdit:focus { border: 2px solid %1; }")
            .arg(cssColor(brand));
    email_ = new QLineEdit(card_);
    email_->setObjectName(QStringLiteral("AuthEmail"));
    email_->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    email_->setStyleSheet(inputStyle);
    email_->addAction(markIcon(Mark::Mail, QColor(0x6B, 0x72, 0x80)), QLineEdit::LeadingPosition);
    email_->installEventFilter(this);
    col->addWidget(email_);

    password_ = new QLineEdit(card_);
    password_->setObjectName(QStringLiteral("AuthPassword"));
    password_->setEchoMode(QLineEdit::Password);
    password_->setStyleSheet(inputStyle);
    password_->addAction(markIcon(Mark::Lock, QColor(0x6B, 0x72, 0x80)), QLineEdit::LeadingPosition);
    eye_ = password_->addAction(markIcon(Mark::Eye, QColor(0x6B, 0x72, 0x80)), QLineEdit::TrailingPosition);
    eye_->setObjectName(QStringLiteral("TogglePassword"));
    connect(eye_, &QAction::triggered, this, [this] {
        passwordHidden_ = !passwordHidden_;
        password_->setEchoMode(passwordHidden_ ? QLineEdit::Password : QLineEdit::Normal);
        eye_->setIcon(markIcon(passwordHidden_ ? Mark::Eye : Mark::EyeOff, QColor(0x6B, 0x72, 0x80)));
    });
    connect(password_, &QLineEdit::returnPressed, this, [this] {
        if (submit_->isEnabled()) submitAuthForm();
    });
    col->addWidget(password_);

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
    QFont small = forgot_->font();
    small.setPointSize(12);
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
    connect(privacy_, &QCheckBox::toggled, this, &AuthScreen::refreshSubmit);
    consentLayout->addWidget(privacy_, 0, Qt::AlignTop);
    consent_ = new QLabel(consentRow_);
    consent_->setObjectName(QStringLiteral("ConsentText"));
    consent_->setWordWrap(true);
    consent_->setTextFormat(Qt::RichText);
    consent_->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    consent_->installEventFilter(this);
    connect(consent_, &QLabel::linkHovered, this, [this](const QString& link) { hoveredLink_ = link; });
    connect(consent_, &QLabel::linkActivated, this, [this](const QString&) { openPrivacyPolicy(); });
    consentLayout->addWidget(consent_, 1);
    col->addWidget(consentRow_);

    submit_ = new QPushButton(card_);
    submit_->setObjectName(QStringLiteral("AuthSubmit"));
    submit_->setMinimumHeight(50);
    submit_->setCursor(Qt::PointingHandCursor);
    submit_->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: "
                                          "12px; font-weight: bold; font-size: 12pt; }"
                                          "QPushButton:disabled { background: %2; }")
                               .arg(cssColor(brand), cssColor(BrandSwatch::shade(200))));
    connect(submit_, &QPushButton::clicked, this, &AuthScreen::submitAuthForm);
    col->addWidget(submit_);

    invitation_ = new QFrame(card_);
    invitation_->setObjectName(QStringLiteral("RegisterInvitation"));
    invitation_->setStyleSheet(
        QStringLiteral("#RegisterInvitation { background: %1; border: 1px solid %2; border-radius: 12px; }")
            .arg(cssColor(BrandSwatch::shade(50)), cssColor(BrandSwatch::shade(100))));
    auto* inv = new QVBoxLayout(invitation_);
    inv->setContentsMargins(16, 14, 16, 14);
    auto* invHead = new QHBoxLayout;
    invHead->addWidget(markLabel(Mark::Rocket, brand, 28, invitation_), 0, Qt::AlignTop);
    auto* invTexts = new QVBoxLayout;
    invitationTitle_ = plainLabel(QString(), invitation_);
    invitationTitle_->setStyleSheet(
        QStringLiteral("font-size: 15pt; font-weight: bold; color: %1;").arg(cssColor(brand)));
    invitationSubtitle_ = plainLabel(QString(), invitation_);
    invitationSubtitle_->setStyleSheet(QStringLiteral("color: #4B5563;"));
    invTexts->addWidget(invitationTitle_);
    invTexts->addWidget(invitationSubtitle_);
    invHead->addLayout(invTexts, 1);
    inv->addLayout(invHead);
    for (const Mark icon : {Mark::Box, Mark::Team, Mark::Chart}) {
        auto* line = new QHBoxLayout;
        line->addWidget(markLabel(icon, brand, 18, invitation_));
        auto* text = plainLabel(QString(), invitation_);
        text->setStyleSheet(QStringLiteral("color: #374151;"));
        features_.append(text);
        line->addWidget(text, 1);
        inv->addLayout(line);
    }
    createAccount_ = new QPushButton(invitation_);
    createAccount_->setObjectName(QStringLiteral("CreateAccount"));
    createAccount_->setMinimumHeight(44);
    createAccount_->setCursor(Qt::PointingHandCursor);
    createAccount_->setProperty("variant", QStringLiteral("outlined"));
    createAccount_->setStyleSheet(
        QStringLiteral("QPushButton { background: white; color: %1; border: 1px solid %1; font-weight: bold; }")
            .arg(cssColor(brand)));
    connect(createAccount_, &QPushButton::clicked, this, &AuthScreen::switchToRegister);
    inv->addWidget(createAccount_);
    col->addWidget(invitation_);

    switchLogin_ = new QPushButton(card_);
    switchLogin_->setObjectName(QStringLiteral("SwitchToLogin"));
    switchLogin_->setFlat(true);
    switchLogin_->setCursor(Qt::PointingHandCursor);
    switchLogin_->setProperty("variant", QStringLiteral("text"));
    connect(switchLogin_, &QPushButton::clicked, this, &AuthScreen::switchToLogin);
    col->addWidget(switchLogin_);

    language_ = new QToolButton(page_);
    language_->setObjectName(QStringLiteral("LanguageMenu"));
    language_->setPopupMode(QToolButton::InstantPopup);
    language_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    language_->setIcon(markIcon(Mark::Globe, QColor(0x1F, 0x29, 0x37), 18));
    language_->setStyleSheet(QStringLiteral("QToolButton { color: #1F2937; background: white; border: 1px solid "
                                            "#D1D5DB; border-radius: 8px; padding: 6px 10px; }"
                                            "QToolButton::menu-indicator { image: none; width: 0; }"));
    auto* menu = new QMenu(language_);
    const std::pair<QString, QString> languages[] = {{QStringLiteral("tr"), QStringLiteral("🇹🇷 Türkçe")},
                                                     {QStringLiteral("en"), QStringLiteral("🇬🇧 English")}};
    for (const auto& [code, name] : languages) {
        QAction* action = menu->addAction(name);
        action->setCheckable(true);
        action->setData(code);
        connect(action, &QAction::triggered, this, [this, code = code] { chooseLanguage(code); });
    }
    language_->setMenu(menu);
    language_->raise();
    page_->installEventFilter(this);
}

void AuthScreen::retranslate()
{
    const bool reg = registerMode_;
    title_->setText(translate(reg ? QStringLiteral("register_title") : QStringLiteral("login_title")));
    email_->setPlaceholderText(translate(QStringLiteral("email")));
    password_->setPlaceholderText(translate(QStringLiteral("password")));
    remember_->setText(translate(QStringLiteral("remember_me")));
    forgot_->setText(translate(QStringLiteral("forgot_pass")));
    const QString policy = translate(QStringLiteral("privacy_policy_title")).toHtmlEscaped();
    const QString link =
        QStringLiteral("<a href=\"privacy\" style=\"color: %1; font-weight: bold; text-decoration: underline;\">%2</a>")
            .arg(cssColor(BrandSwatch::primary()), policy);
    consent_->setText(currentLanguage() == QLatin1String("tr")
                          ? QStringLiteral("Kişisel verilerimin işlenmesine ilişkin ") + link
                                + QStringLiteral("'nı okudum ve kabul ediyorum.")
                          : QStringLiteral("I have read and agree to the ") + link + QStringLiteral("."));
    submit_->setText(translate(reg ? QStringLiteral("register_title") : QStringLiteral("login_btn")));
    invitationTitle_->setText(translate(QStringLiteral("switch_register")));
    invitationSubtitle_->setText(trEn(QStringLiteral("Ücretsiz deneyin"), QStringLiteral("Try for free")));
    const QString featureTexts[][2] = {
        {QStringLiteral("Stok & barkod yönetimi"), QStringLiteral("Stock & barcode management")},
        {QStringLiteral("Ekip ve personel takibi"), QStringLiteral("Team & staff tracking")},
        {QStringLiteral("Günlük raporlama"), QStringLiteral("Daily reporting")}};
    for (int i = 0; i < features_.size(); ++i) features_[i]->setText(trEn(featureTexts[i][0], featureTexts[i][1]));
    createAccount_->setText(trEn(QStringLiteral("Hesap Oluştur"), QStringLiteral("Create Account")));
    switchLogin_->setText(translate(QStringLiteral("switch_login")));
    language_->setText(currentLanguage().toUpper() + QStringLiteral(" ▾"));
    for (QAction* action : language_->menu()->actions())
        action->setChecked(action->data().toString() == currentLanguage());
    language_->adjustSize();

    rememberRow_->setVisible(!reg);
    invitation_->setVisible(!reg);
    consentRow_->setVisible(reg);
    switchLogin_->setVisible(reg);
    overlay_->setBusy(busy_, QStringLiteral("..."));
    refreshSubmit();
    language_->move(page_->width() - language_->width() - 16, 16);
}

void AuthScreen::refreshSubmit() { submit_->setEnabled(!busy_ && (!registerMode_ || privacy_->isChecked())); }

void AuthScreen::setBusy(bool busy)
{
    busy_ = busy;
    overlay_->setBusy(busy, QStringLiteral("..."));
    refreshSubmit();
}

void AuthScreen::show(const QString& text, const QColor& color)
{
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
            email_->deselect();
            email_->setCursorPosition(int(email_->text().size()));
            email_->setFocus(Qt::MouseFocusReason);
            return true;
        }
    }
    if ((watched == consent_ || watched == consentRow_) && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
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
        if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused)) focused->clearFocus();
    }
    return QWidget::eventFilter(watched, event);
}

void AuthScreen::mousePressEvent(QMouseEvent* event)
{
    // A click outside the inputs takes the focus away.
    if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused)) focused->clearFocus();
    QWidget::mousePressEvent(event);
}

// ---- modes and language ---------------------------------------------------------

void AuthScreen::switchToRegister()
{
    registerMode_ = true;
    email_->clear();
    password_->clear();
    privacy_->setChecked(false);
    retranslate();
}

void AuthScreen::switchToLogin()
{
    registerMode_ = false;
    password_->clear();
    retranslate();
}

void AuthScreen::chooseLanguage(const QString& code)
{
    QPointer<AuthScreen> self(this);
    [](QPointer<AuthScreen> screen, QString language) -> QCoro::Task<void> {
        co_await setLanguage(language);
        if (screen && screen->present()) screen->retranslate();
    }(self, code);
}

void AuthScreen::openPrivacyPolicy()
{
    auto* dialog = new PrivacyPolicyDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this] { privacy_->setChecked(true); });
    dialog->open();
}

// ---- remember me ----------------------------------------------------------------

QCoro::Task<void> AuthScreen::restoreSavedEmail()
{
    QPointer<AuthScreen> self(this);
    std::optional<QString> saved;
    try {
        saved = co_await EncryptedStore::device().read(kSavedEmail);
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Kayıtlı e-posta okunamadı: ") + errorText(e));
        co_return;
    }
    if (!saved || !self || !self->present()) co_return;
    email_->setText(*saved);
    email_->setCursorPosition(int(saved->size()));
    remember_->setChecked(true);
}

QCoro::Task<void> AuthScreen::storeRememberMe(QString email, bool remember)
{
    if (remember) {
        co_await EncryptedStore::device().write(kSavedEmail, email);
        Preferences().setBool(kKeepMeLoggedIn, true);
    } else {
        co_await EncryptedStore::device().remove(kSavedEmail);
        Preferences().remove(kKeepMeLoggedIn);
    }
}

// ---- submit ---------------------------------------------------------------------

void AuthScreen::submitAuthForm()
{
    if (email_->text().isEmpty() || password_->text().isEmpty()) return;
    if (busy_ || (registerMode_ && !privacy_->isChecked())) return;
    setBusy(true);
    runSubmit(email_->text().trimmed(), password_->text().trimmed(), registerMode_, remember_->isChecked());
}

QCoro::Task<void> AuthScreen::runSubmit(QString email, QString password, bool registering, bool remember)
{
    QPointer<AuthScreen> self(this);
    try {
        if (registering)
            co_await registerAccount(email, password, remember);
        else
            co_await signIn(email, password, remember);
    } catch (const CloudException& e) {
        if (!self) co_return;
        setBusy(false);
        if (isAuthError(e)) {
            show(authErrorKey(e.code()), red());
        } else {
            handlePermissionError(this, e, [self](const QString& text, const QColor& color) {
                if (self) self->show(text, color);
            });
        }
    } catch (const std::exception& e) {
        if (!self) co_return;
        setBusy(false);
        handlePermissionError(this, e, [self](const QString& text, const QColor& color) {
            if (self) self->show(text, color);
        });
    }
}

QCoro::Task<void> AuthScreen::registerAccount(QString email, QString password, bool remember)
{
    QPointer<AuthScreen> self(this);
    CloudAuth& auth = CloudAuth::instance();
    AuthUser user;
    bool tookOver = false;
    try {
        user = co_await auth.createUserWithEmailAndPassword(email, password);
    } catch (const CloudException& e) {
        if (!isAuthError(e) || e.code() != kEmailInUse) throw;
        tookOver = true;
    }
    if (tookOver) {
        // The address has an account: an unfinished registration with the
        // same password may be done again; anything else is refused.
        try {
            user = co_await auth.signInWithEmailAndPassword(email, password);
        } catch (const CloudException& e) {
            if (isAuthError(e)
                && (e.code() == QLatin1String("wrong-password") || e.code() == QLatin1String("invalid-credential")))
                throw authError(kEmailInUse);
            throw;
        }
        bool refuse = false;
        std::exception_ptr failure;
        try {
            const DocumentSnapshot existing = co_await users().doc(user.uid).get();
            refuse = existing.exists && !mayTakeOver(existing.data);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure || refuse) {
            // Not taken over: nobody stays signed in on an account that is not ours.
            co_await signOutQuietly();
            if (failure) std::rethrow_exception(failure);
            throw authError(kEmailInUse);
        }
    }

    const QString sessionId = newSessionId();
    std::exception_ptr writeFailure;
    try {
        co_await users().doc(user.uid).set(registrationDocument(user.uid, email, sessionId));
    } catch (...) {
        writeFailure = std::current_exception();
    }
    if (writeFailure) {
        co_await signOutQuietly();
        std::rethrow_exception(writeFailure);
    }

    // Not waited for; its result is not needed.
    [](QString address) -> QCoro::Task<void> {
        NotificationService service;
        co_await service.notifySuperAdminOfRegistration(address);
    }(email);

    std::shared_ptr<EmailVerificationService> verification = verification_;
    const VerificationResult sent = co_await verification->sendVerificationCode(email, user.uid);
    if (self) setBusy(false);
    if (!sent.ok) {
        if (self) show(sent.message, red());
        co_await removeUnfinishedRegistration(user.uid, false);
        co_return;
    }
    if (!self) co_return;
    const bool confirmed = co_await openEmailVerification(email, user.uid);
    if (!confirmed) {
        co_await removeUnfinishedRegistration(user.uid, true);
        if (self) show(translate(QStringLiteral("registration_cancelled")), orange());
        co_return;
    }
    co_await EncryptedStore::device().write(kSessionId, sessionId);
    co_await storeRememberMe(email, remember);
    if (!self) co_return;
    co_await completeSignIn();
}

QCoro::Task<void> AuthScreen::removeUnfinishedRegistration(QString uid, bool cancelled)
{
    const QString prefix = cancelled ? QStringLiteral("Registration cancel ") : QString();
    try {
        co_await users().doc(uid).remove();
    } catch (const std::exception& e) {
        devLog(prefix + QStringLiteral("Firestore clean up error: ") + errorText(e));
    }
    try {
        co_await CloudAuth::instance().deleteCurrentUser();
    } catch (const std::exception& e) {
        devLog(prefix + QStringLiteral("Auth clean up error: ") + errorText(e));
    }
    co_await signOutQuietly();
}

QCoro::Task<void> AuthScreen::signIn(QString email, QString password, bool remember)
{
    QPointer<AuthScreen> self(this);
    const AuthUser user = co_await CloudAuth::instance().signInWithEmailAndPassword(email, password);

    // The device session: a new id on the users document and on the device.
    const QString sessionId = newSessionId();
    try {
        co_await users().doc(user.uid).update(sessionFields(sessionId));
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Session update error: ") + errorText(e));
    }
    co_await EncryptedStore::device().write(kSessionId, sessionId);

    const DocumentSnapshot profile = co_await users().doc(user.uid).get();
    if (profile.exists && isExactly(profile.data, QStringLiteral("emailVerified"), false)) {
        if (self) setBusy(false);
        std::shared_ptr<EmailVerificationService> verification = verification_;
        const VerificationResult sent = co_await verification->sendVerificationCode(email, user.uid);
        if (!sent.ok && self) show(sent.message, red());
        if (!self) co_return;
        const bool confirmed = co_await openEmailVerification(email, user.uid);
        if (!confirmed) {
            co_await signOutQuietly();
            co_return;
        }
    }
    // Kept only once the address is confirmed: a remembered account is
    // signed in again at the next start without a check.
    co_await storeRememberMe(email, remember);
    if (!self) co_return;
    completeSignIn();
}

QCoro::Task<bool> AuthScreen::openEmailVerification(QString email, QString uid)
{
    std::shared_ptr<EmailVerificationService> verification = verification_;
    co_return co_await ::openEmailVerification(this, email, uid, verification.get());
}

QCoro::Task<void> AuthScreen::completeSignIn()
{
    QPointer<AuthScreen> self(this);
    const std::optional<AuthUser> user = CloudAuth::instance().currentUser();
    if (!user) co_return;
    try {
        const DocumentSnapshot doc =
            co_await withTimeout(users().doc(user->uid).get(Source::Server), kProfileTimeoutMs);
        std::optional<UserRecord> profile;
        if (doc.exists) {
            QString why;
            profile = userRecordFromDocument(doc.data, user->uid, &why);
            if (!profile)
                throw CloudException(QStringLiteral("cloud_firestore"), QStringLiteral("invalid-argument"), why);
        } else {
            // Create-only: a document written meanwhile is never overwritten.
            const QVariantMap pending = pendingUserDocument(user->uid, user->email);
            bool created = false;
            try {
                co_await users().doc(user->uid).create(pending);
                created = true;
            } catch (const CloudException& e) {
                if (e.code() != QLatin1String("already-exists")) throw;
            }
            if (created) {
                profile = userRecordFromDocument(pending, user->uid);
            } else {
                const DocumentSnapshot again = co_await users().doc(user->uid).get();
                profile = userRecordFromDocument(again.data, user->uid);
                if (!profile)
                    throw CloudException(QStringLiteral("cloud_firestore"), QStringLiteral("invalid-argument"),
                                         QStringLiteral("unreadable profile"));
            }
        }

        const DocumentSnapshot company =
            co_await withTimeout(users().doc(profile->companyId).get(Source::Server), kProfileTimeoutMs);
        QString companyName = profile->companyName.value_or(kNewCompany);
        const QVariant stored = company.data.value(QStringLiteral("companyName"));
        if (company.exists && stored.isValid() && !stored.isNull()) companyName = stored.toString();

        if (!self || !self->present()) co_return;
        session_->setProfile(*profile);
        session_->setCompanyName(companyName);
        co_await versionStamp();
        if (!self || !self->present()) co_return;
        replaceScreen(this, profile->isActive ? makeMainShellPage(session_) : makePendingApprovalPage(session_));
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Giriş tamamlama hatası: ") + errorText(e));
        if (!self) co_return;
        setBusy(false);
        show(QStringLiteral("Bağlantı hatası."), red());
    }
}

// ---- password reset -------------------------------------------------------------

void AuthScreen::sendPasswordResetEmail()
{
    if (email_->text().isEmpty()) {
        show(translate(QStringLiteral("email")) + QStringLiteral(" gerekli."), orange());
        return;
    }
    runPasswordReset(email_->text().trimmed());
}

QCoro::Task<void> AuthScreen::runPasswordReset(QString email)
{
    QPointer<AuthScreen> self(this);
    try {
        co_await CloudAuth::instance().sendPasswordResetEmail(email);
        if (self) show(QStringLiteral("E-posta gönderildi."), green());
    } catch (const CloudException& e) {
        if (!self) co_return;
        show(isAuthError(e) ? authErrorKey(e.code()) : QStringLiteral("Bir hata oluştu."), red());
    } catch (const std::exception&) {
        if (self) show(QStringLiteral("Bir hata oluştu."), red());
    }
}

// ---- privacy dialog ---------------------------------------------------------------

PrivacyPolicyDialog::PrivacyPolicyDialog(QWidget* parent) : AppDialog(parent)
{
    setObjectName(QStringLiteral("PrivacyPolicyDialog"));
    setModal(true);
    setWindowTitle(translate(QStringLiteral("privacy_policy_title")));
    resize(460, 520);
    auto* layout = new QVBoxLayout(this);
    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(markLabel(Mark::Shield, BrandSwatch::primary(), 22, this));
    auto* title = plainLabel(translate(QStringLiteral("privacy_policy_title")), this);
    title->setStyleSheet(QStringLiteral("font-size: 16pt; font-weight: bold;"));
    titleRow->addWidget(title, 1);
    layout->addLayout(titleRow);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget;
    auto* bodyLayout = new QVBoxLayout(body);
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
        auto* heading = plainLabel(trEn(section[0], section[1]), body);
        heading->setStyleSheet(QStringLiteral("font-size: 13pt; font-weight: bold;"));
        auto* text = plainLabel(trEn(section[2], section[3]), body);
        text->setStyleSheet(QStringLiteral("font-size: 12pt;"));
        bodyLayout->addWidget(heading);
        bodyLayout->addWidget(text);
        bodyLayout->addSpacing(8);
    }
    bodyLayout->addStretch();
    scroll->setWidget(body);
    layout->addWidget(scroll, 1);

    auto* actions = new QHBoxLayout;
    actions->addStretch();
    close_ = new QPushButton(translate(QStringLiteral("close")), this);
    close_->setProperty("variant", QStringLiteral("text"));
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    actions->addWidget(close_);
    accept_ = new QPushButton(trEn(QStringLiteral("Okudum, Kabul Ediyorum"), QStringLiteral("Read & Accept")), this);
    accept_->setStyleSheet(
        QStringLiteral(
            "QPushButton { color: white; background: %1; border: none; border-radius: 12px; padding: 8px 16px; }")
            .arg(cssColor(BrandSwatch::primary())));
    connect(accept_, &QPushButton::clicked, this, &QDialog::accept);
    actions->addWidget(accept_);
    layout->addLayout(actions);
}

#include "auth_screen.moc"
