// The application's one dark look: Fusion style, dark palette, one style sheet addressed by object names.
#pragma once

#include <QPalette>
#include <QString>

class QApplication;

namespace qel::theme {

void apply(QApplication& app);
QPalette dark_palette();
const QString& style_sheet();
// The platform window hook; the title bar keeps the desktop's appearance here.
void window_hook();

}  // namespace qel::theme
