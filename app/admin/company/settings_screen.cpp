/*
 * Builds the settings list, its two small dialogs and the wiring to the inventory controller. A
 * source function delivers a SettingsInputs snapshot, values plus callbacks; refresh() pulls a new
 * one and writes it into the widgets without setting off their callbacks. A user's change goes the
 * other way, through a callback that updates and saves the controller's settings, and the
 * controller's changed signal runs refresh() again. buildRows() creates the widgets but leaves
 * their values open, so a refresh must follow it; after a language change refresh() rebuilds the
 * whole list before filling it.
 */
#include "settings_screen.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "about_dialog.h"
#include "core/async.h"
#include "core/status_colors.h"
#include "core/translations.h"
#include "session/inventory_controller.h"
#include "session/offline_queue.h"
#include "session/scan_settings.h"
#include "session/session_model.h"
#include "session/user_record.h"
#include "settings_actions.h"
#include "theme_mode_chooser.h"
#include "widgets/app_theme.h"
#include "widgets/glyphs.h"
#include "widgets/message_bar.h"
#include "widgets/navigator.h"
#include "widgets/plain_label.h"
#include "widgets/switch_button.h"

namespace {

// (4000 - 600) / 200 = 17, so the slider runs from 0 to 17 and offers 18 intervals, both ends
// included.
constexpr int kSliderSteps = (kMaxScanDebounceMs - kMinScanDebounceMs) / kScanDebounceStepMs;
constexpr int kHintMessageMs = 4000;

// A row of the list: a leading mark, the title with an optional subtitle
// under it, and an optional trailing widget. A tap runs its action.
class SettingsTile : public QFrame {
public:
    // The text column alone has a stretch, so it takes the spare width and pushes trailing widgets
    // to the right edge. The mark stays hidden, and takes no room, until a lead is set.
    SettingsTile(const QString& title, QWidget* parent) : QFrame(parent)
    {
        setObjectName(QStringLiteral("SettingsTile"));
        row_ = new QHBoxLayout(this);
        row_->setContentsMargins(16, 8, 16, 8);
        row_->setSpacing(16);
        lead_ = new QLabel(this);
        lead_->setFixedSize(24, 24);
        lead_->hide();
        row_->addWidget(lead_, 0, Qt::AlignVCenter);
        column_ = new QVBoxLayout;
        column_->setSpacing(2);
        title_ = plainLabel(title, this);
        title_->setWordWrap(true);
        column_->addWidget(title_);
        row_->addLayout(column_, 1);
        setMinimumHeight(56);
    }
    void setLead(Glyph glyph, const QColor& color)
    {
        lead_->setPixmap(glyphPixmap(glyph, color, 24, devicePixelRatioF()));
        lead_->show();
    }
    void setLeadIcon(const QIcon& icon)
    {
        lead_->setPixmap(icon.pixmap(24, 24));
        lead_->show();
    }
    // Hands the label back so that refresh() can fill it later; the company, language and report
    // time rows start with an empty one.
    QLabel* addSubtitle(const QString& text)
    {
        auto* label = plainLabel(text, StyleRole::Muted, this);
        label->setWordWrap(true);
        column_->addWidget(label);
        return label;
    }
    void addBelow(QWidget* widget) { column_->addWidget(widget); }
    void addTrailing(QWidget* widget) { row_->addWidget(widget, 0, Qt::AlignVCenter); }
    void addChevron()
    {
        auto* chevron = plainLabel(QStringLiteral("›"), 21, false, this);
        setStyleRole(chevron, StyleRole::Hint);
        addTrailing(chevron);
    }
    QLabel* title() const { return title_; }
    // Holds one action; a second call replaces the first. The hand cursor appears only on tiles
    // that answer a tap.
    void onTap(std::function<void()> action)
    {
        action_ = std::move(action);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // A release counts only inside the tile, so a press can be called off by dragging away
        // before letting go.
        if (action_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            // The action may replace the whole list, as a language change does through refresh(),
            // and that destroys this tile together with action_. The local copy keeps the running
            // function alive, and the return right after it touches no member.
            const auto action = action_;
            action();
            return;
        }
        QFrame::mouseReleaseEvent(event);
    }

private:
    QHBoxLayout* row_;
    QVBoxLayout* column_;
    QLabel* lead_;
    QLabel* title_;
    std::function<void()> action_;
};

// A count in bold white on a red pill.
class PillBadge : public QLabel {
public:
    using QLabel::QLabel;
    // Adds 8 px on each side and 3 px above and below the text, but never goes under 28 px wide: a
    // 9 px digit would give 25 and gets 28, while 20 px of text gives 36.
    QSize sizeHint() const override
    {
        const QSize text = QLabel::sizeHint();
        return {std::max(text.width() + 16, 28), text.height() + 6};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(StatusColors::error());
        // Half a pixel is taken off each side so that the smoothed edge stays within the widget. A
        // radius of half the height then makes both ends full half circles.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        QFont f = font();
        f.setBold(true);
        p.setFont(f);
        p.setPen(ThemeColor::onColor());
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setObjectName(QStringLiteral("SettingsDivider"));
    return line;
}

QString otherLanguage()
{
    // The language row is a toggle between two codes: "tr" leads to "en", and whatever else is
    // current leads to "tr".
    return currentLanguage() == QStringLiteral("tr") ? QStringLiteral("en") : QStringLiteral("tr");
}

} // namespace

// ---- company name --------------------------------------------------------------

CompanyNameDialog::CompanyNameDialog(const QString& startName, std::function<void(const QString&)> onChanged,
                                     QWidget* parent)
    : AppDialog(parent),
      start_(startName),
      onChanged_(std::move(onChanged)),
      field_(new QLineEdit(this)),
      save_(new QPushButton(translate(QStringLiteral("save_btn")), this)),
      cancel_(new QPushButton(translate(QStringLiteral("cancel_btn")), this))
{
    setObjectName(QStringLiteral("CompanyNameDialog"));
    setWindowTitle(translate(QStringLiteral("settings_company_edit")));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(16);
    column->addWidget(plainLabel(translate(QStringLiteral("settings_company_edit")), StyleRole::DialogTitle, this));
    // The limit also applies to text set from code, so a stored name longer than 15 characters
    // appears cut in the field.
    field_->setMaxLength(kCompanyNameMaxLength);
    field_->setText(startName);
    field_->setPlaceholderText(translate(QStringLiteral("settings_company_hint")));
    column->addWidget(field_);
    addDialogAnswers(column, {cancel_, save_});
    setMinimumWidth(320);
    // Enter and the save button share submitCompanyName(), so both pass the same check; cancel
    // closes without calling onChanged_.
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, &CompanyNameDialog::submitCompanyName);
    connect(field_, &QLineEdit::returnPressed, this, &CompanyNameDialog::submitCompanyName);
}

void CompanyNameDialog::submitCompanyName()
{
    // Trimming comes before both tests: a name of spaces counts as empty and keeps the dialog open
    // with a hint, and " Acme " typed over "Acme" counts as unchanged.
    const QString text = field_->text().trimmed();
    if (text.isEmpty()) {
        showMessage(this, translate(QStringLiteral("settings_company_hint")), StatusColors::warning(), kHintMessageMs);
        return;
    }
    // An unchanged name closes the dialog without a write. Otherwise the dialog closes at once and
    // does not wait for the store, whose outcome is reported on the settings screen.
    if (text != start_ && onChanged_) onChanged_(text);
    accept();
}

// ---- report time -----------------------------------------------------------------

ReportTimeDialog::ReportTimeDialog(const QTime& start, QWidget* parent)
    : AppDialog(parent),
      edit_(new QTimeEdit(start, this)),
      save_(new QPushButton(QStringLiteral("OK"), this))
{
    // Stores nothing itself: the opener listens for accepted and reads the time from the edit
    // field.
    setObjectName(QStringLiteral("ReportTimeDialog"));
    setWindowTitle(translate(QStringLiteral("report_time")));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(16);
    column->addWidget(plainLabel(translate(QStringLiteral("report_time")), StyleRole::DialogTitle, this));
    edit_->setDisplayFormat(QStringLiteral("HH:mm"));
    QFont big = edit_->font();
    big.setPointSize(20);
    edit_->setFont(big);
    column->addWidget(edit_);
    auto* cancel = new QPushButton(translate(QStringLiteral("cancel_btn")), this);
    addDialogAnswers(column, {cancel, save_});
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, &QDialog::accept);
}

// ---- the screen --------------------------------------------------------------------

SettingsScreen::SettingsScreen(InputSource inputs, SessionModel* session, SettingsLinks links, QWidget* parent)
    : QWidget(parent),
      source_(std::move(inputs)),
      inputs_(source_ ? source_() : SettingsInputs{}),
      session_(session),
      links_(std::move(links))
{
    setObjectName(QStringLiteral("SettingsScreen"));
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    page->addWidget(scroll_);
    // Must come after inputs_ and links_ are set, because they decide which optional rows exist,
    // and after scroll_ is made, because the finished list is put into it.
    buildRows();
    if (session_) connect(session_, &SessionModel::changed, this, &SettingsScreen::refresh);
    // Fills in the values and visibility that buildRows() leaves open, so the screen is right
    // before the first change signal arrives.
    refresh();
}

bool SettingsScreen::isAdministrator() const
{
    // A missing session or a profile not yet there counts as not an administrator, so the
    // restricted rows stay hidden until the role is known.
    return session_ && session_->profile() && roles::isExactAdmin(session_->profile()->role);
}

// For rows placed directly in the list. Rows nested in the data block go into that block's own
// layout and are entered in rows_ by hand.
QWidget* SettingsScreen::addRow(const QString& name, QWidget* row)
{
    list_->layout()->addWidget(row);
    rows_.insert(name, row);
    return row;
}

// Gives null for a name that was not built, such as an optional row whose link is unset.
QWidget* SettingsScreen::row(const QString& name) const { return rows_.value(name); }

bool SettingsScreen::rowShown(const QString& name) const
{
    QWidget* r = rows_.value(name);
    // Asks about visibility relative to the list, so the answer holds even while the screen itself
    // is not on display. A row inside a hidden block counts as hidden: "report_time" is not shown
    // when "data" is hidden.
    return r && r->isVisibleTo(list_);
}

// Makes a complete new list and points the member widgets at it; the list on display is replaced
// only at the end. The tap handlers read inputs_ and links_ when they run, so they use the latest
// snapshot and not the one present at build time.
void SettingsScreen::buildRows()
{
    // The old entries point at widgets that die with the old list, and an optional row not built
    // this time must not leave its pointer behind.
    rows_.clear();
    // refresh() compares this with the current language to decide whether the texts must be built
    // anew.
    builtLanguage_ = currentLanguage();
    list_ = new QWidget;
    auto* column = new QVBoxLayout(list_);
    column->setContentsMargins(0, 8, 0, 16);
    column->setSpacing(0);
    const QColor mark = AppTheme::current().scheme.primary;

    auto* company = new SettingsTile(translate(QStringLiteral("settings_company")), list_);
    company->setLead(Glyph::Building, mark);
    companySubtitle_ = company->addSubtitle(QString());
    company->addChevron();
    company->onTap([this] { openCompanyNameDialog(); });
    addRow(QStringLiteral("company"), company);

    // Builds a switch row, stores the button in the given member and ties it to one callback of
    // SettingsInputs. The callback is passed as a pointer to member and not as a function, because
    // refresh() replaces inputs_ as a whole.
    auto addSwitch = [&](const QString& name, const char* key, Glyph glyph, SwitchButton*& out,
                         std::function<void(bool)> SettingsInputs::*callback) {
        auto* tile = new SettingsTile(translate(QString::fromLatin1(key)), list_);
        tile->setLead(glyph, mark);
        out = new SwitchButton(tile);
        out->setObjectName(name + QStringLiteral("Switch"));
        tile->addTrailing(out);
        SwitchButton* button = out;
        connect(out, &SwitchButton::toggled, this, [this, callback](bool on) {
            // Looked up at each toggle, so it is the callback of the latest snapshot; an empty one
            // is skipped.
            if (const auto& f = inputs_.*callback) f(on);
        });
        // A tap on the tile toggles the button and so takes the same path as a click on the switch
        // itself. The captured pointer is this tile's own button, while the member may later point
        // to a rebuilt one.
        tile->onTap([button] { button->toggle(); });
        addRow(name, tile);
        return tile;
    };
    addSwitch(QStringLiteral("sound"), "settings_sound", Glyph::Notifications, sound_, &SettingsInputs::onSoundChanged);
    addSwitch(QStringLiteral("dup"), "settings_dup", Glyph::Copy, dup_, &SettingsInputs::onDuplicateBlockChanged);
    SettingsTile* qr = addSwitch(QStringLiteral("qr"), "settings_qr_support", Glyph::BarcodeScanner, qr_,
                                 &SettingsInputs::onQrSupportChanged);
    qr->addSubtitle(translate(QStringLiteral("settings_qr_support_desc")));

    // The scan interval: a slider over the steps, its value shown while dragged.
    auto* speed = new SettingsTile(translate(QStringLiteral("settings_scan_speed")), list_);
    speed->setLead(Glyph::Barcode, mark);
    auto* sliderRow = new QWidget(speed);
    auto* sliderLayout = new QHBoxLayout(sliderRow);
    sliderLayout->setContentsMargins(0, 0, 0, 0);
    auto* fast = plainLabel(translate(QStringLiteral("scan_speed_fast")), sliderRow);
    setTone(fast, Tone::Success);
    auto* slow = plainLabel(translate(QStringLiteral("scan_speed_slow")), sliderRow);
    setTone(slow, Tone::Warning);
    slider_ = new QSlider(Qt::Horizontal, sliderRow);
    slider_->setObjectName(QStringLiteral("ScanSpeedSlider"));
    // The slider counts steps, not milliseconds, so it cannot rest between two intervals.
    // setScanDebounce() turns a step into milliseconds and refresh() does the reverse.
    slider_->setRange(0, kSliderSteps);
    slider_->setSingleStep(1);
    slider_->setPageStep(1);
    slider_->setTickPosition(QSlider::TicksBelow);
    slider_->setTickInterval(1);
    sliderValue_ = plainLabel(QString(), 13, true, sliderRow);
    sliderValue_->setObjectName(QStringLiteral("ScanSpeedValue"));
    // Room for the longest value, so that going from "800ms" to "1000ms" does not shift the slider
    // beside it.
    sliderValue_->setMinimumWidth(sliderValue_->fontMetrics().horizontalAdvance(QStringLiteral("4000ms")) + 4);
    sliderValue_->setAlignment(Qt::AlignCenter);
    sliderLayout->addWidget(fast);
    sliderLayout->addWidget(slider_, 1);
    sliderLayout->addWidget(slow);
    sliderLayout->addWidget(sliderValue_);
    sliderValue_->setVisible(false);
    speed->addBelow(sliderRow);
    // Fires for each new step during a drag, not only on release, and also for changes by
    // keyboard.
    connect(slider_, &QSlider::valueChanged, this, &SettingsScreen::setScanDebounce);
    // The value shows only between press and release, so a change by keyboard leaves it hidden.
    connect(slider_, &QSlider::sliderPressed, sliderValue_, &QWidget::show);
    connect(slider_, &QSlider::sliderReleased, sliderValue_, &QWidget::hide);
    addRow(QStringLiteral("speed"), speed);

    auto* language = new SettingsTile(translate(QStringLiteral("lang_select")), list_);
    language->setLead(Glyph::Language, mark);
    languageSubtitle_ = language->addSubtitle(QString());
    language->onTap([this] {
        // Only asks for the change. The texts are renewed when a later refresh() finds that the
        // current language differs from builtLanguage_.
        if (inputs_.onLanguageChanged) inputs_.onLanguageChanged(otherLanguage());
    });
    addRow(QStringLiteral("language"), language);

    theme_ = new ThemeModeChooser(session_, ThemeModeChooser::Texts::Translated, list_);
    addRow(QStringLiteral("theme"), theme_);

    // Scans that failed offline, while there are any.
    auto* failed = new QWidget(list_);
    // The divider and the tile share one wrapper, so hiding the row hides its line too; the data,
    // help and logout blocks are built the same way.
    auto* failedColumn = new QVBoxLayout(failed);
    failedColumn->setContentsMargins(0, 0, 0, 0);
    failedColumn->setSpacing(0);
    failedColumn->addWidget(divider(failed));
    auto* failedTile = new SettingsTile(translate(QStringLiteral("failed_transactions_title")), failed);
    failedTile->setLead(Glyph::Warning, StatusColors::warning());
    failedTile->addSubtitle(translate(QStringLiteral("failed_transactions_subtitle")));
    failedBadge_ = new PillBadge(failedTile);
    failedBadge_->setObjectName(QStringLiteral("FailedBadge"));
    failedBadge_->setAlignment(Qt::AlignCenter);
    failedTile->addTrailing(failedBadge_);
    failedTile->onTap([this] { openFailedTransactions(); });
    failedColumn->addWidget(failedTile);
    addRow(QStringLiteral("failed"), failed);

    // Without the link the row is not built at all, which is why refresh() tests this one for
    // null. Whether a built row shows depends on the role and is decided there.
    if (links_.openChangePassword) {
        auto* password = new SettingsTile(translate(QStringLiteral("change_password")), list_);
        password->setLead(Glyph::Lock, mark);
        password->onTap([this] { links_.openChangePassword(this); });
        addRow(QStringLiteral("password"), password);
    }

    // Data management (administrators).
    auto* data = new QWidget(list_);
    // The block is built for every role and refresh() shows it only to administrators, so a change
    // of role needs no rebuild.
    auto* dataColumn = new QVBoxLayout(data);
    dataColumn->setContentsMargins(0, 0, 0, 0);
    dataColumn->setSpacing(0);
    dataColumn->addWidget(divider(data));
    auto* header = plainLabel(translate(QStringLiteral("data_management")), StyleRole::Hint, data);
    QFont small = header->font();
    small.setBold(true);
    small.setPointSizeF(small.pointSizeF() * 0.9);
    header->setFont(small);
    header->setContentsMargins(16, 12, 16, 4);
    dataColumn->addWidget(header);
    auto* report = new SettingsTile(translate(QStringLiteral("daily_report")), data);
    report->setLead(Glyph::BarChart, mark);
    report->addSubtitle(translate(QStringLiteral("daily_report_desc")));
    report_ = new SwitchButton(report);
    report_->setObjectName(QStringLiteral("reportSwitch"));
    report->addTrailing(report_);
    connect(report_, &SwitchButton::toggled, this, [this](bool on) {
        if (inputs_.onDailyReportChanged) inputs_.onDailyReportChanged(on);
    });
    report->onTap([this] { report_->toggle(); });
    dataColumn->addWidget(report);
    // Entered by hand because the tile belongs to the block's layout; addRow() would move it to
    // the outer list, out of reach of the block's visibility.
    rows_.insert(QStringLiteral("report"), report);
    auto* reportTime = new SettingsTile(translate(QStringLiteral("report_time")), data);
    reportTime->setLead(Glyph::Notifications, mark);
    reportTimeSubtitle_ = reportTime->addSubtitle(QString());
    reportTime->addChevron();
    reportTime->onTap([this] { pickDailyReportTime(); });
    dataColumn->addWidget(reportTime);
    rows_.insert(QStringLiteral("report_time"), reportTime);

    // The line separates the report rows from the tools, so it is left out when no tool would
    // follow it.
    const bool anyDataTool = links_.openBackup || links_.runStockSync || links_.confirmRebuildSummaries
                             || links_.openBulkDelete || links_.openAccountDeletion;
    if (anyDataTool) dataColumn->addWidget(divider(data));
    // Adds a tool tile to the data block. With danger set, the mark and the title turn red; the
    // subtitle keeps its usual look.
    auto addTool = [&](const QString& name, const char* titleKey, const char* subtitleKey, Glyph glyph,
                       std::function<void()> action, bool danger = false) {
        auto* tile = new SettingsTile(translate(QString::fromLatin1(titleKey)), data);
        tile->setLead(glyph, danger ? StatusColors::error() : mark);
        if (danger) setTone(tile->title(), Tone::Error);
        tile->addSubtitle(translate(QString::fromLatin1(subtitleKey)));
        tile->onTap(std::move(action));
        dataColumn->addWidget(tile);
        rows_.insert(name, tile);
    };
    // Each tool appears only if its link is set. The handlers can then call the link without a
    // test, since links_ is filled once in the constructor and not replaced by refresh().
    if (links_.openBackup)
        addTool(QStringLiteral("backup"), "backup_title", "backup_subtitle", Glyph::CloudUpload,
                [this] { links_.openBackup(this); });
    if (links_.runStockSync)
        addTool(QStringLiteral("sync"), "settings_sync_stocks", "settings_sync_desc", Glyph::Inventory,
                [this] { links_.runStockSync(this); });
    if (links_.confirmRebuildSummaries)
        addTool(QStringLiteral("rebuild"), "settings_rebuild_summaries", "settings_rebuild_summaries_desc",
                Glyph::BarChart, [this] { links_.confirmRebuildSummaries(this); });
    if (links_.openBulkDelete) {
        // The labels are Turkish words in both languages.
        addTool(QStringLiteral("delete_definitions"), "delete_all_definitions", "delete_all_definitions_desc",
                Glyph::DeleteSweep,
                [this] { links_.openBulkDelete(this, QStringLiteral("urunler"), QStringLiteral("tanımlama")); });
        // Uses the same link as the row above; only the two strings tell the jobs apart.
        addTool(QStringLiteral("delete_transactions"), "delete_all_transactions", "delete_all_transactions_desc",
                Glyph::DeleteSweep,
                [this] { links_.openBulkDelete(this, QStringLiteral("islemler"), QStringLiteral("işlem")); });
    }
    if (links_.openAccountDeletion)
        addTool(
            QStringLiteral("account_delete"), "account_delete_title", "account_delete_warning", Glyph::Delete,
            [this] { links_.openAccountDeletion(this); }, true);
    addRow(QStringLiteral("data"), data);

    auto* help = new QWidget(list_);
    auto* helpColumn = new QVBoxLayout(help);
    helpColumn->setContentsMargins(0, 0, 0, 0);
    helpColumn->setSpacing(0);
    helpColumn->addWidget(divider(help));
    auto* helpTile = new SettingsTile(translate(QStringLiteral("menu_help")), help);
    helpTile->setLead(Glyph::Alert, mark);
    helpTile->onTap([this] { openHelp(); });
    helpColumn->addWidget(helpTile);
    addRow(QStringLiteral("help"), help);

    auto* about = new SettingsTile(translate(QStringLiteral("menu_about")), list_);
    about->setLead(Glyph::Package, mark);
    about->onTap([this] { showAboutDialog(this); });
    addRow(QStringLiteral("about"), about);

    // Decided by the inputs at build time: a logout callback that first appears in a later
    // snapshot adds no row until the list is built again.
    if (inputs_.onLogout) {
        auto* logout = new QWidget(list_);
        auto* logoutColumn = new QVBoxLayout(logout);
        logoutColumn->setContentsMargins(0, 0, 0, 0);
        logoutColumn->setSpacing(0);
        logoutColumn->addWidget(divider(logout));
        auto* logoutTile = new SettingsTile(translate(QStringLiteral("logout")), logout);
        logoutTile->setLead(Glyph::Close, StatusColors::error());
        setTone(logoutTile->title(), Tone::Error);
        logoutTile->onTap([this] {
            // Tested again because the snapshot may have changed since the row was built; once the
            // controller is gone the source gives empty callbacks.
            if (inputs_.onLogout) inputs_.onLogout();
        });
        logoutColumn->addWidget(logoutTile);
        addRow(QStringLiteral("logout"), logout);
    }
    column->addStretch(1);
    // The scroll area deletes its former widget here, and all old tiles with it. This has to come
    // last, when every member already points into the new list.
    scroll_->setWidget(list_); // the rows of another language go
}

// Brings the widgets in line with a new snapshot and may run at any time, as it reports nothing
// back as a user's change. The order matters: inputs first, since a rebuild reads them, then the
// rebuild, then the values, which have to land in the new widgets.
void SettingsScreen::refresh()
{
    if (source_) inputs_ = source_();
    // The texts follow the language at once; nothing is dragged while it changes.
    if (builtLanguage_ != currentLanguage()) buildRows();
    const bool admin = isAdministrator();
    companySubtitle_->setText(session_ ? session_->companyName() : QString());
    for (auto [button, on] : {std::pair{sound_, inputs_.soundOn}, std::pair{dup_, inputs_.blockDuplicates},
                              std::pair{qr_, inputs_.qrSupport}, std::pair{report_, inputs_.dailyReportOn}}) {
        // Without the blocker setChecked() would emit toggled, and the callback would save a value
        // that was only being displayed. The explicit update() asks for the repaint, whatever else
        // hangs on the blocked signal.
        const QSignalBlocker quiet(button);
        button->setChecked(on);
        button->update();
    }
    // A stored value off the steps shows as the nearest step; nothing is written.
    const int step = (nearestScanDebounceStep(inputs_.scanDebounceMs) - kMinScanDebounceMs) / kScanDebounceStepMs;
    // Blocked for the same reason: a stored 750 is shown as 800, step 1, and valueChanged would
    // otherwise write 800 back over it.
    if (slider_->value() != step) {
        const QSignalBlocker quiet(slider_);
        slider_->setValue(step);
    }
    // Taken from the slider and not from the stored value, so the label always agrees with the
    // handle.
    sliderValue_->setText(QString::number(kMinScanDebounceMs + slider_->value() * kScanDebounceStepMs)
                          + QStringLiteral("ms"));
    languageSubtitle_->setText(currentLanguage().toUpper());

    // No queue counts as no failures, which hides the row.
    const int failedCount = inputs_.offlineQueue ? inputs_.offlineQueue->failedCount() : 0;
    failedBadge_->setText(QString::number(failedCount));
    rows_.value(QStringLiteral("failed"))->setVisible(failedCount > 0);

    // The only row looked up here that may not exist; the others below are built every time and
    // are used without a test.
    if (QWidget* password = rows_.value(QStringLiteral("password"))) password->setVisible(admin);
    rows_.value(QStringLiteral("data"))->setVisible(admin);
    // Follows the report switch alone, since the row sits in the data block and vanishes with it
    // for other roles.
    rows_.value(QStringLiteral("report_time"))->setVisible(inputs_.dailyReportOn);
    reportTimeSubtitle_->setText(inputs_.dailyReportTime);
    emit rowsRefreshed();
}

// Turns a slider step into milliseconds, so step 3 is 600 + 3 * 200 = 1200. It sets the label
// itself and so does not depend on a refresh after the callback.
void SettingsScreen::setScanDebounce(int step)
{
    const int ms = kMinScanDebounceMs + step * kScanDebounceStepMs;
    sliderValue_->setText(QString::number(ms) + QStringLiteral("ms"));
    if (inputs_.onScanDebounceChanged) inputs_.onScanDebounceChanged(ms);
}

// Passes on the name and the callback as they are now; a refresh while the dialog is open does not
// reach it.
void SettingsScreen::openCompanyNameDialog()
{
    auto* dialog =
        new CompanyNameDialog(session_ ? session_->companyName() : QString(), inputs_.onCompanyNameChanged, this);
    // open() returns at once, so the dialog has to outlive this method and deletes itself after
    // closing.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void SettingsScreen::pickDailyReportTime()
{
    // The stored text is turned into a QTime to start from; on OK the way back is
    // dailyReportTimeText(), which gives 7:05 as "07:05".
    auto* dialog = new ReportTimeDialog(dailyReportTimeOf(inputs_.dailyReportTime), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<SettingsScreen> self(this);
    // Reading from the dialog is possible here although it deletes itself on close: that deletion
    // is deferred to the event loop and comes after this signal.
    connect(dialog, &QDialog::accepted, this, [self, dialog] {
        // The answer is dropped if the screen has gone or is no longer present by the time OK is
        // pressed.
        if (!self || !isScreenPresent(self)) return;
        if (self->inputs_.onDailyReportTimeChanged)
            self->inputs_.onDailyReportTimeChanged(dailyReportTimeText(dialog->timeEdit()->time()));
    });
    dialog->open();
}

// Does nothing without a navigator above the screen or without a link that makes the page.
void SettingsScreen::openFailedTransactions()
{
    Navigator* navigator = Navigator::of(this);
    if (!navigator || !links_.failedTransactionsPage) return;
    QWidget* page = links_.failedTransactionsPage();
    QPointer<SettingsScreen> self(this);
    // Once the page is gone the badge shows the new count, or the row goes.
    connect(page, &QObject::destroyed, this, [self] {
        if (self) self->refresh();
    });
    // Pushed only after the destroyed handler is connected, so the refresh cannot be missed
    // however soon the page goes.
    navigator->push(std::make_unique<SlideUpRoute>(page));
}

void SettingsScreen::openHelp()
{
    Navigator* navigator = Navigator::of(this);
    if (!navigator || !links_.helpPage) return;
    // The role is read when the page opens, so the page is made for the current user's rights at
    // that moment.
    navigator->push(std::make_unique<SlideUpRoute>(links_.helpPage(isAdministrator())));
}

// ---- the shell's page ------------------------------------------------------------

SettingsScreen* createSettingsScreen(InventoryController* controller, SessionModel* session, SettingsLinks links)
{
    // The callbacks can outlive the controller and the session, so they hold guarded pointers and
    // test them when they run.
    QPointer<InventoryController> c(controller);
    QPointer<SessionModel> model(session);
    // A copy for the callbacks, because links itself is moved into the screen below.
    const SettingsLinks shared = links;
    // The screen the callbacks speak to, known once it is made.
    auto page = std::make_shared<QPointer<SettingsScreen>>();
    // Saves the controller's settings, then the report's own, and only then restarts the report,
    // so the restart finds the new values stored. It uses c without a test: callers check it and
    // set the changed field first.
    auto storeReport = [c, shared, page] {
        c->saveScanSettings();
        if (shared.saveDailyReportSettings) shared.saveDailyReportSettings();
        if (shared.restartDailyReportForUser) shared.restartDailyReportForUser(page->data());
    };
    // Runs once inside the screen's constructor and again at each refresh. The holder in page is
    // still empty on that first run, which is harmless because only the callbacks look into it,
    // and they run after the screen is made.
    auto source = [c, model, shared, storeReport, page]() -> SettingsInputs {
        SettingsInputs in;
        // With the controller gone the snapshot holds defaults and empty callbacks, so the widgets
        // have nothing left to call.
        if (!c) return in;
        in.soundOn = c->soundOn;
        in.blockDuplicates = c->blockDuplicates;
        in.qrSupport = c->qrSupport;
        // The field is set before saving, and notify() comes last, so listeners find the new value
        // in place. The sample sound plays only when sound is switched on.
        in.onSoundChanged = [c, shared](bool on) {
            if (!c) return;
            c->soundOn = on;
            c->saveScanSettings();
            if (on && shared.playSuccessSample) shared.playSuccessSample();
            c->notify();
        };
        in.onDuplicateBlockChanged = [c](bool on) {
            if (!c) return;
            c->blockDuplicates = on;
            c->saveScanSettings();
            c->notify();
        };
        // Unlike the other switches this one changes no field here; the whole change is left to
        // the link.
        in.onQrSupportChanged = [shared](bool on) {
            if (shared.applyQrSupport) shared.applyQrSupport(on);
        };
        in.scanDebounceMs = c->debounceMs;
        in.onScanDebounceChanged = [c](int ms) {
            // An equal value ends here, without another save or notification.
            if (!c || c->debounceMs == ms) return;
            c->debounceMs = ms;
            c->saveScanSettings();
            c->notify();
        };
        in.dailyReportOn = c->dailyReportOn;
        // Sets the field before storeReport(), which saves what the controller holds at that
        // moment.
        in.onDailyReportChanged = [c, storeReport](bool on) {
            if (!c) return;
            c->dailyReportOn = on;
            storeReport();
            c->notify();
        };
        in.dailyReportTime = c->dailyReportTime;
        // Takes the text in the "HH:mm" form the screen makes, and stores it the same way as the
        // switch.
        in.onDailyReportTimeChanged = [c, storeReport](const QString& text) {
            if (!c) return;
            c->dailyReportTime = text;
            storeReport();
            c->notify();
        };
        in.onLogout = shared.logout;
        in.onLanguageChanged = shared.changeLanguage;
        // Starts the write and returns without waiting. The coroutine handles a missing
        // controller, session or screen itself, so the pointers are passed on untested.
        in.onCompanyNameChanged = [c, model, page](const QString& name) {
            startDetached(saveCompanyName(c, model, page->data(), name));
        };
        in.offlineQueue = c->offlineQueue;
        return in;
    };
    // The constructor already calls source, so everything it captures has to be ready by now; the
    // holder is filled right afterwards.
    auto* screen = new SettingsScreen(source, session, std::move(links));
    *page = screen;
    // With the screen as context, the connection ends when either side is destroyed.
    if (controller) QObject::connect(controller, &InventoryController::changed, screen, &SettingsScreen::refresh);
    return screen;
}
