/*
 * Each setter stores a changed value before it emits and stays silent on an equal one, so a
 * two-way binding settles.
 */
#include "text_field_model.h"

TextFieldModel::TextFieldModel(const QString& text, QObject* parent) : QObject(parent), text_(text) {}

void TextFieldModel::setText(const QString& text)
{
    if (text == text_) return;
    text_ = text;
    emit textChanged(text_);
}

void FocusNode::setHasFocus(bool focused)
{
    if (focused == focused_) return;
    focused_ = focused;
    emit focusChanged(focused);
    if (focused) emit focusGained();
}
