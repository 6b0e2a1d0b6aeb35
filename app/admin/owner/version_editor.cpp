/*
 * Edits one stored version record in a dialog and writes it back to the cloud database. Control
 * enters at editVersionControl, which turns the stored map into VersionFields, opens the dialog,
 * waits for it to finish and, if it was accepted, writes the document built from the fields. While
 * the dialog is open, its warnings are worked out again from the widgets' current contents; they
 * inform and don't hold back a save. If the record would force this installation to update, a
 * second page asks first. Reading and writing share the same key constants, so both sides agree on
 * the field names.
 */
#include "version_editor.h"

#include <QCheckBox>
#include <QCoro/QCoroSignal>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStackedLayout>
#include <QUrl>
#include <QVBoxLayout>

#include "core/app_context.h"
#include "core/cloud_database.h"
#include "core/cloud_errors.h"
#include "core/status_colors.h"
#include "core/translations.h"
#include "owner_dialogs.h"
#include "session/collections.h"
#include "widgets/app_theme.h"
#include "widgets/glyphs.h"
#include "widgets/message_bar.h"
#include "widgets/plain_label.h"

namespace {
const QString kMin = QStringLiteral("min_version");
const QString kLatest = QStringLiteral("latest_version");
const QString kUrl = QStringLiteral("download_url");
const QString kMsgTr = QStringLiteral("update_message_tr");
const QString kMsgEn = QStringLiteral("update_message_en");
const QString kRequired = QStringLiteral("update_required");

// Leaves `into` as it was when the key is absent or holds another type, so the caller's default
// survives. A stored number 2 is not turned into "2", while a stored empty string is still a
// string and replaces the default.
void takeText(const QVariantMap& record, const QString& key, QString& into)
{
    const QVariant v = record.value(key);
    if (v.metaType().id() == QMetaType::QString) into = v.toString();
}

bool isVersionText(const QString& text)
{
    // The pattern is compiled once and kept. It takes "2", "2.1.0" and "2.1.0+5"; it refuses
    // "v2.1", "2." and "2.1.0-", since a sign must be followed by at least one more character.
    static const QRegularExpression pattern(QStringLiteral("^\\d+(\\.\\d+)*([+-].+)?$"));
    return pattern.match(text).hasMatch();
}

// A fixed pair: the editor's warnings have no keys in the tables.
QString versionWarning(const QString& text)
{
    // Empty text would fail the pattern too, so it is tested first to get its own message. An
    // empty result means there is nothing to warn about.
    if (text.isEmpty()) return trEn(QStringLiteral("Sürüm boş."), QStringLiteral("The version is empty."));
    if (!isVersionText(text))
        return trEn(QStringLiteral("Sürüm yalnızca rakam ve noktadan oluşmalı (ör. 2.1.0)."),
                    QStringLiteral("A version is digits and points only (e.g. 2.1.0)."));
    return {};
}
} // namespace

VersionFields versionEditorStart(const std::optional<QVariantMap>& record)
{
    // Begins with the defaults from the struct's initialisers; without a record they are returned
    // unchanged.
    VersionFields f;
    if (!record) return f;
    takeText(*record, kMin, f.minVersion);
    takeText(*record, kLatest, f.latestVersion);
    takeText(*record, kUrl, f.downloadUrl);
    takeText(*record, kMsgTr, f.messageTr);
    takeText(*record, kMsgEn, f.messageEn);
    const QVariant required = record->value(kRequired);
    // Only a real boolean counts. A stored 0 or "false" is ignored and leaves the default, which
    // is true.
    if (required.metaType().id() == QMetaType::Bool) f.updateRequired = required.toBool();
    return f;
}

VersionWarnings versionWarnings(const VersionFields& fields, const VersionRules& rules)
{
    VersionWarnings w;
    // Trimmed in the same way as in versionRecordDocument, so the warnings judge the text that
    // would be stored and not the spaces around it.
    const QString min = fields.minVersion.trimmed();
    const QString latest = fields.latestVersion.trimmed();
    w.minVersion = versionWarning(min);
    w.latestVersion = versionWarning(latest);
    // The order is compared only when both texts are well formed, so this message can't replace a
    // format warning and isOlder isn't given malformed text. An empty isOlder skips the check.
    // With latest "2.0.0" and minimum "2.1.0", the latest is the older one and the warning appears
    // under the minimum.
    if (w.minVersion.isEmpty() && w.latestVersion.isEmpty() && rules.isOlder && rules.isOlder(latest, min))
        w.minVersion = trEn(QStringLiteral("En düşük sürüm, en son sürümden yüksek."),
                            QStringLiteral("The minimum version is above the latest."));
    const QString url = fields.downloadUrl.trimmed();
    // Strict mode refuses a malformed address instead of repairing it. Validity alone is not
    // enough: "example.com/app" parses as a relative address with no scheme and no host, which the
    // two further conditions turn down.
    const QUrl parsed(url, QUrl::StrictMode);
    const bool web = parsed.isValid() && !parsed.host().isEmpty()
                     && (parsed.scheme() == QLatin1String("https") || parsed.scheme() == QLatin1String("http"));
    // An empty address matters only when the update is required; any other text must be a web
    // address whether or not the switch is on.
    if (url.isEmpty() ? fields.updateRequired : !web)
        w.downloadUrl = trEn(QStringLiteral("İndirme adresi tam bir http(s) adresi olmalı."),
                             QStringLiteral("The download address must be a full http(s) address."));
    return w;
}

// Used twice: askSave passes the result to forcesThisInstallation, and editVersionControl writes
// it. Building both here keeps the question asked before saving in step with what is saved.
QVariantMap versionRecordDocument(const VersionFields& f)
{
    return {{kMin, f.minVersion.trimmed()},
            {kLatest, f.latestVersion.trimmed()},
            {kUrl, f.downloadUrl.trimmed()},
            {kMsgTr, f.messageTr.trimmed()},
            {kMsgEn, f.messageEn.trimmed()},
            {kRequired, f.updateRequired},
            {QStringLiteral("updated_at"), FieldValue::serverTimestamp()}};
}

namespace {
QLineEdit* field(QVBoxLayout* column, const QString& labelKey, const QString& value, QWidget* parent)
{
    column->addWidget(plainLabel(translate(labelKey), StyleRole::FieldCaption, parent));
    auto* edit = new QLineEdit(value, parent);
    column->addWidget(edit);
    return edit;
}

QPlainTextEdit* twoLineField(QVBoxLayout* column, const QString& labelKey, const QString& value, QWidget* parent)
{
    column->addWidget(plainLabel(translate(labelKey), StyleRole::FieldCaption, parent));
    auto* edit = new QPlainTextEdit(value, parent);
    // Sized from the widget's own font so that two lines fit: with a line spacing of 16 the height
    // is 16 * 2 + 18 = 50. Longer text scrolls inside the box.
    edit->setFixedHeight(edit->fontMetrics().lineSpacing() * 2 + 18);
    column->addWidget(edit);
    return edit;
}

QLabel* warningLabel(QVBoxLayout* column, QWidget* parent)
{
    // Starts empty and hidden; refreshWarnings later sets the text and shows the label only when
    // there is some.
    QLabel* l = plainLabel(QString(), StyleRole::SmallHint, parent);
    setTone(l, Tone::Warning);
    l->hide();
    column->addWidget(l);
    return l;
}
} // namespace

// Builds the form and the confirmation as two pages of one stacked layout, fills the form from
// `start`, and connects the signals last. The order matters: refreshWarnings reads the input
// widgets and writes to the warning labels, and those pointers have no initial value until they
// are assigned here.
VersionControlEditor::VersionControlEditor(const VersionFields& start, const QString& installed, VersionRules rules,
                                           QWidget* parent)
    : AppDialog(parent),
      rules_(std::move(rules))
{
    setObjectName(QStringLiteral("VersionControlEditor"));
    setWindowTitle(translate(QStringLiteral("version_settings")));
    auto* stack = new QStackedLayout(this);
    form_ = new QWidget(this);
    stack->addWidget(form_);
    auto* outer = new QVBoxLayout(form_);
    outer->setContentsMargins(24, 20, 24, 16);
    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(glyphLabel(Glyph::Gear, StatusColors::info(), 24, form_));
    titleRow->addWidget(plainLabel(translate(QStringLiteral("version_settings")), StyleRole::DialogTitle, form_), 1);
    outer->addLayout(titleRow);
    auto* scroll = new QScrollArea(form_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Created without a parent because setWidget hands it to the scroll area, which then owns it.
    auto* body = new QWidget;
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);
    auto* column = new QVBoxLayout(body);
    column->setSpacing(6);
    // With no known version the box is not created and installed_ stays null, so users of
    // installedBox() must check it.
    if (!installed.isEmpty()) {
        installed_ = plainLabel(translate(QStringLiteral("version_current_app")) + QStringLiteral(": v") + installed,
                                StyleRole::VersionBox, body);
        column->addWidget(installed_);
    }
    min_ = field(column, QStringLiteral("version_min_label"), start.minVersion, body);
    minWarning_ = warningLabel(column, body);
    column->addWidget(plainLabel(translate(QStringLiteral("version_min_help")), StyleRole::SmallHint, body));
    latest_ = field(column, QStringLiteral("version_latest_label"), start.latestVersion, body);
    latestWarning_ = warningLabel(column, body);
    column->addWidget(plainLabel(translate(QStringLiteral("version_latest_help")), StyleRole::SmallHint, body));
    url_ = field(column, QStringLiteral("version_url_label"), start.downloadUrl, body);
    urlWarning_ = warningLabel(column, body);
    messageTr_ = twoLineField(column, QStringLiteral("version_msg_tr"), start.messageTr, body);
    messageEn_ = twoLineField(column, QStringLiteral("version_msg_en"), start.messageEn, body);
    auto* switchRow = new QHBoxLayout;
    auto* switchText = new QVBoxLayout;
    switchText->addWidget(plainLabel(translate(QStringLiteral("version_forced")), 15, true, body));
    switchText->addWidget(plainLabel(translate(QStringLiteral("version_forced_desc")), StyleRole::SmallHint, body));
    switchRow->addLayout(switchText, 1);
    forced_ = new QCheckBox(body);
    forced_->setChecked(start.updateRequired);
    setTone(forced_, Tone::Error);
    switchRow->addWidget(forced_);
    column->addLayout(switchRow);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(translate(QStringLiteral("cancel_btn")), form_);
    cancel->setProperty("variant", QStringLiteral("text"));
    save_ = new QPushButton(glyphIcon(Glyph::CheckCircle, ThemeColor::onColor(), 18),
                            translate(QStringLiteral("save_btn")), form_);
    setStyleRole(save_, StyleRole::AccentButton);
    setTone(save_, Tone::Brand);
    buttons->addWidget(cancel);
    buttons->addWidget(save_);
    outer->addLayout(buttons);

    // The confirmation before a record that forces this installation too.
    confirm_ = new QWidget(this);
    // Added after the form: a stacked layout shows the first widget it receives, so the dialog
    // opens on the form.
    stack->addWidget(confirm_);
    auto* confirmColumn = new QVBoxLayout(confirm_);
    confirmColumn->setContentsMargins(24, 20, 24, 16);
    confirmColumn->addWidget(
        plainLabel(translate(QStringLiteral("version_settings")), StyleRole::DialogTitle, confirm_));
    confirmColumn->addWidget(
        plainLabel(trEn(QStringLiteral("Bu kayıt bu kurulumu da güncellemeye zorlar: kaydettiğinizde bu uygulama "
                                       "güncelleme sayfasına geçer. Kaydedilsin mi?"),
                        QStringLiteral("This record forces this installation to update as well: once saved, this "
                                       "app shows the update page. Save it?")),
                   confirm_));
    confirmColumn->addStretch(1);
    auto* confirmButtons = new QHBoxLayout;
    confirmButtons->addStretch(1);
    auto* back = new QPushButton(translate(QStringLiteral("cancel_btn")), confirm_);
    back->setProperty("variant", QStringLiteral("text"));
    auto* confirmSave = new QPushButton(translate(QStringLiteral("save_btn")), confirm_);
    confirmSave->setObjectName(QStringLiteral("confirmSave"));
    setStyleRole(confirmSave, StyleRole::AccentButton);
    setTone(confirmSave, Tone::Error);
    confirmButtons->addWidget(back);
    confirmButtons->addWidget(confirmSave);
    confirmColumn->addLayout(confirmButtons);

    setMinimumSize(460, 560);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, &VersionControlEditor::askSave);
    // Cancel on the confirmation returns to the form with the typed values intact; only the form's
    // own cancel button rejects the dialog.
    connect(back, &QPushButton::clicked, this, [stack, this] { stack->setCurrentWidget(form_); });
    // Accepts directly. Going through askSave again would just lead back to this same page.
    connect(confirmSave, &QPushButton::clicked, this, &QDialog::accept);
    // The two message boxes are left out because no warning depends on them.
    for (QLineEdit* e : {min_, latest_, url_})
        connect(e, &QLineEdit::textChanged, this, &VersionControlEditor::refreshWarnings);
    // The switch is included because an empty address is a warning only while the update is
    // required.
    connect(forced_, &QCheckBox::toggled, this, &VersionControlEditor::refreshWarnings);
    // The starting values were set before the signals were connected, so their warnings need this
    // first call.
    refreshWarnings();
}

// Returns the texts exactly as typed; trimming is left to versionWarnings and
// versionRecordDocument. It reads the live widgets, so it works after the dialog has closed but
// not after it is deleted.
VersionFields VersionControlEditor::fields() const
{
    VersionFields f;
    f.minVersion = min_->text();
    f.latestVersion = latest_->text();
    f.downloadUrl = url_->text();
    f.messageTr = messageTr_->toPlainText();
    f.messageEn = messageEn_->toPlainText();
    f.updateRequired = forced_->isChecked();
    return f;
}

void VersionControlEditor::refreshWarnings()
{
    // All three are worked out together because one input can affect another's label: raising the
    // latest version may clear the warning under the minimum.
    const VersionWarnings w = versionWarnings(fields(), rules_);
    const auto show = [](QLabel* label, const QString& text) {
        label->setText(text);
        label->setVisible(!text.isEmpty());
    };
    show(minWarning_, w.minVersion);
    show(latestWarning_, w.latestVersion);
    show(urlWarning_, w.downloadUrl);
}

void VersionControlEditor::askSave()
{
    // An empty rule counts as "does not force" and the save goes straight through. The rule is
    // given the complete document, not just the fields.
    if (rules_.forcesThisInstallation && rules_.forcesThisInstallation(versionRecordDocument(fields()))) {
        // The cast holds because the constructor installs a QStackedLayout as the dialog's own
        // layout; replacing that layout means changing this line too.
        static_cast<QStackedLayout*>(layout())->setCurrentWidget(confirm_);
        return;
    }
    accept();
}

// The parameters are taken by value so that the coroutine keeps its own copies while it is
// suspended; references could outlive what they refer to.
QCoro::Task<void> editVersionControl(QPointer<QWidget> page, std::optional<QVariantMap> record, VersionRules rules)
{
    if (!page) co_return;
    const QString installed = AppContext::instance().version.productVersion;
    auto* editor = new VersionControlEditor(versionEditorStart(record), installed, rules, page);
    // The editor is a child of the page and can be destroyed with it during the wait, so it is
    // reached only through this guard afterwards.
    QPointer<VersionControlEditor> guard(editor);
    // open() returns at once, unlike exec(); the wait happens in the coroutine below without a
    // nested event loop.
    editor->open();
    co_await qCoro(editor, &QDialog::finished);
    if (!guard) co_return;
    const bool save = guard->result() == QDialog::Accepted;
    // The values are copied out before the dialog is released. It has no delete-on-close
    // attribute, so it is released here whether it was accepted or rejected, and deferred because
    // the coroutine may be resuming from the dialog's own signal.
    const VersionFields fields = guard->fields();
    guard->deleteLater();
    // If the page went away while the editor was open, nothing is written, even after an accept.
    if (!save || !page) co_return;
    try {
        co_await CloudDatabase::instance()
            .collection(collections::kAppConfig)
            .doc(collections::kVersionControl)
            .set(versionRecordDocument(fields));
        // The page may also disappear during the write. The write has finished by then, and only
        // the message is dropped.
        if (page)
            showMessage(page, QStringLiteral("✅ ") + translate(QStringLiteral("version_saved")),
                        StatusColors::success(), 4000);
    } catch (const std::exception& e) {
        if (page) showMessage(page, QStringLiteral("❌ Hata: ") + errorText(e), StatusColors::error(), 4000);
    }
}
