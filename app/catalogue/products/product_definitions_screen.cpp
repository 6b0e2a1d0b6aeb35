/*
 * Joins the live product query, the list model and the user's actions on one screen. Snapshots
 * pass from the repository through the listener into the model, which the list view paints. Row
 * buttons come back as product ids that are looked up in the model at the moment of the click, so
 * an id that has gone is ignored. Work that waits for the cloud is handed to free coroutines,
 * which hold the screen through a guarded pointer.
 */
#include "product_definitions_screen.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>

#include "add_product_form.h"
#include "catalogue/file_chooser.h"
#include "catalogue/labels/label_service.h"
#include "catalogue/painted_list.h"
#include "core/dev_log.h"
#include "core/translations.h"
#include "definitions_actions.h"
#include "edit_product_dialog.h"
#include "product_list_model.h"
#include "session/session_model.h"
#include "session/user_record.h"
#include "widgets/app_theme.h"
#include "widgets/glyphs.h"
#include "widgets/message_bar.h"
#include "widgets/search_field.h"

ProductDefinitionsScreen::ProductDefinitionsScreen(SessionModel* session, QWidget* parent)
    : QWidget(parent),
      session_(session),
      chooser_(std::make_unique<DialogFileChooser>(this)),
      model_(new ProductListModel(this)),
      form_(new AddProductForm(this))
{
    setObjectName(QStringLiteral("ProductDefinitionsScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 0);
    column->setSpacing(10);

    auto* card = new QFrame(this);
    card->setProperty("card", true);
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(14, 14, 14, 14);
    cardLayout->addWidget(form_);
    column->addWidget(card);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    template_ = new QPushButton(glyphIcon(Glyph::Download, AppTheme::current().scheme.primary, 20),
                                translate(QStringLiteral("download_template")), this);
    template_->setProperty("variant", QStringLiteral("outlined"));
    upload_ = new QPushButton(glyphIcon(Glyph::Upload, AppTheme::current().scheme.onPrimary, 20),
                              translate(QStringLiteral("upload_excel")), this);
    buttons->addWidget(template_, 1);
    buttons->addWidget(upload_, 1);
    column->addLayout(buttons);

    // The model expects a trimmed text, so " süt " is searched as "süt".
    search_ = new SearchField(translate(QStringLiteral("search")),
                              [this](const QString& text) { model_->setSearchText(text.trimmed()); });
    search_->setParent(this);
    column->addWidget(search_);

    list_ = paintedListView(QStringLiteral("ProductList"), model_, this);
    // The view measures one row and uses that height for all of them, so the delegate must give
    // every row the same size.
    list_->setUniformItemSizes(true);
    // The delegate gets a callback rather than a stored answer, so after a role change a repaint
    // is enough to bring the row buttons up to date.
    delegate_ = new ProductRowDelegate([this] { return isAdmin(); }, list_);
    list_->setItemDelegate(delegate_);
    column->addWidget(list_, 1);

    connect(form_, &AddProductForm::submitted, this, &ProductDefinitionsScreen::submitAddProductForm);
    connect(template_, &QPushButton::clicked, this, &ProductDefinitionsScreen::downloadDefinitionsTemplate);
    connect(upload_, &QPushButton::clicked, this, &ProductDefinitionsScreen::uploadProductsFromFile);
    connect(delegate_, &ProductRowDelegate::actionTriggered, this,
            [this](const QString& id, ProductRowDelegate::Action action) {
                switch (action) {
                case ProductRowDelegate::Action::Edit:
                    openEditProductDialog(id);
                    break;
                case ProductRowDelegate::Action::Print:
                    printLabel(id);
                    break;
                case ProductRowDelegate::Action::Delete:
                    deleteProduct(id);
                    break;
                }
            });
    // The role decides which buttons the rows show.
    if (session_) connect(session_, &SessionModel::changed, list_->viewport(), qOverload<>(&QWidget::update));
    // Comes last because the snapshot callback writes into the model. Without a signed-in profile
    // it opens nothing, and the list stays empty until subscribeProducts is called again.
    subscribeProducts();
}

// The listener's callbacks capture this screen, so they are stopped before its members are
// destroyed.
ProductDefinitionsScreen::~ProductDefinitionsScreen() { listener_.stop(); }

SessionModel* ProductDefinitionsScreen::session() const { return session_; }

// Also false when the session is gone or nobody is signed in. This answer only shapes the rows;
// the repository checks the role itself before an update or a delete.
bool ProductDefinitionsScreen::isAdmin() const
{
    return session_ && session_->profile() && roles::isExactAdmin(session_->profile()->role);
}

void ProductDefinitionsScreen::setFileChooser(std::unique_ptr<FileChooser> chooser) { chooser_ = std::move(chooser); }

void ProductDefinitionsScreen::subscribeProducts()
{
    if (!session_ || !session_->profile()) return;
    // Copied into the opening function, so every reopening asks for the same company. Following a
    // change of company takes a new call of subscribeProducts.
    const QString companyId = session_->profile()->companyId;
    // Each opening's first snapshot holds the whole list; a later error keeps
    // the list shown until the listener, opened again, delivers a new one.
    listener_.start([this, companyId] {
        // Each opening makes its own flag, so a reopened query replaces the list instead of adding
        // to it. It is shared because the callback lambda is const and could not change a plain
        // captured bool. A first snapshot of 200 products rebuilds everything; the next one, with
        // a single change, touches one entry.
        auto first = std::make_shared<bool>(true);
        return repository_.productsStream(
            companyId,
            [this, first](const QuerySnapshot& snapshot) {
                listener_.succeeded();
                model_->applySnapshot(snapshot, *first);
                *first = false;
            },
            [this](const CloudException& error) {
                devLog(QStringLiteral("Ürün listesi hatası: ") + error.text());
                listener_.failed();
            });
    });
}

void ProductDefinitionsScreen::showDefinitionsMessage(const QString& text, const QColor& color)
{
    QWidget* window = this->window();
    if (!window) return;
    MessageBarHost* host = MessageBarHost::of(window, true);
    host->hideCurrent();
    host->show(MessageBar::Spec{text, color, kMessageMs, true}, false);
}

void ProductDefinitionsScreen::submitAddProductForm()
{
    const QString code = form_->barcodeField()->text();
    if (code.isEmpty()) return; // spaces pass: the code is not trimmed here
    saveNewProduct(this, code, form_->nameField()->text(), form_->categoryField()->text(),
                   form_->minStockField()->text());
    // The texts were passed on by value, so the form can be emptied at once while the save is
    // still waiting.
    form_->clear();
}

void ProductDefinitionsScreen::openEditProductDialog(const QString& productId)
{
    const ProductRecord* product = model_->findById(productId);
    if (!product) return;
    // Only one edit dialog is open at a time; a second edit closes the first and drops what was
    // typed there.
    if (editDialog_) editDialog_->close();
    editDialog_ = new EditProductDialog(*product, this);
    // The closed dialog deletes itself, and editDialog_, being a QPointer, then turns null by
    // itself.
    editDialog_->setAttribute(Qt::WA_DeleteOnClose);
    // The lambda keeps its own pointer to this dialog instead of reading editDialog_, so a save
    // acts on the dialog that asked for it even if another has been opened since.
    connect(editDialog_, &EditProductDialog::saveRequested, this,
            [this, dialog = QPointer<EditProductDialog>(editDialog_)] { saveEditedProduct(this, dialog); });
    editDialog_->open();
}

void ProductDefinitionsScreen::deleteProduct(const QString& productId)
{
    // The record goes over as a copy, because findById points into a model entry that a snapshot
    // may replace while the deletion waits.
    if (const ProductRecord* product = model_->findById(productId)) deleteDefinedProduct(this, *product);
}

void ProductDefinitionsScreen::printLabel(const QString& productId)
{
    const ProductRecord* product = model_->findById(productId);
    if (!product) return;
    // The message callback may outlive the screen; the guard then turns null and nothing is shown.
    QPointer<ProductDefinitionsScreen> guard(this);
    printProductLabel(session_, *product, [guard](const QString& text, const QColor& color) {
        if (guard) guard->showDefinitionsMessage(text, color);
    });
}

void ProductDefinitionsScreen::uploadProductsFromFile() { uploadProducts(this); }

void ProductDefinitionsScreen::downloadDefinitionsTemplate() { downloadTemplate(this); }

EditProductDialog* ProductDefinitionsScreen::editDialog() const { return editDialog_; }
