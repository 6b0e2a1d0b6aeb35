/*
 * Shows the companies and pending registrations of the users collection and starts the owner's
 * actions on them. Each snapshot is grouped into groups_, from which rebuild() remakes the header
 * and registrations and rebuildList() refills the model by search and sort. Closed companies are
 * painted by the delegate; the opened one is a real CompanyRow laid over its item, and both find
 * it by openedId_. Actions do not edit the list themselves: they write to the store, and the
 * listener brings the change back. After a model reset placeOpenedRow() must run, because the
 * reset invalidates the row's index.
 */
#include "super_admin_panel.h"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/cloud_database.h"
#include "core/status_colors.h"
#include "panel_actions.h"
#include "session/collections.h"
#include "widgets/app_theme.h"
#include "widgets/elided_label.h"
#include "widgets/glyphs.h"
#include "widgets/plain_label.h"
#include "widgets/progress_spinner.h"
#include "widgets/search_field.h"
#include "widgets/switch_button.h"

namespace {
const QLocale kEnUs(QLocale::English, QLocale::UnitedStates);

// Gives an empty text for no time; 5 March 2024 becomes 05.03.2024 whatever the system's locale.
QString dayText(const std::optional<QDateTime>& time)
{
    return time ? kEnUs.toString(*time, QStringLiteral("dd.MM.yyyy")) : QString();
}

// Falls back to an empty text, so labels and signals need not handle a missing e-mail.
QString emailOf(const MemberMap& m) { return member_fields::text(m, QStringLiteral("email")).value_or(QString()); }

// Without a border colour no tone is set. The colour only selects a tone: the warning colour gives
// Warning, and any other gives Error.
QFrame* card(QWidget* parent, std::optional<QColor> border = std::nullopt)
{
    auto* frame = new QFrame(parent);
    setStyleRole(frame, StyleRole::ListCard);
    if (border) setTone(frame, border == StatusColors::warning() ? Tone::Warning : Tone::Error);
    return frame;
}
} // namespace

// ---- model and delegate ----------------------------------------------------

void CompanyListModel::setEntries(QList<CompanyEntry> entries)
{
    // A full reset, not row changes: it invalidates persistent indexes and makes the view drop its
    // index widgets, which is why the panel places the opened row again afterwards.
    beginResetModel();
    entries_ = std::move(entries);
    endResetModel();
}

int CompanyListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(entries_.size()); }

QVariant CompanyListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= entries_.size()) return {};
    const CompanyEntry& e = entries_.at(index.row());
    if (role == Qt::DisplayRole) return e.ad;
    // The click handler reads the company's id through this role, so it needs no access to the
    // entries.
    if (role == Qt::UserRole) return e.companyId;
    return {};
}

// A linear search returning the first match, or -1 when the company is filtered out or no longer
// exists.
int CompanyListModel::rowOf(const QString& companyId) const
{
    for (int i = 0; i < entries_.size(); ++i)
        if (entries_.at(i).companyId == companyId) return i;
    return -1;
}

CompanyCardDelegate::CompanyCardDelegate(QListView* view) : QStyledItemDelegate(view), view_(view) {}

// An opened row takes its widget's height plus 10, a closed one kCardHeight. With a widget 300
// high the row is 310. The last row gets kListEndSpace on top, so it can be scrolled clear of the
// floating button.
QSize CompanyCardDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int opened = openedHeight ? openedHeight(index.row()) : 0;
    int height = opened > 0 ? opened + 10 : kCardHeight;
    if (index.row() == index.model()->rowCount() - 1) height += kListEndSpace;
    return {option.rect.width(), height};
}

void CompanyCardDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The cast is unchecked: the view must use a CompanyListModel directly, without a proxy
    // between them.
    const auto* model = static_cast<const CompanyListModel*>(index.model());
    if (index.row() >= model->entries().size()) return;
    if (openedHeight && openedHeight(index.row()) > 0) return; // the row widget draws it
    const CompanyEntry& e = model->entries().at(index.row());
    const ColorScheme& scheme = AppTheme::current().scheme;
    // Painter state is shared by all rows of the view, so font, pen and brush changes are undone
    // by the matching restore().
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // The second adjustment takes off whatever the row has beyond kCardHeight, so the last row's
    // end space stays blank. With 4 off the top and 6 off the bottom, each card is kCardHeight -
    // 10 high.
    const QRect r = option.rect.adjusted(4, 4, -4, 0).adjusted(0, 0, 0, -(option.rect.height() - kCardHeight) - 6);
    QPainterPath path;
    path.addRoundedRect(r, AppTheme::kCardRadius, AppTheme::kCardRadius);
    p->fillPath(path, scheme.surfaceContainer);
    const QColor status = e.isActive() ? StatusColors::success() : StatusColors::error();
    // Centred on the card's height. For a row starting at x = 0 the card starts at 4, the badge
    // covers 18 to 57, and the text starts at 71.
    const QRect badge(r.left() + 14, r.center().y() - 20, 40, 40);
    p->setPen(Qt::NoPen);
    p->setBrush(status);
    p->drawEllipse(badge);
    paintGlyph(*p, Glyph::Building, badge.adjusted(9, 9, -9, -9), ThemeColor::onColor());
    const int x = badge.right() + 14;
    // The width left for text, keeping 12 clear at the right; longer names and e-mails are elided
    // to it.
    const int w = r.right() - x - 12;
    QFont bold = option.font;
    bold.setBold(true);
    bold.setPointSizeF(AppTheme::pointSize(15));
    p->setFont(bold);
    p->setPen(scheme.onSurface);
    const QFontMetrics fmBold(bold);
    p->drawText(QRect(x, r.top() + 10, w, fmBold.height()), Qt::AlignLeft | Qt::AlignVCenter,
                fmBold.elidedText(e.ad, Qt::ElideRight, w));
    p->setFont(option.font);
    const QFontMetrics fm(option.font);
    p->setPen(scheme.onSurfaceVariant);
    const int line2 = r.top() + 12 + fmBold.height();
    p->drawText(QRect(x, line2, w, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                fm.elidedText(e.email, Qt::ElideRight, w));
    const int line3 = line2 + fm.height() + 4;
    // An entry without a creation time shows a dash, so the third line keeps its place.
    const QString registered = QStringLiteral("Kayıt: ") + (e.created ? dayText(e.created) : QStringLiteral("-"));
    const QString staff = QStringLiteral("Personel: %1").arg(e.staff.size());
    const int icon = fm.height();
    paintGlyph(*p, Glyph::Edit, QRectF(x, line3, icon, icon), ThemeColor::hint());
    const int regWidth = fm.horizontalAdvance(registered);
    p->drawText(QRect(x + icon + 4, line3, regWidth + 2, fm.height()), Qt::AlignLeft | Qt::AlignVCenter, registered);
    // The staff count starts after the measured date text, so its position shifts with the font
    // and with a missing date.
    const int sx = x + icon + 4 + regWidth + 16;
    paintGlyph(*p, Glyph::People, QRectF(sx, line3, icon, icon), ThemeColor::hint());
    p->drawText(QRect(sx + icon + 4, line3, w, fm.height()), Qt::AlignLeft | Qt::AlignVCenter, staff);
    p->restore();
}

// ---- opened card -----------------------------------------------------------

StaffRow::StaffRow(const MemberMap& member, QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 2, 4, 2);
    row->addWidget(glyphLabel(Glyph::People, StatusColors::info(), 18, this));
    auto* text = new QVBoxLayout;
    const QString email = emailOf(member);
    text->addWidget(new ElidedLabel(email, 1, this));
    text->addWidget(plainLabel(QStringLiteral("Personel"), StyleRole::SmallHint, this));
    row->addLayout(text, 1);
    promote_ = new QToolButton(this);
    promote_->setIcon(glyphIcon(Glyph::Upload, StatusColors::success()));
    promote_->setToolTip(QStringLiteral("Admin Yap"));
    row->addWidget(promote_);
    // Copied into the click handler, so the row keeps no reference to the member map it was built
    // from.
    const QString uid = member.value(QStringLiteral("uid")).toString();
    connect(promote_, &QToolButton::clicked, this, [this, uid, email] { emit promoteRequested(uid, email); });
}

// Builds the opened card once from the entry and is not updated later: the panel replaces the
// whole row when data changes. It only offers its controls and signals; the panel connects them to
// the actions.
CompanyRow::CompanyRow(const CompanyEntry& entry, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("CompanyRow"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 4, 4, 6);
    QFrame* frame = card(this);
    outer->addWidget(frame);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(14, 10, 14, 12);
    column->setSpacing(8);
    auto* head = new QHBoxLayout;
    head->addWidget(
        glyphLabel(Glyph::Building, entry.isActive() ? StatusColors::success() : StatusColors::error(), 28, frame));
    auto* titles = new QVBoxLayout;
    auto* title = new ElidedLabel(entry.ad, 1, frame);
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    titles->addWidget(title);
    titles->addWidget(new ElidedLabel(entry.email, 1, frame));
    head->addLayout(titles, 1);
    column->addLayout(head);

    QFrame* adminBox = card(frame);
    auto* adminColumn = new QVBoxLayout(adminBox);
    auto* adminHead = new QHBoxLayout;
    adminHead->addWidget(glyphLabel(Glyph::Shield, StatusColors::info(), 18, adminBox));
    adminHead->addWidget(plainLabel(QStringLiteral("Admin"), 13, true, adminBox));
    adminHead->addStretch(1);
    adminColumn->addLayout(adminHead);
    adminColumn->addWidget(new ElidedLabel(emailOf(entry.admin), 1, adminBox));
    auto* statusRow = new QHBoxLayout;
    statusRow->addWidget(plainLabel(QStringLiteral("Durum"), adminBox));
    statusRow->addStretch(1);
    switch_ = new SwitchButton(adminBox);
    // Set before the panel connects to toggled, so showing the present state does not write it
    // back to the store.
    switch_->setChecked(entry.isActive());
    statusRow->addWidget(switch_);
    adminColumn->addLayout(statusRow);
    column->addWidget(adminBox);
    // The delete button exists only for an inactive company, so deleteButton() must be tested
    // before use. An active company has to be switched off first.
    if (!entry.isActive()) {
        delete_ = new QPushButton(QStringLiteral("HESABI KALICI SİL"), frame);
        setStyleRole(delete_, StyleRole::AccentButton);
        setTone(delete_, Tone::Error);
        column->addWidget(delete_);
    }
    if (!entry.staff.isEmpty()) {
        QFrame* staffBox = card(frame);
        auto* staffColumn = new QVBoxLayout(staffBox);
        auto* staffHead = new QHBoxLayout;
        staffHead->addWidget(glyphLabel(Glyph::People, StatusColors::info(), 18, staffBox));
        staffHead->addWidget(
            plainLabel(QStringLiteral("Personeller (%1)").arg(entry.staff.size()), 13, true, staffBox));
        staffHead->addStretch(1);
        staffColumn->addLayout(staffHead);
        for (const MemberMap& m : entry.staff) {
            auto* row = new StaffRow(m, staffBox);
            // Kept so that the panel can connect each row's promotion signal.
            staffRows_ << row;
            staffColumn->addWidget(row);
        }
        column->addWidget(staffBox);
    }
}

void CompanyRow::mousePressEvent(QMouseEvent* event)
{
    // The position is in this widget's own coordinates, so the strip at the top acts as the
    // closing area: a press at 59 closes the card, one at 60 does not.
    if (event->position().y() < 60) emit closeRequested();
    // Still valid after the signal: closing the card releases this widget with deleteLater, so it
    // lives until control returns to the event loop.
    QWidget::mousePressEvent(event);
}

// ---- registrations ---------------------------------------------------------

RegistrationCard::RegistrationCard(const MemberMap& registration, QWidget* parent)
    : QWidget(parent),
      uid_(registration.value(QStringLiteral("uid")).toString())
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 4, 4);
    row->addWidget(glyphLabel(Glyph::PersonAdd, StatusColors::warning(), 28, this));
    auto* text = new QVBoxLayout;
    const QString email = emailOf(registration);
    auto* title = new ElidedLabel(email, 1, this);
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    text->addWidget(title);
    // A registration without a readable creation time has no date line at all, unlike the dash on
    // a company card.
    if (const auto created = member_fields::created(registration))
        text->addWidget(plainLabel(QStringLiteral("Kayıt: ") + dayText(created), StyleRole::SmallHint, this));
    row->addLayout(text, 1);
    approve_ = new QPushButton(QStringLiteral("Yükselt"), this);
    setStyleRole(approve_, StyleRole::AccentButton);
    setTone(approve_, Tone::Success);
    reject_ = new QPushButton(QStringLiteral("Sil"), this);
    reject_->setProperty("variant", QStringLiteral("outlined"));
    setTone(reject_, Tone::Error);
    row->addWidget(approve_);
    row->addWidget(reject_);
}

// The cards are built from the list at hand and remembered, so the panel can connect their
// buttons. A new snapshot replaces the whole section.
RegistrationsSection::RegistrationsSection(const QList<MemberMap>& registrations, QWidget* parent) : QWidget(parent)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QFrame* frame = card(this, StatusColors::warning());
    outer->addWidget(frame);
    auto* column = new QVBoxLayout(frame);
    auto* head = new QHBoxLayout;
    head->addWidget(glyphLabel(Glyph::Notifications, StatusColors::warning(), 20, frame));
    head->addWidget(
        plainLabel(QStringLiteral("Onay Bekleyen Kayıtlar (%1)").arg(registrations.size()), 15, true, frame), 1);
    column->addLayout(head);
    for (const MemberMap& r : registrations) {
        auto* c = new RegistrationCard(r, frame);
        cards_ << c;
        column->addWidget(c);
    }
}

// ---- the panel -------------------------------------------------------------

SuperAdminPanel::SuperAdminPanel(QWidget* parent) : QWidget(parent)
{
    // Builds everything once, with the content hidden behind a spinner, and subscribes last, so
    // that a snapshot finds all the widgets its handler touches.
    setObjectName(QStringLiteral("SuperAdminPanel"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 12, 16, 0);
    waiting_ = new ProgressSpinner(AppTheme::current().scheme.primary, 36, this);
    outer->addWidget(waiting_, 1, Qt::AlignCenter);
    content_ = new QWidget(this);
    content_->hide();
    outer->addWidget(content_, 1);
    column_ = new QVBoxLayout(content_);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(10);

    QFrame* header = card(content_);
    auto* headerRow = new QHBoxLayout(header);
    auto* headerText = new QVBoxLayout;
    headerText->addWidget(plainLabel(QStringLiteral("YÖNETİM MERKEZİ"), StyleRole::PageTitle, header));
    headerCount_ = plainLabel(QString(), StyleRole::Muted, header);
    headerText->addWidget(headerCount_);
    headerRow->addLayout(headerText, 1);
    csvButton_ =
        new QPushButton(glyphIcon(Glyph::Download, StatusColors::info(), 18), QStringLiteral("CSV İndir"), header);
    csvButton_->setProperty("variant", QStringLiteral("outlined"));
    headerRow->addWidget(csvButton_);
    column_->addWidget(header);

    sortButton_ = new QToolButton(content_);
    sortButton_->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(sortButton_);
    auto* group = new QActionGroup(menu);
    for (const auto& [value, text] : {std::pair{company_sort::kDate, QStringLiteral("Kayıt Tarihi")},
                                      std::pair{company_sort::kName, QStringLiteral("Şirket Adı")},
                                      std::pair{company_sort::kEmail, QStringLiteral("E-Posta")}}) {
        QAction* a = menu->addAction(text);
        a->setCheckable(true);
        a->setData(value);
        group->addAction(a);
        // Clicking the field already checked still emits triggered, which lets chooseSort reverse
        // the direction. The structured binding is copied into v because C++17 lambdas cannot
        // capture it directly.
        connect(a, &QAction::triggered, this, [this, v = value] { chooseSort(v); });
    }
    sortButton_->setMenu(menu);
    // The text is lowered once here and kept, so later snapshots are filtered by the same search.
    // Only the list is rebuilt; header and registrations do not depend on the search.
    search_ = new SearchField(
        QStringLiteral("Şirket, Email, Personel Ara..."),
        [this](const QString& text) {
            searchText_ = searchLowered(text);
            rebuildList();
        },
        sortButton_, content_);
    column_->addWidget(search_);

    auto* title = plainLabel(QStringLiteral("KAYITLI MÜŞTERİLER"), 15, true, content_);
    title->setObjectName(QStringLiteral("companiesTitle"));
    column_->addWidget(title);
    list_ = new QListView(content_);
    list_->setFrameShape(QFrame::NoFrame);
    // An opened row can be taller than the viewport, and scrolling by whole items would make its
    // lower part hard to reach.
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    // Heights differ between opened, closed and last rows, so the view must ask the delegate about
    // each one.
    list_->setUniformItemSizes(false);
    model_ = new CompanyListModel(list_);
    delegate_ = new CompanyCardDelegate(list_);
    // Tells the delegate which row is covered by a widget, and how high it is; 0 means a painted
    // card. The row is looked up by id each time because sorting and filtering move it.
    delegate_->openedHeight = [this](int row) {
        if (!opened_ || row != model_->rowOf(openedId_)) return 0;
        return opened_->sizeHint().height();
    };
    list_->setModel(model_);
    list_->setItemDelegate(delegate_);
    column_->addWidget(list_, 1);
    empty_ = plainLabel(QStringLiteral("Eşleşen şirket bulunamadı."), StyleRole::Hint, content_);
    empty_->setAlignment(Qt::AlignCenter);
    column_->addWidget(empty_, 1);

    // A child of the panel and outside every layout, so it can float above the list;
    // placeFloatingButton sets its geometry.
    createButton_ = new QPushButton(glyphIcon(Glyph::AddCircle, ThemeColor::onColor(), 20),
                                    QStringLiteral("YENİ ŞİRKET KUR"), this);
    setStyleRole(createButton_, StyleRole::AccentButton);
    setTone(createButton_, Tone::Brand);
    createButton_->hide();
    // The flag is shared by all panels, so one built during a creation must start disabled; the
    // connection below follows later changes.
    createButton_->setEnabled(!CompanyCreation::instance().running());
    connect(&CompanyCreation::instance(), &CompanyCreation::runningChanged, createButton_,
            [this](bool running) { createButton_->setEnabled(!running); });

    connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) {
        const QString id = index.data(Qt::UserRole).toString();
        // Clicking the opened company passes an empty id, which closes it; any other id moves the
        // opened row there.
        openCompany(id == openedId_ ? QString() : id);
    });
    // Exports groups_, the whole last snapshot, so the search and sort in force have no effect on
    // it.
    connect(csvButton_, &QPushButton::clicked, this, [this] { exportCompaniesCsv(this, groups_); });
    connect(createButton_, &QPushButton::clicked, this, [this] { openCreateCompanyDialog(this); });
    listen();
}

SuperAdminPanel::~SuperAdminPanel() = default;

// Hands the listener a function that makes the subscription and reports each result back to it. An
// error leaves groups_ untouched: the panel goes on showing the last snapshot, or the spinner if
// none has come.
void SuperAdminPanel::listen()
{
    listener_.start([this] {
        return CloudDatabase::instance()
            .collection(collections::kUsers)
            .snapshots(
                [this](const QuerySnapshot& s) {
                    listener_.succeeded();
                    onSnapshot(s);
                },
                [this](const CloudException&) { listener_.failed(); });
    });
}

// Regroups the whole collection on each snapshot, so no partial update has to be merged.
void SuperAdminPanel::onSnapshot(const QuerySnapshot& snapshot)
{
    groups_ = groupUsersByCompany(snapshot.docs);
    // Only the first snapshot swaps the spinner for the content; the button was hidden until now
    // and is placed as it appears.
    if (!loaded_) {
        loaded_ = true;
        waiting_->hide();
        content_->show();
        createButton_->show();
        placeFloatingButton();
    }
    rebuild();
}

// A new field starts with ascending_ false, and choosing it again flips the direction. From date
// to name gives name descending, and a second click on name gives it ascending.
void SuperAdminPanel::chooseSort(const QString& field)
{
    if (field == sortField_) {
        ascending_ = !ascending_;
    } else {
        sortField_ = field;
        ascending_ = false;
    }
    rebuildList();
}

// Remakes the parts that depend on data alone, then the list. Call it when groups_ changes; for a
// new search or sort, rebuildList() is enough.
void SuperAdminPanel::rebuild()
{
    headerCount_->setText(QStringLiteral("Aktif Şirket: %1  •  Onay Bekleyen: %2")
                              .arg(groups_.companyKeys.size())
                              .arg(groups_.registrations.size()));
    // Deferred deletion, so a button of the old section whose click is still being handled is not
    // destroyed under its handler.
    if (registrations_) registrations_->deleteLater();
    registrations_ = nullptr;
    if (!groups_.registrations.isEmpty()) {
        registrations_ = new RegistrationsSection(groups_.registrations, content_);
        // Position 2 puts the section after the header and the search field and above the list's
        // title.
        column_->insertWidget(2, registrations_);
        QPointer<SuperAdminPanel> self(this);
        for (RegistrationCard* c : registrations_->cards()) {
            const QString uid = c->uid();
            // The card exposes only its uid, so the e-mail is looked up here and copied for the
            // dialogs and log; no match gives an empty text.
            const QString email = [&] {
                for (const MemberMap& m : groups_.registrations)
                    if (m.value(QStringLiteral("uid")).toString() == uid) return emailOf(m);
                return QString();
            }();
            connect(c->approveButton(), &QPushButton::clicked, this,
                    [self, uid, email] { approveRegistration(self.data(), uid, email); });
            connect(c->rejectButton(), &QPushButton::clicked, this,
                    [self, uid, email] { rejectRegistration(self.data(), uid, email); });
        }
    }
    rebuildList();
}

// Refills the model from groups_ with the current search and sort. It is the one place that sets
// entries, so the reset is always followed by placing the opened row and restoring the scroll
// position.
void SuperAdminPanel::rebuildList()
{
    // Read before the reset, which would otherwise send a scrolled list back to the top at every
    // snapshot.
    const int scroll = list_->verticalScrollBar()->value();
    model_->setEntries(buildCompanyList(groups_, searchText_, sortField_, ascending_));
    sortButton_->setIcon(glyphIcon(ascending_ ? Glyph::Upload : Glyph::Download, StatusColors::info(), 20));
    // setChecked emits toggled but not triggered, so marking the current field does not call
    // chooseSort again.
    for (QAction* a : sortButton_->menu()->actions()) a->setChecked(a->data().toString() == sortField_);
    const bool none = model_->rowCount() == 0;
    list_->setVisible(!none);
    empty_->setVisible(none);
    placeOpenedRow();
    list_->verticalScrollBar()->setValue(scroll);
}

// An empty id means that no company is opened. Only the id is stored, so the choice survives
// snapshots and sorting.
void SuperAdminPanel::openCompany(const QString& companyId)
{
    openedId_ = companyId;
    placeOpenedRow();
}

// Removes the present row widget and builds a new one for openedId_ from the current entries, so
// it also serves to refresh the card. If a search hides the company, no widget is made but the id
// stays, and the card is back once the search lets it through.
void SuperAdminPanel::placeOpenedRow()
{
    // The view owns an index widget: it is taken back through the view, or
    // the view would lay out a widget that is gone.
    if (opened_) {
        // After a model reset the stored index is invalid and the view can no longer be asked
        // through it; the widget, if it still exists, is then released directly.
        if (openedIndex_.isValid())
            list_->setIndexWidget(openedIndex_, nullptr);
        else
            opened_->deleteLater();
    }
    opened_ = nullptr;
    openedIndex_ = QPersistentModelIndex();
    const int row = openedId_.isEmpty() ? -1 : model_->rowOf(openedId_);
    if (row >= 0) {
        // Copied, because the handlers below keep it while a later snapshot may replace the
        // model's entries.
        const CompanyEntry entry = model_->entries().at(row);
        auto* widget = new CompanyRow(entry, list_->viewport());
        opened_ = widget;
        QPointer<SuperAdminPanel> self(this);
        connect(widget, &CompanyRow::closeRequested, this, [this] { openCompany(QString()); });
        // Connected after the constructor has set the switch, so only a later change reaches the
        // store.
        connect(widget->statusSwitch(), &SwitchButton::toggled, this,
                [self, entry](bool on) { setCompanyActive(self.data(), entry, on); });
        if (widget->deleteButton())
            connect(widget->deleteButton(), &QPushButton::clicked, this,
                    [self, entry] { deleteCompany(self.data(), entry); });
        for (StaffRow* s : widget->staffRows())
            connect(s, &StaffRow::promoteRequested, this,
                    [self](const QString& uid, const QString& email) { promoteToAdmin(self.data(), uid, email); });
        // A persistent index is kept because it turns invalid on a reset, which is what the
        // removal above tests for.
        openedIndex_ = QPersistentModelIndex(model_->index(row));
        list_->setIndexWidget(openedIndex_, widget);
    }
    // The opened row's height changed: lay the list out again.
    model_->layoutChanged();
}

// Keeps the button 20 from the right and bottom edges and at least 48 high. In a panel of 900 by
// 600, a hint of 180 by 36 grows to 180 by 48 and lands at 700, 532.
void SuperAdminPanel::placeFloatingButton()
{
    createButton_->adjustSize();
    const QSize s = createButton_->sizeHint().expandedTo(QSize(0, 48));
    createButton_->setGeometry(width() - s.width() - 20, height() - s.height() - 20, s.width(), s.height());
    // The content is a sibling covering the same area, so the button has to be lifted above it.
    createButton_->raise();
}

// No layout manages the button, so each change of size has to move it by hand.
void SuperAdminPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeFloatingButton();
}

void SuperAdminPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    placeFloatingButton();
}
