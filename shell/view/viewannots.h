// Changing a note or highlight from the shell, shared by the view's comment
// menu and the Comments panel. Each tells the reader what went wrong and
// returns false; the comment is then exactly as it was.
#pragma once

#include <QString>

#include <cstdint>

class CDocMain;
class QWidget;

// A text too long for the document's comment storage says so (1713).
bool ChangeCommentText(CDocMain* doc, uint32_t id, const QString& text);
// `colour` in engine order, 0x00RRGGBB.
bool ChangeCommentColour(CDocMain* doc, uint32_t id, uint32_t colour);
// The colour picker over an engine-order colour; false when cancelled.
bool AskCommentColour(QWidget* parent, uint32_t* colour);
