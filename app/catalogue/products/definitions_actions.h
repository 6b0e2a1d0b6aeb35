#pragma once
// The definitions screen's actions that wait for the cloud. Each runs on
// after the screen (or dialog) is gone and then shows nothing.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include "session/records.h"

class EditProductDialog;
class ProductDefinitionsScreen;

QCoro::Task<void> saveNewProduct(QPointer<ProductDefinitionsScreen> screen, QString code, QString name,
                                 QString category, QString minimumText);
QCoro::Task<void> saveEditedProduct(QPointer<ProductDefinitionsScreen> screen, QPointer<EditProductDialog> dialog);
QCoro::Task<void> deleteDefinedProduct(QPointer<ProductDefinitionsScreen> screen, ProductRecord product);
QCoro::Task<void> uploadProducts(QPointer<ProductDefinitionsScreen> screen);
QCoro::Task<void> downloadTemplate(QPointer<ProductDefinitionsScreen> screen);
