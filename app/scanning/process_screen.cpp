/*
 * Shows the start form or the running document, depending on the controller's showStartForm. Each
 * change of the controller leads to build(), which refreshes the texts and lets followLines()
 * open, keep or stop the live listener. Snapshots and errors from that listener end in
 * renderLines(), which reuses rows by line id. A swiped row emits dismissed(), its line is hidden
 * through removing_ while the deletion runs, and it returns if that fails. Scans and deletions run
 * as coroutines, with guarded pointers for what may be destroyed meanwhile.
 */
#include "process_screen.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "barcode_focus.h"
#include "core/async.h"
#include "core/cloud_errors.h"
#include "core/dev_log.h"
#include "core/status_colors.h"
#include "core/text_field_model.h"
#include "core/translations.h"
#include "feedback_sounds.h"
#include "process_actions.h"
#include "process_start_form.h"
#include "scan_handler.h"
#include "session/field_reader.h"
#include "session/inventory_controller.h"
#include "session/provided_models.h"
#include "session/session_model.h"
#include "transaction_poster.h"
#include "widgets/app_theme.h"
#include "widgets/elided_label.h"
#include "widgets/glyphs.h"
#include "widgets/line_edit_binding.h"
#include "widgets/list_card.h"
#include "widgets/progress_spinner.h"

namespace {

// The running header's captions are Turkish in both languages: the tables
// hold no keys for them.
const QString kDocumentCaption = QStringLiteral("Evrak: ");
const QString kWarehouseCaption = QStringLiteral("Depo: ");
const QString kTypeCaption = QStringLiteral(" | İşlem: ");
const QString kTotalCaption = QStringLiteral("Toplam: ");

// Lines written here carry local ISO-8601 text; any other value shows no time.
QString lineTime(const QVariant& tarih)
{
    // The format with milliseconds is tried first, then the one without. A time of 14:05:09.120 is
    // shown as 14:05, and text that fits neither gives an empty string.
    if (tarih.typeId() != QMetaType::QString) return QString();
    QDateTime at = QDateTime::fromString(tarih.toString(), Qt::ISODateWithMs);
    if (!at.isValid()) at = QDateTime::fromString(tarih.toString(), Qt::ISODate);
    if (!at.isValid()) return QString();
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(at, QStringLiteral("HH:mm"));
}

// The arguments are taken by value because the coroutine runs detached and would outlive a
// caller's references. Nobody awaits it, so errors are caught and logged here.
QCoro::Task<void> scanInBackground(QPointer<InventoryController> controller, QString text, QPointer<QWidget> screen)
{
    try {
        co_await onBarcodeScanned(controller.data(), text, screen.data());
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Okutma hatası: ") + errorText(e));
    }
}

} // namespace

// ---- the barcode field -----------------------------------------------------

BarcodeField::BarcodeField(TextFieldModel* text, FocusNode* focus, std::function<void(const QString&)> onSubmit,
                           QWidget* parent)
    : QWidget(parent),
      input_(new QLineEdit(this)),
      send_(new QToolButton(this))
{
    setObjectName(QStringLiteral("BarcodeField"));
    input_->setObjectName(QStringLiteral("BarcodeInput"));
    send_->setObjectName(QStringLiteral("BarcodeSend"));
    send_->setIcon(glyphIcon(Glyph::Send, AppTheme::current().scheme.primary));
    send_->setIconSize(QSize(24, 24));
    send_->setFocusPolicy(Qt::NoFocus); // the field keeps the focus
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(input_, 1);
    row->addWidget(send_);
    // Ties the input to the text model and focus node owned outside this widget, which lets other
    // code, such as the start of a process, ask for the focus without knowing the field.
    bindLineEdit(input_, text, focus);
    // Enter, which also ends the input of many hardware scanners, and the button hand over the
    // same text. The field does not clear itself here.
    connect(input_, &QLineEdit::returnPressed, this, [this, onSubmit] { onSubmit(input_->text()); });
    connect(send_, &QToolButton::clicked, this, [this, onSubmit] { onSubmit(input_->text()); });
    retranslate();
}

// Called again on every build of the screen, so the placeholder follows a change of language.
void BarcodeField::retranslate() { input_->setPlaceholderText(translate(QStringLiteral("scan_barcode"))); }

// ---- a row that is swiped away ----------------------------------------------

SwipeToDelete::SwipeToDelete(QWidget* content, QWidget* parent) : QWidget(parent), content_(content)
{
    // The row itself stays where its layout puts it; only the content moves inside it. There is no
    // inner layout, as that would set the content's position back.
    setObjectName(QStringLiteral("SwipeToDelete"));
    content_->setParent(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// With no layout inside, the size questions are passed on to the content by hand. Together with
// the fixed vertical policy this gives the row the height of its card.
QSize SwipeToDelete::sizeHint() const { return content_->sizeHint(); }
QSize SwipeToDelete::minimumSizeHint() const { return content_->minimumSizeHint(); }
bool SwipeToDelete::hasHeightForWidth() const { return content_->hasHeightForWidth(); }
int SwipeToDelete::heightForWidth(int width) const { return content_->heightForWidth(width); }

// Only the x position follows the drag. The content keeps the full size of the row, so it slides
// out instead of being squeezed.
void SwipeToDelete::place() { content_->setGeometry(offset_, 0, width(), height()); }

void SwipeToDelete::resizeEvent(QResizeEvent*) { place(); }

void SwipeToDelete::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // A set pressX_ marks a drag under way. Accepting the press makes the moves and the release
    // arrive here too.
    pressX_ = qRound(event->position().x());
    event->accept();
}

void SwipeToDelete::mouseMoveEvent(QMouseEvent* event)
{
    if (!pressX_) return QWidget::mouseMoveEvent(event);
    // Measured in the row's coordinates, which do not shift while the card slides. In a
    // left-to-right layout a press at 200 moved to 120 gives an offset of -80, and moved to 230
    // gives 0.
    const int dx = qRound(event->position().x()) - *pressX_;
    // Only from the end side towards the start side.
    offset_ = layoutDirection() == Qt::RightToLeft ? std::max(0, dx) : std::min(0, dx);
    place();
    update();
}

void SwipeToDelete::mouseReleaseEvent(QMouseEvent* event)
{
    if (!pressX_ || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    pressX_.reset();
    // The distance counts, not the direction, so one test serves both layout directions. It is
    // taken from the row's current width.
    if (std::abs(offset_) >= width() * kDismissFraction) {
        // The row is hidden before the signal, so it is out of sight whatever the receiver does.
        // offset_ is left as it is, because a dismissed row is marked gone and never reused.
        hide();
        emit dismissed();
        return;
    }
    // The drag was too short: the card jumps back and the uncovered strip is repainted.
    offset_ = 0;
    place();
    update();
}

void SwipeToDelete::paintEvent(QPaintEvent*)
{
    // Children are painted over their parent, so only the strip the card has left is seen. At rest
    // there is none.
    if (offset_ == 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int revealed = std::abs(offset_);
    // The sign of the offset tells the side. With a width of 300 and an offset of -80 the strip
    // begins at 220 and is 80 wide; with +80 it begins at 0. It is inset by 4 at top and bottom.
    const QRect area =
        offset_ < 0 ? QRect(width() - revealed, 4, revealed, height() - 8) : QRect(0, 4, revealed, height() - 8);
    p.setPen(Qt::NoPen);
    p.setBrush(StatusColors::error());
    // The strip is first widened to the left by one corner radius, so that in a leftward swipe its
    // rounded corners lie beneath the card. The intersection then keeps it 10 away from both ends
    // of the row.
    p.drawRoundedRect(area.adjusted(-AppTheme::kCardRadius, 0, 0, 0).intersected(rect().adjusted(10, 0, -10, 0)),
                      AppTheme::kCardRadius, AppTheme::kCardRadius);
    const int side = 24;
    // The icon has a fixed place 20 from the edge, so the sliding card uncovers it bit by bit. In
    // a row 300 wide it sits at 256 for a leftward swipe.
    const int x = offset_ < 0 ? width() - 20 - side : 20;
    paintGlyph(p, Glyph::Delete, QRectF(x, (height() - side) / 2.0, side, side), ThemeColor::onColor());
}

// ---- the screen ---------------------------------------------------------------

ProcessScreen::ProcessScreen(InventoryController* controller, SessionModel* session, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      session_(session)
{
    setObjectName(QStringLiteral("ProcessScreen"));
    // The actions receive this screen as their context and look the session up from it. Without a
    // session given here they depend on one provided higher up.
    if (session) provideSessionModel(this, session);

    pages_ = new QStackedWidget(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(pages_);

    // The callbacks handed to child objects hold this guarded pointer and do nothing once the
    // screen has gone.
    QPointer<ProcessScreen> self(this);
    startForm_ = new ProcessStartForm(
        controller_,
        [self](const QString& type, const QString& warehouse, const QString& documentNo,
               const std::optional<QString>& target) {
            if (self) startProcess(self->controller_, self, type, warehouse, documentNo, target);
        },
        [self](const QString& type) {
            if (self) setProcessType(self->controller_, type);
        });
    // The form has to be added first: build() and showsRunningView() take page 0 as the form and
    // page 1 as the running view.
    pages_->addWidget(startForm_);

    auto* running = new QWidget;
    running->setObjectName(QStringLiteral("ProcessRunningView"));
    auto* column = new QVBoxLayout(running);
    column->setContentsMargins(12, 12, 12, 0);
    column->setSpacing(10);

    auto* header = new QFrame(running);
    header->setObjectName(QStringLiteral("ProcessHeader"));
    header->setAttribute(Qt::WA_StyledBackground);
    setStyleRole(header, StyleRole::SummaryHeader);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 10, 8, 10);
    headerRow->setSpacing(10);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // Cut with an ellipsis where a narrow window leaves too little room.
    const QColor headerInk = AppTheme::current().scheme.onPrimaryContainer;
    document_ = new ElidedLabel(QString(), 1, header);
    document_->setObjectName(QStringLiteral("ProcessDocument"));
    document_->setFont(AppTheme::sizedFont(AppTheme::kBodySize, QFont::Bold));
    document_->setColor(headerInk);
    detail_ = new ElidedLabel(QString(), 1, header);
    detail_->setObjectName(QStringLiteral("ProcessDetail"));
    detail_->setColor(headerInk);
    texts->addWidget(document_);
    texts->addWidget(detail_);
    headerRow->addLayout(texts, 1);

    total_ = new QLabel(header);
    total_->setObjectName(QStringLiteral("ProcessTotal"));
    total_->setTextFormat(Qt::PlainText);
    setStyleRole(total_, StyleRole::CountBadge);
    headerRow->addWidget(total_, 0, Qt::AlignVCenter);

    pending_ = new QPushButton(header);
    pending_->setObjectName(QStringLiteral("ProcessPending"));
    pending_->setIcon(glyphIcon(Glyph::CloudUpload, ThemeColor::onColor(), 18));
    pending_->setIconSize(QSize(18, 18));
    pending_->setCursor(Qt::PointingHandCursor);
    setStyleRole(pending_, StyleRole::PendingBadge);
    connect(pending_, &QPushButton::clicked, this, [this] {
        // onSyncNow is a replaceable hook and may be empty, so it is tested at the click instead
        // of being bound when the button is made.
        if (onSyncNow) onSyncNow();
    });
    headerRow->addWidget(pending_, 0, Qt::AlignVCenter);

    close_ = new QToolButton(header);
    close_->setObjectName(QStringLiteral("ProcessClose"));
    close_->setIcon(glyphIcon(Glyph::Close, StatusColors::error(), 24));
    close_->setIconSize(QSize(24, 24));
    // The button only resets the controller. The page change and the stop of the listener follow
    // from the build() that the controller's change sets off.
    connect(close_, &QToolButton::clicked, this, [this] { resetProcess(controller_); });
    headerRow->addWidget(close_, 0, Qt::AlignVCenter);
    column->addWidget(header);

    auto* fieldCard = new QFrame(running);
    fieldCard->setProperty("card", true);
    auto* fieldRow = new QVBoxLayout(fieldCard);
    fieldRow->setContentsMargins(12, 12, 12, 12);
    barcode_ = new BarcodeField(
        controller_->scanInput, controller_->scanFocus,
        [self](const QString& text) {
            if (self) self->submitScan(text);
        },
        fieldCard);
    fieldRow->addWidget(barcode_);
    // The condition keeps the barcode field from claiming the focus while the start form is shown,
    // where the user types into other fields.
    focusKeeper_ =
        new BarcodeFocusKeeper(this, barcode_->input(), [self] { return self && !self->controller_->showStartForm; });
    column->addWidget(fieldCard);

    auto* scroll = new QScrollArea(running);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    listHolder_ = new QWidget;
    list_ = new QVBoxLayout(listHolder_);
    list_->setContentsMargins(0, 0, 0, 12);
    list_->setSpacing(0);
    listSpinner_ = new ProgressSpinner(AppTheme::current().scheme.primary, 32, listHolder_);
    listStatus_ = new QLabel(listHolder_);
    listStatus_->setObjectName(QStringLiteral("ProcessListStatus"));
    listStatus_->setTextFormat(Qt::PlainText);
    listStatus_->setWordWrap(true);
    listStatus_->setAlignment(Qt::AlignCenter);
    setStyleRole(listStatus_, StyleRole::StatusText);
    list_->addWidget(listSpinner_, 0, Qt::AlignHCenter);
    list_->addWidget(listStatus_);
    // The stretch must stay the last item: rows are inserted just before it, which keeps them at
    // the top and below the spinner and status text.
    list_->addStretch(1);
    scroll->setWidget(listHolder_);
    column->addWidget(scroll, 1);
    pages_->addWidget(running);

    connect(controller_, &InventoryController::changed, this, &ProcessScreen::build);
    // The default action of the pending badge.
    onSyncNow = [this] { controller_->syncOfflineQueue(); };
    // Queued scans sent into the running document change its total: read
    // once the pending count has stopped falling for a moment.
    totalRefresh_ = new QTimer(this);
    totalRefresh_->setSingleShot(true);
    totalRefresh_->setInterval(kTotalRefreshDelayMs);
    connect(totalRefresh_, &QTimer::timeout, this, [this] {
        // The process may have been closed while the timer ran; then there is no document to
        // total.
        if (!controller_->showStartForm) refreshDocumentTotal(controller_, this);
    });
    // The scan sounds are loaded before the first scan needs them.
    FeedbackSounds::of(controller_);
    // Comes last because it touches nearly all the widgets made above and may open the listener.
    build();
}

// Stopped explicitly so that no listener is left running for a screen that is being taken down.
ProcessScreen::~ProcessScreen() { linesListener_.stop(); }

bool ProcessScreen::showsRunningView() const { return pages_->currentIndex() == 1; }

void ProcessScreen::build()
{
    // This runs on every change of the controller, however small, so the costly parts below first
    // check whether anything they depend on has changed.
    const bool running = !controller_->showStartForm;
    pages_->setCurrentIndex(running ? 1 : 0);
    startForm_->build();
    barcode_->retranslate();
    document_->setText(kDocumentCaption + controller_->activeDocument);
    detail_->setText(kWarehouseCaption + controller_->activeWarehouse + kTypeCaption + controller_->processTypeLabel);
    total_->setText(kTotalCaption + QString::number(controller_->documentTotal));
    pending_->setText(QString::number(controller_->pendingOfflineCount));
    pending_->setVisible(controller_->pendingOfflineCount > 0);
    // A fall from 3 to 2 starts the timer and a further fall to 1 starts it anew, so a whole
    // upload leads to one read. A rise or an equal count does nothing. The comparison needs the
    // old value, so shownPending_ is updated afterwards.
    if (running && controller_->pendingOfflineCount < shownPending_) totalRefresh_->start();
    shownPending_ = controller_->pendingOfflineCount;
    // Has to run before the title check: on a new document it clears linesLoaded_, which keeps the
    // old lines from being drawn again.
    followLines();
    // Product names may have changed in the index.
    if (linesLoaded_ && linesError_.isEmpty() && lineTitles() != renderedTitles_) renderLines();
}

void ProcessScreen::followLines()
{
    const SessionModel* session = session_ ? session_.data() : sessionModelOf(this);
    const bool running = !controller_->showStartForm;
    // Clearing the key matters as much as stopping: the same document started again would
    // otherwise match it and get no listener.
    if (!running || !session || !session->profile()) {
        linesListener_.stop();
        linesKey_.clear();
        return;
    }
    const QString companyId = session->profile()->companyId;
    const std::optional<QString> staffEmail = staffLineFilter(controller_, session);
    const QString document = controller_->activeDocument;
    const QString type = controller_->processType;
    // The zero character keeps the parts apart. Joined without it, document "AB" with type "C" and
    // document "A" with type "BC" would give the same key.
    const QString key = QStringList{companyId, staffEmail.value_or(QString()), document, type}.join(QChar(0));
    // An unchanged key keeps the open listener and its lines; otherwise every notify would open a
    // new query.
    if (key == linesKey_) return;
    linesKey_ = key;
    // The old listener stops before its lines, hidden ids and error are cleared, so the new
    // document begins from an empty, waiting state.
    linesListener_.stop();
    lines_.clear();
    removing_.clear();
    linesLoaded_ = false;
    linesError_.clear();
    // Shows the spinner in place of the previous document's rows until the first snapshot comes.
    renderLines();
    QPointer<ProcessScreen> self(this);
    // The opening is passed as a function so that it can be repeated after an error. It captures
    // the values of this key, so a later opening asks for the same lines even if the controller
    // has moved on.
    linesListener_.start([self, companyId, staffEmail, document, type] {
        return listenToNewestLines(
            companyId, staffEmail, document, type,
            [self](const QuerySnapshot& snapshot) {
                if (self) self->onLines(snapshot);
            },
            [self](const CloudException& error) {
                if (self) self->onLinesError(error);
            });
    });
}

void ProcessScreen::onLines(const QuerySnapshot& snapshot)
{
    // Reports the delivery back to the listener, the counterpart of failed() in onLinesError.
    linesListener_.succeeded();
    lines_ = snapshot.docs;
    linesLoaded_ = true;
    linesError_.clear();
    // A removal in flight keeps its row hidden until the line has gone.
    QSet<QString> present;
    for (const DocumentSnapshot& line : lines_) present.insert(line.id);
    // If A and B are being removed and the snapshot still holds B, only B stays hidden. Ids that
    // have left the snapshot need no more tracking.
    removing_.intersect(present);
    renderLines();
}

void ProcessScreen::onLinesError(const CloudException& error)
{
    // The error stands in the list's place until the listener, opened again,
    // delivers the lines.
    linesError_ = translate(QStringLiteral("error_prefix")) + QStringLiteral(": ") + error.text();
    // The error is drawn before the listener is told, and it wins over lines already loaded. They
    // stay in lines_ until the next snapshot replaces them.
    renderLines();
    linesListener_.failed();
}

QStringList ProcessScreen::lineTitles() const
{
    QStringList titles;
    for (const DocumentSnapshot& line : lines_) {
        // renderLines() skips the same ids and pairs titles with lines by position, so the two
        // conditions must stay alike.
        if (removing_.contains(line.id)) continue;
        const ProductRef product = controller_->findProductByBarcode(textOr(line.get(QStringLiteral("barkod"))));
        // The name in the product index comes first, then the one stored with the line, then a
        // dash, so a row is never without a title.
        QString title = product ? product->ad : QString();
        if (title.isEmpty()) title = textOr(line.get(QStringLiteral("urun")));
        if (title.isEmpty()) title = QStringLiteral("-");
        titles << title;
    }
    return titles;
}

void ProcessScreen::renderLines()
{
    // Rows are kept by line and only their texts change: a scan changes one
    // line, and the list should not be built anew for it.
    QHash<QString, SwipeToDelete*> rows;
    // Runs backwards because removeWidget() shifts the items behind the removed one. The spinner,
    // the status label and the stretch are no SwipeToDelete and stay in place.
    for (int i = list_->count() - 1; i >= 0; --i) {
        auto* row = qobject_cast<SwipeToDelete*>(list_->itemAt(i)->widget());
        if (!row) continue;
        list_->removeWidget(row);
        // A swiped row is never shown again; its line, back after a failed
        // removal, gets a new one.
        if (row->property("gone").toBool())
            row->deleteLater();
        else
            rows.insert(row->property("lineId").toString(), row);
    }
    // Deleted later rather than at once, since a render may be running while one of these rows is
    // still handling an event.
    auto dropRows = [&] {
        for (SwipeToDelete* row : std::as_const(rows)) row->deleteLater();
        rows.clear();
    };
    // Left empty in the error and loading states, which show no titles.
    renderedTitles_.clear();
    listSpinner_->setVisible(!linesLoaded_ && linesError_.isEmpty());
    // The order of the checks sets what is shown: an error first, then the wait for the first
    // snapshot, then the empty text, and only then rows.
    if (!linesError_.isEmpty()) {
        dropRows();
        listStatus_->setText(linesError_);
        listStatus_->show();
        return;
    }
    if (!linesLoaded_) {
        dropRows();
        listStatus_->hide();
        return;
    }
    renderedTitles_ = lineTitles();
    // Also true when lines exist but all of them are being removed.
    if (renderedTitles_.isEmpty()) {
        dropRows();
        listStatus_->setText(translate(QStringLiteral("no_transactions")));
        listStatus_->show();
        return;
    }
    listStatus_->hide();
    int shown = 0;
    for (const DocumentSnapshot& line : lines_) {
        if (removing_.contains(line.id)) continue;
        // shown counts only the lines that are drawn, so it stays in step with the titles while
        // hidden lines are passed over.
        const QString title = renderedTitles_.at(shown++);
        // A line with code 123 and quantity 3 reads "123 • 3x"; a quantity of 1 is the fallback.
        const QString subtitle = textOr(line.get(QStringLiteral("barkod"))) + QStringLiteral(" • ")
                                 + QString::number(wholeNumberOr(line.get(QStringLiteral("miktar")), 1))
                                 + QStringLiteral("x");
        const QString time = lineTime(line.get(QStringLiteral("tarih")));
        // take() also removes the row from the map, so what is left after the loop belongs to
        // lines no longer listed.
        SwipeToDelete* row = rows.take(line.id);
        if (row) {
            // The cast holds because the rows are made only in the branch below, always around a
            // ListCard.
            auto* card = static_cast<ListCard*>(row->content());
            card->titleLabel()->setText(title);
            card->subtitleLabel()->setText(subtitle);
            card->trailingLabel()->setText(time);
        } else {
            ListCard::Content content;
            content.title = title;
            content.subtitle = subtitle;
            content.trailingText = time;
            content.icon = glyphIcon(Glyph::Package, StatusColors::info());
            content.iconColor = StatusColors::info();
            row = new SwipeToDelete(new ListCard(content), listHolder_);
            row->setProperty("lineId", line.id);
            // Copied for the handler, since line refers into lines_, which the next snapshot
            // replaces.
            const QString id = line.id;
            connect(row, &SwipeToDelete::dismissed, this, [this, id] { removeLine(id); });
        }
        // Placing each row just before the stretch rebuilds the order of the snapshot, for reused
        // and new rows alike.
        list_->insertWidget(list_->count() - 1, row);
        row->show();
    }
    dropRows();
}

QList<SwipeToDelete*> ProcessScreen::lineRows() const
{
    QList<SwipeToDelete*> rows;
    // Swiped rows stay in the layout, hidden, until the next render; they are left out here.
    for (int i = 0; i < list_->count(); ++i)
        if (auto* row = qobject_cast<SwipeToDelete*>(list_->itemAt(i)->widget()))
            if (!row->property("gone").toBool()) rows << row;
    return rows;
}

QString ProcessScreen::listStatusText() const
{
    // Visibility is asked relative to the list's holder, so the answer is right even while the
    // screen itself is not shown.
    return listStatus_->isVisibleTo(listHolder_) ? listStatus_->text() : QString();
}

// The key is empty while nothing is followed, so the start form does not count as waiting.
bool ProcessScreen::isWaitingForLines() const { return !linesLoaded_ && linesError_.isEmpty() && !linesKey_.isEmpty(); }

void ProcessScreen::submitScan(const QString& text) { startDetached(scanInBackground(controller_, text, this)); }

void ProcessScreen::removeLine(const QString& lineId)
{
    // The swiped row goes; the next scan still finds the field.
    focusKeeper_->reclaim();
    // Entered before the deletion starts, so a snapshot that arrives meanwhile, still holding the
    // line, does not bring the row back.
    removing_.insert(lineId);
    for (SwipeToDelete* row : lineRows())
        if (row->property("lineId").toString() == lineId) row->setProperty("gone", true);
    // A failed removal brings its row back; a done one waits for the list to
    // drop the line.
    QCoro::connect(deleteTransactionLine(controller_, lineId, this), this, [this, lineId](bool removed) {
        // After success the id stays in removing_ until onLines() sees a snapshot without it.
        // Dropping it here could show the line again for a moment.
        if (removed) return;
        // If another document was opened meanwhile, removing_ has been cleared, the removal of the
        // id does nothing and the render just redraws the current list.
        removing_.remove(lineId);
        renderLines();
    });
}
