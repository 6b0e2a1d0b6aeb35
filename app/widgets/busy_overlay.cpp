/*
 * Stacks a layer over a page and switches it with setBusy(). The page fills the overlay through a
 * layout, while the layer stays outside it, so setBusy() and resizeEvent() set its geometry by
 * hand. Going busy moves the keyboard focus from the page to the layer; going idle hides the layer
 * and gives the focus back.
 */
#include "busy_overlay.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app_theme.h"
#include "progress_spinner.h"

namespace {

// Accepting the events matters: ignored mouse and key events would pass on to the parent widgets.
class BusyLayer : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), ThemeColor::busyScrim());
    }
    // Every press, click, wheel and key ends here.
    void mousePressEvent(QMouseEvent* e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }
    void mouseDoubleClickEvent(QMouseEvent* e) override { e->accept(); }
    void mouseMoveEvent(QMouseEvent* e) override { e->accept(); }
    void wheelEvent(QWheelEvent* e) override { e->accept(); }
    void keyPressEvent(QKeyEvent* e) override { e->accept(); }
    void keyReleaseEvent(QKeyEvent* e) override { e->accept(); }
    bool focusNextPrevChild(bool) override { return true; } // Tab stays here
};

} // namespace

BusyOverlay::BusyOverlay(QWidget* page, QWidget* parent)
    : QWidget(parent),
      page_(page),
      layer_(new BusyLayer(this)),
      label_(new QLabel(layer_)),
      spinner_(new ProgressSpinner(ThemeColor::onColor(), 36, layer_))
{
    setObjectName(QStringLiteral("BusyOverlay"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    page_->setParent(this);
    layout->addWidget(page_);

    layer_->setObjectName(QStringLiteral("BusyLayer"));
    layer_->setFocusPolicy(Qt::StrongFocus);
    layer_->setMouseTracking(true);
    // A message that contains markup is shown literally.
    label_->setTextFormat(Qt::PlainText);
    label_->setAlignment(Qt::AlignCenter);
    label_->setWordWrap(true);
    setStyleRole(label_, StyleRole::BusyText);
    auto* column = new QVBoxLayout(layer_);
    column->addStretch(1);
    column->addWidget(spinner_, 0, Qt::AlignHCenter);
    column->addSpacing(20);
    column->addWidget(label_);
    column->addStretch(1);
    // Without this explicit hide, the layer would appear together with the overlay when that is
    // first shown.
    layer_->hide();
}

QString BusyOverlay::message() const { return label_->text(); }

void BusyOverlay::setBusy(bool busy, const QString& message)
{
    // The text is set before the early return, so a repeated setBusy(true, ...) changes the
    // message without recording the focus again, which by then is on the layer.
    label_->setText(message);
    label_->setVisible(!message.isEmpty());
    if (busy == busy_) return;
    busy_ = busy;
    if (busy) {
        QWidget* focus = QApplication::focusWidget();
        // Focus outside the page is not remembered, so nothing is restored for it; the QPointer
        // also turns null if the widget is destroyed while busy.
        focusBefore_ = (focus && page_->isAncestorOf(focus)) ? focus : nullptr;
        layer_->setGeometry(rect());
        layer_->show();
        layer_->raise();
        layer_->setFocus(Qt::OtherFocusReason);
    } else {
        layer_->hide();
        if (focusBefore_) focusBefore_->setFocus(Qt::OtherFocusReason);
        focusBefore_ = nullptr;
    }
}

void BusyOverlay::resizeEvent(QResizeEvent*) { layer_->setGeometry(rect()); }
