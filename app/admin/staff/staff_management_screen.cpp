/*
 * Shows the company's staff as cards that follow a live query. A session change runs follow, which
 * subscribes for the current company; each snapshot reaches showList, which rebuilds the cards. A
 * card's signals start the actions from staff_actions, and their stored changes come back as a new
 * snapshot instead of being drawn directly. The screen shows a spinner until the first snapshot
 * for the current company arrives.
 */
#include "staff_management_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/async.h"
#include "core/status_colors.h"
#include "core/translations.h"
#include "session/collections.h"
#include "session/session_model.h"
#include "staff_actions.h"
#include "widgets/app_theme.h"
#include "widgets/glyphs.h"
#include "widgets/plain_label.h"
#include "widgets/progress_spinner.h"
#include "widgets/switch_button.h"

namespace {
const QString kIsActive = QStringLiteral("isActive");

// A null or absent isActive counts as active.
bool activeOf(const QVariantMap& data)
{
    const QVariant v = data.value(kIsActive);
    // Tested before the conversion because toBool() gives false for a missing or null value, which
    // would show the member as passive.
    if (!v.isValid() || v.isNull()) return true;
    return v.toBool();
}

QLabel* personBadge(bool active, QWidget* parent)
{
    auto* badge = new QLabel(parent);
    badge->setObjectName(QStringLiteral("StaffBadge"));
    const QColor color = active ? StatusColors::success() : ThemeColor::hint();
    // Painted at 80 pixels and shown at 40, so the badge stays sharp on a screen with a scale of
    // 2.
    QPixmap disc(80, 80);
    disc.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is changed and handed to the label.
        QPainter p(&disc);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QRectF(0, 0, 80, 80));
        // Centred on the disc: a margin of 20, a glyph of 40 and another 20 make up the 80.
        paintGlyph(p, Glyph::Person, QRectF(20, 20, 40, 40), ThemeColor::onColor());
    }
    // Set after painting, so the coordinates above count real pixels; set earlier, the same
    // numbers would cover twice the disc.
    disc.setDevicePixelRatio(2.0);
    badge->setPixmap(disc);
    badge->setFixedSize(40, 40);
    return badge;
}
} // namespace

// Draws one snapshot of a member. The text, badge and active_ don't follow the switch afterwards;
// a change shows when showList builds a new card.
StaffCard::StaffCard(const QString& id, const QVariantMap& data, QWidget* parent)
    : QFrame(parent),
      id_(id),
      active_(activeOf(data))
{
    setObjectName(QStringLiteral("StaffCard"));
    setStyleRole(this, StyleRole::ListCard);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 10, 10);
    row->setSpacing(12);
    badge_ = personBadge(active_, this);
    row->addWidget(badge_);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    text->addWidget(plainLabel(data.value(QStringLiteral("email")).toString(), 15, true, this));
    text->addWidget(plainLabel(translate(active_ ? QStringLiteral("staff_active") : QStringLiteral("staff_passive")),
                               StyleRole::Muted, this));
    row->addLayout(text, 1);
    switch_ = new SwitchButton(this);
    // Set before the signal is connected below, so showing the stored state is not reported as a
    // change, which would start a write.
    switch_->setChecked(active_);
    row->addWidget(switch_);
    delete_ = new QToolButton(this);
    delete_->setIcon(glyphIcon(Glyph::Delete, StatusColors::error()));
    delete_->setIconSize(QSize(22, 22));
    delete_->setAutoRaise(true);
    delete_->setToolTip(translate(QStringLiteral("delete")));
    row->addWidget(delete_);
    connect(switch_, &SwitchButton::toggled, this, [this](bool on) { emit activeToggled(id_, on); });
    connect(delete_, &QToolButton::clicked, this, [this] { emit deleteRequested(id_); });
}

AddStaffDialog::AddStaffDialog(QWidget* parent) : AppDialog(parent)
{
    setObjectName(QStringLiteral("AddStaffDialog"));
    const QString title = translate(QStringLiteral("add_staff_title"));
    setWindowTitle(title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(10);
    column->addWidget(plainLabel(title, StyleRole::DialogTitle, this));
    column->addWidget(plainLabel(translate(QStringLiteral("staff_email_label")), StyleRole::FieldCaption, this));
    email_ = new QLineEdit(this);
    column->addWidget(email_);
    column->addWidget(plainLabel(translate(QStringLiteral("password")), StyleRole::FieldCaption, this));
    password_ = new QLineEdit(this);
    password_->setEchoMode(QLineEdit::Password);
    column->addWidget(password_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(translate(QStringLiteral("cancel_btn")), this);
    cancel->setProperty("variant", QStringLiteral("text"));
    save_ = new QPushButton(translate(QStringLiteral("save_btn")), this);
    setStyleRole(save_, StyleRole::AccentButton);
    buttons->addWidget(cancel);
    buttons->addWidget(save_);
    column->addLayout(buttons);
    setMinimumWidth(380);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Saving neither checks the fields nor closes the dialog. The owner of the callback does both,
    // so refused input leaves the dialog open with its text.
    connect(save_, &QPushButton::clicked, this, [this] {
        if (onSave) onSave();
    });
}

StaffManagementScreen::StaffManagementScreen(SessionModel* session, QWidget* parent)
    : QWidget(parent),
      session_(session)
{
    setObjectName(QStringLiteral("StaffManagementScreen"));
    stack_ = new QStackedLayout(this);
    spinnerPage_ = new QWidget(this);
    auto* centre = new QVBoxLayout(spinnerPage_);
    centre->addStretch(1);
    centre->addWidget(new ProgressSpinner(BrandSwatch::primary(), 36, spinnerPage_), 0, Qt::AlignCenter);
    centre->addStretch(1);
    // Page 0 of the stack; the scroll area added later is page 1, the index showList uses.
    stack_->addWidget(spinnerPage_);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    add_ = new QPushButton(glyphIcon(Glyph::PersonAdd, ThemeColor::onColor()),
                           translate(QStringLiteral("add_staff_btn")), content);
    setStyleRole(add_, StyleRole::AccentButton);
    add_->setMinimumHeight(44);
    column->addWidget(add_);
    // A layout of its own for the cards, so showList can empty it without touching the add button
    // or the stretch.
    cardColumn_ = new QVBoxLayout;
    cardColumn_->setSpacing(8);
    column->addLayout(cardColumn_);
    column->addStretch(1);
    scroll->setWidget(content);
    stack_->addWidget(scroll);

    connect(add_, &QPushButton::clicked, this, &StaffManagementScreen::openAddStaff);
    // Without a session nothing is connected, and follow leaves the spinner showing.
    if (session_) connect(session_, &SessionModel::changed, this, &StaffManagementScreen::follow);
    follow();
}

// Also true when there is no profile or no company, since no list is requested then.
bool StaffManagementScreen::loading() const { return stack_->currentWidget() == spinnerPage_; }

QList<StaffCard*> StaffManagementScreen::cards() const
{
    QList<StaffCard*> out;
    for (int i = 0; i < cardColumn_->count(); ++i)
        if (auto* card = qobject_cast<StaffCard*>(cardColumn_->itemAt(i)->widget())) out << card;
    return out;
}

// Returns null when the list has no such member, for instance after a newer snapshot left it out.
StaffCard* StaffManagementScreen::cardFor(const QString& id) const
{
    for (StaffCard* card : cards())
        if (card->staffId() == id) return card;
    return nullptr;
}

void StaffManagementScreen::follow()
{
    const auto& profile = session_ ? session_->profile() : std::nullopt;
    const QString company = profile ? profile->companyId : QString();
    // Session changes that leave the user and company as they were keep the running subscription,
    // so the list doesn't fall back to the spinner. If listening has stopped, the method goes on
    // and subscribes again.
    if (profile && company == listenedCompany_ && profile->uid == ownId_ && listener_.isListening()) return;
    // The old subscription ends before the remembered ids change, so its snapshots are not shown
    // under the new company.
    listener_.stop();
    arrived_ = false;
    listenedCompany_ = company;
    ownId_ = profile ? profile->uid : QString();
    stack_->setCurrentWidget(spinnerPage_);
    // An empty company id would list the accounts without one.
    if (!profile || company.isEmpty()) return;
    // The listener receives a function that makes the subscription. The company is copied into it,
    // so the query stays tied to the value this call recorded.
    listener_.start([this, company] {
        return CloudDatabase::instance()
            .collection(collections::kUsers)
            .where(QStringLiteral("companyId"), QStringLiteral("=="), company)
            .snapshots(
                [this](const QuerySnapshot& snapshot) {
                    listener_.succeeded();
                    showList(snapshot);
                },
                [this](const CloudException&) { listener_.failed(); });
    });
}

void StaffManagementScreen::showList(const QuerySnapshot& snapshot)
{
    // takeAt gives up the layout item, which must be deleted here; the item doesn't own its
    // widget. The card is deleted later because one of its signals may still be running.
    while (QLayoutItem* item = cardColumn_->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    for (const DocumentSnapshot& doc : snapshot.docs) {
        // Users don't get a card for themselves, so they can't switch off or delete their own
        // account from this list.
        if (doc.id == ownId_) continue;
        auto* card = new StaffCard(doc.id, doc.data, this);
        connect(card, &StaffCard::activeToggled, this, [this](const QString& id, bool value) {
            QPointer<StaffManagementScreen> guard(this);
            // The switch has already moved when this runs, and the write follows. The connection
            // is bound to this screen, and the guard is tested as well before any card is touched.
            QCoro::connect(switchStaffActive(service_, id, value), this, [guard, id, value](bool stored) {
                // The live list redraws a stored change; a refused one goes back.
                if (stored || !guard) return;
                // Looked up again by id because a snapshot may have replaced the cards during the
                // write, so the card that sent the signal may be gone.
                if (StaffCard* c = guard->cardFor(id)) {
                    // Without the block, putting the switch back would emit toggled and start
                    // another write with the opposite value.
                    const QSignalBlocker block(c->activeSwitch());
                    c->activeSwitch()->setChecked(!value);
                }
            });
        });
        connect(card, &StaffCard::deleteRequested, this, &StaffManagementScreen::confirmDeleteStaff);
        cardColumn_->addWidget(card);
    }
    arrived_ = true;
    stack_->setCurrentIndex(1);
}

void StaffManagementScreen::openAddStaff()
{
    // The new account's company comes from the profile, so the dialog isn't offered without one.
    if (!session_ || !session_->profile()) return;
    auto* dialog = new AddStaffDialog(this);
    QPointer<AddStaffDialog> d(dialog);
    // The function is stored inside the dialog it refers to, so it holds a QPointer and not an
    // owning reference.
    dialog->onSave = [this, d] {
        if (d) submitAddStaff(d);
    };
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void StaffManagementScreen::submitAddStaff(AddStaffDialog* dialog)
{
    // Checked again because the session may have changed while the dialog was open.
    if (!dialog || !session_ || !session_->profile()) return;
    // Copied out first, since the fields are cleared before the dialog closes.
    const QString email = dialog->emailField()->text();
    const QString password = dialog->passwordField()->text();
    // Refused input returns without a message and leaves the dialog open for correction.
    if (!staffFieldsAccepted(email, password)) return;
    dialog->emailField()->clear();
    dialog->passwordField()->clear();
    dialog->accept();
    // Runs on by itself after the dialog has closed; addStaff takes its arguments by value and
    // reports on this screen if it still exists.
    startDetached(addStaff(this, service_, session_->profile()->companyId, email, password));
}

void StaffManagementScreen::confirmDeleteStaff(const QString& id)
{
    // The leading :: selects the free function from staff_actions; without it the name would find
    // this method.
    startDetached(::confirmDeleteStaff(this, service_, id));
}
