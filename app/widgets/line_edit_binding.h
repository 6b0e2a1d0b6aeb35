#pragma once
// A line edit bound to the models of its field (core/text_field_model.h).

class FocusNode;
class QLineEdit;
class TextFieldModel;

// Keeps the line edit and the models in step both ways while both live: the
// edit shows the model's text, typing changes the model, and the focus node
// follows and moves the edit's focus.
void bindLineEdit(QLineEdit* edit, TextFieldModel* text, FocusNode* focus = nullptr);
