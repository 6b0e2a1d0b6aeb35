/*
 * Builds the help page from fixed texts: helpSections() returns the sections as plain data, and
 * the HelpScreen constructor turns each into a card with a header button and a hidden body of tip
 * rows. The role enters only through the isAdmin flag, read while the list is built. The language
 * is settled in the same pass, as trEn() runs when a tip is made, so a screen already built keeps
 * its texts. The star mark ties data to looks: HelpTip::isHint() compares against it, and tipRow()
 * then picks the amber circle and the bold text.
 */
#include "help_screen.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/translations.h"
#include "widgets/app_theme.h"
#include "widgets/page_bar.h"
#include "widgets/plain_label.h"

namespace {

// Serves both as the text drawn in the circle and as the test for a hint, so a tip marked with
// another star character would be drawn as an ordinary one.
const QString kStar = QStringLiteral("★");
const QColor kAmber(0xFF, 0xC1, 0x07);

HelpTip tip(const QString& mark, const QString& tr, const QString& en) { return {mark, trEn(tr, en)}; }

// A filled circle with a mark in it: a number, a star or a glyph.
class MarkCircle : public QWidget {
public:
    // The fixed square size keeps the ellipse, which fills the whole rect, a circle.
    MarkCircle(int size, QColor fill, QWidget* parent) : QWidget(parent), fill_(fill) { setFixedSize(size, size); }
    // Neither setter asks for a repaint, so callers set the content before the circle is first
    // shown.
    void setText(const QString& text, QColor color)
    {
        text_ = text;
        color_ = color;
    }
    // Once a glyph is set it wins over any text, since nothing clears hasGlyph_ again.
    void setGlyph(Glyph glyph, QColor color)
    {
        glyph_ = glyph;
        hasGlyph_ = true;
        color_ = color;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(fill_);
        p.drawEllipse(rect());
        if (hasGlyph_) {
            // A quarter of the width is left free on each side: the 36 px header circle gets an
            // inset of 9 and so an 18 px glyph.
            const qreal inset = width() * 0.25;
            paintGlyph(p, glyph_, QRectF(rect()).adjusted(inset, inset, -inset, -inset), color_);
            return;
        }
        QFont f = font();
        f.setPointSize(12);
        f.setBold(true);
        p.setFont(f);
        // The pen was switched off so that the ellipse has no outline; text is drawn with the pen,
        // so it needs one again.
        p.setPen(color_);
        p.drawText(rect(), Qt::AlignCenter, text_);
    }

private:
    QColor fill_;
    QColor color_;
    QString text_;
    Glyph glyph_ = Glyph::Gear;
    bool hasGlyph_ = false;
};

QWidget* tipRow(const HelpTip& t, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(10);
    // A copy, so that halving the alpha leaves the theme's own colour alone.
    QColor fill = AppTheme::current().scheme.primary;
    fill.setAlphaF(0.5);
    auto* circle = new MarkCircle(24, t.isHint() ? kAmber : fill, row);
    circle->setText(t.mark, ThemeColor::onColor());
    // Aligned to the top so the mark stays beside the first line when the text wraps.
    layout->addWidget(circle, 0, Qt::AlignTop);
    auto* text = plainLabel(t.text, row);
    text->setWordWrap(true);
    if (t.isHint()) {
        QFont f = text->font();
        f.setBold(true);
        text->setFont(f);
    }
    layout->addWidget(text, 1);
    return row;
}

} // namespace

bool HelpTip::isHint() const { return mark == kStar; }

QString helpHeading() { return trEn(QStringLiteral("Nasıl Kullanılır?"), QStringLiteral("How to Use?")); }

// The order of the list is the order on the page. An administrator gets five sections and everyone
// else four, because the inventory section is skipped whole.
QList<HelpSection> helpSections(bool isAdmin)
{
    QList<HelpSection> sections;
    sections << HelpSection{
        trEn(QStringLiteral("Panel (Dashboard)"), QStringLiteral("Dashboard")),
        QColor(0x21, 0x96, 0xF3),
        Glyph::Tiles,
        {tip(QStringLiteral("1"), QStringLiteral("Burası ana özet ekranınızdır."),
             QStringLiteral("This is your main summary screen.")),
         tip(QStringLiteral("2"),
             QStringLiteral("Toplam okutulan ürün sayısını (Stok) ve kaç farklı dosya üzerinde çalışıldığını "
                            "görebilirsiniz."),
             QStringLiteral("View total stock and file counts.")),
         tip(QStringLiteral("3"),
             QStringLiteral("Üstteki arama çubuğu ile geçmiş dosyalarınızı (Evrak No) arayabilirsiniz."),
             QStringLiteral("Search past documents via the top bar.")),
         tip(kStar,
             QStringLiteral("İpucu: Takvim ikonuna basarak sadece belirli bir tarihteki işlemleri "
                            "filtreleyebilirsiniz."),
             QStringLiteral("Tip: Use the calendar icon to filter by date."))}};
    if (isAdmin)
        sections << HelpSection{
            trEn(QStringLiteral("Envanter (Inventory)"), QStringLiteral("Inventory")),
            QColor(0x3F, 0x51, 0xB5),
            Glyph::Inventory,
            {tip(QStringLiteral("1"), QStringLiteral("İçerideki tüm ürünlerin toplam net stoğunu gösterir."),
                 QStringLiteral("Shows total net stock of all items.")),
             tip(QStringLiteral("2"),
                 QStringLiteral("Sayım, Satın Alım ve İade işlemleri otomatik toplanır/çıkarılır."),
                 QStringLiteral("Counting, Purchase, and Return actions update this automatically.")),
             tip(QStringLiteral("3"),
                 QStringLiteral("Sağ üstteki 'Yeşil İndirme Butonu' ile güncel stoğu Excel olarak alabilirsiniz."),
                 QStringLiteral("Download current stock as Excel using the green button."))}};
    sections << HelpSection{
        trEn(QStringLiteral("İşlem Başlatma (Process)"), QStringLiteral("Start Process")),
        QColor(0x4C, 0xAF, 0x50),
        Glyph::BarcodeScanner,
        {tip(QStringLiteral("1"),
             QStringLiteral("Yeni bir işe başlamak için önce 'İşlem Tipi' seçin (Örn: Sayım, Sevkiyat)."),
             QStringLiteral("Select 'Process Type' (e.g., Count, Shipment).")),
         tip(QStringLiteral("2"), QStringLiteral("Hangi depoda çalışacağınızı ve Evrak Numarasını girin."),
             QStringLiteral("Enter Warehouse name and Document No.")),
         tip(QStringLiteral("3"), QStringLiteral("BAŞLAT butonuna basın."), QStringLiteral("Press START button.")),
         tip(QStringLiteral("4"),
             QStringLiteral("USB Barkod okuyucu kullanabilir veya klavye ile manuel giriş yapabilirsiniz."),
             QStringLiteral("Use USB scanner or keyboard entry for barcodes.")),
         tip(kStar,
             QStringLiteral("İpucu: Eğer okutma bitince 'Kapat' derseniz, işlem kaydedilir ve çıkılır. Daha sonra "
                            "dosyayı Panel'den bulup 'Devam' diyebilirsiniz."),
             QStringLiteral("Tip: Saved automatically. You can 'Continue' later from Dashboard."))}};
    sections << HelpSection{
        trEn(QStringLiteral("Tanımlar & Toplu Yükleme"), QStringLiteral("Definitions & Bulk Import")),
        QColor(0xFF, 0x98, 0x00),
        Glyph::Upload,
        {tip(QStringLiteral("1"), QStringLiteral("Ürünlerinizi sisteme tanıtmak için kullanılır."),
             QStringLiteral("Used to define products in the system.")),
         tip(QStringLiteral("2"), QStringLiteral("Tek tek elle ürün ekleyebilirsiniz."),
             QStringLiteral("Add items manually one by one.")),
         tip(QStringLiteral("3"), QStringLiteral("VEYA: 'Şablon İndir' butonuna basıp boş Excel şablonunu alın."),
             QStringLiteral("OR: Download template, fill it, and use 'Bulk Import'.")),
         tip(QStringLiteral("4"),
             QStringLiteral("Excel'i bilgisayarda doldurup 'Toplu Ürün Yükle' butonuyla binlerce ürünü tek seferde "
                            "içeri aktarın."),
             QStringLiteral("Upload thousands of items at once via Excel/CSV.")),
         tip(kStar,
             QStringLiteral("İpucu: Eğer Excel yüklemesinde 'Null check' hatası alırsanız, dosyanızı .CSV olarak "
                            "kaydedip yükleyin veya verileri yepyeni bir Excel dosyasına kopyala-yapıştır yapın."),
             QStringLiteral("If Excel upload gives an error, save your file as .CSV and try again, or paste values "
                            "into a clean Excel file."))}};
    // Starts with no tips, because which ones it gets, and so their numbers, depends on the role.
    HelpSection settings{trEn(QStringLiteral("Ayarlar & Çıktı"), QStringLiteral("Settings & Output")),
                         QColor(0x60, 0x7D, 0x8B),
                         Glyph::Gear,
                         {}};
    // Counts only the tips that are added: with the company name tip the marks run 1, 2, 3,
    // without it 1, 2.
    int n = 0;
    if (isAdmin)
        settings.tips << tip(QString::number(++n), QStringLiteral("Şirket ismini buradan değiştirebilirsiniz."),
                             QStringLiteral("Change company name here."));
    settings.tips << tip(QString::number(++n), QStringLiteral("Ses efektlerini buradan yönetebilirsiniz."),
                         QStringLiteral("Toggle Sound effects settings."));
    settings.tips << tip(QString::number(++n),
                         QStringLiteral("Yaptığınız her işlem (Silme, Ekleme, Değiştirme) 'İşlem Geçmişi' loglarında "
                                        "kayıt altına alınır."),
                         QStringLiteral("View 'History' logs for every action."));
    sections << settings;
    return sections;
}

// The cards are built once, and toggles_ and bodies_ grow together, so the same index in both
// lists stands for one section.
HelpScreen::HelpScreen(bool isAdmin, QWidget* parent)
    : QWidget(parent),
      bar_(new PageBar(translate(QStringLiteral("help_title")), this))
{
    setObjectName(QStringLiteral("HelpScreen"));
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(bar_);

    auto* scroll = new QScrollArea(this);
    // Without this the content would keep its own size instead of following the viewport's width,
    // and the wrapped tips would not reflow.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Has no parent yet; setWidget() below hands it to the scroll area, once its layout is in
    // place.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 0);
    column->setSpacing(10);

    auto* heading = plainLabel(helpHeading(), 22, true, content);
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading);

    for (const HelpSection& section : helpSections(isAdmin)) {
        auto* card = new QFrame(content);
        setStyleRole(card, StyleRole::ListCard);
        auto* cardColumn = new QVBoxLayout(card);
        cardColumn->setContentsMargins(12, 8, 12, 8);

        auto* toggle = new QToolButton(card);
        toggle->setCheckable(true);
        toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        toggle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        auto* header = new QHBoxLayout(toggle);
        header->setContentsMargins(4, 4, 4, 4);
        QColor tint = section.color;
        // The circle gets a tenth of the section colour's opacity, while the glyph on it keeps the
        // full colour.
        tint.setAlphaF(0.1);
        auto* icon = new MarkCircle(36, tint, toggle);
        icon->setGlyph(section.glyph, section.color);
        // The icon and the title lie over the button, so they must let clicks through, or only the
        // bare parts of the header would respond.
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        header->addWidget(icon);
        auto* title = plainLabel(section.title, 11, true, toggle);
        title->setAttribute(Qt::WA_TransparentForMouseEvents);
        header->addWidget(title, 1);
        // A tool button sizes itself by its own icon and text, not by the layout inside it, so the
        // height is set by hand: 36 for the icon plus 4 above and 4 below is 44, which fits in 48.
        toggle->setMinimumHeight(48);
        cardColumn->addWidget(toggle);

        auto* body = new QWidget(card);
        auto* bodyColumn = new QVBoxLayout(body);
        bodyColumn->setContentsMargins(8, 4, 8, 8);
        for (const HelpTip& t : section.tips) bodyColumn->addWidget(tipRow(t, body));
        // Matches the unchecked toggle; toggled() fires only on a change, so the first state has
        // to be set here.
        body->setVisible(false);
        cardColumn->addWidget(body);
        // The checked state is passed straight to setVisible(), and a section opens or closes
        // without touching the others.
        connect(toggle, &QToolButton::toggled, body, &QWidget::setVisible);
        toggles_ << toggle;
        bodies_ << body;
        column->addWidget(card);
    }

    column->addSpacing(30);
    auto* version = plainLabel(kHelpVersionLine, StyleRole::Hint, content);
    version->setAlignment(Qt::AlignCenter);
    column->addWidget(version);
    column->addSpacing(20);
    // Takes up the spare height when the sections are closed, so the cards stay together at the
    // top.
    column->addStretch(1);
    scroll->setWidget(content);
    page->addWidget(scroll, 1);
}
