// Stands in for the Boxer message box: the message goes to the process log and to standard error, and
// the answer is the default button (no desktop dialog here).
#pragma once

namespace boxer {

enum class Style { Info, Warning, Error, Question };
enum class Buttons { OK, OKCancel, YesNo, Quit };
enum class Selection { OK, Cancel, Yes, No, Quit, None, Error };

Selection show(const char* message, const char* title, Style style, Buttons buttons);
inline Selection show(const char* message, const char* title, Style style = Style::Info) {
    return show(message, title, style, Buttons::OK);
}

}  // namespace boxer
