/*
 * Shows the owner's settings as a column of cards, headed by the live state of the version record.
 * VersionControlCard subscribes to one document and runs each snapshot through show(), which
 * refreshes its texts, its border and the record it keeps. A click on its edit button emits that
 * record, and OwnerSettingsScreen passes it on to editVersionControl with its rules. Language and
 * logout are only reported, through callbacks that the screen's owner sets.
 */
#include "owner_settings_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "admin/company/about_dialog.h"
#include "admin/company/theme_mode_chooser.h"
#include "core/status_colors.h"
#include "core/translations.h"
#include "owner_page.h"
#include "session/collections.h"
#include "widgets/app_theme.h"
#include "widgets/glyphs.h"
#include "widgets/list_card.h"
#include "widgets/plain_label.h"

VersionControlCard::VersionControlCard(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("VersionControlCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 16, 18, 16);
    column->setSpacing(10);
    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(glyphLabel(Glyph::CloudUpload, StatusColors::info(), 24, this));
    titleRow->addWidget(plainLabel(translate(QStringLiteral("version_management")), 16, true, this), 1);
    badge_ = plainLabel(QString(), StyleRole::CountBadge, this);
    titleRow->addWidget(badge_);
    column->addLayout(titleRow);
    auto* values = new QHBoxLayout;
    min_ = plainLabel(QString(), StyleRole::VersionBox, this);
    setTone(min_, Tone::Warning);
    latest_ = plainLabel(QString(), StyleRole::VersionBox, this);
    setTone(latest_, Tone::Info);
    values->addWidget(min_, 1);
    values->addWidget(latest_, 1);
    column->addLayout(values);
    edit_ = new QPushButton(glyphIcon(Glyph::Edit, ThemeColor::onColor(), 18),
                            translate(QStringLiteral("version_edit_btn")), this);
    setStyleRole(edit_, StyleRole::AccentButton);
    setTone(edit_, Tone::Brand);
    column->addWidget(edit_);
    // record_ is read at the click, so the editor starts from the latest snapshot, or from nullopt
    // if the document does not exist.
    connect(edit_, &QPushButton::clicked, this, [this] { emit editRequested(record_); });
    // Fills the labels, the badge and required_ before the first answer arrives, with the same
    // code that handles real snapshots. Its path is empty, so loaded_ stays false. It has to run
    // after the labels are created and before the subscription, whose data it would otherwise
    // overwrite.
    show(DocumentSnapshot{});
    registration_ = CloudDatabase::instance()
                        .collection(collections::kAppConfig)
                        .doc(collections::kVersionControl)
                        .snapshots([this](const DocumentSnapshot& s) { show(s); });
}

QString VersionControlCard::minText() const { return min_->text(); }
QString VersionControlCard::latestText() const { return latest_->text(); }

// Fills the card from a snapshot; it does not make the widget visible as QWidget::show() does.
void VersionControlCard::show(const DocumentSnapshot& snapshot)
{
    // Once true it stays true. A snapshot of a document that does not exist counts too, as long as
    // it carries a path.
    loaded_ = loaded_ || snapshot.path.size() > 0;
    record_ = snapshot.exists ? std::optional(snapshot.data) : std::nullopt;
    const auto textOf = [&](const QString& key) {
        const QVariant v = snapshot.data.value(key);
        // Only a real string is shown. A missing key, or a number such as 2, gives the "not set"
        // text, while an empty string is shown as empty.
        return v.metaType().id() == QMetaType::QString ? v.toString() : translate(QStringLiteral("version_not_set"));
    };
    const QVariant required = snapshot.data.value(QStringLiteral("update_required"));
    // The type is tested first because toBool() also converts other types: the string "true" would
    // become true. Here anything but a boolean true means optional.
    required_ = required.metaType().id() == QMetaType::Bool && required.toBool();
    min_->setText(translate(QStringLiteral("version_min")) + QStringLiteral(": ")
                  + textOf(QStringLiteral("min_version")));
    latest_->setText(translate(QStringLiteral("version_latest")) + QStringLiteral(": ")
                     + textOf(QStringLiteral("latest_version")));
    badge_->setText(translate(required_ ? QStringLiteral("version_required") : QStringLiteral("version_optional")));
    setTone(badge_, required_ ? Tone::Error : Tone::Success);
    // The border colour depends on required_ and is drawn in paintEvent, so a repaint is asked for
    // explicitly.
    update();
}

void VersionControlCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // A 2-pixel pen reaches 1 pixel to each side of the path, so the path is drawn in by 1 to keep
    // the border inside the widget. On a card 300 wide it runs from 1 to 299 and the stroke covers
    // 0 to 300.
    path.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), AppTheme::kCardRadius, AppTheme::kCardRadius);
    p.fillPath(path, AppTheme::current().scheme.surfaceContainer);
    p.setPen(QPen(required_ ? StatusColors::error() : StatusColors::success(), 2));
    p.drawPath(path);
}

OwnerSettingsScreen::OwnerSettingsScreen(SessionModel* session, VersionRules rules, QWidget* parent)
    : QWidget(parent),
      rules_(std::move(rules))
{
    setObjectName(QStringLiteral("OwnerSettingsScreen"));
    QWidget* page = nullptr;
    auto* column = ownerPageColumn(this, 12, &page);
    auto* heading = new QHBoxLayout;
    heading->addWidget(glyphLabel(Glyph::Gear, AppTheme::current().scheme.primary, 24, page));
    heading->addWidget(plainLabel(translate(QStringLiteral("settings")).toUpper(), StyleRole::PageTitle, page), 1);
    column->addLayout(heading);
    card_ = new VersionControlCard(page);
    column->addWidget(card_);
    const QColor primary = AppTheme::current().scheme.primary;
    language_ = new ListCard({translate(QStringLiteral("lang_select")),
                              trEn(QStringLiteral("Türkçe"), QStringLiteral("English")),
                              {},
                              glyphIcon(Glyph::Language, primary),
                              primary,
                              nullptr,
                              [this] { toggleLanguage(); }},
                             page);
    column->addWidget(language_);
    theme_ = new ThemeModeChooser(session, page);
    column->addWidget(theme_);
    about_ = new ListCard({translate(QStringLiteral("menu_about")),
                           {},
                           {},
                           glyphIcon(Glyph::Alert, primary),
                           primary,
                           nullptr,
                           [this] { showAboutDialog(this); }},
                          page);
    column->addWidget(about_);
    logout_ = new ListCard({translate(QStringLiteral("logout")),
                            {},
                            {},
                            glyphIcon(Glyph::Close, StatusColors::error()),
                            StatusColors::error(),
                            nullptr,
                            [this] {
                                // Looked up at the click, so onLogout can be set after
                                // construction; without it the click does nothing.
                                if (onLogout) onLogout();
                            }},
                           page);
    column->addWidget(logout_);
    column->addStretch(1);
    QPointer<OwnerSettingsScreen> self(this);
    // With this as the context the connection ends together with the screen, so self can be
    // dereferenced whenever the lambda runs. The rules come from the screen and the record from
    // the card.
    connect(card_, &VersionControlCard::editRequested, this, [self](const std::optional<QVariantMap>& record) {
        editVersionControl(self.data(), record, self->rules_);
    });
}

// The arguments are crossed on purpose: trEn returns its first one in Turkish, which here is "en",
// and otherwise "tr". The screen changes no text itself but hands the code to onLanguageChanged;
// the card's own text was set in the constructor and stays as it is until the screen is built
// again.
void OwnerSettingsScreen::toggleLanguage()
{
    // Turkish goes to English, anything else back to Turkish.
    if (onLanguageChanged) onLanguageChanged(trEn(QStringLiteral("en"), QStringLiteral("tr")));
}
