#pragma once
// The definitions tab: the add form, the template and upload buttons, the
// search, and the company's products as one painted list. The state (the
// live list, the search, the typed form) lives as long as the shell does.

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "core/resubscribing_listener.h"
#include "product_repository.h"
#include "product_row_delegate.h"

class AddProductForm;
class EditProductDialog;
class FileChooser;
class ProductListModel;
class QListView;
class QPushButton;
class SearchField;
class SessionModel;

class ProductDefinitionsScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMessageMs = 1500;

    explicit ProductDefinitionsScreen(SessionModel* session, QWidget* parent = nullptr);
    ~ProductDefinitionsScreen() override;

    // (Re)opens the live list of the signed-in company's products.
    void subscribeProducts();
    // This screen's own message bar: bold white text on the colour, 1.5 s.
    void showDefinitionsMessage(const QString& text, const QColor& color);

    void submitAddProductForm();
    void openEditProductDialog(const QString& productId);
    void deleteProduct(const QString& productId);
    void printLabel(const QString& productId);
    void uploadProductsFromFile();
    void downloadDefinitionsTemplate();

    SessionModel* session() const;
    bool isAdmin() const;
    ProductRepository& repository() { return repository_; }
    ProductListModel* model() const { return model_; }
    FileChooser* fileChooser() const { return chooser_.get(); }
    void setFileChooser(std::unique_ptr<FileChooser> chooser);

    AddProductForm* form() const { return form_; }
    SearchField* searchField() const { return search_; }
    QListView* list() const { return list_; }
    ProductRowDelegate* rowDelegate() const { return delegate_; }
    QPushButton* templateButton() const { return template_; }
    QPushButton* uploadButton() const { return upload_; }
    EditProductDialog* editDialog() const;
    bool isListening() const { return listener_.isListening(); }

private:
    QPointer<SessionModel> session_;
    ProductRepository repository_;
    std::unique_ptr<FileChooser> chooser_;
    ResubscribingListener listener_;
    ProductListModel* model_;
    AddProductForm* form_;
    QPushButton* template_;
    QPushButton* upload_;
    SearchField* search_;
    QListView* list_;
    ProductRowDelegate* delegate_;
    QPointer<EditProductDialog> editDialog_;
};
